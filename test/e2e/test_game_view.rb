# The window's real size and a scene scaled to it: xdotool resizes the window
# on the X server, then the pixels are read back and the pointer is moved to
# known window pixels. Also a removed shape leaving the screen, and zooms
# that leave the perspective view usable.
require "json"
require "kelvane_live_scene"

class TestGameView < Minitest::Test
  include KelvaneTestHelper

  RED = [255, 0, 0].freeze
  BLUE = [0, 0, 255].freeze
  BLACK = [0, 0, 0].freeze

  PRELUDE = <<~RUBY
    Kelvane.logger = nil
    Kelvane.clear_color(0, 0, 1, 1)
    def next_motion
      e = []
      deadline = Time.now + 10
      until Time.now > deadline
        return e if Kelvane.read_event(e) && e[0] == Kelvane::EVENT_MOUSE_PASSIVE
        sleep 0.005
      end
      nil
    end
    # Waits for n more frames to be made.
    def frames(n)
      start = Kelvane.frame_count
      sleep 0.01 while Kelvane.frame_count < start + n
    end
  RUBY

  def with_scene(width, height)
    title = "scaled #{Process.pid} #{rand(1 << 30)}"
    KelvaneLiveScene.open(title, width, height, prelude: PRELUDE) do |scene|
      @scene = scene
      yield wait_viewable(window_id(title))
    end
  end

  def resize(wid, w, h)
    xdotool("windowsize", wid, w, h)
    deadline = Time.now + 10 * TIMEOUT_SCALE
    until @scene.run("Kelvane.window_size") == "[#{w}, #{h}]"
      flunk "window_size never became #{w}x#{h}" if Time.now > deadline
      sleep 0.05
    end
    @scene.run("frames(4)")
  end

  # Window pixel (x, y from the top-left corner) to the scene's motion event.
  def motion_at(wid, x, y)
    xdotool("mousemove", "--window", wid, x, y)
    @scene.run("next_motion")
  end

  def screen(w, h) = Frame.new(screen_rgb(0, 0, w, h), w, h)

  def test_the_scene_stays_put_by_default_and_fills_the_window_when_scaled
    with_scene(200, 100) do |wid|
      @scene.run("$r = Shape.rect(0, 0, 100, 50); $r.color(1, 0, 0); nil")
      resize(wid, 400, 400)
      # Not scaled: the scene keeps its size in the lower-left corner, and
      # events carry window pixels.
      frame = screen(400, 400)
      assert_pixels frame, RED, [[0, 0], [99, 49]], "unscaled rect"
      assert_pixels frame, BLUE, [[100, 0], [0, 50], [199, 99]], "unscaled scene"
      assert_equal "[6, 10, 300, 0]", motion_at(wid, 10, 300)

      @scene.run("Kelvane.scale_to_window = true; frames(4)")
      frame = screen(400, 400)
      # 200 x 100 scaled by 2 into 400 x 400: 400 x 200 in the middle, bars
      # of 100 rows above and below. y runs upwards in Frame.
      assert_pixels frame, BLACK, [[0, 0], [399, 99], [200, 300], [0, 399]], "bars"
      assert_pixels frame, RED, [[0, 100], [199, 199]], "scaled rect"
      assert_pixels frame, BLUE, [[200, 100], [0, 200], [399, 299]], "scaled scene"
      # Window pixels to scene pixels, top-left origin as before.
      { [0, 100] => [0, 0], [399, 299] => [199, 99], [200, 200] => [100, 50], [200, 50] => [100, -25] }.each do |(x, y), (sx, sy)|
        assert_equal "[6, #{sx}, #{sy}, 0]", motion_at(wid, x, y), "window pixel #{[x, y]}"
      end
      assert_equal "[100, -25]", @scene.run("Kelvane.mouse_pos")

      # Wider than the scene's aspect: bars left and right.
      resize(wid, 400, 100)
      frame = screen(400, 100)
      assert_pixels frame, BLACK, [[0, 50], [99, 50], [300, 50], [399, 0]], "side bars"
      assert_pixels frame, RED, [[100, 0], [199, 49]], "rect between side bars"
      assert_equal "[6, 0, 0, 0]", motion_at(wid, 100, 0)
    end
  end

  def test_a_removed_shape_leaves_the_screen_at_once
    with_scene(120, 80) do
      @scene.run("$a = Shape.rect(10, 10, 40, 40); $a.color(1, 0, 0); $b = Shape.rect(70, 10, 40, 40); $b.color(1, 0, 0); frames(3)")
      assert_pixels screen(120, 80), RED, [[30, 30], [90, 30]], "both shown"
      # Removed while the object is still referenced: the collector plays no part.
      @scene.run("$a.remove; frames(3)")
      frame = screen(120, 80)
      assert_pixels frame, BLUE, [[30, 30]], "removed"
      assert_pixels frame, RED, [[90, 30]], "kept"
      assert_equal "true", @scene.run("$a.removed?")
    end
  end

  # A red square at depth 100 on the view axis of the 90-degree perspective
  # view (there the window spans -100..100): 40 units wide, 40 pixels of a
  # 200-pixel window.
  def test_zooms_leave_the_perspective_view_usable
    with_scene(200, 200) do
      @scene.run("Kelvane.perspective; $s = Shape.rect(-20, -20, 40, 40); $s.pos_z = 100; $s.color(1, 0, 0); frames(3)")
      frame = screen(200, 200)
      assert_pixels frame, RED, [[100, 100], [115, 115]], "before any zoom"
      assert_pixels frame, BLUE, [[130, 130]], "before any zoom"
      # Zoomed in the perspective view: x and y double, depth stays.
      @scene.run("Kelvane.zoom(0, 0, 2, 0); frames(3)")
      assert_pixels screen(200, 200), RED, [[100, 100], [130, 130]], "zoomed x2 in perspective"
      # An orthographic zoom (z scale 0) and back to perspective.
      @scene.run("Kelvane.orthographic; Kelvane.zoom(0, 0, 1, 0); frames(3); Kelvane.perspective; frames(3)")
      frame = screen(200, 200)
      assert_pixels frame, RED, [[100, 100], [115, 115]], "perspective after an orthographic zoom"
      assert_pixels frame, BLUE, [[130, 130]], "perspective after an orthographic zoom"
    end
  end
end
