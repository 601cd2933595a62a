# Ending things early and the Ruby conveniences, through real interpreters:
# cancel_timer, cancel_animation and Shape#stop (no completion events),
# Shape#remove (collector stress, collisions, errors naming the shape), the
# engine clock while paused, where the log lines go, inspect, pos, vel and
# the names inside Kelvane. Started scenarios each get a fresh interpreter.
require "kelvane_test_helper"
require "kelvane"
require "kelvane_image_files"
require "tmpdir"

class TestGameControl < Minitest::Test
  include KelvaneTestHelper

  # Runs a started script and returns its output lines without the log line.
  def run_started(code, env: {})
    out, err, status = run_ruby(<<~RUBY, env: env)
      $stdout.sync = true
      Kelvane.logger = nil
      Kelvane.start("game control", 160, 120)
      def events_for(seconds)
        got = []
        a = []
        deadline = Time.now + seconds
        while Time.now < deadline
          Kelvane.read_event(a) ? got << a.dup : sleep(0.005)
        end
        got
      end
      def wait_until(limit = 60)
        deadline = Time.now + limit
        until yield
          raise "condition not met within \#{limit} s" if Time.now > deadline
          sleep 0.005
        end
      end
      # Every event read until one satisfies the block (that one included),
      # however slow the machine.
      def events_until(limit = 60)
        got = []
        a = []
        deadline = Time.now + limit
        loop do
          raise "the awaited event did not come within \#{limit} s" if Time.now > deadline
          next sleep(0.005) unless Kelvane.read_event(a)
          got << a.dup
          break if yield(a)
        end
        got
      end
      #{code}
    RUBY
    assert status.success?, err
    assert_empty err
    out.lines.map(&:chomp)
  end

  def test_cancelled_timers_fire_no_more_and_free_their_place
    lines = run_started(<<~RUBY)
      keep = Kelvane.set_timer(0.05, -1)
      gone = Kelvane.set_timer(0.05, -1)
      once = Kelvane.set_timer(0.05, 1)
      # The single firing has been seen, and the repeating one has fired
      # since: both are past their first firing.
      seen = events_until { |e| e == [10, once] }
      events_until { |e| e == [10, gone] } unless seen.include?([10, gone])
      p [Kelvane.cancel_timer(gone), Kelvane.cancel_timer(gone), Kelvane.cancel_timer(once), Kelvane.cancel_timer(12345)]
      # Firings from before the cancel may still wait: read up to a timer set
      # after it.
      marker = Kelvane.set_timer(0, 1)
      events_until { |e| e == [10, marker] }
      # Three more firings of the one left running, and nothing of the others.
      firings = 0
      later = events_until { |e| (firings += 1) if e == [10, keep]; firings == 3 }.map { |e| e[1] }.uniq
      p later == [keep]
      ids = Array.new(63) { Kelvane.set_timer(10, 1) }
      p ids.include?(0)
      p Kelvane.set_timer(10, 1)
      p Kelvane.cancel_timer(ids.last), Kelvane.set_timer(10, 1) > 0
    RUBY
    assert_equal ["[true, false, false, false]", "true", "false", "0", "true", "true"], lines
  end

  def test_cancelled_and_stopped_animations_post_no_completion
    lines = run_started(<<~RUBY)
      a = Shape.rect(0, 0, 10, 10)
      b = Shape.rect(0, 50, 10, 10)
      # The ones cancelled or stopped run far longer than the script can
      # take to get there, even under collector stress.
      walk = a.move([100, 0], 30)
      climb = a.move([0, 100], 0.5)
      short = b.move([10, 0], 30)
      fall = b.move([0, -10], 30)
      sleep 0.1
      p Kelvane.cancel_animation(walk)
      b.stop
      back = b.move([-10, 0], 0.2)
      # Up to the completions of the two that run their course: by then the
      # steps that acted on the cancel and the stop have been taken, and
      # whatever those posted has been read.
      ended = []
      events_until do |e|
        ended << e[1] if e[0] == Kelvane::EVENT_ANIM_COMPLETE
        ([climb, back] - ended).empty?
      end
      p ended.sort == [climb, back].sort
      p Kelvane.cancel_animation(climb), Kelvane.cancel_animation(short), Kelvane.cancel_animation(-5)
      p Kelvane.cancel_animation(walk)
      x = a.pos_x
      sleep 0.2
      p a.pos_x == x
    RUBY
    assert_equal ["true", "true", "false", "false", "false", "false", "true"], lines
  end

  # Once an animation is cancelled, by cancel_animation, Shape#stop or
  # Shape#remove, cancelling it answers false, also before the rendering
  # thread has ended it.
  def test_cancel_answers_false_once_the_animation_is_cancelled
    lines = run_started(<<~RUBY)
      a = Shape.rect(0, 0, 10, 10)
      b = Shape.rect(0, 20, 10, 10)
      c = Shape.rect(0, 40, 10, 10)
      twice = a.move([100, 0], 30)
      p [Kelvane.cancel_animation(twice), Kelvane.cancel_animation(twice)]
      stopped = [a.move([0, 100], 30), a.rotate(90, 30) || nil].compact
      a.stop
      p stopped.map { |id| Kelvane.cancel_animation(id) }
      removed = b.move([100, 0], 30)
      b.remove
      p Kelvane.cancel_animation(removed)
      live = c.move([100, 0], 30)
      p [Kelvane.cancel_animation(live), Kelvane.cancel_animation(live)]
      fresh = a.move([1, 0], 30)
      p Kelvane.cancel_animation(fresh)
    RUBY
    assert_equal ["[true, false]", "[false]", "false", "[true, false]", "true"], lines
  end

  # Many shapes, half removed, with the collector running at every
  # allocation: removed objects raise naming themselves, kept ones work, and
  # every removed record is freed when its object goes.
  def test_removal_under_collector_stress
    lines = run_started(<<~RUBY)
      shapes = Array.new(60) { |i| Shape.rect(i, i, 4, 4).tap { |s| s.move([1, 0], -1) if i.even? } }
      GC.stress = true
      removed = shapes.each_slice(2).map(&:first)
      removed.each(&:remove)
      removed.first.remove
      GC.start
      errors = removed.map { |s| (s.pos_x; nil) rescue $!.message }
      GC.stress = false
      p errors.all? { |m| m.match?(/\\Ashape: #<Shape:0x\\h+> was removed \\(Shape#remove\\); pos_x cannot be used on it any more\\z/) }
      p removed.all?(&:removed?), shapes.count(&:removed?)
      p removed.first.inspect
      p (removed.first.move([1, 1], 1) rescue $!.message[/move cannot/])
      sprite = Sprite.create([0, 0], [2, 2])
      sprite.remove
      p((begin; sprite.frame = 1; rescue RuntimeError => e; e.message[/#<Sprite:0x\\h+> was removed.*frame= cannot/] && :named; end))
      removed = nil
      shapes.select!.with_index { |_, i| i.odd? }
      GC.start
      sleep 0.2
      p shapes.map(&:pos_y) == (1..59).step(2).map(&:to_f)
    RUBY
    assert_equal ["true", "true", "30", '"#<Shape removed>"', '"move cannot"', ":named", "true"], lines
  end

  def test_a_removed_shape_takes_part_in_no_collision
    lines = run_started(<<~RUBY)
      wall = Shape.rect(60, 0, 10, 120)
      wall.collide = true
      wall.apply_force(0, 0, 0, -1) # an obstacle only while animated
      ghost = Shape.rect(0, 10, 10, 10)
      ghost.collide = true
      ghost.move([200, 0], -1)
      runner = Shape.rect(0, 60, 10, 10)
      runner.collide = true
      runner.move([200, 0], -1)
      ghost.remove
      # The ghost would meet the wall in the same step as the runner.
      hits = events_until { |e| e[0] == Kelvane::EVENT_COLLISION }
      hits = (hits + events_for(0.3)).select { |e| e[0] == Kelvane::EVENT_COLLISION }
      p hits.any?, hits.all? { |_, m, o| [m, o].include?(runner) && [m, o].include?(wall) }
    RUBY
    assert_equal %w[true true], lines
  end

  def test_engine_time_stands_still_while_paused_and_frames_count
    lines = run_started(<<~RUBY)
      wait_until { Kelvane.time > 0.3 && Kelvane.frame_count > 10 }
      f1 = Kelvane.frame_count
      Kelvane.pause
      # The clock stops at the frame that takes the pause up.
      t2 = Kelvane.time
      wait_until { sleep 0.1; (t2 == (t2 = Kelvane.time)) }
      sleep 0.4
      p Kelvane.time == t2
      Kelvane.resume
      # Time, frames and the rate go on (the rate counts whole seconds, one
      # of them paused); a loaded machine draws fewer frames a second, never
      # more than the cap.
      wait_until { Kelvane.time > t2 + 1.0 && Kelvane.frame_count > f1 + 40 && Kelvane.fps > 0 }
      p Kelvane.fps <= 70
      p Kelvane.window_size
    RUBY
    assert_equal %w[true true] + ["[160, 120]"], lines
  end

  # Slow frames (thousands of window-sized rectangles) owe the frame clock
  # far more time than they took frames for; once the scene is light again
  # no burst pays it back: every window of time holds at most one frame per
  # sixtieth of a second (an upper bound, which a loaded machine only makes
  # safer), the frame rate never reads above 60, and frame_time shows the
  # load while it lasts.
  def test_no_burst_of_frames_after_a_slow_stretch
    lines = run_started(<<~RUBY)
      now = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
      deadline = now.() + 30
      sleep 0.01 until Kelvane.fps > 0 || now.() > deadline
      rates = [Kelvane.fps]
      # Window-sized rectangles until frames are slow, however fast this
      # build and renderer fill them.
      shapes = []
      until Kelvane.frame_time > 2.0 / 60 || shapes.size >= 200_000 || now.() > deadline
        shapes.concat(Array.new(#{GC_STRESS ? 500 : 5000}) { Shape.rect(0, 0, 160, 120) })
        f = Kelvane.frame_count
        sleep 0.01 until Kelvane.frame_count > f + 1 || now.() > deadline
      end
      # Several slow frames, each owing the clock a clamped step.
      f0 = Kelvane.frame_count
      slow = []
      while Kelvane.frame_count < f0 + 4 && now.() < deadline
        sleep 0.01
        slow << Kelvane.frame_time
      end
      shapes.each(&:remove)
      windows = Array.new(8) do
        t = now.()
        f = Kelvane.frame_count
        sleep 0.25
        frames = Kelvane.frame_count - f
        rates << Kelvane.fps
        [frames, now.() - t]
      end
      over = windows.reject { |frames, seconds| frames <= (seconds * 60).floor + 2 }
      p over, rates.max <= 60.0, slow.max > 1.0 / 60, Kelvane.frame_time < slow.max
    RUBY
    assert_equal ["[]", "true", "true", "true"], lines
  end

  # The line number in a log line is the engine's source line: compared as N.
  LOG_LINE = "kelvane(N): Initializing appliction: logs\n"
  def line_numbers_out(text) = text.gsub(/^(\w+)\(\d+\)/i) { "#{$1}(N)" }.gsub(/\|(\w+)\(\d+\)/i) { "|#{$1}(N)" }

  # The logger setting, the environment, and the expected standard output
  # (the script prints "done" after start) and standard error.
  LOG_CASES = [
    ["", {}, LOG_LINE + "done\n", ""],
    ["Kelvane.logger = nil", {}, "done\n", ""],
    ["Kelvane.logger = $stderr", {}, "done\n", LOG_LINE],
    ["require 'stringio'; $io = StringIO.new; Kelvane.logger = $io; at_exit { print $io.string.upcase }", {},
     "done\n" + LOG_LINE.upcase, ""],
    ["require 'logger'; Kelvane.logger = Logger.new($stdout, formatter: ->(s, _, _, m) { \"\#{s}|\#{m}|\\n\" })", {},
     "INFO|#{LOG_LINE.chomp}|\ndone\n", ""],
    ["", { "KELVANE_LOG" => "off" }, "done\n", ""],
    ["", { "KELVANE_LOG" => "stderr" }, "done\n", LOG_LINE],
    ["Kelvane.logger = $stdout", { "KELVANE_LOG" => "off" }, LOG_LINE + "done\n", ""],
    ["o = Object.new; def o.info(m) = raise('broken'); Kelvane.logger = o", {}, "done\n", ""],
  ].freeze

  def test_log_lines_go_where_the_script_or_the_environment_says
    LOG_CASES.each do |setting, env, want_out, want_err|
      out, err, status = run_ruby("#{setting}\nKelvane.start('logs', 80, 60)\nputs 'done'", env: env)
      assert status.success?, "#{setting} #{env}: #{err}"
      assert_equal want_out, line_numbers_out(out), "#{setting} #{env}"
      assert_equal want_err, line_numbers_out(err), "#{setting} #{env}"
    end
  end

  # Image files are read on a thread of their own: the loaders' lines still
  # reach a Ruby logger on the script's thread, in their order, before the
  # sprite's own line, for a sprite's file and for a shared image.
  def test_image_loader_lines_reach_a_ruby_logger_in_order
    Dir.mktmpdir do |dir|
      path = KelvaneImageFiles.write(dir, "red.bmp", KelvaneImageFiles.bmp24([[[255, 0, 0]] * 2] * 2))
      out, err, status = run_ruby(<<~RUBY)
        $lines = []
        logger = Object.new
        def logger.info(m) = $lines << m
        Kelvane.logger = logger
        Kelvane.start("loader logs", 80, 60)
        s = Sprite.create([0, 0], [8, 8], #{path.inspect})
        Kelvane::Image.load(#{path.inspect})
        s.load(#{path.inspect})
        puts $lines
      RUBY
      assert status.success?, err
      loaded = "sprite(N): sprite_load_surface: loaded #{path} (66 bytes)"
      assert_equal ["kelvane(N): Initializing appliction: loader logs", "bitmap(N): bitmap_load: loaded 66 bytes", loaded,
                    "bitmap(N): bitmap_load: loaded 66 bytes", "bitmap(N): bitmap_load: loaded 66 bytes", loaded],
                   out.lines(chomp: true).map { |l| l.sub(/\A(\w+)\(\d+\)/, '\1(N)') }
    end
  end

  def test_logger_setting_is_checked_and_read_back
    err = assert_raises(ArgumentError) { Kelvane.logger = 42 }
    assert_match(/\Akelvane\(\d+\): Invalid logger 42 \(it must answer info, like a Logger, or write, like an IO; nil silences\)\z/, err.message)
    assert_same $stdout, Kelvane.logger
    Kelvane.logger = $stderr
    assert_same $stderr, Kelvane.logger
    Kelvane.logger = nil
    assert_nil Kelvane.logger
  ensure
    Kelvane.logger = $stdout
  end

  def test_inspect_pos_vel_and_the_names_inside_kelvane
    assert_same Shape, Kelvane::Shape
    assert_same Sprite, Kelvane::Sprite
    assert_raises(TypeError) { Shape.instance_method(:pos).bind_call(Object.new) }
    lines = run_started(<<~'RUBY')
      r = Shape.rect(10, 20, 5, 5)
      r.vel = [1.5, -2, 0.25]
      p r.pos, r.vel, r
      r.hide
      p r, Shape.circle(1, 2, 3), Sprite.create([3, 4], [8, 8]), Shape.line(0, 0, 5, 5).inspect.start_with?("#<Shape line pos=[")
      p Shape.new.inspect.match?(/\A#<Shape empty pos=\[0\.0, 0\.0, 0\.0\] (shown|hidden)>\z/)
    RUBY
    assert_equal ["[10.0, 20.0, 0.0]", "[1.5, -2.0, 0.25]", "#<Shape rect pos=[10.0, 20.0, 0.0] shown>",
                  "#<Shape rect pos=[10.0, 20.0, 0.0] hidden>", "#<Shape circle pos=[1.0, 2.0, 0.0] shown>",
                  "#<Sprite rect pos=[3.0, 4.0, 0.0] shown>", "true", "true"], lines
  end
end
