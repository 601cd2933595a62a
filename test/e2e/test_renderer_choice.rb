# Which renderer draws the frames: KELVANE_RENDERER picks OpenGL, the CPU
# compositor, or (auto, the default) the compositor where the GL library
# rasterises on the CPU, which it always does under Xvfb; the compositor
# leaves frames it cannot draw to OpenGL; Kelvane.renderer says which drew
# the last frame, and both put the same pixels on screen.
require "kelvane_live_scene"

class TestRendererChoice < Minitest::Test
  include KelvaneTestHelper

  RED = [255, 0, 0].freeze
  BLACK = [0, 0, 0].freeze

  # The renderer of the frames once one drew the scene (nil for none).
  def renderer_after_frames(s)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 20 * TIMEOUT_SCALE
    loop do
      r = s.run("Kelvane.renderer")
      return r unless r == "nil"
      return nil if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.05
    end
  end

  def wait_renderer(s, expected, what)
    deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 20 * TIMEOUT_SCALE
    r = nil
    loop do
      r = s.run("Kelvane.renderer")
      break if r == expected || Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      sleep 0.05
    end
    assert_equal expected, r, what
  end

  CASES = [
    [nil, ":software"],
    ["auto", ":software"],
    ["gl", ":gl"],
    ["software", ":software"],
    ["fast", ":software"],  # anything else counts as auto
  ].freeze

  def test_the_choice_and_what_each_renderer_shows
    CASES.each do |value, expected|
      KelvaneLiveScene.open("renderer choice", 160, 120, env: {"KELVANE_RENDERER" => value}) do |s|
        s.run("$red = Shape.rect(10, 10, 40, 30).color(1, 0, 0); nil")
        refute_nil renderer_after_frames(s), "no frame drawn (KELVANE_RENDERER=#{value.inspect})"
        wait_renderer(s, expected, "KELVANE_RENDERER=#{value.inspect}")
        f = s.frame
        assert_pixels f, RED, [[12, 12], [48, 38]], "the rectangle (KELVANE_RENDERER=#{value.inspect})"
        assert_pixels f, BLACK, [[52, 12], [30, 45]], "around it (KELVANE_RENDERER=#{value.inspect})"
        # A frame with a circle is OpenGL's whatever the choice.
        s.run("$circle = Shape.circle(120, 80, 10).color(0, 1, 0); nil")
        wait_renderer(s, ":gl", "a frame with a circle (KELVANE_RENDERER=#{value.inspect})")
        s.run("$circle.hide; nil")
        wait_renderer(s, expected, "the circle hidden again (KELVANE_RENDERER=#{value.inspect})")
      end
    end
  end
end
