# The view functions of the Kelvane module: return values, argument rules and
# the state they report, before start (in this interpreter, which never
# starts) and in a started engine (full-screen toggling in a fresh one).
require "kelvane_test_helper"
require "kelvane"

class TestView < Minitest::Test
  include KelvaneTestHelper

  F32_9_81 = [9.81].pack("f").unpack1("f")

  def test_return_values
    rows = [
      [-> { Kelvane.orthographic }, 1],
      [-> { Kelvane.orthographic(1, "any", nil) }, 1],
      [-> { Kelvane.perspective }, 1],
      [-> { Kelvane.perspective(60) }, 1],
      [-> { Kelvane.perspective(60, 2.0, 0.5, 100) }, 1],
      [-> { Kelvane.translate(10, 20, 0) }, 1],
      [-> { Kelvane.translate(0, 0, 0) }, 1],
      [-> { Kelvane.clear_color(0, 0, 0, 1) }, nil],
      [-> { Kelvane.define_plane }, 0],
      [-> { Kelvane.define_plane(1, 2, 3) }, 0],
      [-> { Kelvane.send(:gravity=, 9.81) }, F32_9_81],
      [-> { Kelvane.send(:gravity=, 3) }, 3.0],
      [-> { Kelvane.send(:lighting=, false) }, nil],
    ]
    rows.each_with_index do |(call, expected), i|
      result = call.call
      if expected.nil?
        assert_nil result, "row #{i}"
      else
        assert_equal expected, result, "row #{i}"
        assert_equal expected.class, result.class, "row #{i}"
      end
    end
    assert_equal 9.81000041961669921875, Kelvane.send(:gravity=, 9.81)
  end

  def test_conversion_errors_are_the_interpreters_own
    rows = [
      [TypeError, -> { Kelvane.perspective(nil) }],
      [TypeError, -> { Kelvane.perspective(60, "wide") }],
      [TypeError, -> { Kelvane.translate(1, nil, 0) }],
      [TypeError, -> { Kelvane.clear_color(0, 0, "blue", 1) }],
      [TypeError, -> { Kelvane.send(:gravity=, nil) }],
      [TypeError, -> { Kelvane.send(:gravity=, "1") }],
      [ArgumentError, -> { Kelvane.perspective(1, 2, 3, 4, 5) }],
      [ArgumentError, -> { Kelvane.translate(1, 2) }],
      [ArgumentError, -> { Kelvane.clear_color(1, 2, 3) }],
    ]
    rows.each_with_index do |(cls, call), i|
      err = assert_raises(cls, "row #{i}") { call.call }
      refute_match(/\Akelvane\(/, err.message, "row #{i}")
    end
    err = assert_raises(ArgumentError) { Kelvane.perspective(1, 2, 3, 4, 5) }
    assert_match(/given 5, expected 0\.\.4/, err.message)
  end

  # Integers and booleans name a mode; anything else is stored as -1, which
  # the view application ignores (the polygon mode stays as it was).
  def test_poly_mode_stores_integers_and_booleans
    [[0, 0], [1, 1], [true, 1], [false, 0], [7, 7], [-3, -3], [2**31 - 1, 2**31 - 1],
     [nil, -1], [1.0, -1], ["1", -1], [:line, -1], [2**40, -1], [2**70, -1]].each do |mode, stored|
      assert_equal stored, Kelvane.send(:poly_mode=, mode), "poly_mode = #{mode.inspect}"
    end
    assert_equal Kelvane::POLY_MODE_FILL, Kelvane.send(:poly_mode=, Kelvane::POLY_MODE_FILL)
  end

  def test_only_true_turns_lighting_on
    [[true, true], [1, false], [nil, false], [false, false], [Object.new, false], ["yes", false]].each do |value, on|
      Kelvane.lighting = true
      assert_nil Kelvane.send(:lighting=, value)
      assert_equal on, Kelvane.lighting, "lighting = #{value.inspect}"
    end
  ensure
    Kelvane.lighting = false
  end

  def test_full_screen_before_start_only_reports
    assert_equal false, Kelvane.full_screen?
    assert_equal 1, Kelvane.full_screen
    assert_equal 1, Kelvane.full_screen
    assert_equal false, Kelvane.full_screen?
  end

  # full_screen answers what the toggle will do; full_screen? follows the
  # window, which changes only when the next frame carries the toggle out.
  # (Without a window manager the X server keeps the window's size on entry;
  # leaving restores the size given to start whatever happened meanwhile.)
  def test_full_screen_toggles_at_the_next_frame
    out, err, status = run_ruby(<<~RUBY, timeout: 60)
      def geometry
        info = IO.popen({ "LD_PRELOAD" => nil }, ["xwininfo", "-name", "full screen test"], &:read)
        [info[/Width: (\\d+)/, 1].to_i, info[/Height: (\\d+)/, 1].to_i]
      end
      # A few frames (the toggle is made at the next one, however slowly a
      # loaded machine draws), then time for the X server to apply it.
      def settle
        f = Kelvane.frame_count
        t = Time.now + 60
        sleep 0.01 until Kelvane.frame_count >= f + 3 || Time.now > t
        sleep(ENV.fetch("LD_PRELOAD", "").include?("san") ? 1.5 : 0.5)
      end
      Kelvane.start("full screen test", 320, 200)
      settle
      Kelvane.pause
      p [:paused, Kelvane.full_screen, Kelvane.full_screen?, Kelvane.full_screen, Kelvane.full_screen?]
      Kelvane.resume
      settle
      p [:two_toggles, Kelvane.full_screen?, geometry]
      p [:enter, Kelvane.full_screen]
      settle
      p [:entered, Kelvane.full_screen?]
      id = IO.popen({ "LD_PRELOAD" => nil }, ["xdotool", "search", "--name", "full screen test"], &:read).split.first
      system({ "LD_PRELOAD" => nil }, "xdotool", "windowsize", "--sync", id, "500", "400")
      p [:resized, geometry]
      p [:leave, Kelvane.full_screen]
      settle
      p [:left, Kelvane.full_screen?, geometry]
    RUBY
    assert status.success?, err
    lines = out.lines.drop(1)
    assert_equal "[:paused, 1, false, 1, false]\n", lines[0]
    assert_equal "[:two_toggles, false, [320, 200]]\n", lines[1]
    assert_equal "[:enter, 1]\n", lines[2]
    assert_equal "[:entered, true]\n", lines[3]
    assert_equal "[:resized, [500, 400]]\n", lines[4]
    assert_equal "[:leave, 0]\n", lines[5]
    assert_equal "[:left, false, [320, 200]]\n", lines[6]
  end

  def test_view_functions_in_a_started_engine
    out, err, status = run_ruby(<<~RUBY)
      Kelvane.start("view functions", 200, 100)
      p Kelvane.perspective(45, 1.5)
      p Kelvane.send(:poly_mode=, 0)
      p Kelvane.orthographic
      p Kelvane.translate(1, 2, 3)
      Kelvane.lighting = true
      p Kelvane.lighting
      p Kelvane.clear_color(0.5, 0.5, 0.5, 1)
      begin
        Kelvane.perspective(60, nil)
      rescue TypeError => e
        p e.class
      end
      sleep 0.3
      p :alive
    RUBY
    assert status.success?, err
    assert_equal %w[1 0 1 1 true nil TypeError :alive], out.lines.drop(1).map(&:chomp)
  end
end
