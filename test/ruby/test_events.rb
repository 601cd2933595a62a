# Kelvane.read_event and Kelvane.set_timer from the script's side: argument
# errors, the calls before start, an emptied array when nothing is pending,
# and the overflow rule seen through real timer events. Tests in this
# interpreter never start the engine; started scenarios get a fresh one.
require "kelvane_test_helper"
require "kelvane"

class TestEvents < Minitest::Test
  include KelvaneTestHelper

  INVALID = /\Aevent\(\d+\): Invalid object 'nil or not an array' to read_event\z/

  def test_read_event_rejects_anything_but_an_array
    [nil, "events", 5, 1.5, { a: 1 }, :sym].each do |bad|
      err = assert_raises(TypeError, bad.inspect) { Kelvane.read_event(bad) }
      assert_match INVALID, err.message
    end
    [[], [[], []]].each do |args|
      assert_raises(ArgumentError) { Kelvane.read_event(*args) }
    end
  end

  def test_read_event_before_start_finds_nothing_and_empties_the_array
    a = [1, 2, 3]
    assert_equal false, Kelvane.read_event(a)
    assert_equal [], a
  end

  def test_set_timer_argument_conversions
    err = assert_raises(TypeError) { Kelvane.set_timer("soon", "often") }
    assert_match(/String into Integer/, err.message, "count is converted first")
    assert_raises(TypeError) { Kelvane.set_timer(nil, 1) }
    assert_raises(TypeError) { Kelvane.set_timer(1.0, nil) }
    assert_raises(RangeError) { Kelvane.set_timer(1.0, 2**40) }
    err = assert_raises(ArgumentError) { Kelvane.set_timer(Float::NAN, 1) }
    assert_match(/\Aevent\(\d+\): Invalid interval NaN for set_timer\z/, err.message)
  end

  # Timers may be set before start; they wait on the timer clock, which
  # only the started engine moves.
  def test_timers_before_start_and_after_it
    out, err, status = run_ruby(<<~RUBY)
      a = [:x]
      ids = [Kelvane.set_timer(0.1, 0), Kelvane.set_timer(0.1, 2.9)]
      sleep 0.3
      p ids, Kelvane.read_event(a), a
      Kelvane.start("timers before start", 120, 90)
      got = []
      deadline = Time.now + 60
      while got.size < 3 && Time.now < deadline
        Kelvane.read_event(a) ? got << a.dup : sleep(0.005)
      end
      p got.sort
      sleep 0.4
      p Kelvane.read_event(a), a
    RUBY
    assert status.success?, err
    lines = out.lines.grep_v(/Initializing/)
    assert_equal "[1, 2]\nfalse\n[]\n", lines[0, 3].join
    assert_equal "[[10, 1], [10, 2], [10, 2]]\n", lines[3]
    assert_equal "false\n[]\n", lines[4, 2].join
  end

  def test_empty_queue_bad_arguments_and_frozen_arrays_leave_pending_events_alone
    out, err, status = run_ruby(<<~RUBY)
      Kelvane.start("read_event errors", 120, 90)
      a = [1, 2, 3]
      p Kelvane.read_event(a), a
      id = Kelvane.set_timer(0.05, 0)
      # Timers count the engine's time: by 0.2 s of it the firing waits.
      t = Kelvane.time
      deadline = Time.now + 60
      sleep 0.01 until Kelvane.time > t + 0.2 || Time.now > deadline
      [nil, "s", 7].each do |bad|
        begin
          Kelvane.read_event(bad)
        rescue TypeError => e
          puts e.class
        end
      end
      begin
        Kelvane.read_event([9].freeze)
      rescue => e
        puts e.class
      end
      p Kelvane.read_event(a), a == [10, id], Kelvane.read_event(a), a
    RUBY
    assert status.success?, err
    lines = out.lines.grep_v(/Initializing/)
    assert_equal ["false\n", "[]\n", "Kelvane::TypeError\n", "Kelvane::TypeError\n", "Kelvane::TypeError\n", "FrozenError\n",
                  "true\n", "true\n", "false\n", "[]\n"], lines
  end

  # A zero-interval timer fires 128 times a tick: 1024 firings fill the pool,
  # a later timer's events are all dropped at the producer, and once the
  # script has read the 1024 a third timer's events arrive again.
  def test_unread_events_keep_the_oldest_1024_and_drop_newer_ones
    out, err, status = run_ruby(<<~RUBY, timeout: 120)
      Kelvane.start("overflow", 120, 90)
      # Ticks, not seconds, fire the timers: 0.7 s of the engine's time is
      # ten ticks at the least (a tick counts at most a fifteenth of a
      # second), however slowly a loaded machine ticks.
      def ticks_pass
        t = Kelvane.time
        deadline = Time.now + 60
        sleep 0.01 until Kelvane.time > t + 0.7 || Time.now > deadline
      end
      a = []
      first = Kelvane.set_timer(0, 1024)
      ticks_pass
      second = Kelvane.set_timer(0, 300)
      ticks_pass
      counts = Hash.new(0)
      counts[a.dup] += 1 while Kelvane.read_event(a)
      third = Kelvane.set_timer(0, 5)
      ticks_pass
      counts[a.dup] += 1 while Kelvane.read_event(a)
      p [first, second, third]
      p counts.sort.to_a
    RUBY
    assert status.success?, err
    lines = out.lines.grep_v(/Initializing/)
    assert_equal "[1, 2, 3]\n", lines[0]
    assert_equal "[[[10, 1], 1024], [[10, 3], 5]]\n", lines[1]
  end

  # Collision events pile up for pairs of touching shapes, most of which the
  # script drops at once; then the events are read while the collector runs
  # at every allocation, once sweeping at once and once lazily (objects found
  # dead but not yet freed). Every delivered shape must be a live object the
  # script created; with AddressSanitizer a freed record read anywhere fails.
  def test_collision_events_never_hand_out_collected_shapes
    out, err, status = run_ruby(<<~RUBY, timeout: 240)
      Kelvane.start("collisions under GC", 320, 240)
      def pair(x, y)
        # Only moving shapes are tested; this one creeps too slowly to
        # leave the other in the test's time.
        [Shape.rect(x, y, 20, 20), Shape.rect(x + 10, y, 20, 20)].each do |s|
          s.collide = true
          s.apply_force(0, 0, 0, -1)
          s.vel = [0.2, 0]
        end
      end
      kept = pair(10, 10)
      report = []
      [true, 0x02].each do |mode|
        12.times { |i| pair(60 + (i % 6) * 40, 60 + (i / 6) * 40) }
        sleep 0.3
        a = []
        seen = { kept: 0, other: 0, bad: [] }
        GC.stress = mode
        deadline = Time.now + 3
        while Time.now < deadline
          next sleep(0.001) unless Kelvane.read_event(a)
          next unless a[0] == Kelvane::EVENT_COLLISION
          x, y = a[1], a[2]
          if x.is_a?(Shape) && y.is_a?(Shape) && x.pos_x.is_a?(Float) && y.pos_y.is_a?(Float)
            kept.any? { |k| k.equal?(x) } && kept.any? { |k| k.equal?(y) } ? seen[:kept] += 1 : seen[:other] += 1
          else
            seen[:bad] << a.map(&:class)
          end
        end
        GC.stress = false
        report << seen
      end
      p report
    RUBY
    assert status.success?, err
    report = eval(out.lines.last)
    report.each do |seen|
      assert_empty seen[:bad]
      assert_operator seen[:kept], :>, 0, "the kept pair still reports its contact"
    end
  end

  # each_event yields what read_event would give, each in an Array of its
  # own, and returns their number; it never waits, and without a block it is
  # an Enumerator over the same events.
  def test_each_event_yields_every_waiting_event_and_counts_them
    out, err, status = run_ruby(<<~RUBY)
      Kelvane.start("each_event", 120, 90)
      p Kelvane.each_event { raise "no event yet" }
      ids = 3.times.map { Kelvane.set_timer(0.01, 0) }
      deadline = Time.now + 20
      seen = []
      until seen.size >= 3 || Time.now > deadline
        n = Kelvane.each_event { |e| seen << e }
        raise "each_event returned \#{n.inspect}" unless n.is_a?(Integer)
        sleep 0.01
      end
      p seen.map(&:first).uniq == [Kelvane::EVENT_TIMER], seen.map(&:last).sort == ids.sort,
        seen.map(&:object_id).uniq.size == seen.size
      enum = Kelvane.each_event
      id = Kelvane.set_timer(0.01, 0)
      got = []
      until got.any? || Time.now > deadline
        got.concat(enum.to_a)
        sleep 0.01
      end
      p enum.class, got == [[Kelvane::EVENT_TIMER, id]], Kelvane.each_event { }
    RUBY
    assert status.success?, err
    lines = out.lines.grep_v(/Initializing/)
    assert_equal ["0\n", "true\ntrue\ntrue\n", "Enumerator\ntrue\n0\n"], [lines[0], lines[1, 3].join, lines[4, 3].join]
  end
end
