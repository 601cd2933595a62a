# Collision queries, collision shapes and contact events through real
# interpreters: what lies at a point or in a rectangle (topmost first, hidden
# and removed shapes never), what a shape touches, circles and turned boxes,
# contact begin and end instead of a collision per tick, argument errors, and
# queries under collector stress. Started scenarios each get a fresh
# interpreter; this one never starts the engine.
require "kelvane_test_helper"
require "kelvane"

class TestCollisionQueries < Minitest::Test
  include KelvaneTestHelper

  # The scripts' own waits (60 s each) say what never came; this one only
  # ends a script that hangs.
  def run_started(code, timeout: 240)
    out, err, status = run_ruby(<<~RUBY, timeout: timeout)
      $stdout.sync = true
      Kelvane.logger = nil
      Kelvane.start("collision queries", 200, 160)
      def events_for(seconds)
        got = []
        a = []
        deadline = Time.now + seconds
        while Time.now < deadline
          Kelvane.read_event(a) ? got << a.dup : sleep(0.002)
        end
        got
      end
      # Polls a query until it gives the expected answer (a moving shape
      # reaches it after some ticks) or the deadline passes.
      def eventually(seconds = 5)
        deadline = Time.now + seconds
        result = yield
        result = yield until result || Time.now > deadline
        result
      end
      #{code}
    RUBY
    assert status.success?, "#{err}#{out}"
    assert_empty err
    out.lines.map(&:chomp)
  end

  def test_queries_answer_the_shown_shapes_topmost_first
    lines = run_started(<<~RUBY)
      low = Shape.rect(10, 10, 40, 40)
      high = Shape.square(30, 30, 40)
      disc = Shape.circle([120, 40], 20)
      sprite = Sprite.create([150, 100], [20, 20])
      line = Shape.line([0, 0], [200, 160])
      label = Shape.text(100, 120, "Hi")
      names = { low => :low, high => :high, disc => :disc, sprite => :sprite, label => :label }
      show = ->(shapes) { shapes.map { |s| names.fetch(s, s.class) } }
      p show[Kelvane.shapes_at(40, 40)], show[Kelvane.shapes_at(15, 15)], show[Kelvane.shapes_at(5, 5)]
      # A higher layer is drawn on top, so it comes first whatever the creation order.
      low.layer = 1
      p show[eventually { Kelvane.shapes_at(40, 40).first == low && Kelvane.shapes_at(40, 40) }]
      low.layer = 0
      p show[eventually { Kelvane.shapes_at(40, 40).first == high && Kelvane.shapes_at(40, 40) }]
      # The disc, not its bounding square.
      p show[Kelvane.shapes_at(120, 59)], show[Kelvane.shapes_at(137, 57)]
      p show[Kelvane.shapes_in(0, 0, 200, 160)], show[Kelvane.shapes_in(100, 90, 60, 20)]
      p show[Kelvane.shapes_at(label.pos_x + 1, label.pos_y + 1)]
      p show[low.touching], show[disc.touching], low.overlaps?(high), low.overlaps?(disc), low.overlaps?(low)
      # Hidden and removed shapes are never answered, from the call on.
      high.hide
      p show[Kelvane.shapes_at(40, 40)], show[low.touching], low.overlaps?(high), high.touching
      high.show
      p show[eventually { Kelvane.shapes_at(40, 40).size == 2 && Kelvane.shapes_at(40, 40) }]
      high.remove
      p show[Kelvane.shapes_at(40, 40)], show[low.touching]
      # A shape the ticks move is found where they leave it (there it stays:
      # a slow reader must not miss it passing by).
      disc.move([-60, 0], 0.5)
      p eventually(60) { Kelvane.shapes_at(60, 40).include?(disc) }
    RUBY
    assert_equal [
      "[:high, :low]", "[:low]", "[]",
      "[:low, :high]", "[:high, :low]",
      "[:disc]", "[]",
      "[:label, :sprite, :disc, :high, :low]", "[:sprite]", "[:label]",
      "[:high]", "[]", "true", "false", "false",
      "[:low]", "[]", "false", "[]",
      "[:high, :low]",
      "[:low]", "[]",
      "true"
    ], lines
  end

  def test_collision_shapes_circle_and_turned_box
    lines = run_started(<<~RUBY)
      coin = Shape.square(100, 100, 20)
      p coin.collision_shape
      p Kelvane.shapes_at(101, 101).size
      coin.collision_shape = :circle
      p coin.collision_shape, eventually { Kelvane.shapes_at(101, 101).empty? }, Kelvane.shapes_at(110, 119).size
      plank = Shape.rect(20, 20, 60, 10)
      plank.collision_shape = :rotated
      plank.rotate(90, 0)
      # Turned about its lower-left corner, it stands from (10, 20) to (20, 80).
      p eventually { Kelvane.shapes_at(15, 70) == [plank] }, Kelvane.shapes_at(70, 25)
      p((begin; coin.collision_shape = :oval; rescue => e; e.class; end),
        (begin; coin.collision_shape = "circle"; rescue => e; e.message; end))
      p coin.collision_shape
    RUBY
    assert_equal [":box", "1", ":circle", "true", "1", "true", "[]", "Kelvane::ArgumentError",
                  %q{"kelvane(N): Invalid collision shape \"circle\" (must be :box, :circle or :rotated)"}, ":circle"],
                 lines.map { |l| l.gsub(/kelvane\(\d+\)/, "kelvane(N)") }
  end

  # A box moving slowly along a floor overlaps it for as long as the test
  # runs. next_event waits for the next event not of the skipped types;
  # events_over_frames collects what arrives while n more frames are drawn
  # (n ticks at least).
  RESTING = <<~RUBY
    def next_event(skip = [])
      a = []
      deadline = Time.now + 60
      while Time.now < deadline
        if Kelvane.read_event(a)
          return a.dup unless skip.include?(a[0])
        else
          sleep 0.002
        end
      end
      nil
    end
    def events_over_frames(n)
      got = []
      a = []
      target = Kelvane.frame_count + n
      deadline = Time.now + 60
      while Kelvane.frame_count < target && Time.now < deadline
        Kelvane.read_event(a) ? got << a.dup : sleep(0.002)
      end
      got
    end
    def named(event, box, floor) = event && [event[0], event[1].equal?(box), event[2].equal?(floor)]
    # Contact events on, with the box set down on the floor afterwards: a
    # slow reader's queue can be full of the collisions of every tick, and a
    # begin posted into a full queue is lost like any new event. So the box is
    # lifted and the queue read empty first.
    def contacts_on(box)
      y = box.pos_y
      box.pos_y = 100
      nil until events_over_frames(5).empty?
      Kelvane.contact_events = true
      # And read empty again: what a tick before the switch still posted
      # is no part of the contacts.
      nil until events_over_frames(5).empty?
      box.pos_y = y
    end
    floor = Shape.rect(0, 20, 200, 10)
    floor.collide = true
    floor.apply_force(0, 0, 0, -1)
    box = Shape.rect(20, 25, 10, 10)
    box.collide = true
    box.move([5, 0], -1)
  RUBY

  def test_a_resting_box_posts_one_begin_instead_of_a_collision_every_tick
    lines = run_started(<<~RUBY)
      #{RESTING}
      collisions = Array.new(20) { next_event }
      p collisions.map { |e| named(e, box, floor) }.uniq
      contacts_on(box)
      p Kelvane.contact_events?
      p named(next_event, box, floor)
      p events_over_frames(20)
      # Lifted off the floor: the contact ends, once.
      box.pos_y = 100
      p named(next_event, box, floor), events_over_frames(10)
      # Back on it, then removed: the end names the removed shape.
      box.pos_y = 25
      p named(next_event, box, floor)
      box.remove
      ended = next_event
      p named(ended, box, floor), ended[1].removed?, events_over_frames(10)
      Kelvane.contact_events = false
      p Kelvane.contact_events?
    RUBY
    assert_equal ["[[8, true, true]]", "true", "[40, true, true]", "[]", "[41, true, true]", "[]",
                  "[40, true, true]", "[41, true, true]", "true", "[]", "false"], lines
  end

  def test_hiding_ends_a_contact_and_a_hidden_shape_starts_none
    lines = run_started(<<~RUBY)
      #{RESTING}
      contacts_on(box)
      p named(next_event, box, floor)
      floor.hide
      p named(next_event, box, floor), events_over_frames(10)
      floor.show
      p named(next_event, box, floor)
    RUBY
    assert_equal ["[40, true, true]", "[41, true, true]", "[]", "[40, true, true]"], lines
  end

  def test_contact_events_off_leave_the_collision_stream_as_it_was
    lines = run_started(<<~RUBY)
      #{RESTING}
      p Array.new(50) { next_event&.first }.uniq
    RUBY
    assert_equal ["[8]"], lines
  end

  def test_queries_never_hand_out_collected_shapes
    lines = run_started(<<~RUBY)
      kept = Array.new(20) { |i| Shape.rect(i * 10, 0, 10, 10) }
      bad = 0
      seen = 0
      3.times do |round|
        # Unreferenced shapes over the same area, collected while queries run.
        200.times { |i| Shape.rect((i % 20) * 10, 0, 10, 10).move([0, 1], -1) }
        GC.stress = round.odd? ? true : 0x02
        20.times do
          found = Kelvane.shapes_in(0, 0, 200, 20) + kept.sample.touching
          found.each { |s| s.pos_x.is_a?(Float) ? seen += 1 : bad += 1 }
        end
        GC.stress = false
        GC.start
      end
      p bad, seen > 0, kept.all? { |k| Kelvane.shapes_at(k.pos_x + 5, 5).include?(k) }
    RUBY
    assert_equal %w[0 true true], lines
  end

  def test_argument_errors_and_calls_before_start
    assert_raises(TypeError) { Kelvane.shapes_at("1", 2) }
    assert_raises(TypeError) { Kelvane.shapes_in(0, 0, nil, 1) }
    assert_raises(ArgumentError) { Kelvane.shapes_at(1) }
    err = assert_raises(RuntimeError) { Kelvane.shapes_at(1, 2) }
    assert_match(/shapes_at/, err.message)
    assert_raises(RuntimeError) { Kelvane.shapes_in(0, 0, 1, 1) }
    assert_equal false, Kelvane.contact_events?
  end
end
