# Shape and Sprite as Ruby objects: subclasses, dup and clone, frozen
# objects, typed data (kind checks, memsize), and animation arguments whose
# conversion never returns.
require "kelvane_test_helper"

class TestObjectModel < Minitest::Test
  include KelvaneTestHelper

  def scenario(code)
    out, err, status = run_ruby(<<~RUBY)
      require "objspace"
      Kelvane.start("object model", 160, 120)
      def try; yield; rescue Exception => e; e.class; end
      #{code}
    RUBY
    assert status.success?, "#{err}\n#{out}"
    assert_empty err
    eval(out.lines.last)
  end

  def test_subclasses_get_their_own_class_methods_and_initialize
    r = scenario(<<~RUBY)
      class Ball < Shape; def bounce = :boing; end
      class Player < Sprite; def initialize(hp = 3) = (@hp = hp); attr_reader :hp; end
      b = Ball.circle(5, 5, 2)
      pl = Player.create([1, 2], [8, 8])
      p [Ball.new.class, Ball.allocate.class, Player.new(7).hp, Player.allocate.class, b.class, b.bounce,
         pl.class, pl.pos_x, Sprite.rect(0, 0, 1, 1).class, try { Shape.instance_method(:pos_x).bind_call(Object.new) }]
        .map { |x| x.is_a?(Class) ? x.name : x }
    RUBY
    assert_equal ["Ball", "Ball", 7, "Player", "Ball", :boing, "Player", 1.0, "Shape", "TypeError"], r
  end

  def test_dup_and_clone_copy_the_shape_without_its_animations
    r = scenario(<<~RUBY)
      s = Shape.rect(10, 20, 30, 40)
      s.color(1, 0, 0)
      s.set_label(1, 2, "hi")
      s.collide = true
      s.move([100, 0], -1)
      # Copied before the move's first step could change the original.
      Kelvane.pause
      s.pos_x = 10
      s.vel_x = 0
      d = s.dup
      c = s.clone(freeze: true)
      Kelvane.resume
      sp = Sprite.create([1, 1], [4, 4]).dup
      # Wait for the original's move to run: the copy has none.
      deadline = Time.now + 30
      sleep 0.01 until s.vel_x > 0 || Time.now > deadline
      p [d.class.name, d.pos_y, d.vel_x, c.frozen?, c.pos_x, s.vel_x > 0, sp.class.name, sp.pos_x,
         ObjectSpace.memsize_of(d) == ObjectSpace.memsize_of(s)]
    RUBY
    assert_equal ["Shape", 20.0, 0.0, true, 10.0, true, "Sprite", 1.0, true], r
  end

  def test_frozen_shapes_refuse_every_change_but_answer_readers
    r = scenario(<<~RUBY)
      s = Shape.rect(1, 2, 3, 4).freeze
      sp = Sprite.create([0, 0], [4, 4]).freeze
      changes = [-> { s.pos_x = 1 }, -> { s.pos = [1, 2] }, -> { s.vel = [1, 2] }, -> { s.clear_vel! },
                 -> { s.vertex(0, 1, 1, 1) }, -> { s.color(1, 1, 1) }, -> { s.hide }, -> { s.collide = true },
                 -> { s.set_label(0, 0, "x") }, -> { s.src_blend = 1 }, -> { s.move([1, 0], 1) },
                 -> { s.move_circle([0, 0], 1, 0, 1, 1) }, -> { s.rotate(1, 1) }, -> { s.gravity(0, 1, 0, 1, 1) },
                 -> { sp.set_frame(1) }, -> { sp.set_tiling([2, 2]) }]
      p [changes.map { |c| try(&c).name }.uniq, s.pos_x, s.vel_x]
    RUBY
    assert_equal [["Kelvane::FrozenError"], 1.0, 0.0], r
  end

  def test_memsize_counts_the_arrays_label_and_image
    r = scenario(<<~RUBY)
      small = Shape.rect(0, 0, 1, 1)
      big = Shape.line_strip(2, Array.new(2000, 1))
      labelled = Shape.rect(0, 0, 1, 1)
      labelled.set_label(0, 0, "x")
      p [ObjectSpace.memsize_of(big) - ObjectSpace.memsize_of(small), ObjectSpace.memsize_of(labelled) - ObjectSpace.memsize_of(small)]
    RUBY
    # 996 more vertices of 3 + 3 + 2 floats and one colour word; a 256-byte label.
    assert_equal [996 * 36, 256], r
  end

  # A conversion that switches to another Fiber and never comes back: no
  # record may be held meanwhile, so the ids taken later are the next ones.
  def test_a_conversion_that_never_returns_takes_no_record
    r = scenario(<<~RUBY)
      s = Shape.rect(0, 0, 5, 5)
      first = s.move([1, 0], -1)
      stuck = Object.new
      def stuck.to_f = Fiber.yield
      fibers = [-> { s.move_circle([0, 0], stuck, 0, 1, 1) }, -> { s.pendulum(0, 0, stuck, 0, 0, 0, 1) },
                -> { s.gravity(0, stuck, 0, 1, 1) }, -> { s.apply_force(stuck, 0, 0, 1) },
                -> { Kelvane.zoom(stuck, 0, 1, 1) }].map { |c| Fiber.new(&c).tap(&:resume) }
      p [first, s.move([1, 0], -1), fibers.size]
    RUBY
    assert_equal [0, 1, 5], r
  end

  # The engine's own errors are Kelvane classes under Ruby's, including
  # Kelvane::Error, with the messages they always had; Ruby's own conversion
  # and frozen-array errors stay Ruby's.
  def test_engine_errors_are_kelvane_errors_and_ruby_errors_stay_rubys
    r = scenario(<<~RUBY)
      s = Shape.rect(1, 2, 3, 4)
      frozen = Shape.rect(1, 2, 3, 4).freeze
      gone = Shape.rect(0, 0, 1, 1).tap(&:remove)
      gone_sprite = Sprite.create([0, 0], [4, 4]).tap(&:remove)
      cases = [-> { Kelvane.start("x", 0, 0) }, -> { s.move(5, 1) }, -> { Kelvane.read_event(nil) },
               -> { s.vertex(99, 0, 0, 0) }, -> { gone.pos_x }, -> { gone.pos }, -> { gone.vel },
               -> { gone_sprite.frame = 1 }, -> { frozen.pos_x = 9 }, -> { s.pos_x = nil },
               -> { Kelvane.read_event([].freeze) }]
      p(cases.map do |c|
        c.call
        :none
      rescue Exception => e
        [e.class.name, e.is_a?(Kelvane::Error), e.class.ancestors.find { |a| a.name && !a.name.start_with?("Kelvane") }.name,
         e.message.sub(/0x[0-9a-f]+/, "0x"), (e.receiver.equal?(frozen) if e.is_a?(FrozenError) && e.is_a?(Kelvane::Error))]
      end)
    RUBY
    removed = ->(name) { "shape: #<Shape:0x> was removed (Shape#remove); #{name} cannot be used on it any more" }
    expected = [
      ["Kelvane::ArgumentError", true, "ArgumentError", /\Akelvane\(\d+\): Invalid zero width or height for start\z/],
      ["Kelvane::ArgumentError", true, "ArgumentError", /First parameter to Shape.move must be an array/],
      ["Kelvane::TypeError", true, "TypeError", /Invalid object 'nil or not an array' to read_event/],
      ["Kelvane::IndexError", true, "IndexError", /index out of bounds 99 >= 4/],
      ["Kelvane::RuntimeError", true, "RuntimeError", removed["pos_x"]],
      ["Kelvane::RuntimeError", true, "RuntimeError", removed["pos"]],
      ["Kelvane::RuntimeError", true, "RuntimeError", removed["vel"]],
      ["Kelvane::RuntimeError", true, "RuntimeError", removed["frame="].sub("Shape:", "Sprite:")],
      ["Kelvane::FrozenError", true, "FrozenError", "can't modify frozen Shape: #<Shape rect pos=[1.0, 2.0, 0.0] shown>"],
      ["TypeError", false, "TypeError", "no implicit conversion to float from nil"],
      ["FrozenError", false, "FrozenError", "can't modify frozen Array: []"],
    ]
    assert_equal expected.size, r.size
    expected.zip(r).each_with_index do |((cls, engine, base, message), got), i|
      assert_equal [cls, engine, base], got[0, 3], "case #{i}"
      message.is_a?(Regexp) ? assert_match(message, got[3], "case #{i}") : assert_equal(message, got[3], "case #{i}")
    end
    assert_equal true, r[8][4], "the frozen error names its receiver"
  end
end
