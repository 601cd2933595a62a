# Fonts and text shapes through the real interpreter: Kelvane::Font by family,
# by path and by default, its metrics and measuring (also before start), the
# errors of bad fonts and arguments, Shape.text and Kelvane::Text (string,
# font, colour, width and height, encodings, what a text shape inherits and
# what it refuses, copies), collisions by the text's box, and memory that
# stays flat while one string changes all the time (fonts and text shapes
# that come and go are a figure of bench/memory_rounds_bench.rb).
require "kelvane_test_helper"
require "kelvane"
require "tmpdir"

class TestText < Minitest::Test
  include KelvaneTestHelper

  SANITIZER = ENV.fetch("LD_PRELOAD", "")[/asan|tsan/]
  DEJAVU = "/usr/share/fonts/truetype/dejavu"

  def setup
    Kelvane.start("text", 160, 120)
  end

  def assert_kv_error(cls, module_name, text)
    err = assert_raises(cls) { yield }
    assert_match(/\A#{module_name}\(\d+\): #{Regexp.escape(text)}/, err.message)
  end

  def test_fonts_by_default_family_and_path_report_their_metrics
    default = Kelvane::Font.new(20)
    by_name = Kelvane::Font.new("DejaVu Sans", 20)
    by_path = Kelvane::Font.new("#{DEJAVU}/DejaVuSans.ttf", 20)
    mono = Kelvane::Font.new("DejaVu Sans Mono", 20)
    [default, by_name, by_path].each do |f|
      assert_equal ["DejaVu Sans", 20, "#{DEJAVU}/DejaVuSans.ttf"], [f.family, f.size, f.path]
      assert f.kerning?
    end
    refute mono.kerning?
    assert_equal "DejaVu Sans Mono", mono.family
    assert_operator default.ascent, :>, 0
    assert_operator default.descent, :>, 0
    assert_operator default.line_height, :>=, default.ascent + default.descent
    assert_equal Kelvane::Font::DEFAULT_SIZE, 16
    assert_match(/\A#<Kelvane::Font DejaVu Sans 20px .*DejaVuSans\.ttf>\z/, default.inspect)
  end

  def test_measuring_gives_the_box_a_text_shape_of_that_string_gets
    f = Kelvane::Font.new(24)
    box = f.ascent + f.descent
    assert_equal [0, box], f.measure("")
    assert_equal box + 2 * f.line_height, f.height("a\nb\nc")
    assert_operator f.width("AV"), :<, f.width("A") + f.width("V"), "kerning pairs apply"
    assert_equal f.width("longer line"), f.width("x\nlonger line\nxy")
    assert_equal f.measure("Héllo wörld"), [f.width("Héllo wörld"), f.height("Héllo wörld")]
    t = Shape.text(10, 20, "Score: 100\nLives: 3", f)
    assert_equal f.measure("Score: 100\nLives: 3"), [t.width, t.height]
    # The same characters in another encoding measure the same.
    latin1 = "Héllo".encode("ISO-8859-1")
    assert_equal f.width("Héllo"), f.width(latin1)
  end

  def test_font_errors_name_the_problem
    assert_kv_error(RuntimeError, "font", "Font not found: No Such Family") { Kelvane::Font.new("No Such Family", 12) }
    Dir.mktmpdir("kv_text") do |dir|
      junk = File.join(dir, "junk.ttf")
      File.write(junk, "no font in here")
      assert_kv_error(RuntimeError, "font", "Cannot read font file #{dir}/none.ttf: No such file or directory") do
        Kelvane::Font.new("#{dir}/none.ttf", 12)
      end
      assert_kv_error(RuntimeError, "font", "Not a font file FreeType can read: #{junk}") { Kelvane::Font.new(junk, 12) }
      assert_kv_error(RuntimeError, "font", "Cannot read font file #{dir}: not a regular file") { Kelvane::Font.new(dir, 12) }
    end
    assert_kv_error(ArgumentError, "font", "Font size must be from 1 to 1024 pixels, got 0") { Kelvane::Font.new(0) }
    assert_kv_error(ArgumentError, "font", "Font size must be from 1 to 1024 pixels, got -3") { Kelvane::Font.new("DejaVu Sans", -3) }
    assert_kv_error(TypeError, "font", "Font name must be a String (a family or a path) or nil, got Integer") do
      Kelvane::Font.new(12, 12)
    end
    assert_raises(TypeError) { Kelvane::Font.new("DejaVu Sans", nil) }
    assert_raises(ArgumentError) { Kelvane::Font.new("DejaVu\0Sans", 12) }
    assert_raises(ArgumentError) { Kelvane::Font.new }
    assert_raises(TypeError) { Kelvane::Font.allocate }
    assert_raises(TypeError) { Kelvane::Font.new(12).dup }
  end

  # Opening runs with the interpreter lock released; an exception raised
  # into the opening thread arrives, and every font opened is usable.
  def test_an_exception_raised_into_a_thread_opening_fonts_arrives
    opened = []
    worker = Thread.new do
      loop { opened << Kelvane::Font.new("DejaVu Serif", 10 + opened.size % 50) }
    end
    sleep 0.01 until opened.size >= 5
    worker.raise(Interrupt, "enough")
    err = assert_raises(Interrupt) { worker.join }
    assert_equal "enough", err.message
    assert opened.all? { |f| f.measure("ok")[0] > 0 }
  end

  def test_fonts_measure_before_start_but_text_shapes_need_it
    out, err, status = run_ruby(<<~RUBY)
      f = Kelvane::Font.new(18)
      p f.measure("ok")[0] > 0
      begin
        Shape.text(0, 0, "early", f)
      rescue RuntimeError => e
        puts e.message
      end
    RUBY
    assert status.success?, err
    assert_equal "true", out.lines[0].chomp
    assert_match(/\Akelvane\(\d+\): Shape.text needs a started engine: call Kelvane.start first\z/, out.lines[1].chomp)
  end

  def test_text_shapes_are_shapes_with_a_string_a_font_and_a_colour
    f = Kelvane::Font.new(14)
    t = Shape.text(5, 6, "Hello", f)
    assert_kind_of Shape, t
    assert_instance_of Kelvane::Text, t
    assert_equal [5.0, 6.0], [t.pos_x, t.pos_y]
    assert_same f, t.font
    assert_equal "Hello", t.text
    assert t.text.frozen?
    assert_same t, t.color(1, 0, 0)
    assert_same t, t.color(0, 1, 0, 0.5)
    assert_equal "Bye", (t.text = "Bye")
    assert_equal ["Bye", f.width("Bye")], [t.text, t.width]
    # Anything else is shown as its to_s; nil shows nothing.
    t.text = 42
    assert_equal "42", t.text
    t.text = nil
    assert_equal ["", 0], [t.text, t.width]
    latin1 = "Grüße".encode("ISO-8859-1")
    t.text = latin1
    assert_equal ["Grüße", Encoding::UTF_8], [t.text, t.text.encoding]
    t.text = "bad \xFF bytes".b
    assert_operator t.width, :>, f.width("bad  bytes")
    # Bytes that are no character of their encoding show as replacement
    # characters rather than raise.
    t.text = "ok\x82".dup.force_encoding("Shift_JIS")
    assert_equal "ok\uFFFD", t.text
    assert_kv_error(ArgumentError, "text", "Text too long: 1048577 bytes (at most 1048576)") { t.text = "a" * (1 << 20 | 1) }
    # Without a font: the default font at its default size, one for all.
    d = Shape.text(0, 0, "default")
    assert_equal [Kelvane::Font::DEFAULT_SIZE, "DejaVu Sans"], [d.font.size, d.font.family]
    assert_same d.font, Shape.text(0, 0, "again").font
    assert_raises(TypeError) { Shape.text(0, 0, "x", "DejaVu Sans") }
    assert_raises(TypeError) { Shape.text(nil, 0, "x") }
    assert_raises(ArgumentError) { Shape.text(0, 0) }
  end

  # Whatever the string's encoding, `text` answers UTF-8 holding the bytes
  # that are laid out; inspect names the kind.
  def test_text_answers_utf8_for_every_input_and_inspects_as_text
    t = Shape.text(5, 6, "x")
    {
      "plain".dup.force_encoding("US-ASCII") => "plain",
      "binary \xC3\xA9".b => "binary é",
      "\xFF\xFE".b => "\xFF\xFE".dup.force_encoding("UTF-8"),
      "Grüße" => "Grüße",
      "Grüße".encode("UTF-16LE") => "Grüße",
      :symbol => "symbol",
      42 => "42",
      nil => "",
    }.each do |given, want|
      t.text = given
      assert_equal [Encoding::UTF_8, want.b], [t.text.encoding, t.text.b], given.inspect
      assert t.text.frozen?
    end
    assert_equal "#<Kelvane::Text text pos=[5.0, 6.0, 0.0] shown>", t.inspect
  end

  # A frozen shape of every class answers its readers and refuses every
  # method that would change it.
  def test_every_mutator_of_every_shape_class_refuses_a_frozen_shape
    shapes = {
      "rect" => Shape.rect(0, 0, 4, 4),
      "sprite" => Sprite.create([0, 0], [4, 4]),
      "text" => Shape.text(0, 0, "frozen"),
    }
    common = [
      [:color, 1, 0, 0], [:pos_x=, 1], [:pos=, [1, 2]], [:vel=, [1, 0]], [:clear_vel!], [:hide], [:show],
      [:collide=, true], [:set_label, 0, 0, "x"], [:src_blend=, Kelvane::SRC_ALPHA], [:dst_blend=, Kelvane::ONE],
      [:move, [1, 0], 1], [:move_to, [1, 0], 1], [:move_circle, [0, 0], 1, 0, 1, 1], [:rotate, 45, 1],
      [:gravity, 0, -1, 0, 1, 1], [:apply_force, 0, 1, 0, 1], [:stop], [:remove],
    ]
    extra = { "rect" => [[:color_i, 0, 1, 0, 0], [:vertex, 0, 1, 1, 0]],
              "sprite" => [[:set_tiling, [2, 2]], [:next_frame], [:frame=, 1], [:load, "x.png"]],
              "text" => [[:text=, "changed"], [:color, 0, 1, 0, 0.5]] }
    shapes.each do |kind, shape|
      shape.freeze
      (common + extra.fetch(kind)).each do |method, *args|
        assert_raises(FrozenError, "#{kind}##{method}") { shape.public_send(method, *args) }
      end
      refute shape.removed?, kind
      assert_equal 0.0, shape.pos_x, kind
    end
    assert_equal "frozen", shapes["text"].text
  end

  def test_text_shapes_inherit_shape_methods_but_not_single_vertex_writes
    t = Shape.text(0, 0, "inherit")
    t.pos = [3, 4]
    t.hide
    t.show
    t.collide = true
    t.set_label(0, 20, "label")
    t.src_blend = Kelvane::SRC_ALPHA
    t.move([10, 0], 100)
    t.rotate(45, 100)
    %i[vertex vertex_xyz normal color_i].each do |m|
      refute t.respond_to?(m), m
      assert_raises(NoMethodError) { t.send(m, 0, 0, 0, 0) }
    end
    # Not even through Shape's own methods bound to a text shape.
    %i[color_i vertex normal].each do |m|
      err = assert_raises(TypeError) { Shape.instance_method(m).bind(t).call(0, 1, 0, 0) }
      assert_match(/\Ashape\(\d+\): the vertices of a text shape cannot be written one by one\z/, err.message)
    end
    # Text shapes come from Shape.text (and copies of them) only.
    assert_raises(NoMethodError) { Kelvane::Text.allocate }
    assert_raises(NoMethodError) { Kelvane::Text.new }
    assert_raises(TypeError) { Kelvane::Text.instance_method(:text).bind(Shape.rect(0, 0, 1, 1)).call }
  end

  # Shape's own initialize_copy, bound to a text copy, still gives a record
  # with a font of its own that the renderer can draw: the original and its
  # font may go, frames go on.
  def test_a_text_copied_through_shapes_initialize_copy_draws_safely
    out, err, status = run_ruby(<<~RUBY, timeout: 60)
      Kelvane.start("text copy", 120, 60)
      class Kelvane::Text
        def initialize_copy(original) = Kelvane::Shape.instance_method(:initialize_copy).bind_call(self, original)
      end
      t = Kelvane::Shape.text(10, 10, "copy me", Kelvane::Font.new(14))
      c = t.dup
      t = nil
      3.times { GC.start }
      frames = Kelvane.frame_count
      deadline = Time.now + 20
      sleep 0.01 until Kelvane.frame_count > frames + 5 || Time.now > deadline
      p [c.class.name, c.removed?, Kelvane.frame_count > frames + 5]
    RUBY
    assert status.success?, err
    assert_equal '["Kelvane::Text", false, true]', out.lines.last.chomp
  end

  # A text collides by its box: a moving rectangle meets it where its
  # string's width and height reach, not before.
  def test_text_collides_by_its_box
    out, err, status = run_ruby(<<~RUBY, timeout: 60)
      Kelvane.start("text collisions", 200, 100)
      f = Kelvane::Font.new(20)
      label = Shape.text(100, 0, "WALL", f)
      mover = Shape.rect(80, 5, 5, 5)
      [label, mover].each { |s| s.collide = true }
      label.apply_force(0, 0, 0, -1)  # only animated shapes take part in collisions
      mover.move([20, 0], -1)
      a = []
      deadline = Time.now + 20
      sleep 0.002 until Kelvane.read_event(a) || Time.now > deadline
      p [a[0], a[1].equal?(mover), a[2].equal?(label), mover.pos_x.round]
    RUBY
    assert status.success?, err
    kind, mover_first, label_second, x = eval(out.lines.last) # rubocop:disable Security/Eval
    assert_equal [Kelvane::EVENT_COLLISION, true, true], [kind, mover_first, label_second]
    # The mover goes on while the script reads the event: its position can
    # only be late, by the time the read took (more under collector stress).
    assert_operator x, :>=, 94, "met not before the text's left edge (x 100) less the mover's width"
    assert_operator x, :<=, 95 + 6 * TIMEOUT_SCALE, "met at the text's left edge (x 100) less the mover's width"
  end

  # The short form of the text churn run of `make stress`: one string
  # replaced every frame keeps the resident size flat beyond the atlas.
  def test_a_string_replaced_every_frame_keeps_memory_flat
    out, err, status = run_ruby(<<~RUBY, timeout: 120, env: { "KELVANE_CHURN_SECONDS" => "6" })
      load #{File.join(ROOT, "test/stress/text_churn.rb").inspect}
    RUBY
    assert status.success?, err + out
    return if SANITIZER
    assert_match(/^text churn: .* growth (-?\d+) kB/, out)
  end
end
