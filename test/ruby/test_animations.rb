# The animation methods and Kelvane.zoom from the script's side: the calls
# before start, argument counts, the order of conversions and checks, spent
# ids, messages, completion and collision events, pause and resume, and the
# release of animated, colliding shapes under GC.stress. This interpreter
# never starts the engine; started scenarios run in fresh interpreters.
require "kelvane_test_helper"
require "kelvane"

class TestAnimations < Minitest::Test
  include KelvaneTestHelper

  SANITIZED = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)

  # Runs a started scenario whose last output line is an inspected value.
  def scenario(code, timeout: 60)
    out, err, status = run_ruby(<<~RUBY, timeout: timeout)
      Kelvane.start("animations", 160, 120)
      def try; yield; rescue Exception => e; [e.class, e.message]; end
      def wait_events(n, seconds)
        got = []
        a = []
        deadline = Time.now + seconds
        while got.size < n && Time.now < deadline
          Kelvane.read_event(a) ? got << a.dup : sleep(0.002)
        end
        got
      end
      #{code}
    RUBY
    assert status.success?, "scenario failed: #{err}"
    eval(out.lines.last) # rubocop:disable Security/Eval
  end

  def test_before_start_every_animation_method_raises_and_simulate_converts
    s = Shape.new
    calls = {
      "Shape#move" => -> { s.move([1, 0], 1) },
      "Shape#move_to" => -> { s.move_to([1, 0], 1) },
      "Shape#move_circle" => -> { s.move_circle([0, 0], 1, 0, 1, 1) },
      "Shape#rotate" => -> { s.rotate(90, 1) },
      "Shape#pendulum" => -> { s.pendulum(0, 0, 0, 0, 0, 0, 1) },
      "Shape#gravity" => -> { s.gravity(0, -1, 0, 1, 1) },
      "Shape#apply_force" => -> { s.apply_force(1, 0, 0, 1) },
      "Kelvane.zoom" => -> { Kelvane.zoom(0, 0, 2, 1) },
    }
    calls.each do |name, call|
      err = assert_raises(RuntimeError, name) { call.call }
      assert_match(/\Akelvane\(\d+\): #{Regexp.escape(name)} needs a started engine: call Kelvane.start first\z/, err.message)
    end
    assert_equal 0, s.simulate(1.0, 10)
    assert_raises(TypeError) { s.simulate(1.0, "ten") }
    assert_raises(TypeError) { s.simulate(nil, 10) }
    assert_raises(ArgumentError) { s.simulate(1.0) }
    [[:move, 1], [:move_to, 3], [:move_circle, 4], [:rotate, 1], [:rotate, 5], [:gravity, 4], [:pendulum, 6],
     [:apply_force, 3]].each do |name, n|
      assert_raises(ArgumentError, "#{name} with #{n} arguments") { s.public_send(name, *Array.new(n, 0)) }
    end
    assert_raises(ArgumentError) { Kelvane.zoom(1, 2, 3) }
  end

  # Ids count from 0; a record taken before a failure (move_to's duration
  # check, move_circle's centre after its duration) spends its id; a failed
  # conversion before that takes none.
  def test_ids_spent_ids_and_messages_in_the_written_order
    r = scenario(<<~RUBY)
      s = Shape.rect(10, 10, 20, 20)
      res = []
      res << s.move([10, 0], -1)                      # 0
      res << try { s.move([1], 1) }                   # no record
      res << try { s.move(5, 1) }
      res << try { s.move_to(nil, 1) }
      res << s.move([1, 2, 3, 4], -1)                 # 1
      res << try { s.move_to([5, 5], -1) }            # spends 2
      res << try { s.move_to([5, 5], Float::NAN) }    # spends 3
      res << s.move_to([5, 5], 10)                    # 4
      res << try { s.move_circle(5, 10, 0, 2, 1) }    # spends 5
      res << try { s.move_circle([0, 0], 10, 0, 2, "d") }  # no record
      res << s.apply_force(0, 0, 0, -1)               # 6
      res << s.rotate(90, 2)                          # nil, spends 7
      res << try { s.rotate(1, 2, 3) }                # nil duration: no record
      res << s.pendulum(100, 100, 0, nil, 0, 0, 5)    # 8
      res << try { s.pendulum(100, 100, "x", 0, 0, 0, 5) }  # no record
      res << s.gravity(0, -10, 0, 2, -1)              # 9
      res << Kelvane.zoom(10, 20, 2, 1)               # 10
      res << try { Kelvane.zoom(nil, 0, 1, 1) }       # no record
      res << try { s.apply_force(0, nil, 0, 1) }      # no record
      res << try { s.gravity(0, -1, 0, 1, nil) }      # no record
      res << s.move([1, 0], 0)                        # 11
      p res
    RUBY
    move_msg = /\Akelvane\(\d+\): First parameter to Shape.move must be an array of length 2 or more\z/
    assert_equal 0, r[0]
    [r[1], r[2]].each { |e| assert_equal Kelvane::ArgumentError, e[0]; assert_match move_msg, e[1] }
    assert_equal Kelvane::ArgumentError, r[3][0]
    assert_match(/\Akelvane\(\d+\): First parameter to Shape.move_to must be an array of length 2 or more\z/, r[3][1])
    assert_equal 1, r[4]
    assert_equal [Kelvane::ArgumentError, "-1"], [r[5][0], r[5][1][/\Aanimation\(\d+\): Invalid duration value: (.*)\z/, 1]]
    assert_equal [Kelvane::ArgumentError, "nan"], [r[6][0], r[6][1][/\Aanimation\(\d+\): Invalid duration value: (.*)\z/, 1]]
    assert_equal 4, r[7]
    assert_equal Kelvane::ArgumentError, r[8][0]
    assert_match(/\Akelvane\(\d+\): First parameter to move_circle must be an array of length 2 or more\z/, r[8][1])
    assert_equal [TypeError, "no implicit conversion to float from string"], r[9]
    assert_equal 6, r[10]
    assert_nil r[11]
    assert_equal [TypeError, "no implicit conversion to float from nil"], r[12]
    assert_equal 8, r[13]
    assert_equal [TypeError, "no implicit conversion to float from string"], r[14]
    assert_equal [9, 10], r[15, 2]
    assert_equal TypeError, r[17][0]
    assert_equal TypeError, r[18][0]
    assert_equal TypeError, r[19][0]
    assert_equal 11, r[20]
  end

  # move converts z, duration, y, x; move_circle the duration, the centre
  # check, angle, period, radius, centre. All before a record is taken, yet
  # a move_circle refused after its duration spends an id.
  def test_conversion_order_decides_the_error
    r = scenario(<<~RUBY)
      s = Shape.rect(0, 0, 5, 5)
      res = []
      res << try { s.move([false, true, nil], "d") }
      res << try { s.move([false, true], "d") }
      res << try { s.move([false, true], 1) }
      res << try { s.move([false, 1], 1) }
      res << try { s.rotate(false, true, nil, "d") }
      res << try { s.rotate(false, true, nil, 1) }
      res << try { s.rotate(false, nil) }
      res << try { s.move_circle(5, "r", nil, true, false) }
      res << try { s.move_circle(5, "r", nil, true, 1) }
      res << try { s.move_circle([0, 0], "r", nil, true, 1) }
      res << try { s.move_circle([0, 0], "r", 0, true, 1) }
      res << try { s.move_circle([0, 0], "r", 0, 1, 1) }
      res << try { s.move_circle([nil, 0, "z"], 1, 0, 1, 1) }
      res << try { s.pendulum(nil, true, "x", :any, false, 0, 1) }
      res << try { s.gravity(nil, true, false, "m", 1) }
      res << try { s.gravity(nil, true, false, 2, "d") }
      res << try { s.gravity(nil, true, false, 2, 1) }
      res << try { Kelvane.zoom(nil, true, false, "d") }
      res << try { Kelvane.zoom(nil, true, false, 1) }
      res << try { Kelvane.zoom(0, true, false, 1) }
      res << try { Kelvane.zoom(0, 0, false, 1) }
      res << s.move([1, 0], 0)
      p res.map { |x| x.is_a?(Array) ? x[1][/(from \\w+|length 2|String)/] : x }
    RUBY
    assert_equal ["from nil", "from string", "from true", "from false",
                  "from string", "from nil", "from nil",
                  "from false", "length 2", "from nil", "from true", "from string", "from nil",
                  "from nil", "from string", "from string", "from nil",
                  "from string", "from nil", "from true", "from false"], r[0..-2]
    # The five move_circle calls refused after their duration spent ids 0..4;
    # no other failed conversion did.
    assert_equal 5, r.last
  end

  def test_a_moved_rectangle_ends_near_its_target_and_reports_its_id
    r = scenario(<<~RUBY)
      s = Shape.rect(0, 10, 10, 10)
      sprite = Sprite.new
      line = Shape.line(0, 0, 5, 5)
      ids = [s.move([100, 0], 1), sprite.move([100, 0], 1), line.move_to([-50, 20], 0.5)]
      got = wait_events(3, 10)
      p [ids, got.sort, s.pos_x, s.pos_y, sprite.pos_x, line.pos_x, line.pos_y]
    RUBY
    ids, got, x, y, sprite_x, line_x, line_y = r
    assert_equal [[7, ids[0]], [7, ids[1]], [7, ids[2]]].sort, got
    # The last tick may carry a shape up to one tick's travel (at most
    # 100 / 15 units) beyond the end of its vector.
    assert_in_delta 100.0, x, 7.0
    assert_in_delta 10.0, y, 1e-3
    assert_in_delta 100.0, sprite_x, 7.0, "a sprite has no mass and still follows move"
    assert_in_delta(-50.0, line_x, 2.0)
    assert_in_delta 20.0, line_y, 2.0
  end

  def test_colliding_boxes_deliver_the_scripts_own_objects_mover_first
    r = scenario(<<~RUBY)
      wall = Shape.rect(60, 0, 10, 40)
      mover = Shape.rect(0, 0, 10, 10)
      bystander = Shape.rect(30, 0, 10, 10)  # collide but not animated: never hit
      [wall, mover, bystander].each { |x| x.collide = true }
      wall.apply_force(0, 0, 0, -1)
      mover.move([200, 0], -1)
      got = wait_events(1, 10)
      e = got.first
      p [e.size, e[0], e[1].equal?(mover), e[2].equal?(wall), mover.vel_x]
    RUBY
    assert_equal [3, 8, true, true], r[0, 4]
    assert_in_delta 200.0, r[4], 1e-3, "a contact changes no velocity"
  end

  def test_pause_freezes_motion_and_resume_continues_without_a_jump
    r = scenario(<<~RUBY)
      now = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
      s = Shape.rect(0, 0, 10, 10)
      s.move([100, 0], -1)
      # A loaded machine may tick slowly: wait for the motion, not a time.
      deadline = now.call + 20
      sleep 0.01 until s.pos_x > 20 || now.call > deadline
      Kelvane.pause
      # A tick under way when the pause came may still finish; the rate reads
      # 0 once a whole second has gone without frames, when the rendering
      # thread has surely taken the pause up.
      sleep 0.01 until Kelvane.fps.zero? || now.call > deadline + 20
      x1 = s.pos_x
      sleep 0.6
      x2 = s.pos_x
      t = now.call
      Kelvane.resume
      deadline = t + 20
      x3 = s.pos_x
      (sleep 0.01; x3 = s.pos_x) until x3 - x2 > 5 || now.call > deadline
      dt = now.call - t
      p [x1, x2, x3, dt]
    RUBY
    x1, x2, x3, dt = r
    assert x1 > 10, "moving before the pause (x = #{x1})"
    assert_equal x1, x2, "nothing moves while paused"
    # Without the paused time: at most 100 units per second of resumed time
    # (read before dt was taken) plus one clamped tick.
    assert_operator x3 - x2, :>, 5, "moving again after resume"
    assert_operator x3 - x2, :<=, 100 * dt + 7
  end

  def test_gravity_refuses_masses_without_an_inverse_and_keeps_the_old_one
    r = scenario(<<~RUBY)
      s = Shape.rect(0, 100, 10, 10)
      bad = [0, -1, Float::NAN, Float::INFINITY, 1e-300].map { |m| try { s.gravity(0, -1, 0, m, 1) } }
      next_id = s.apply_force(0, 0, 0, 0)
      # A mass of 2 falls with the acceleration it was given, not twice it.
      s.gravity(0, -100, 0, 2, 0.5)
      got = wait_events(2, 10)
      p [bad, next_id, got.size, s.pos_y, s.vel_y]
    RUBY
    bad, next_id, n, y, vy = r
    bad.each do |cls, msg|
      assert_equal Kelvane::ArgumentError, cls
      assert_match(/\Akelvane\(\d+\): Invalid mass for gravity: /, msg)
    end
    assert_match(/0 \(must be a finite number above 0\)\z/, bad[0][1])
    assert_match(/too small/, bad[4][1])
    assert_equal 0, next_id, "refused masses take no record"
    assert_equal 2, n
    # 0.5 s at -100: v = -50, y = 100 - 12.5. The last tick integrates its
    # whole length (at most 1/15 s), however little of the animation it held.
    assert_in_delta(-50.0, vy, 100.0 / 15)
    assert_in_delta 87.5, y, 5.0
  end

  # Shapes dropped while their animations and collisions run: the collector
  # releases them at once under GC.stress, the renderer frees them only when
  # no animation or event still reaches them. Under the address sanitizer a
  # use after free ends the process.
  def test_gc_stress_with_animations_and_collisions
    rounds = SANITIZED ? 60 : 150
    r = scenario(<<~RUBY, timeout: 240)
      keep = []
      collisions = completions = 0
      a = []
      # One pair that surely meets, however slow the frames: the box moves
      # 100 px a second into a wall it cannot pass in one step.
      sure_wall = Shape.rect(100, 0, 20, 120)
      sure_wall.collide = true
      sure_wall.apply_force(0, 0, 0, -1)
      sure_box = Shape.rect(0, 50, 10, 10)
      sure_box.collide = true
      sure_box.move([400, 0], 4)
      GC.stress = true
      #{rounds}.times do |i|
        wall = Shape.rect(100, 0, 20, 120)
        wall.collide = true
        wall.apply_force(0, 0, 0, -1)
        box = Shape.rect(0, (i * 7) % 100, 10, 10)
        box.collide = true
        box.move([400, 0], 0.05 * (i % 5))
        box.rotate(90, 0.01)
        circle = Shape.circle(50, 50, 8)
        circle.move_circle([60, 60], 20, 0, 0.5, -1)
        Shape.new.move([5, 0], 0.02)
        keep << wall if i % 3 == 0
        keep.shift if keep.size > 4
        while Kelvane.read_event(a)
          a[0] == 8 ? collisions += 1 : completions += 1
        end
        sleep 0.002
      end
      GC.stress = false
      keep.clear
      GC.start
      deadline = Time.now + 120
      until (collisions > 0 && completions > 0) || Time.now > deadline
        next sleep(0.002) unless Kelvane.read_event(a)
        a[0] == 8 ? collisions += 1 : completions += 1
      end
      p [collisions > 0, completions > 0]
    RUBY
    assert_equal [true, true], r
  end
end
