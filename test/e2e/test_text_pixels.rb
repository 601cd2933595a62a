# Text shapes on screen, read back from the X server: the string lies in its
# box at its position, in its colour, anti-aliased over what lies behind it;
# hiding, changing the string, the rotate animation and the camera zoom show
# as a user would see them. (Pixel-exact comparisons with FreeType's own
# rendering are in test/render_text.)
require "kelvane_live_scene"

class TestTextPixels < Minitest::Test
  include KelvaneTestHelper

  W = 240
  H = 160
  DEADLINE = 20 * TIMEOUT_SCALE

  def with_scene(&block)
    KelvaneLiveScene.open("text pixels", W, H, prelude: "$font = Kelvane::Font.new(24)", &block)
  end

  # Scene coordinates of the pixels whose green channel is above `level`:
  # [x0, y0, x1, y1], x1 and y1 exclusive; nil when there are none.
  def lit_box(frame, level = 60)
    xs = []
    ys = []
    (0...frame.height).each do |y|
      (0...frame.width).each do |x|
        next unless frame.at(x, y)[1] > level
        xs << x
        ys << y
      end
    end
    return nil if xs.empty?
    [xs.min, ys.min, xs.max + 1, ys.max + 1]
  end

  # Captures frames until the block accepts one; returns it.
  def frame_where(scene, what)
    deadline = Time.now + DEADLINE
    loop do
      frame = scene.frame
      return frame if yield(frame)
      flunk "no frame showed #{what}" if Time.now > deadline
    end
  end

  def test_text_lies_in_its_box_in_its_colour
    with_scene do |s|
      w, h = eval(s.run('$t = Shape.text(20, 30, "Kelvane Жé", $font); $t.color(1, 1, 0); [$t.width, $t.height]')) # rubocop:disable Security/Eval
      f = frame_where(s, "the text") { |fr| lit_box(fr) }
      x0, y0, x1, y1 = lit_box(f)
      assert_operator x0, :>=, 20
      assert_operator y0, :>=, 30
      assert_operator x1, :<=, 20 + w
      assert_operator y1, :<=, 30 + h
      assert_operator x1 - x0, :>, 0.8 * w, "the glyphs span the string's width"
      assert_operator y1 - y0, :>, 0.5 * h
      full = (y0...y1).flat_map { |y| (x0...x1).map { |x| f.at(x, y) } }.select { |p| p[1] > 240 }
      refute_empty full
      full.each { |p| assert_color [255, 255, 0], p, tolerance: 16 }
    end
  end

  def test_edges_blend_over_what_lies_behind
    with_scene do |s|
      s.run('$bg = Shape.rect(10, 10, 200, 60).color(0, 0, 1); $t = Shape.text(20, 20, "Soft edges", $font); nil')
      f = frame_where(s, "the text over the rectangle") { |fr| lit_box(fr) }
      x0, y0, x1, y1 = lit_box(f, 10)
      pixels = (y0...y1).flat_map { |y| (x0...x1).map { |x| f.at(x, y) } }
      # Partly covered pixels lie between the blue behind and the white text.
      between = pixels.select { |r, g, b| b > 240 && r.between?(60, 190) && (r - g).abs < 12 }
      assert_operator between.size, :>, 20, "no anti-aliased edge pixels"
      assert pixels.any? { |p| p.min > 240 }, "no fully covered pixels"
    end
  end

  def test_hiding_and_changing_the_string_show_on_screen
    with_scene do |s|
      s.run('$t = Shape.text(10, 60, "1", $font); nil')
      narrow = lit_box(frame_where(s, "the first string") { |fr| lit_box(fr) })
      s.run('$t.text = "1000000"; nil')
      wide = lit_box(frame_where(s, "the longer string") { |fr| (b = lit_box(fr)) && b[2] > narrow[2] + 40 })
      assert_in_delta narrow[0], wide[0], 3, "both start at the shape's position"
      s.run("$t.hide")
      frame_where(s, "nothing once hidden") { |fr| lit_box(fr).nil? }
      s.run('$t.show; $t.text = "é\nж"; nil')
      two_lines = lit_box(frame_where(s, "two lines") { |fr| (b = lit_box(fr)) && b[3] - b[1] > 40 })
      assert_operator two_lines[3] - two_lines[1], :>, 40
    end
  end

  def test_text_turns_with_rotate_and_grows_with_the_camera_zoom
    with_scene do |s|
      box_height = Integer(s.run('$t = Shape.text(120, 20, "Turn me", $font); $t.height'))
      x0, y0, x1, y1 = lit_box(frame_where(s, "the text") { |fr| lit_box(fr) })
      wide, tall = x1 - x0, y1 - y0
      assert_operator wide, :>, tall
      s.run("$t.rotate(0, 0, 90, 0.3)")
      # A quarter turn about its lower-left corner: it now stands upright.
      turned = frame_where(s, "the text turned upright") do |fr|
        (b = lit_box(fr)) && (b[3] - b[1] - wide).abs <= 3 && (b[2] - b[0] - tall).abs <= 3
      end
      bx0, by0, bx1, = lit_box(turned)
      assert_operator bx1, :<=, 121, "turned to the left of its corner"
      assert_operator bx0, :>=, 120 - box_height - 1
      assert_operator by0, :>=, 19
      s.run("$t.rotate(0, 0, -90, 0.1)")
      frame_where(s, "the text flat again") { |fr| (b = lit_box(fr)) && (b[2] - b[0] - wide).abs <= 3 }
      # Scale 2 about a translation of (60, 0): a point p shows at 2 (p - (60, 0)).
      s.run("Kelvane.zoom(60, 0, 2, 0.3)")
      frame_where(s, "the text zoomed twice") do |fr|
        (b = lit_box(fr)) && (b[0] - 2 * (x0 - 60)).abs <= 3 && (b[1] - 2 * y0).abs <= 3 && (b[3] - b[1] - 2 * tall).abs <= 4
      end
    end
  end
end
