# Shape factories and shape methods through the interpreter: argument rules,
# every error with its class and text, conversions, bounds checks and return
# values; shapes before start; the full shape list. (The resident size over
# many create-and-drop rounds is a figure of bench/memory_rounds_bench.rb.)
# This interpreter starts the engine once, here.
require "kelvane_test_helper"
require "kelvane"

Kelvane.start("shapes", 160, 120)

class TestShapes < Minitest::Test
  include KelvaneTestHelper

  def prefixed(mod, text)
    /\A#{mod}\(\d+\): #{Regexp.escape(text)}\z/
  end

  # The vertex count, read from the bounds check of the largest index.
  def vertex_count(shape)
    err = assert_raises(IndexError) { shape.vertex(2**32 - 1, 0, 0, 0) }
    err.message[/>= (\d+)\z/, 1].to_i
  end

  def test_factories_build_their_records
    rows = [
      # [code, pos, vertex count]
      ["Shape.rect(10, 20, 30)", [10, 20, 0], 4],
      ["Shape.rect([10, 20], [30, 40])", [10, 20, 0], 4],
      ["Shape.square([10, 20], 5)", [10, 20, 0], 4],
      ["Shape.rect([10, 20, 30, 40, 50])", [10, 20, 0], 4],
      ["Shape.rect(1, 2, 3, 4, nil)", [1, 2, 0], 4],
      ["Shape.rect([], 1, [2, 3])", [1, 2, 0], 4],
      ["Shape.rect(1.5, 2, 3)", [1.5, 2, 0], 4],
      ["Shape.circle([5, 5], 10)", [5, 5, 0], 32],
      ["Shape.circle([5, 6, 99], 10)", [5, 6, 0], 32],
      ["Shape.circle(5, 5, 10)", [5, 5, 0], 32],
      ["Shape.line(100, 100, 200, 50)", [100, 50, 0], 2],
      ["Shape.line([200, 50], [100, 100])", [100, 50, 0], 2],
      ["Shape.line_strip(2, [0, 0, 10, 10, 20, 0])", [0, 0, 0], 3],
      ["Shape.line_strip(4, [1, 2, 3, nil])", [0, 0, 0], 1],
      ["Shape.line_strip(2, [])", [0, 0, 0], 0],
      ["Shape.line_strip(2.9, [1, 2])", [0, 0, 0], 1],
      ["Shape.line_strip(3, [1, 2, 3], :ignored)", [0, 0, 0], 1],
      ["Shape.custom(0, 0, Kelvane::SHAPE_FORMAT_TRIANGLES, 3)", [0, 0, 0], 3],
      ["Shape.custom(1.5, -2, Kelvane::SHAPE_FORMAT_TRIANGLE_STRIP, 65535)", [1.5, -2, 0], 65535],
      ["Shape.custom(0, 0, Kelvane::SHAPE_FORMAT_POINTS, 1)", [0, 0, 0], 1],
    ]
    rows.each do |code, pos, count|
      shape = eval(code)
      assert_instance_of Shape, shape, code
      assert_equal pos.map(&:to_f), [shape.pos_x, shape.pos_y, shape.pos_z], code
      assert_equal count, vertex_count(shape), code
      assert_equal [0.0, 0.0, 0.0], [shape.vel_x, shape.vel_y, shape.vel_z], code
    end
    # A subclass of Shape gets its own class; Sprite (whose objects are
    # sprite records) gets a plain Shape.
    ball = Class.new(Shape)
    assert_instance_of ball, ball.rect(1, 2, 3)
    assert_instance_of Shape, Sprite.circle(1, 2, 3)
  end

  def test_factory_errors
    rows = [
      # [code, class, message after the prefix, or nil for the interpreter's own]
      ["Shape.rect(1, 2)", ArgumentError, "At least 3 scalars should be present in argument set"],
      ["Shape.rect", ArgumentError, "At least 3 scalars should be present in argument set"],
      ["Shape.square([1], [], [2])", ArgumentError, "At least 3 scalars should be present in argument set"],
      ["Shape.rect([1, 2, 3], nil)", TypeError, nil],
      ["Shape.rect('a', 1, 2)", TypeError, nil],
      ["Shape.line(1, 2, 3)", ArgumentError, "At least 4 scalars should be present in argument set"],
      ["Shape.line([1, 2], [3])", ArgumentError, "At least 4 scalars should be present in argument set"],
      ["Shape.line(1, 2, 3, :x)", TypeError, nil],
      ["Shape.circle([5], 10)", ArgumentError, "First parameter to Shape.circle must be an array of length 2 or more"],
      ["Shape.circle(5, 10)", ArgumentError, "First parameter to Shape.circle must be an array of length 2 or more"],
      ["Shape.circle([1, nil], 3)", TypeError, nil],
      ["Shape.circle([1, 2], nil)", TypeError, nil],
      ["Shape.circle(1)", ArgumentError, nil],
      ["Shape.circle(1, 2, 3, 4)", ArgumentError, nil],
      ["Shape.line_strip(2)", ArgumentError, "line_strip requires 2 arguments (format, data)"],
      ["Shape.line_strip", ArgumentError, "line_strip requires 2 arguments (format, data)"],
      ["Shape.line_strip(1, [1])", ArgumentError, "line_strip format can only have up to 4 elements but must have at least 2 elements"],
      ["Shape.line_strip(5, [])", ArgumentError, "line_strip format can only have up to 4 elements but must have at least 2 elements"],
      ["Shape.line_strip(nil, [])", TypeError, nil],
      ["Shape.line_strip(2, 5)", ArgumentError, "line_strip requires a second array argument of point data"],
      ["Shape.line_strip(2, nil)", ArgumentError, "line_strip requires a second array argument of point data"],
      ["Shape.line_strip(3, [1, 2, 3, 4])", ArgumentError, "line_strip data does not contain event format not(4 % 3) elements"],
      ["Shape.line_strip(2, [1, 2, 3])", ArgumentError, "line_strip data does not contain event format not(3 % 2) elements"],
      ["Shape.line_strip(2, [1, 'x'])", TypeError, nil],
      ["Shape.custom(0, 0, 3, 0)", TypeError, "Invalid number of vertex data: 0"],
      ["Shape.custom(0, 0, 3, 65536)", TypeError, "Invalid number of vertex data: 65536"],
      ["Shape.custom(0, 0, 3, -1)", TypeError, "Invalid number of vertex data: 4294967295"],
      ["Shape.custom(0, 0, 3, 2**32 + 5)", TypeError, "Invalid number of vertex data: 5"],
      ["Shape.custom(0, 0, 3, 3.0)", TypeError, "Invalid number of vertex data: 0"],
      ["Shape.custom(0, 0, 3, nil)", TypeError, "Invalid number of vertex data: 0"],
      ["Shape.custom(0, 0, 9, 0)", TypeError, "Invalid number of vertex data: 0"],
      ["Shape.custom(0, 0, 6, 3)", TypeError, "Unknown custom format: 6"],
      ["Shape.custom(0, 0, -1, 3)", TypeError, "Unknown custom format: -1"],
      ["Shape.custom(0, 0, 2.0, 3)", TypeError, "Unknown custom format: -1"],
      ["Shape.custom(0, 0, nil, 3)", TypeError, "Unknown custom format: -1"],
      ["Shape.custom(nil, 0, 3, 3)", TypeError, nil],
      ["Shape.custom(0, 0, 3)", ArgumentError, nil],
    ]
    rows.each do |code, cls, text|
      err = assert_raises(cls, code) { eval(code) }
      if text
        assert_match prefixed("kelvane", text), err.message, code
      else
        refute_match(/\Akelvane\(/, err.message, code)
      end
    end
  end

  def test_position_and_velocity
    s = Shape.rect(1, 2, 3)
    assert_nil s.send(:pos_x=, 3)
    assert_equal 3.0, s.pos_x
    s.pos_y = 0.1
    assert_equal [0.1].pack("f").unpack1("f"), s.pos_y
    assert_equal 0.0, s.vel_y
    assert_equal true, s.send(:pos=, [7, 8])
    assert_equal [7.0, 8.0, 0.0], [s.pos_x, s.pos_y, s.pos_z]
    s.pos_z = 4
    assert_equal true, s.send(:pos=, [])
    assert_equal false, s.send(:pos=, 5)
    assert_equal false, s.send(:pos=, nil)
    assert_equal [7.0, 8.0, 4.0], [s.pos_x, s.pos_y, s.pos_z]
    assert_equal true, s.send(:vel=, [1, 2, 3, 4])
    assert_equal [1.0, 2.0, 3.0], [s.vel_x, s.vel_y, s.vel_z]
    # Each component is stored as soon as it converts.
    assert_raises(TypeError) { s.vel = [9, "x", 9] }
    assert_equal [9.0, 2.0, 3.0], [s.vel_x, s.vel_y, s.vel_z]
    coords = Object.new
    def coords.to_ary = [5, 6]
    assert_equal true, s.send(:pos=, coords)
    assert_equal [5.0, 6.0], [s.pos_x, s.pos_y]
    assert_nil s.clear_vel!
    assert_equal [0.0, 0.0, 0.0], [s.vel_x, s.vel_y, s.vel_z]
    s.vel_z = -2.5
    assert_equal(-2.5, s.vel_z)
    assert_raises(TypeError) { s.pos_x = nil }
    assert_raises(TypeError) { s.vel_x = "1" }
  end

  def test_vertex_writes_check_their_index_after_converting
    s = Shape.rect(0, 0, 10)
    rows = [
      [-> { s.vertex(4, 0, 0, 0) }, IndexError, "index out of bounds 4 >= 4"],
      [-> { s.vertex(-1, 0, 0, 0) }, IndexError, "index out of bounds 4294967295 >= 4"],
      [-> { s.normal(4, 0, 0, 1) }, IndexError, "index out of bounds 4 >= 4"],
      [-> { s.color_i(4, 1, 0, 0) }, IndexError, "index out of bounds 4 >= 4"],
      [-> { s.color_i(7, 1, 0, 0, 0.5) }, IndexError, "index out of bounds 7 >= 4"],
      [-> { s.vertex_xyz(4, [0, 0, 0]) }, IndexError, "index out of bounds 4 >= 4"],
      [-> { Shape.new.vertex(0, 0, 0, 0) }, IndexError, "index out of bounds 0 >= 0"],
      # Conversions come before the bounds check.
      [-> { s.vertex(4, nil, 0, 0) }, TypeError, nil],
      [-> { s.color_i(9, 1, "g", 0) }, TypeError, nil],
      [-> { s.vertex(nil, 0, 0, 0) }, TypeError, nil],
      [-> { s.vertex(2**32, 0, 0, 0) }, RangeError, nil],
      [-> { s.vertex_xyz(0, [1, 2]) }, TypeError, nil],
      [-> { s.color_i(0, 1, 0) }, ArgumentError, nil],
      [-> { s.color_i(0, 1, 0, 0, 1, 1) }, ArgumentError, nil],
      [-> { s.color(1, 0) }, ArgumentError, nil],
      [-> { s.color(1, 0, 0, 1, 1) }, ArgumentError, nil],
    ]
    rows.each_with_index do |(call, cls, text), i|
      err = assert_raises(cls, "row #{i}") { call.call }
      if text
        assert_match prefixed("shape", text), err.message, "row #{i}"
      else
        refute_match(/\A(kelvane|shape)\(/, err.message, "row #{i}")
      end
    end
    err = assert_raises(TypeError) { s.vertex_xyz(0, 5) }
    assert_match prefixed("kelvane", "vertex_xyz requires an array of coordinates, got Integer"), err.message
    assert_same s, s.vertex(3, 1, 2, 3)
    assert_same s, s.vertex_xyz(3, [1, 2, 3, 4])
    assert_same s, s.normal(0, 0, 0, 1)
    assert_same s, s.color_i(0, 0, 0, 1, 0.5)
    assert_same s, s.color(1, 0, 0)
    empty = Shape.new
    assert_same empty, empty.color(1, 1, 1)
  end

  def test_visibility_collisions_label_and_blending_return_values
    s = Shape.circle(10, 10, 5)
    assert_nil s.hide
    assert_nil s.show
    [true, false, nil, 1, :yes].each { |v| assert_nil s.send(:collide=, v) }
    assert_nil s.set_label(0, 20, "label")
    assert_nil s.set_label(1.5, -2, "x" * 300)
    assert_nil s.set_label(0, 0, "")
    text = Object.new
    def text.to_str = "from to_str"
    assert_nil s.set_label(0, 0, text)
    [[5, "Integer"], [nil, "NilClass"], [:sym, "Symbol"], [[1], "Array"]].each do |value, cls|
      err = assert_raises(TypeError) { s.set_label(0, 20, value) }
      assert_match prefixed("kelvane", "Label requires a string parameter type was: #{cls}"), err.message
    end
    assert_raises(TypeError) { s.set_label(nil, 0, "x") }
    assert_raises(ArgumentError) { s.set_label(0, 0) }
    assert_equal true, s.send(:src_blend=, Kelvane::SRC_ALPHA)
    assert_equal true, s.send(:dst_blend=, Kelvane::ONE_MINUS_SRC_ALPHA)
    assert_equal true, s.send(:src_blend=, Kelvane::ZERO)
    assert_equal true, s.send(:dst_blend=, 770.9)
    assert_raises(TypeError) { s.src_blend = nil }
    assert_raises(TypeError) { s.dst_blend = "one" }
  end

  def test_factories_need_a_started_engine_but_methods_do_not
    out, err, status = run_ruby(<<~RUBY)
      [[:rect, 1, 2, 3], [:square, 1, 2, 3], [:circle, 1, 2, 3], [:line, 1, 2, 3, 4],
       [:line_strip, 2, [1, 2]], [:custom, 0, 0, 3, 3]].each do |name, *args|
        begin
          Shape.send(name, *args)
        rescue RuntimeError => e
          puts e.message
        end
      end
      s = Shape.new
      p [s.send(:pos=, [1, 2]), s.pos_x, s.pos_y, s.set_label(0, 0, "x"), s.hide, s.color(1, 0, 0).class]
      begin
        s.vertex(0, 0, 0, 0)
      rescue IndexError => e
        puts e.message
      end
      20_000.times { Shape.new.set_label(0, 0, "dropped"); Sprite.new }
      GC.start
      puts "done"
    RUBY
    assert status.success?, err
    lines = out.lines.map(&:chomp)
    %w[rect square circle line line_strip custom].each_with_index do |name, i|
      assert_match prefixed("kelvane", "Shape.#{name == 'square' ? 'rect' : name} needs a started engine: call Kelvane.start first"), lines[i]
    end
    assert_equal "[true, 1.0, 2.0, nil, nil, Shape]", lines[6]
    assert_match prefixed("shape", "index out of bounds 0 >= 0"), lines[7]
    assert_equal "done", lines[8]
  end

  def test_the_shape_list_holds_262144_shapes
    out, err, status = run_ruby(<<~RUBY, timeout: 240)
      Kelvane.start("full list", 64, 64)
      Kelvane.pause
      keep = Array.new(262_144) { |i| Shape.rect(i % 64, i / 4096, 1, 1) }
      ["Shape.rect(1, 2, 3)", "Shape.circle(1, 2, 3)", "Shape.line(1, 2, 3, 4)",
       "Shape.line_strip(2, [1, 2])", "Shape.custom(0, 0, 3, 3)"].each do |code|
        begin
          eval(code)
          puts "no error"
        rescue RuntimeError => e
          puts e.message
        end
      end
      # Dropped shapes leave the list once frames are drawn again.
      keep = nil
      GC.start
      Kelvane.resume
      added = nil
      60.times do
        sleep 0.5
        begin
          added = Shape.rect(1, 2, 3)
          break
        rescue RuntimeError
        end
      end
      p added.class
    RUBY
    assert status.success?, err
    lines = out.lines.drop(1).map(&:chomp)
    5.times { |i| assert_match prefixed("kelvane", "Shape queue  is full"), lines[i] }
    assert_equal "Shape", lines[5]
  end

  # While paused no frame is drawn, yet dropped shapes are freed all the
  # same: making and dropping more shapes than the list holds never fills it
  # (a full list is waited out a little, never for good).
  def test_dropped_shapes_are_freed_while_paused
    out, err, status = run_ruby(<<~RUBY, timeout: 240)
      Kelvane.start("paused churn", 64, 64)
      Kelvane.pause
      waits = 0
      300_000.times do |i|
        GC.start if (i % 20_000).zero?
        begin
          Shape.rect(i % 64, 0, 1, 1)
        rescue RuntimeError => e
          raise unless e.message.include?("Shape queue  is full")
          raise "the list stayed full while paused" if (waits += 1) > 200
          GC.start
          sleep 0.05
          retry
        end
      end
      s = Sprite.create([0, 0], [4, 4])
      s = nil
      puts "done"
    RUBY
    assert status.success?, err
    assert_equal "done", out.lines.last.chomp
  end
end
