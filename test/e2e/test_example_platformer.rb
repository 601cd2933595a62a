# examples/platformer.rb played as a user plays it: real keys from xdotool,
# then a virtual gamepad plugged in while it runs. The hero is found on the
# screen by the colours of its sprite sheet (its eye, hair and shirt), so
# the checks hold wherever the camera has scrolled to.
require "kelvane_example_game"

class TestExamplePlatformer < Minitest::Test
  include KelvaneExampleGame

  SKY = [115, 179, 242].freeze
  EYE = [20, 20, 30].freeze
  HAIR = [90, 50, 20].freeze
  SHIRT = [40, 90, 200].freeze
  GOLD = [250, 200, 40].freeze
  MENU = [38, 53, 90].freeze # the menu's dark panel at 0.75 over the sky
  # The hero starts on the floor (its top at y 48) beside a coin; a block of
  # ground one tile high stands at x 288 to 576.
  FLOOR_SHIRT = 60     # lowest shirt row while standing on the floor
  BLOCK_SHIRT = 108    # ... on top of the block
  COIN = { x: 200...232, y: 56...88 }.freeze

  # Where the hero is on the screen, or nil while it is not all in sight.
  def hero(pic)
    eye = pic.points(EYE)
    shirt = pic.points(SHIRT)
    hair = pic.points(HAIR)
    return nil if eye.empty? || shirt.empty? || hair.empty?

    mean_x = ->(points) { points.sum(&:first).to_f / points.size }
    { eye: eye, bottom: shirt.map(&:last).min, right: shirt.map(&:first).max,
      facing: mean_x.call(hair) < mean_x.call(eye) ? :right : :left }
  end

  # The menu's panel, away from its text.
  def menu?(pic) = pic.count(MENU, tolerance: 12, x: 300...340, y: 175...185) == 400

  def standing_on?(game, shirt_bottom, what)
    game.wait_for(what) { |pic| (h = hero(pic)) && (h[:bottom] - shirt_bottom).abs <= 2 }
  end

  def test_run_jump_collect_pause_screenshot_and_a_gamepad
    result = play_example("platformer", "Platformer", pad: true) do |game|
      # Pixel art drawn at 3x without smoothing: the eye, one pixel of the
      # sheet, is a block of exactly 3 x 3 screen pixels of its colour.
      start = standing_on?(game, FLOOR_SHIRT, "the hero standing on the floor")
      eye = hero(start)[:eye]
      assert_equal 9, eye.size, "the eye's pixels: #{eye.inspect}"
      assert_equal [3, 3], [eye.map(&:first).uniq.size, eye.map(&:last).uniq.size]
      assert_equal :right, hero(start)[:facing]
      refute_empty start.points(GOLD, **COIN), "the first coin is there"
      assert_color SKY, start.at(320, 300), msg: "the sky"

      # A gamepad plugged in while the game runs: the stick runs (left, to
      # the level's end: nothing overhead there), A jumps, Start pauses and
      # goes on.
      game.pad("attach")
      game.pad("move LEFT_X -1.0")
      game.wait_for("the hero running left on the stick") { |pic| (h = hero(pic)) && h[:facing] == :left }
      game.pad("move LEFT_X 0.0")
      standing_on?(game, FLOOR_SHIRT, "the hero standing still")
      game.pad("press A")
      # The jump is in the air for 0.8 s: look at the hero's strip alone, so
      # that a loaded machine still sees it there.
      game.wait_for("a jump from the A button", size: [120, 480]) do |pic|
        (h = hero(pic)) && h[:bottom] > FLOOR_SHIRT + 60
      end
      game.pad("release A")
      standing_on?(game, FLOOR_SHIRT, "the hero back on the floor")
      game.pad("press START")
      game.pad("release START")
      game.wait_for("the pause menu from Start") { |pic| menu?(pic) }
      game.pad("press START")
      game.pad("release START")
      game.wait_for("the game going on") { |pic| !menu?(pic) }
      game.pad("detach")

      # Held Right: the hero runs back, over the coin (a contact picks it up) and
      # stops at the block (a query finds the tile in its way).
      game.input("keydown", "Right")
      game.wait_for("the coin picked up") { |pic| pic.count(GOLD, **COIN).zero? }
      walled = game.wait_for("the hero stopped by the block") do |pic|
        (h = hero(pic)) && h[:right].between?(270, 287) && (h[:bottom] - FLOOR_SHIRT).abs <= 2
      end
      assert_equal :right, hero(walled)[:facing], "facing the way it runs"

      # A jump while running lands on the block.
      game.input("key", "space")
      sleep 0.3
      game.input("keyup", "Right")
      standing_on?(game, BLOCK_SHIRT, "the hero standing on the block")

      # Facing left mirrors the sprite.
      game.input("keydown", "Left")
      sleep 0.1
      game.input("keyup", "Left")
      game.wait_for("the hero facing left") { |pic| (h = hero(pic)) && h[:facing] == :left }

      # The pause menu is drawn while paused, and goes with the pause.
      game.input("key", "p")
      game.wait_for("the pause menu") { |pic| menu?(pic) }
      game.input("key", "p")
      game.wait_for("the menu gone") { |pic| !menu?(pic) }

      # The screenshot key writes the window as the player sees it.
      shot = File.join(game.dir, "platformer-1.png")
      game.input("key", "s")
      deadline = Time.now + 20 * TIMEOUT_SCALE
      sleep 0.05 until File.size?(shot) || Time.now > deadline
      sleep 0.2
      rgb, status = tool("convert", shot, "-depth", "8", "rgb:-")
      assert status.success?, "the screenshot is a readable image"
      assert_equal 640 * 480 * 3, rgb.bytesize
      assert_equal 9, hero(Picture.new(rgb, 640, 480))[:eye].size, "the screenshot shows the hero"

      game.input("key", "Escape")
    end
    assert_clean_exit("platformer", result)
    assert_match(/screenshot saved to platformer-1.png/, result.out)

    # Music all along, at its volume; the two jumps and the coin above it.
    sound = result.sound
    assert_operator sound.seconds, :>=, 2.0
    quarters = (0...((sound.seconds - 0.5) * 4).floor).map { |q| sound.rms(:left, q / 4.0, q / 4.0 + 0.25) }
    assert quarters.all? { |level| level > 0.01 }, "music all along: #{quarters.map { |l| l.round(3) }}"
    assert_operator sound.peak(:left, 0, 0.5), :<, 0.3, "the music alone is quiet"
    effects = sound.loud_stretches(:left, threshold: 0.2)
    assert_operator effects.size, :>=, 3, "jump, coin and jump sounds: #{effects.inspect}"
  end
end
