# An empty scene stops redrawing frames that could not differ from what the
# window shows. The pixels must stay right all the same: a window that was
# unmapped and mapped again (its contents lost) is repainted, also while
# paused, and any change (clear colour, a shape appearing or going away)
# shows at the next frame.
require "kelvane_live_scene"

class TestIdleFrames < Minitest::Test
  include KelvaneTestHelper

  SETTLE = KelvaneLiveScene::SETTLE
  WIDTH = 160
  HEIGHT = 120
  TITLE = "idle frames"

  RED = [255, 0, 0].freeze
  BLUE = [0, 0, 255].freeze
  GREEN = [0, 255, 0].freeze
  POINTS = [[0, 0], [80, 60], [159, 119], [20, 100]].freeze

  # A started engine, red from its first frame, and its window.
  def start_scene
    @scene = KelvaneLiveScene.new(TITLE, WIDTH, HEIGHT, prelude: "Kelvane.clear_color(1, 0, 0, 1)", ready_timeout: 60)
    @window = window_id(TITLE)
  end

  def run_code(code)
    @scene.run(code)
  end

  def teardown
    @scene&.close
  end

  def frame(settle = SETTLE)
    sleep settle
    capture_frame(WIDTH, HEIGHT)
  end

  def assert_all(frame, colour, what)
    POINTS.each do |x, y|
      assert_color colour, frame.at(x, y), msg: "#{what}: pixel (#{x}, #{y}) is #{frame.at(x, y).inspect}"
    end
  end

  # Unmapping loses the window's pixels (the root shows through); mapping it
  # again leaves them to the engine's repaint.
  def remap
    xdotool("windowunmap", "--sync", @window)
    sleep 0.2
    gone = capture_frame(WIDTH, HEIGHT).at(80, 60)
    refute_equal RED, gone, "the unmapped window still shows the scene: the repaint would prove nothing"
    xdotool("windowmap", "--sync", @window)
  end

  def test_an_idle_empty_scene_is_repainted_and_shows_every_change
    start_scene
    # Long enough for the idle frames to stop drawing.
    assert_all frame(SETTLE + 0.5), RED, "empty scene"

    remap
    assert_all frame, RED, "repainted after being mapped again"

    assert_equal "nil", run_code("Kelvane.clear_color(0, 0, 1, 1)")
    assert_all frame, BLUE, "new clear colour"

    run_code("$r = Shape.rect(60, 40, 40, 40).color(0, 1, 0); nil")
    f = frame
    assert_color GREEN, f.at(80, 60), msg: "the new shape"
    assert_color BLUE, f.at(10, 10), msg: "beside the new shape"

    # Made unreachable and collected: the frames that follow are empty again.
    run_code("$r = nil; GC.start; GC.start; nil")
    assert_all frame(SETTLE + 0.5), BLUE, "after the shape went away"
    remap
    assert_all frame, BLUE, "repainted after the shape went away"

    # While paused no frame is ticked, yet a repaint still draws the scene.
    run_code("Kelvane.pause; nil")
    remap
    assert_all frame, BLUE, "repainted while paused"
    run_code("Kelvane.resume; Kelvane.clear_color(0, 1, 0, 1); nil")
    assert_all frame, GREEN, "change after resuming"
  end
end
