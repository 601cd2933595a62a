# Motion as the screen shows it, read back from the X server: a moved and a
# turned rectangle drawn at their new places, a camera zoom that changes the
# picture and ends exactly on its target, a pause that freezes the picture and
# a resume that goes on from where it stopped.
require "kelvane_live_scene"

class TestMotion < Minitest::Test
  include KelvaneTestHelper

  SETTLE = KelvaneLiveScene::SETTLE
  RED = [255, 0, 0].freeze
  BLACK = [0, 0, 0].freeze
  W = 200
  H = 150

  # Defined in the scene: reads events until one of this type comes and
  # returns it, or nil once the seconds are up.
  WAIT_EVENT = <<~RUBY
    def wait_event(type, seconds = 10)
      a = []
      deadline = Time.now + seconds
      until Time.now > deadline
        return a.dup if Kelvane.read_event(a) && a[0] == type
        sleep 0.002
      end
      nil
    end
  RUBY

  def with_scene
    KelvaneLiveScene.open("motion", W, H, prelude: WAIT_EVENT) do |scene|
      @scene = scene
      yield scene
    end
  end

  # The window's pixels after the settle and a few frames more (paused: the
  # settle alone, as no frame is ticked then).
  def frame(settle = SETTLE, paused: false)
    sleep settle
    @scene.drawn unless paused
    capture_frame(W, H)
  end

  # The columns of row y that show red.
  def red_columns(f, y)
    (0...W).select { |x| f.at(x, y) == RED || f.at(x, y).zip(RED).all? { |a, b| (a - b).abs <= 8 } }
  end

  def test_a_moved_and_a_turned_rectangle_are_drawn_at_their_new_places
    with_scene do |s|
      s.run("$r = Shape.rect(10, 10, 20, 20).color(1, 0, 0); $bar = Shape.rect(150, 20, 40, 6).color(1, 0, 0); nil")
      assert_pixels frame, RED, [[15, 15], [170, 22]], "before"
      id = s.run("$id = $r.move([100, 0], 0.5)")
      assert_equal "[7, #{id}]", s.run("wait_event(7)")
      # Up to one tick's travel beyond the end of the vector.
      f = frame
      assert_pixels f, RED, [[118, 15], [128, 25]], "moved"
      assert_pixels f, BLACK, [[15, 15], [28, 25]], "old place"
      # A quarter turn about the bar's position: it now runs upwards, to
      # the left of x = 150.
      s.run("$bar.rotate(90, 0); nil")
      f = frame
      assert_pixels f, RED, [[147, 24], [147, 55]], "turned"
      assert_pixels f, BLACK, [[170, 22], [185, 22]], "where the bar lay"
    end
  end

  def test_zoom_changes_the_picture_and_ends_exactly_on_its_target
    with_scene do |s|
      s.run("$r = Shape.rect(50, 50, 20, 20).color(1, 0, 0); nil")
      assert_equal (50..69).to_a, red_columns(frame, 60)
      # Scale 2 about the origin, with the camera moved to (25, 0): (50, 50)
      # is drawn at (50, 100) and the square is 40 units wide.
      id = s.run("Kelvane.zoom(25, 0, 2, 0.4)")
      assert_equal "[7, #{id}]", s.run("wait_event(7)")
      f = frame
      assert_equal (50..89).to_a, red_columns(f, 120)
      assert_empty red_columns(f, 60), "nothing left where the square stood"
      # A second zoom starts from where the first ended.
      s.run("Kelvane.zoom(0, 0, 1, 0); wait_event(7)")
      assert_equal (50..69).to_a, red_columns(frame, 60)
    end
  end

  def test_pause_freezes_the_picture_and_resume_goes_on_without_a_jump
    with_scene do |s|
      s.run("$r = Shape.rect(0, 40, 10, 20).color(1, 0, 0); $r.move([40, 0], -1); nil")
      sleep 0.5
      # The rate reads 0 once a whole second has gone without frames: the
      # rendering thread has surely taken the pause up.
      s.run("Kelvane.pause; t = Time.now + 30 * #{TIMEOUT_SCALE}; sleep 0.01 until Kelvane.fps.zero? || Time.now > t; nil")
      first = red_columns(frame(paused: true), 50)
      second = red_columns(frame(0.5, paused: true), 50)
      refute_empty first
      assert_equal first, second, "paused: the picture stands still"
      # Taken before the resume: the resumed time can only be shorter.
      t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      s.run("Kelvane.resume")
      # However slowly a loaded machine ticks, the square moves on.
      deadline = t0 + 30 * TIMEOUT_SCALE
      moved = []
      loop do
        moved = red_columns(frame(0.1), 50)
        break if moved.any? && moved.first - second.first > 5
        break if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      end
      elapsed = Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
      refute_empty moved, "resumed: the square is drawn"
      advance = moved.first - second.first
      assert_operator advance, :>, 5, "resumed: the square moves on"
      # At 40 units per second the square covers at most the resumed time
      # (plus a tick), not the time spent paused.
      assert_operator advance, :<=, 40 * elapsed + 4
    end
  end
end
