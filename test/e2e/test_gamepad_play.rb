# A controller moving a sprite on the screen: a virtual controller (SDL's
# virtual joystick, which reaches the script as any device does) is driven
# from the test while a game loop in the scene's interpreter steers a shape
# by the pad's stick and buttons; the pixels read back show where it went.
require "kelvane_live_scene"

class TestGamepadPlay < Minitest::Test
  include KelvaneTestHelper

  RED = [255, 0, 0].freeze
  BLUE = [0, 0, 255].freeze

  PRELUDE = <<~RUBY
    Kelvane.logger = nil
    Kelvane.clear_color(0, 0, 1, 1)
    def frames(n)
      start = Kelvane.frame_count
      sleep 0.01 while Kelvane.frame_count < start + n
    end
    def wait_for(limit = 20)
      deadline = Time.now + limit
      sleep 0.01 until yield || Time.now > deadline
      yield
    end
  RUBY

  # The game: the left stick moves the box sideways, the d-pad up and down
  # lift and lower it, A turns it green; only through Kelvane.gamepads.
  GAME = <<~RUBY.lines.map(&:chomp).join("; ")
    $box = Shape.rect(20, 40, 20, 20); $box.color(1, 0, 0)
    $pressed = []
    $game = Thread.new do
      loop do
        pad = Kelvane.gamepads.first
        if pad
          $box.pos_x += 3 * pad.axis(:left_x)
          $box.pos_y += 3 if pad.down?(:dpad_up)
          $box.pos_y -= 3 if pad.down?(Kelvane::Gamepad::DPAD_DOWN)
          $box.color(*(pad.down?(:a) ? [0, 1, 0] : [1, 0, 0]))
        end
        e = []
        $pressed << e[1..] while Kelvane.read_event(e) && [Kelvane::EVENT_GAMEPAD_DOWN, Kelvane::EVENT_GAMEPAD_ADDED].include?(e[0])
        sleep 0.01
      end
    end
    nil
  RUBY

  def test_a_virtual_controller_moves_a_shape_on_the_screen
    title = "gamepad #{Process.pid} #{rand(1 << 30)}"
    KelvaneLiveScene.open(title, 200, 100, prelude: PRELUDE) do |scene|
      wait_viewable(window_id(title))
      scene.run("Kelvane.gamepad_events = true")
      scene.run(GAME)
      scene.run("$pad = Kelvane::Gamepad.virtual('Test pad'); frames(3)")
      frame = scene.frame
      assert_pixels frame, RED, [[22, 42], [38, 58]], "box at the start"

      # Stick right: the box slides until it is past x = 140, then stops.
      scene.run("$pad.move(:left_x, 1.0)")
      assert_equal "true", scene.run("wait_for { $box.pos_x >= 140 }")
      scene.run("$pad.move(:left_x, 0.0)")
      stopped = Float(scene.run("x = $box.pos_x; frames(3); x"))
      assert_equal stopped.to_s, scene.run("$box.pos_x")
      # D-pad up: the box rises by at least 20 pixels.
      scene.run("$pad.press(:dpad_up)")
      assert_equal "true", scene.run("wait_for { $box.pos_y >= 60 }")
      scene.run("$pad.release(:dpad_up)")
      x, y = scene.run("frames(3); [$box.pos_x.round, $box.pos_y.round]").delete("[]").split(", ").map(&:to_i)
      frame = scene.frame
      assert_pixels frame, RED, [[x + 2, y + 2], [x + 17, y + 17]], "box moved by the pad"
      assert_pixels frame, BLUE, [[22, 42], [38, 58]], "where the box was"

      scene.run("$pad.press(:a)")
      assert_equal "true", scene.run("wait_for { $pressed.include?([0, 0]) }")
      assert_pixels scene.frame, [0, 255, 0], [[x + 9, y + 9]], "A held"
      assert_equal "[[0], [0, 11], [0, 0]]", scene.run("$pressed")
    end
  end
end
