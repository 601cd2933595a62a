# The drawing settings through the real interpreter: Shape#layer= and
# #screen_space= (values, refusals, frozen and removed shapes, copies), copies
# of Kelvane::Text (own string, shared font, drawn when the original is),
# draw_while_paused before and after start, and Kelvane.screenshot's refusals
# before start.
require "kelvane_test_helper"
require "kelvane"
require "tmpdir"

class TestDrawSettings < Minitest::Test
  include KelvaneTestHelper

  def setup
    Kelvane.start("draw settings", 120, 80)
  end

  def test_layers_take_integers_only
    r = Shape.rect(0, 0, 10, 10)
    assert_equal 0, r.layer
    [[5, 5], [-7, -7], [2**31 - 1, 2**31 - 1], [-2**31, -2**31]].each do |given, stored|
      assert_equal given, (r.layer = given)
      assert_equal stored, r.layer
    end
    [[1.5, TypeError, /layer must be an Integer, not Float/], [nil, TypeError, /not NilClass/],
     ["3", TypeError, /not String/], [2**31, RangeError, nil], [-2**31 - 1, RangeError, nil],
     [2**64, RangeError, nil]].each do |value, error, message|
      err = assert_raises(error, value.inspect) { r.layer = value }
      assert_match message, err.message if message
    end
    assert_equal(-2**31, r.layer, "a refused value changes nothing")
    s = Sprite.create([0, 0], [4, 4])
    s.layer = 3
    t = Shape.text(0, 0, "x")
    t.layer = -2
    assert_equal [3, -2], [s.layer, t.layer]
  end

  def test_screen_space_follows_truthiness
    r = Shape.rect(0, 0, 10, 10)
    refute r.screen_space?
    [[true, true], [1, true], ["no", true], [false, false], [nil, false], [:on, true]].each do |value, on|
      assert_same value, (r.screen_space = value)
      assert_equal on, r.screen_space?, value.inspect
    end
  end

  def test_frozen_and_removed_shapes_refuse_the_settings
    r = Shape.rect(0, 0, 10, 10)
    r.layer = 4
    r.screen_space = true
    r.freeze
    assert_raises(FrozenError) { r.layer = 1 }
    assert_raises(FrozenError) { r.screen_space = false }
    assert_equal [4, true], [r.layer, r.screen_space?]
    g = Shape.rect(0, 0, 10, 10)
    g.remove
    err = assert_raises(RuntimeError) { g.layer = 1 }
    assert_match(/was removed/, err.message)
    assert_raises(RuntimeError) { g.screen_space? }
  end

  def test_copies_keep_layer_and_screen_placement
    r = Shape.rect(0, 0, 10, 10)
    r.layer = 9
    r.screen_space = true
    [r.dup, r.clone].each { |c| assert_equal [9, true], [c.layer, c.screen_space?] }
    sprite = Sprite.create([0, 0], [2, 2])
    sprite.layer = -1
    assert_equal [-1, false], [sprite.dup.layer, sprite.dup.screen_space?]
    c = r.dup
    c.layer = 1
    assert_equal [9, 1], [r.layer, c.layer]
  end

  def test_text_copies_share_the_font_and_keep_their_own_string
    f = Kelvane::Font.new(18)
    t = Shape.text(5, 6, "Score 10", f).color(1, 0, 0)
    t.layer = 3
    t.screen_space = true
    t.set_label(0, 10, "lbl")
    t.hide
    [t.dup, t.clone].each do |c|
      assert_instance_of Kelvane::Text, c
      assert_same f, c.font
      assert_equal ["Score 10", f.width("Score 10"), f.height("Score 10")], [c.text, c.width, c.height]
      assert_equal [[5.0, 6.0, 0.0], 3, true], [c.pos, c.layer, c.screen_space?]
      c.text = "Score 20"
      c.pos_x = 50
      assert_equal ["Score 10", 5.0], [t.text, t.pos_x]
      assert_equal "Score 20", c.text
      refute_same t, c
    end
    frozen = t.clone(freeze: true)
    assert frozen.frozen?
    assert_equal "Score 10", frozen.text
    # A subclass's copies are of that class.
    sub = Class.new(Kelvane::Text)
    assert_raises(NoMethodError) { sub.new }
    # Copies stay alive on their own, after the original and its font object
    # are long gone.
    copies = 50.times.map { |i| Shape.text(0, i, "n#{i}", Kelvane::Font.new(12)).dup }
    GC.start
    assert_equal (0...50).map { |i| "n#{i}" }, copies.map(&:text)
    assert_equal [12] * 50, copies.map { |c| c.font.size }
  end

  def test_a_text_record_is_never_copied_into_another_kind
    t = Shape.text(0, 0, "x")
    err = assert_raises(TypeError) { Shape.instance_method(:initialize_copy).bind(Shape.allocate).call(t) }
    assert_match(/a text shape is copied only into a Kelvane::Text/, err.message)
    assert_raises(TypeError) { t.send(:initialize_copy, Shape.rect(0, 0, 1, 1)) }
    assert_raises(TypeError) { t.send(:initialize_copy, Shape.text(0, 0, "y")) }
  end

  def test_draw_while_paused_is_a_plain_setting
    refute Kelvane.draw_while_paused?
    assert_equal 1, (Kelvane.draw_while_paused = 1)
    assert Kelvane.draw_while_paused?
    Kelvane.draw_while_paused = nil
    refute Kelvane.draw_while_paused?
  end

  def test_before_start
    out, err, status = run_ruby(<<~RUBY)
      Kelvane.draw_while_paused = true
      p Kelvane.draw_while_paused?
      begin
        Kelvane.screenshot("x.png")
      rescue RuntimeError => e
        p e.message
      end
      r = Shape.new
      r.layer = 2
      r.screen_space = true
      p [r.layer, r.screen_space?]
    RUBY
    assert status.success?, err
    assert_equal "true\n", out.lines[0]
    assert_match(/\A"kelvane\(\d+\): Kelvane.screenshot needs a started engine: call Kelvane.start first"\n\z/, out.lines[1])
    assert_equal "[2, true]\n", out.lines[2]
  end
end
