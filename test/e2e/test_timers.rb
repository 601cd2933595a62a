# Timers on the running engine: firings on the rendering thread's ticks,
# spaced by their interval on the wall clock, a timer clock that stands still
# while the scene is paused, and the limit of 64 live timers.
require "json"
require "kelvane_test_helper"

class TestTimers < Minitest::Test
  include KelvaneTestHelper

  # Runs an engine script that prints one JSON document last; returns it.
  def run_engine(code, timeout: 60)
    out, err, status = run_ruby("require 'json'\n$stdout.sync = true\n#{code}", timeout: timeout)
    assert status.success?, err
    assert_empty err
    JSON.parse(out.lines.last)
  end

  # Reads events for `seconds`, or until `count` have come, stamping each
  # with the engine time it was read at: timers count the engine's time,
  # which a loaded machine's slow ticks hold back against the wall clock.
  # $stall keeps the longest wait seen between two polls or two frames: a
  # firing is taken up or read that much late, and the timing checks allow
  # it.
  READ_FOR = <<~RUBY
    $stall = 0.0
    def read_for(seconds, count: nil)
      got = []
      a = []
      t0 = last_poll = last_frame = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      frames = Kelvane.frame_count
      loop do
        now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
        $stall = [$stall, now - last_poll].max
        last_poll = now
        if Kelvane.frame_count != frames
          $stall = [$stall, now - last_frame].max
          frames = Kelvane.frame_count
          last_frame = now
        end
        break if now - t0 > seconds || (count && got.size >= count)
        Kelvane.read_event(a) ? got << [a.dup, Kelvane.time] : sleep(0.001)
      end
      got
    end
  RUBY

  def test_three_firings_a_fifth_of_a_second_apart
    result = run_engine(<<~RUBY)
      #{READ_FOR}
      Kelvane.start("timer spacing", 120, 90)
      sleep 0.2
      read_for(0.05)
      id = Kelvane.set_timer(0.2, 3)
      t0 = Kelvane.time
      # The three firings, then long enough for a fourth to show.
      got = read_for(60, count: 3)
      got += read_for(0.4)
      puts({ id: id, events: got.map(&:first), at: got.map { |_, t| t - t0 }, stall: $stall }.to_json)
    RUBY
    id = result["id"]
    assert_equal 1, id, "the first timer of the process"
    assert_equal [[10, id]] * 3, result["events"]
    at = result["at"]
    slack = 0.08 + 2 * result["stall"]
    assert_in_delta 0.2, at[0], slack, "first firing (longest stall #{result['stall']})"
    at.each_cons(2) { |a, b| assert_in_delta 0.2, b - a, slack, "spacing #{at.inspect} (longest stall #{result['stall']})" }
  end

  def test_the_timer_clock_stands_still_while_paused
    result = run_engine(<<~RUBY)
      #{READ_FOR}
      Kelvane.start("timer pause", 120, 90)
      sleep 0.2
      id = Kelvane.set_timer(0.8, 0)
      t0 = Kelvane.time
      # Half the interval on the engine's clock, then the pause.
      before = []
      before += read_for(0.01) until Kelvane.time >= t0 + 0.4
      Kelvane.pause
      paused = read_for(0.6)
      Kelvane.resume
      resumed = read_for(60, count: 1)
      resumed += read_for(0.2)
      puts({ id: id, early: (before + paused).map(&:first), resumed: resumed.map(&:first),
             at: resumed.map { |_, t| t - t0 }, stall: $stall }.to_json)
    RUBY
    assert_equal [], result["early"], "no firing before the interval is up, nor while paused"
    assert_equal [[10, result["id"]]], result["resumed"]
    # Half the interval ran before the pause, the rest after it: the whole
    # interval of the engine's time, which stood still while paused. A timer
    # clock that went on through the pause would fire at the resume (0.4 s
    # and a little); one that started again on resume, at 1.2 s.
    at = result["at"][0]
    slack = 0.08 + 2 * result["stall"]
    assert_in_delta 0.8, at, slack, "fired after the interval of running time (longest stall #{result['stall']})"
  end

  def test_sixty_four_live_timers_then_the_next_id_after_one_ends
    result = run_engine(<<~RUBY)
      #{READ_FOR}
      Kelvane.start("timer limit", 120, 90)
      ids = Array.new(63) { Kelvane.set_timer(100.0, 0) }
      short = Kelvane.set_timer(0.1, 0)
      full = [Kelvane.set_timer(0.1, 0), Kelvane.set_timer(0, -1)]
      fired = (read_for(60, count: 1) + read_for(0.2)).map(&:first)
      again = [Kelvane.set_timer(100.0, 0), Kelvane.set_timer(100.0, 0)]
      puts({ ids: ids, short: short, full: full, fired: fired, again: again }.to_json)
    RUBY
    assert_equal (1..63).to_a, result["ids"]
    assert_equal 64, result["short"]
    assert_equal [0, 0], result["full"]
    assert_equal [[10, 64]], result["fired"]
    assert_equal [65, 0], result["again"]
  end
end
