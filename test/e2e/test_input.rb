# Real keyboard and mouse input: xdotool drives the window on the X server
# (no window manager, so focus follows the pointer) while the engine script,
# in its own process, prints every event read_event gives it, one per line.
require "json"
require "kelvane_test_helper"

class TestInput < Minitest::Test
  include KelvaneTestHelper

  # The engine side: reads events until its stdin is closed and prints them.
  # Timer events are only checked and counted (printed as the last line), so
  # that a timer flood is read at full speed.
  def engine_script(title, prelude)
    <<~RUBY
      $stdout.sync = true
      Kelvane.start(#{title.inspect}, 320, 240)
      #{prelude}
      done = false
      Thread.new { $stdin.read; done = true }
      puts "ready"
      a = []
      timers = 0
      bad = []
      until done
        if Kelvane.read_event(a)
          if a[0] == 10
            timers += 1
            bad << a.dup unless a.size == 2 && a[1].is_a?(Integer)
          else
            puts a.inspect
          end
        else
          sleep 0.0005
        end
      end
      puts({ "timers" => timers, "bad" => bad.first(3) }.to_json)
    RUBY
  end

  def with_engine(prelude = "", env: {})
    title = "input #{Process.pid} #{rand(1 << 30)}"
    stdin, stdout, stderr, wait = spawn_ruby("require 'json'\n" + engine_script(title, prelude), env: env)
    line = stdout.gets until line == "ready\n" || stdout.eof?
    assert_equal "ready\n", line, -> { stderr.read }
    @stdout = stdout
    yield wait_viewable(window_id(title))
    stdin.close
    flunk "the engine did not end" unless wait.join(20)
    @summary = JSON.parse(stdout.read.lines.last || "{}")
    err = stderr.read
    assert wait.value.success?, "#{wait.value.inspect} #{err}"
    assert_empty err.lines.grep_v(/Initializing/).join
  ensure
    Process.kill("KILL", wait.pid) if wait&.alive?
  end

  # The next n events the engine printed, waiting up to timeout seconds.
  def next_events(n, timeout: 10)
    events = []
    Timeout.timeout(timeout) do
      while events.size < n
        line = @stdout.gets or break
        events << JSON.parse(line) unless line.start_with?("kelvane(")
      end
    end
    events
  rescue Timeout::Error
    flunk "got #{events.inspect}, wanted #{n} events"
  end

  def test_keys_buttons_and_motion_arrive_as_their_arrays
    with_engine do |wid|
      steps = [
        [%W[mousemove --window #{wid} 50 60], [[6, 50, 60, 0]]],
        [%w[key a], [[2, 97, 1, 50, 60]]],
        [%w[key Escape], [[2, 27, 1, 50, 60]]],
        [%w[key Left], [[1, 1, 0, 50, 60]]],
        [%w[key Right], [[1, 2, 0, 50, 60]]],
        [%w[key Up], [[1, 4, 0, 50, 60]]],
        [%w[key Down], [[1, 8, 0, 50, 60]]],
        [%w[key F1], [[1, 0, 0, 50, 60]]],
        [%w[key Next], [[1, 0, 0, 50, 60]]],
        [%W[mousemove --window #{wid} 300 20], [[6, 300, 20, 0]]],
        [%w[click 1], [[4, 300, 20, 0], [3, 300, 20, 0]]],
        [%w[click 3], [[4, 300, 20, 2], [3, 300, 20, 2]]],
        [%w[mousedown 1], [[4, 300, 20, 0]]],
        [%W[mousemove --window #{wid} 40 200], [[5, 40, 200, 0]]],
        [%w[mouseup 1], [[3, 40, 200, 0]]],
        # The shift key is a special key of its own: code 0, then the letter.
        [%w[key A], [[1, 0, 0, 40, 200], [2, 65, 1, 40, 200]]],
      ]
      steps.each do |cmd, want|
        xdotool(*cmd)
        assert_equal want, next_events(want.size), "after xdotool #{cmd.join(' ')}"
      end
    end
  end

  # The rendering thread produces at full speed (a motion flood and two
  # zero-interval timers) while the script reads as fast as it can; run under
  # the thread sanitizer by `make tsan`. Motion arrives in the order it was
  # made, and every event is well formed. The reader must keep up with the
  # flood, or the last motion is dropped with the newest events: so its
  # interpreter never runs under collector stress.
  def test_motion_flood_with_timers_while_the_script_reads
    events = []
    with_engine("Kelvane.set_timer(0, -1); Kelvane.set_timer(0, -1)", env: { "KELVANE_GC_STRESS" => "0" }) do |wid|
      moves = (0...600).flat_map { |i| ["mousemove", "--window", wid, 10 + i % 300, 10 + (i / 300) * 100] }
      xdotool(*moves)
      xdotool("mousemove", "--window", wid, 5, 5)
      # A reader slowed by a loaded machine may fall behind the flood, and
      # then the last move goes with the newest events: it is made again
      # (stepping off and back) until it arrives.
      again = Thread.new do
        loop do
          sleep 1
          xdotool("mousemove", "--window", wid, 6, 6)
          xdotool("mousemove", "--window", wid, 5, 5)
        end
      rescue Minitest::Assertion
        nil
      end
      begin
        Timeout.timeout(60) do
          until events.last == [6, 5, 5, 0]
            line = @stdout.gets or break
            events << JSON.parse(line)
          end
        end
      ensure
        again.kill.join
      end
    end
    assert_equal [6, 5, 5, 0], events.last
    assert events.all? { |e| e.size == 4 && e[0] == 6 && e[3] == 0 }, events.reject { |e| e[0] == 6 }.first(3).inspect
    assert_operator events.size, :>, 100
    path = events.select { |e| e[1] >= 10 }.map { |e| [e[2], e[1]] }  # the flood's own moves
    assert_equal path.sort, path, "motion out of order"
    # Timers kept firing beside the flood (how many depends on how fast the
    # machine ticks: a loaded one had 998 where a quiet one has thousands).
    assert_operator @summary["timers"], :>, 100
    assert_empty @summary["bad"]
  end
end
