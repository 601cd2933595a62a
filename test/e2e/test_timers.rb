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
  # with the time it was read. $stall keeps the longest wait seen between two
  # polls or two frames: on a loaded machine a firing is taken up or read
  # that much late, and the timing checks allow it.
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
        Kelvane.read_event(a) ? got << [a.dup, now] : sleep(0.001)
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
      t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      id = Kelvane.set_timer(0.2, 3)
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
      sleep 0.4
      Kelvane.pause
      paused = read_for(0.6)
      t_resume = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      Kelvane.resume
      resumed = read_for(60, count: 1)
      resumed += read_for(0.2)
      puts({ id: id, paused: paused.map(&:first), resumed: resumed.map(&:first),
             after_resume: resumed.map { |_, t| t - t_resume }, stall: $stall }.to_json)
    RUBY
    assert_equal [], result["paused"]
    assert_equal [[10, result["id"]]], result["resumed"]
    # About 0.4 s of the interval ran before the pause, so about 0.4 s remain
    # after it: not the whole interval again, and not nothing. On a loaded
    # machine the rendering thread may take the timer or the pause up late,
    # by as much as the longest stall seen.
    remaining = result["after_resume"][0]
    stall = result["stall"]
    assert_operator remaining, :>=, 0.32 - stall, "fired too soon after resuming (longest stall #{stall})"
    assert_operator remaining, :<=, 0.65 + 2 * stall, "the interval started again on resume (longest stall #{stall})"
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
