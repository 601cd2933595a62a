# What the script decides about drawing, read back from the X server: layers
# beating creation order both ways (also on sprites and text), screen-fixed
# shapes that keep their window pixels under translate, zoom and the
# perspective projection while the scene moves, frames drawn while paused
# (and none without draw_while_paused), a full-screen toggle that survives a
# pile of view calls, and screenshots that hold exactly the window's pixels.
require "kelvane_live_scene"
require "tmpdir"

class TestDrawOrderPixels < Minitest::Test
  include KelvaneTestHelper

  SETTLE = KelvaneLiveScene::SETTLE
  DEADLINE = 20 * TIMEOUT_SCALE

  BLACK = [0, 0, 0].freeze
  RED = [255, 0, 0].freeze
  GREEN = [0, 255, 0].freeze
  BLUE = [0, 0, 255].freeze

  def close?(expected, actual, tolerance = 8)
    expected.zip(actual).all? { |a, b| (a - b).abs <= tolerance }
  end

  # Captures frames until every point shows its colour (or the deadline
  # passes), then asserts on the last one.
  def await_pixels(scene, expected, what)
    deadline = Time.now + DEADLINE
    frame = nil
    loop do
      frame = scene.frame(0.05)
      break if expected.all? { |(x, y), rgb| close?(rgb, frame.at(x, y)) }
      break if Time.now > deadline
    end
    expected.each do |(x, y), rgb|
      assert_color rgb, frame.at(x, y), msg: "#{what}: pixel (#{x}, #{y}) is #{frame.at(x, y).inspect}, expected #{rgb.inspect}"
    end
    frame
  end

  # Waits until the scene's expression is true.
  def await(scene, expression, what)
    deadline = Time.now + DEADLINE
    sleep 0.02 until scene.run(expression) == "true" || Time.now > deadline
    assert_equal "true", scene.run(expression), what
  end

  def bright_pixels(frame, x0, y0, x1, y1)
    (y0..y1).sum { |y| (x0..x1).count { |x| frame.at(x, y).min > 150 } }
  end

  def test_layers_beat_creation_order_both_ways
    KelvaneLiveScene.open("layers", 200, 120) do |s|
      s.run(<<~RUBY)
        $first = Shape.rect(20, 20, 60, 60).color(1, 0, 0)
        $second = Shape.rect(50, 40, 60, 60).color(0, 1, 0)
        $img = Sprite.create([120, 20], [40, 40])
        $img.color(0, 0, 1)
        nil
      RUBY
      overlap = [65, 60]
      await_pixels s, { overlap => GREEN, [30, 30] => RED }, "creation order"
      # Made first, drawn on top once its layer is higher.
      s.run("$first.layer = 1")
      await_pixels s, { overlap => RED, [100, 90] => GREEN }, "earlier shape on a higher layer"
      # And the other way: a later shape under an earlier one.
      s.run("$first.layer = 0; $second.layer = -3")
      await_pixels s, { overlap => RED }, "later shape on a lower layer"
      s.run("$second.layer = 0")
      await_pixels s, { overlap => GREEN }, "same layer: creation order again"
      # A sprite and a copy keep to their layers; the copy of a shape on a
      # higher layer is drawn on it too.
      s.run("$img.layer = 2; $cover = $second.dup; $cover.pos = [110, 10]; $cover.layer = 1; nil")
      await_pixels s, { [130, 30] => BLUE, [115, 15] => GREEN }, "sprite above a later copy"
      assert_equal "[-1, 2, 1]", s.run("[($second.layer = -1), $img.layer, $cover.layer]")
    end
  end

  def test_screen_fixed_shapes_keep_their_window_pixels_while_the_scene_moves
    KelvaneLiveScene.open("screen space", 200, 150) do |s|
      s.run(<<~RUBY)
        $scene = Shape.rect(100, 60, 20, 20).color(1, 0, 0)
        $hud = Shape.rect(10, 10, 40, 12).color(0, 0, 1)
        $hud.screen_space = true
        $word = Shape.text(10, 120, "HUD")
        $word.screen_space = true
        nil
      RUBY
      hud = { [11, 11] => BLUE, [48, 20] => BLUE, [52, 16] => BLACK }
      await_pixels(s, hud.merge([110, 70] => RED), "still camera")
      deadline = Time.now + DEADLINE
      word = 0
      word = bright_pixels(s.frame(0.05), 8, 118, 60, 140) until word > 10 || Time.now > deadline
      assert_operator word, :>, 10, "the screen-fixed text is drawn"
      s.run("Kelvane.translate(60, 40, 0)")
      frame = await_pixels(s, hud.merge([50, 30] => RED, [110, 70] => BLACK), "translated")
      assert_equal word, bright_pixels(frame, 8, 118, 60, 140), "the text stays where it was"
      s.run("Kelvane.zoom(50, 30, 2, 0)")
      await_pixels s, hud.merge([100, 60] => RED, [138, 98] => RED, [95, 60] => BLACK), "zoomed"
      # Under the perspective projection the scene shape goes, the HUD stays.
      s.run("Kelvane.perspective; $scene.pos = [0, 0, 100]; nil")
      await_pixels s, hud, "perspective"
      # Drawn after the scene's shapes of its layer, under a higher layer's.
      s.run("Kelvane.orthographic; Kelvane.translate(0, 0, 0); Kelvane.zoom(0, 0, 1, 0); $scene.pos = [20, 5, 0]; nil")
      await_pixels s, { [30, 15] => BLUE }, "screen-fixed over the scene of its layer"
      s.run("$scene.layer = 1")
      await_pixels s, { [30, 15] => RED, [45, 15] => BLUE }, "a higher layer covers it"
      assert_equal "[true, false]", s.run("[$hud.screen_space?, $scene.screen_space?]")
    end
  end

  def test_screen_fixed_shapes_scale_with_a_scaled_scene
    KelvaneLiveScene.open("screen scaled", 100, 50) do |s|
      s.run("$hud = Shape.rect(10, 10, 20, 10).color(0, 1, 0); $hud.screen_space = true; Kelvane.translate(30, 0, 0); nil")
      await_pixels s, { [15, 15] => GREEN }, "unscaled"
      id = window_id("screen scaled")
      s.run("Kelvane.scale_to_window = true")
      xdotool("windowsize", "--sync", id, 200, 100)
      deadline = Time.now + DEADLINE
      frame = nil
      loop do
        frame = Frame.new(screen_rgb(0, 0, 200, 100), 200, 100)
        break if close?(GREEN, frame.at(58, 38)) || Time.now > deadline
        sleep 0.05
      end
      # Twice the size: (10, 10)-(30, 20) becomes (20, 20)-(60, 40).
      assert_pixels frame, GREEN, [[22, 22], [58, 38]], "scaled"
      assert_pixels frame, BLACK, [[17, 30], [63, 30]], "scaled"
    end
  end

  def test_frames_are_drawn_while_paused_only_when_asked
    KelvaneLiveScene.open("paused", 200, 100) do |s|
      s.run("$mover = Shape.rect(0, 0, 10, 10).color(1, 0, 0); $mover.move([150, 0], 30); nil")
      # Once the clock stands still, no tick that began before the pause is
      # still drawing.
      s.run("Kelvane.pause")
      await s, "t = Kelvane.time; sleep 0.3; t == Kelvane.time", "the clock stops"
      s.run("$menu = Shape.text(60, 40, \"PAUSED\"); nil")
      assert_equal "false", s.run("Kelvane.draw_while_paused?")
      # Off (the default): the paused window keeps its last frame.
      frame = s.frame(SETTLE * 3)
      assert_equal 0, bright_pixels(frame, 55, 35, 150, 65), "a menu made while paused shows without draw_while_paused"
      s.run("Kelvane.draw_while_paused = true")
      deadline = Time.now + DEADLINE
      shown = 0
      until shown > 20 || Time.now > deadline
        shown = bright_pixels(s.frame(0.05), 55, 35, 150, 65)
      end
      assert_operator shown, :>, 20, "the menu appears once frames are drawn while paused"
      # Retexted and moved during the pause, it changes on screen; the
      # animated shape and the clock stand still meanwhile.
      at = s.run("[$mover.pos_x, Kelvane.time, Kelvane.frame_count]")
      s.run("$menu.text = \"MENU MENU MENU\"; $menu.pos_x = 20; nil")
      deadline = Time.now + DEADLINE
      wide = 0
      until wide > 0 || Time.now > deadline
        wide = bright_pixels(s.frame(0.05), 20, 35, 50, 65)
      end
      assert_operator wide, :>, 0, "the changed text is drawn while paused"
      x, time, frames = eval(at) # rubocop:disable Security/Eval
      x2, time2, frames2 = eval(s.run("[$mover.pos_x, Kelvane.time, Kelvane.frame_count]")) # rubocop:disable Security/Eval
      assert_equal [x, time], [x2, time2], "animations and the clock stand still"
      assert_operator frames2, :>, frames, "frames are counted while they are drawn"
      s.run("$menu.hide")
      await_pixels s, { [30, 50] => BLACK, [80, 50] => BLACK }, "hidden while paused"
      s.run("Kelvane.resume")
      deadline = Time.now + DEADLINE
      sleep 0.05 until s.run("$mover.pos_x > #{x}") == "true" || Time.now > deadline
      assert_equal "true", s.run("$mover.pos_x > #{x}"), "the animation goes on after resume"
    end
  end

  # A toggle asked for after many view calls between two frames (here while
  # paused) is carried out all the same: full_screen's answer holds.
  def test_full_screen_after_twenty_view_calls
    KelvaneLiveScene.open("full screen pile", 160, 100) do |s|
      assert_equal "1", s.run("Kelvane.pause; 20.times { Kelvane.clear_color(0, 0, 1, 1) }; Kelvane.full_screen")
      assert_equal "false", s.run("Kelvane.full_screen?")
      s.run("Kelvane.resume")
      await s, "Kelvane.full_screen?", "full screen after the view calls"
      await_pixels s, { [5, 5] => BLUE, [150, 90] => BLUE }, "the view calls' clear colour"
      # Leaving gives back the size given to start (the server keeps a
      # window's size on entry without a window manager).
      id = window_id("full screen pile")
      xdotool("windowsize", "--sync", id, 300, 200)
      await s, "Kelvane.window_size == [300, 200]", "the toolkit saw the resize"
      assert_equal "0", s.run("Kelvane.pause; 20.times { Kelvane.perspective; Kelvane.orthographic }; Kelvane.full_screen")
      s.run("Kelvane.resume")
      await s, "!Kelvane.full_screen?", "windowed again"
      deadline = Time.now + DEADLINE
      sleep 0.05 until window_info(id).values_at(:width, :height) == [160, 100] || Time.now > deadline
      assert_equal [160, 100], window_info(id).values_at(:width, :height)
    end
  end

  def png_rgb(path)
    out, status = Open3.capture2(TOOL_ENV, "convert", path, "-depth", "8", "rgb:-", binmode: true)
    assert status.success?, "convert could not read #{path}"
    out
  end

  def png_size(path)
    File.binread(path, 24).unpack("x16N2")
  end

  def test_a_screenshot_holds_the_pixels_of_the_window
    Dir.mktmpdir do |dir|
      KelvaneLiveScene.open("shot", 180, 120) do |s|
        s.run(<<~RUBY)
          $a = Shape.rect(0, 0, 180, 120)
          $a.color_i(0, 1, 0, 0).color_i(1, 0, 1, 0).color_i(2, 0, 0, 1).color_i(3, 1, 1, 1)
          $b = Shape.circle(90, 60, 30).color(0.2, 0.7, 0.4, 0.5)
          $t = Shape.text(10, 10, "Kelvane 123")
          $t.layer = 1
          nil
        RUBY
        await_pixels s, { [1, 1] => [252, 2, 0] }, "scene drawn"
        path = File.join(dir, "shot.png")
        assert_equal path.inspect, s.run("Kelvane.screenshot(#{path.dump})")
        assert_equal [180, 120], png_size(path)
        assert_equal screen_rgb(0, 0, 180, 120), png_rgb(path), "the screenshot differs from the window"
        # Paused without frames: the picture still comes, of the scene as
        # the next frame shows it; an existing file is replaced.
        s.run("Kelvane.pause; $t.text = 'paused'; nil")
        assert_equal path.inspect, s.run("Kelvane.screenshot(#{path.dump})")
        assert_equal [180, 120], png_size(path)
        # Errors name the path and leave nothing behind.
        missing = File.join(dir, "no such folder", "x.png")
        assert_match(/Errno::ENOENT: No such file or directory .*no such folder/, s.run("begin; Kelvane.screenshot(#{missing.dump}); rescue SystemCallError => e; e.class.name + ': ' + e.message; end"))
        assert_match(/Errno::EISDIR/, s.run("begin; Kelvane.screenshot(#{dir.dump}); rescue SystemCallError => e; e.class.name; end"))
        assert_equal "TypeError".inspect, s.run("begin; Kelvane.screenshot(42); rescue => e; e.class.name; end")
        assert_equal "ArgumentError".inspect, s.run("begin; Kelvane.screenshot(\"a\\0b\"); rescue => e; e.class.name; end")
        assert_equal ["shot.png"], Dir.children(dir)
      end
    end
  end
end
