# Game controllers through the real interpreter, driven by SDL's virtual
# controllers (no machine here has a real one): the pads the script sees,
# their buttons and axes, the opt-in events and hot-plugging while the engine
# runs, bad arguments, and what starting the controllers must leave alone
# (Control-C, a script that never asks, a process copied by fork).
require "kelvane_test_helper"
require "kelvane"

class TestGamepads < Minitest::Test
  include KelvaneTestHelper

  def run_script(code, start: true)
    out, err, status = run_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.logger = nil
      #{start ? 'Kelvane.start("gamepads", 160, 120)' : ''}
      def wait_for(limit = 20)
        deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + limit
        until (value = yield)
          raise "condition not met" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
          sleep 0.005
        end
        value
      end
      def events
        got = []
        e = []
        got << e.dup while Kelvane.read_event(e)
        got
      end
      #{code}
    RUBY
    assert status.success?, "#{out}\n#{err}"
    assert_empty err
    out.lines.map(&:chomp)
  end

  def test_a_virtual_pad_shows_its_buttons_and_axes
    lines = run_script(<<~RUBY)
      p Kelvane.gamepads
      v = Kelvane::Gamepad.virtual
      pads = Kelvane.gamepads
      pad = pads.first
      p pads.size, pad.name, pad.index, pad.connected?, v.name, v.attached?, v.gamepad.equal?(pad)
      # At rest: no button down, sticks and triggers at 0.0.
      p Kelvane::Gamepad.constants.sort.map { |c| pad.down?(Kelvane::Gamepad.const_get(c)) if c.size > 0 }.uniq
      p (0..5).map { |a| pad.axis(a) }
      v.press(:a).press(Kelvane::Gamepad::DPAD_LEFT)
      p [pad.down?(:a), pad.down?(Kelvane::Gamepad::A), pad.down?(:dpad_left), pad.down?(:b), pad.down?(:dpad_right)]
      v.release(:a)
      p [pad.down?(:a), pad.down?(:dpad_left)]
      # Value moved, value read: the dead zone swallows small moves.
      [[:left_x, -1.0], [:left_y, 0.5], [:right_x, 0.05], [:right_y, -0.09], [:trigger_left, 1.0], [:trigger_right, 0.25]].each do |axis, value|
        v.move(axis, value)
        print axis, " ", pad.axis(axis).round(3), "\n"
      end
      p pad.axis(Kelvane::Gamepad::TRIGGER_LEFT) == pad.axis(:trigger_left), pad.equal?(Kelvane.gamepads.first)
      v.detach
      p pad.connected?, pad.down?(:dpad_left), pad.axis(:left_x), Kelvane.gamepads, v.attached?, v.gamepad, v.detach
      p pad.inspect
    RUBY
    assert_equal ["[]", '1', '"Virtual pad"', "0", "true", '"Virtual pad"', "true", "true", "[false]",
                  "[0.0, 0.0, 0.0, 0.0, 0.0, 0.0]", "[true, true, true, false, false]", "[false, true]",
                  "left_x -1.0", "left_y 0.5", "right_x 0.0", "right_y 0.0", "trigger_left 1.0", "trigger_right 0.25",
                  "true", "true", "false", "false", "0.0", "[]", "false", "nil", "nil",
                  '"#<Kelvane::Gamepad 0 \"Virtual pad\" disconnected>"'],
                 lines
  end

  def test_events_follow_presses_and_hot_plugging_while_the_engine_runs
    lines = run_script(<<~RUBY)
      p Kelvane.gamepad_events?
      first = Kelvane::Gamepad.virtual("First")
      first.press(:b)
      # No events until asked for.
      sleep 0.05
      p events
      Kelvane.gamepad_events = true
      first.release(:b).press(:start).release(:start)
      second = Kelvane::Gamepad.virtual("Second")
      second.press(:x)
      first.detach
      third = Kelvane::Gamepad.virtual("Third")
      p Kelvane.gamepad_events?, Kelvane.gamepads.map { |g| [g.index, g.name] }
      got = []
      wait_for { (got.concat(events)).last == [Kelvane::EVENT_GAMEPAD_ADDED, 0] }
      p got
      second.detach
      third.detach
      wait_for { (got.concat(events)).last == [Kelvane::EVENT_GAMEPAD_REMOVED, 0] }
      p got.last(3)
    RUBY
    down, up, added, removed = 31, 32, 33, 34
    assert_equal ["false", "[]", "true", '[[0, "Third"], [1, "Second"]]',
                  [[up, 0, 1], [down, 0, 6], [up, 0, 6], [added, 1], [down, 1, 2], [removed, 0], [added, 0]].inspect,
                  [[up, 1, 2], [removed, 1], [removed, 0]].inspect],
                 lines
  end

  BAD = [["pad.down?(:z)", "Kelvane::ArgumentError", /Invalid button :z for down\? \(a Kelvane::Gamepad button constant, or one of :a, :b/],
         ["pad.down?(15)", "Kelvane::ArgumentError", /Invalid button 15 for down\?/],
         ["pad.down?(nil)", "Kelvane::ArgumentError", /Invalid button nil/],
         ["pad.axis(:a)", "Kelvane::ArgumentError", /Invalid axis :a for axis \(a Kelvane::Gamepad axis constant, or one of :left_x/],
         ["v.move(:left_x, 1.5)", "Kelvane::ArgumentError", /Invalid value 1.5 for move \(-1.0 to 1.0\)/],
         ["v.move(:trigger_left, -0.5)", "Kelvane::ArgumentError", /Invalid value -0.5 for move \(0.0 to 1.0 for a trigger\)/],
         ["v.move(:left_x, Float::NAN)", "Kelvane::ArgumentError", /Invalid value NaN/],
         ["v.move(:left_x, 'x')", "TypeError", //],
         ["v.press(:nope)", "Kelvane::ArgumentError", /Invalid button :nope for press/],
         ["Kelvane::Gamepad.virtual(3)", "TypeError", //],
         ["Kelvane::Gamepad.new", "TypeError", /allocator undefined/],
         ["Kelvane::Gamepad.add_mapping('nonsense')", "Kelvane::ArgumentError", /Invalid controller mapping/],
         ["(gone = Kelvane::Gamepad.virtual('Gone')).detach; gone.press(:a)", "Kelvane::RuntimeError", /the virtual controller "Gone" was detached/]].freeze

  def test_bad_arguments_raise_clear_errors
    lines = run_script(<<~RUBY, start: false)
      v = Kelvane::Gamepad.virtual
      pad = v.gamepad
      #{BAD.map(&:first).inspect}.each do |code|
        begin
          eval(code)
          puts "no error"
        rescue StandardError, ScriptError => e
          puts e.class.name + " " + e.message
        end
      end
      # A mapping in SDL's format is taken: new, then updated.
      line = "0300000012340000abcd000001000000,Test Mapping,a:b0,b:b1,x:b2,y:b3,platform:Linux,"
      p [Kelvane::Gamepad.add_mapping(line), Kelvane::Gamepad.add_mapping(line)]
    RUBY
    BAD.each_with_index do |(code, cls, message), i|
      assert_equal cls, lines[i].split(" ", 2).first, code
      assert_match message, lines[i], code
    end
    assert_equal "[true, false]", lines.last
  end

  # Without a started engine too: a copy made by fork has no controllers,
  # and its calls that would reach SDL refuse instead of hanging on a lock.
  def test_a_process_copied_by_fork_has_no_controllers
    lines = run_script(<<~RUBY, start: false)
      v = Kelvane::Gamepad.virtual
      pid = fork do
        p Kelvane.gamepads
        begin
          v.press(:a)
        rescue RuntimeError => e
          puts e.message.sub(/[0-9]+/, "N")
        end
        exit!(0)
      end
      Process.wait(pid)
      v.press(:a)
      p $?.success?, Kelvane.gamepads.first.down?(:a)
    RUBY
    assert_equal ["[]", "gamepad(N): no game controllers in a process copied by fork", "true", "true"], lines
  end

  def test_starting_controllers_leaves_control_c_and_fork_alone
    lines = run_script(<<~RUBY)
      Kelvane::Gamepad.virtual
      begin
        Process.kill("INT", Process.pid)
        sleep 5
        puts "no interrupt"
      rescue SignalException => e
        puts e.message
      end
      pid = fork do
        p Kelvane.gamepads
        exit!(0) if Kelvane.gamepads.empty?
        exit!(1)
      end
      Process.wait(pid)
      p $?.success?, Kelvane.gamepads.size
    RUBY
    assert_equal ["SIGINT", "[]", "true", "1"], lines
  end
end
