# What the renderer puts on screen, read back from the X server: one unit per
# pixel with the origin at the lower left, per-vertex colours, visibility and
# labels, draw order, camera, projections, polygon mode, blending, the clear
# colour, the factories' geometry and shapes the collector took.
require "kelvane_live_scene"
require "tmpdir"

class TestRenderPixels < Minitest::Test
  include KelvaneTestHelper

  SETTLE = KelvaneLiveScene::SETTLE

  def with_scene(width = 200, height = 150, before: "", &block)
    KelvaneLiveScene.open("pixels", width, height, prelude: before, &block)
  end

  BLACK = [0, 0, 0].freeze
  RED = [255, 0, 0].freeze
  GREEN = [0, 255, 0].freeze
  BLUE = [0, 0, 255].freeze
  WHITE = [255, 255, 255].freeze

  # White pixels (label glyphs) inside a box, as [x, y] pairs.
  def white_pixels(frame, x0, y0, x1, y1)
    (y0..y1).flat_map { |y| (x0..x1).select { |x| frame.at(x, y).min > 200 }.map { |x| [x, y] } }
  end

  def test_one_unit_is_one_pixel_from_the_lower_left_and_the_clear_colour_fills_the_rest
    with_scene(200, 150, before: "Kelvane.clear_color(0, 0, 1, 1)") do |s|
      # Set before start, the clear colour survives the renderer's start-up.
      assert_pixels s.frame, BLUE, [[0, 0], [100, 75], [199, 149]], "empty scene"
      s.run("$r = Shape.rect(10, 20, 30, 40); $r.color(1, 0, 0); nil")
      f = s.frame
      assert_pixels f, RED, [[11, 21], [38, 21], [11, 58], [38, 58], [25, 40]], "inside"
      assert_pixels f, BLUE, [[8, 40], [41, 40], [25, 18], [25, 61]], "outside"
      assert_equal "nil", s.run("Kelvane.clear_color(0, 1, 0, 1)")
      assert_pixels s.frame, GREEN, [[5, 5], [150, 100]], "new clear colour"
    end
  end

  def test_per_vertex_colours_are_interpolated_and_clamped
    with_scene(200, 100) do |s|
      s.run(<<~RUBY)
        $a = Shape.rect(0, 0, 100, 50)
        $a.color_i(0, 1, 0, 0).color_i(3, 1, 0, 0).color_i(1, 0, 1, 0).color_i(2, 0, 1, 0)
        # Components far outside 0..1 still give pure red.
        $b = Shape.rect(120, 0, 50, 50).color(2.0, -1.0, -0.5, 3.0)
        nil
      RUBY
      f = s.frame
      assert_color [253, 2, 0], f.at(0, 25), tolerance: 6
      assert_color [2, 253, 0], f.at(99, 25), tolerance: 6
      assert_color [127, 127, 0], f.at(50, 25), tolerance: 6
      assert_pixels f, RED, [[122, 2], [168, 48]], "clamped colour"
    end
  end

  def test_hidden_shapes_draw_nothing_not_even_their_label
    with_scene(200, 100) do |s|
      s.run('$r = Shape.rect(20, 20, 40, 20).color(1, 0, 0); $r.set_label(0, 30, "HIDDEN"); $r.hide; $r.collide = true; nil')
      f = s.frame
      assert_pixels f, BLACK, [[30, 30], [50, 30]], "hidden shape"
      assert_empty white_pixels(f, 0, 40, 199, 99), "a hidden shape's label is drawn"
      assert_equal "nil", s.run("$r.show")
      f = s.frame
      assert_pixels f, RED, [[30, 30], [50, 30]], "shown again"
      refute_empty white_pixels(f, 0, 45, 199, 70), "label missing once shown"
    end
  end

  def test_later_shapes_paint_over_earlier_ones_whatever_their_z
    [[-0.5, 0.5], [0.5, -0.5], [0.0, 0.0]].each do |z_first, z_second|
      with_scene(100, 100) do |s|
        s.run("$a = Shape.rect(10, 10, 50, 50).color(1, 0, 0); $a.pos_z = #{z_first}; " \
              "$b = Shape.rect(30, 30, 50, 50).color(0, 1, 0); $b.pos_z = #{z_second}; nil")
        f = s.frame
        assert_pixels f, GREEN, [[45, 45]], "overlap with z #{z_first} then #{z_second}"
        assert_pixels f, RED, [[15, 15]], "first shape"
      end
    end
  end

  def test_translate_and_camera_scale_move_the_whole_scene
    with_scene(300, 250) do |s|
      s.run("$r = Shape.rect(50, 50, 20, 20).color(1, 0, 0); $l = Shape.rect(150, 100, 10, 10).color(0, 1, 0); nil")
      assert_pixels s.frame, RED, [[55, 55]], "before translate"
      assert_equal "1", s.run("Kelvane.translate(10, 20, 0)")
      f = s.frame
      assert_pixels f, RED, [[41, 31], [58, 48]], "translated"
      assert_pixels f, BLACK, [[62, 55], [55, 52]], "old place"
      assert_equal ":zoomed", s.run("Kelvane.zoom(100, 50, 2, 0); :zoomed")
      # scale (2, 2) and translation (100, 50): (150, 100) is drawn at (100, 100).
      f = s.frame
      assert_pixels f, GREEN, [[101, 101], [118, 118]], "scaled"
      assert_pixels f, BLACK, [[98, 110], [122, 110]], "outside the scaled square"
    end
  end

  # Under perspective(60) in a 320 x 240 window a unit at z = 500 spans
  # 120 / (500 tan 30) = 0.4157 pixels; the camera looks along +z with y up,
  # so +x runs to the left.
  def test_perspective_sixty_centres_the_axis_and_mirrors_x
    with_scene(320, 240) do |s|
      s.run(<<~RUBY)
        $c = Shape.rect(-20, -20, 40, 40).color(1, 0, 0); $c.pos_z = 500
        $l = Shape.rect(80, -20, 40, 40).color(0, 1, 0); $l.pos_z = 500
        $near = Shape.rect(10, 10, 50, 50).color(0, 0, 1)
        Kelvane.perspective(60)
      RUBY
      f = s.frame
      assert_pixels f, RED, [[160, 120], [154, 114], [166, 126]], "(0, 0, 500)"
      assert_pixels f, GREEN, [[118, 120], [112, 114], [124, 126]], "(100, 0, 500)"
      assert_pixels f, BLACK, [[202, 120], [148, 120], [30, 30]], "elsewhere"
    end
  end

  def test_poly_mode_zero_draws_outlines_and_perspective_fills_again
    with_scene(200, 150) do |s|
      s.run("$r = Shape.rect(20, 20, 60, 60).color(1, 0, 0); $p = Shape.rect(-20, -20, 40, 40).color(0, 1, 0); $p.pos_z = 500; nil")
      assert_pixels s.frame, RED, [[50, 50]], "filled"
      assert_equal "0", s.run("Kelvane.send(:poly_mode=, 0)")
      f = s.frame
      assert_pixels f, BLACK, [[50, 50], [30, 30]], "outline interior"
      outline = f.count(RED)
      assert_operator outline, :>, 150, "outline pixels"
      assert_operator outline, :<, 600, "outline pixels"
      s.run("Kelvane.perspective(60)")
      f = s.frame
      assert_pixels f, GREEN, [[100, 75], [96, 71], [104, 79]], "perspective fills"
      s.run("Kelvane.orthographic")
      assert_pixels s.frame, RED, [[50, 50], [30, 30]], "orthographic after perspective stays filled"
    end
  end

  def test_a_label_draws_one_line_per_line_feed_twenty_units_apart
    with_scene(200, 100) do |s|
      s.run('$s = Shape.line_strip(2, []); $s.pos = [10, 10]; $s.set_label(0, 0, "H\nH"); nil')
      glyphs = white_pixels(s.frame, 0, 0, 199, 99)
      refute_empty glyphs
      rows = glyphs.map(&:last).uniq.sort
      lower = rows.select { |y| y < 25 }
      upper = rows.select { |y| y >= 25 }
      assert_equal 10, lower.min, "first line starts at the shape's y"
      assert_equal lower.min + 20, upper.min, "second line 20 units higher"
      assert_equal lower.max + 20, upper.max
      xs = glyphs.map(&:first)
      assert_operator xs.min, :>=, 10
      assert_operator xs.max, :<, 20
      # The label follows the shape's position and offset.
      s.run('$s.pos = [100, 40]; $s.set_label(5, -30, "H"); nil')
      glyphs = white_pixels(s.frame, 0, 0, 199, 99)
      assert_equal 10, glyphs.map(&:last).min
      assert_operator glyphs.map(&:first).min, :>=, 105
    end
  end

  BLEND_ROWS = [
    # [src, dst, expected colour of half-transparent green over opaque red]
    [nil, nil, [127, 127, 0]],
    ["Kelvane::ONE", nil, [127, 127, 0]],
    [nil, "Kelvane::ONE", [127, 127, 0]],
    ["Kelvane::ZERO", "Kelvane::ONE", [127, 127, 0]],
    ["Kelvane::ONE", "Kelvane::ZERO", [127, 127, 0]],
    ["Kelvane::ONE", "Kelvane::ONE_MINUS_SRC_ALPHA", [127, 255, 0]],
    ["Kelvane::ONE", "Kelvane::ONE", [255, 255, 0]],
  ].freeze

  def test_blending_uses_the_pair_only_when_both_factors_are_set
    with_scene(60 * BLEND_ROWS.size, 60) do |s|
      BLEND_ROWS.each_with_index do |(src, dst, _), i|
        code = "$a#{i} = Shape.rect(#{60 * i + 5}, 5, 50, 50).color(1, 0, 0); $b#{i} = Shape.rect(#{60 * i + 5}, 5, 50, 50).color(0, 1, 0, 0.5)"
        code += "; $b#{i}.src_blend = #{src}" if src
        code += "; $b#{i}.dst_blend = #{dst}" if dst
        s.run(code + "; nil")
      end
      f = s.frame
      BLEND_ROWS.each_with_index do |(src, dst, expected), i|
        assert_color expected, f.at(60 * i + 30, 30), tolerance: 4, msg: "src #{src.inspect}, dst #{dst.inspect}: #{f.at(60 * i + 30, 30).inspect}"
      end
    end
  end

  def test_every_factory_draws_its_geometry
    rows = [
      # [code, points inside, points outside]
      ["Shape.rect(10, 20, 30)", [[11, 21], [38, 48]], [[42, 30], [25, 52]]],
      ["Shape.rect([60, 20], [30, 40])", [[61, 21], [88, 58]], [[92, 40], [75, 62]]],
      ["Shape.square([110, 20], 5)", [[111, 21], [114, 24]], [[116, 22], [112, 26]]],
      ["Shape.rect([130, 20, 30, 40, 50])", [[131, 21], [158, 58]], [[162, 40], [145, 62]]],
      ["Shape.circle([220, 60], 30)", [[220, 60], [240, 80], [192, 60], [220, 32]], [[242, 82], [220, 92], [188, 60]]],
      ["Shape.circle(300, 60, 30)", [[300, 60], [280, 40]], [[278, 38], [332, 60]]],
      ["Shape.custom(10, 120, Kelvane::SHAPE_FORMAT_TRIANGLES, 3).vertex(0, 0, 0, 0).vertex(1, 60, 0, 0)" \
       ".vertex(2, 0, 60, 0).color(1, 1, 1)", [[12, 122], [40, 140]], [[45, 145], [8, 125]]],
    ]
    with_scene(360, 200) do |s|
      rows.each { |code, _, _| s.run("$keep ||= []; $keep << #{code}; nil") }
      s.run("$keep << Shape.line(100, 150, 200, 100) << Shape.line_strip(2, [220, 100, 260, 180, 300, 100]); nil")
      f = s.frame
      rows.each do |code, inside, outside|
        assert_pixels f, WHITE, inside, code
        assert_pixels f, BLACK, outside, code
      end
      lit_near = lambda do |x, y|
        (-1..1).any? { |dx| (-1..1).any? { |dy| f.at(x + dx, y + dy).min > 200 } }
      end
      [[150, 125], [102, 149], [198, 101], [240, 140], [280, 140], [260, 179]].each do |x, y|
        assert lit_near.call(x, y), "no line near (#{x}, #{y})"
      end
      assert_pixels f, BLACK, [[150, 140], [260, 120]], "beside the lines"
    end
  end

  def test_a_dropped_shape_is_no_longer_drawn_after_a_collection
    with_scene(100, 100) do |s|
      # Made on a thread of its own, so that no stale stack word keeps it alive.
      s.run("Thread.new { Shape.rect(10, 10, 30, 30).color(1, 0, 0); nil }.join; $kept = Shape.rect(60, 60, 30, 30).color(0, 1, 0); nil")
      f = s.frame
      # Under collector stress (KELVANE_GC_STRESS) the dropped shape is gone
      # before the first frame.
      assert_pixels f, RED, [[25, 25]], "before the collection" unless GC_STRESS
      s.run("GC.start; GC.start; nil")
      f = s.frame
      assert_pixels f, BLACK, [[25, 25]], "after the collection"
      assert_pixels f, GREEN, [[75, 75]], "the shape still referenced"
    end
  end

  def test_view_requests_made_while_paused_apply_the_last_state
    with_scene(100, 100) do |s|
      # Seventeen requests overflow the 16 view commands; the state of the last one stands.
      s.run("Kelvane.pause; 16.times { |i| Kelvane.clear_color(i / 20.0, 0, 0, 1) }; Kelvane.clear_color(0, 0, 1, 1); nil")
      sleep SETTLE
      s.run("Kelvane.resume")
      assert_pixels s.frame, BLUE, [[50, 50]], "clear colour after resume"
    end
  end

  def test_lighting_true_alone_turns_lighting_on
    with_scene(100, 100) do |s|
      s.run("$r = Shape.rect(10, 10, 80, 80).color(1, 0, 0); nil")
      [["Kelvane.lighting = 1", true], ["Kelvane.lighting = true", false], ["Kelvane.lighting = nil", true]].each do |code, red|
        s.run(code)
        px = s.frame.at(50, 50)
        if red
          assert_color RED, px, msg: "#{code}: #{px.inspect}"
        else
          refute_operator px[0], :>, 200, "#{code}: still plain red #{px.inspect}"
        end
      end
    end
  end

  # A 2 x 2 red 24-bit BMP.
  def red_bmp(path)
    row = ([0, 0, 255] * 2).pack("C*") + "\0\0"
    pixels = row * 2
    header = ["BM", 54 + pixels.bytesize, 0, 0, 54].pack("a2Vvvl<")
    info = [40, 2, 2, 1, 24, 0, pixels.bytesize, 2835, 2835, 0, 0].pack("Vl<l<vvVVl<l<VV")
    File.binwrite(path, header + info + pixels)
  end

  # A textured shape's label is drawn white like any other, and what follows
  # it is drawn as usual.
  def test_a_sprite_label_is_white_and_later_shapes_still_draw
    Dir.mktmpdir do |dir|
      bmp = File.join(dir, "red.bmp")
      red_bmp(bmp)
      with_scene(200, 100) do |s|
        s.run("$a = Sprite.create([10, 10], [40, 40], #{bmp.inspect}); $a.set_label(0, 50, 'HHH'); " \
              "$b = Sprite.create([60, 10], [40, 40], #{bmp.inspect}); $b.set_label(0, 50, 'HHH'); nil")
        sleep SETTLE
        s.run("$c = Shape.circle(150, 50, 20).color(0, 1, 0); nil")
        f = s.frame
        assert_pixels f, RED, [[30, 30], [80, 30]], "sprites"
        assert_pixels f, GREEN, [[150, 50]], "the shape after the sprites"
        refute_empty white_pixels(f, 5, 58, 45, 75), "first sprite's label"
        refute_empty white_pixels(f, 55, 58, 95, 75), "second sprite's label"
      end
    end
  end
end
