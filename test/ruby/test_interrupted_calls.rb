# Exceptions that arrive from outside a call (a signal trap, Thread#raise,
# Timeout) land wherever the interpreter next checks for them, which may be
# inside an engine call that has taken a pool record: here reading events,
# starting every kind of animation and making shapes and sprites. However many land, no
# record may be lost: afterwards the event pool still delivers its 1024
# events and the animation pool still hands out all of its records.
require "kelvane_test_helper"

class TestInterruptedCalls < Minitest::Test
  include KelvaneTestHelper

  def test_exceptions_from_a_signal_trap_lose_no_pool_record
    out, err, status = run_ruby(<<~RUBY, timeout: 60)
      class Stop < StandardError; end
      Kelvane.start("interrupted calls", 200, 100)
      boxes = Array.new(8) do |i|
        b = Shape.rect(20 + (i % 4) * 5, 20 + (i / 4) * 5, 30, 30)
        b.collide = true
        b.move([1, 0], 2.5)
        b
      end
      # One exception per arming, so that none escapes the rescue below.
      $armed = false
      trap("USR1") { if $armed; $armed = false; raise Stop; end }
      storm = spawn({ "LD_PRELOAD" => nil }, "sh", "-c", "while kill -USR1 \#{Process.pid} 2>/dev/null; do :; done")
      e = []
      stops = 0
      started = 0
      # Two seconds at least, and on a loaded machine (where the storm's
      # shell gets little time) until a hundred calls have been stopped.
      deadline = Time.now + 2
      last = Time.now + 120
      while Time.now < deadline || (stops <= 100 && Time.now < last)
        begin
          $armed = true
          loop do
            Kelvane.read_event(e)
            b = boxes[started % 8]
            case started % 8
            when 0 then b.move_circle([50, 50], 5, 0, 1.0, 0.01)
            when 1 then b.move([1, 1], 0.01)
            when 2 then b.pendulum(50, 90, 10, 0, 0.5, 1.0, 0.01)
            when 3 then b.gravity(0, -1, 0, 1.0, 0.01)
            when 4 then b.apply_force(1, 0, 0, 0.01)
            when 5 then Kelvane.zoom(0, 0, 1.0, 0.01)
            when 6 then Shape.circle(10, 10, 3).set_label(1, 1, "x")
            else Sprite.create([5, 5], [4, 4]).set_tiling([2, 2])
            end
            started += 1
          end
        rescue Stop
          stops += 1
        end
      end
      Process.kill("KILL", storm)
      Process.wait(storm)
      trap("USR1", "IGNORE")
      # Every animation has ended 2.5 s of engine time after it started,
      # whether or not a stale reference keeps a box alive. Engine time, not
      # wall time: on a loaded machine ticks come slowly, and a timer runs on
      # the same clock as the animations.
      boxes = nil
      e.clear
      GC.start
      settle = Kelvane.set_timer(3.0, 1)
      deadline = Time.now + 60
      loop do
        if Kelvane.read_event(e)
          break if e[0] == Kelvane::EVENT_TIMER && e[1] == settle
        else
          raise "the engine clock stands still" if Time.now > deadline
          sleep 0.01
        end
      end
      sleep 0.2
      nil while Kelvane.read_event(e)
      # 0.32 s of engine time fills the pool; left unread for much longer.
      ids = Array.new(64) { Kelvane.set_timer(0.02, 16) }
      t = Kelvane.time
      deadline = Time.now + 120
      sleep 0.05 until Kelvane.time > t + 1.5 || Time.now > deadline
      events = 0
      events += 1 while Kelvane.read_event(e)
      Kelvane.pause
      target = Shape.rect(0, 0, 1, 1)
      taken = 0
      begin
        loop { target.move([1, 0], 100.0); taken += 1 }
      rescue RuntimeError
      end
      puts "stops \#{stops > 100}", "events \#{events}", "animations \#{taken}"
    RUBY
    assert status.success?, err
    assert_includes out, "stops true", "the storm must have interrupted calls"
    assert_includes out, "events 1024"
    assert_includes out, "animations 524288"
  end
end
