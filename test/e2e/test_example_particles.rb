# examples/particles.rb played with the mouse: sparks pour out under the
# pointer while its button is held, glow where they overlap, pass under the
# help line (a layer above them), and are all removed once they have left
# the window, which the count on the HUD shows exactly as it did at first.
require "kelvane_example_game"

class TestExampleParticles < Minitest::Test
  include KelvaneExampleGame

  BACKGROUND = [5, 5, 15].freeze
  HELP = [179, 179, 204].freeze
  HELP_LINE = { x: 0...640, y: 8...24 }.freeze
  UNDER_SPOUT = { x: 260...380, y: 8...24 }.freeze
  COUNT = { x: 12...160, y: 450...474 }.freeze # "0 sparks"
  SKY = { x: 0...640, y: 30...440 }.freeze

  def glowing(pic, region) = pic.count([255, 255, 255], tolerance: 60, **region)

  def test_sparks_pour_glow_pass_under_the_hud_and_are_removed_once_gone
    result = play_example("particles", "Particles") do |game|
      start = game.wait_for("the help line") { |pic| pic.count(HELP, tolerance: 4, **HELP_LINE) > 40 }
      assert_equal 410 * 640, start.count(BACKGROUND, tolerance: 4, **SKY), "nothing but the HUD at first"
      count_at_start = start.points([255, 255, 255], tolerance: 40, **COUNT)
      refute_empty count_at_start
      help_pixels = start.points(HELP, tolerance: 4, **HELP_LINE)

      # Poured over the help line, the sparks light the background around
      # its letters, but every letter pixel stays as it was: drawn after them.
      game.input("mousemove", 320, 470)
      game.input("mousedown", 1)
      # (Waited for: the first glowing frame may come before the sparks
      # have spread along the line on a busy machine.)
      under_spout = UNDER_SPOUT[:x].size * UNDER_SPOUT[:y].size
      pouring = game.wait_for("sparks glowing where they overlap, behind most of the help line under the spout") do |pic|
        glowing(pic, x: 280...360, y: 0...60) > 30 && pic.count(BACKGROUND, tolerance: 4, **UNDER_SPOUT) < under_spout / 2
      end
      game.input("mouseup", 1)
      covered = help_pixels.count { |x, y| pouring.at(x, y).zip(HELP).all? { |a, b| (a - b).abs <= 4 } }
      assert_equal help_pixels.size, covered, "help line pixels drawn over the sparks"

      # They fall out of the window and are removed: the sky is empty and the
      # count reads as it did at the start.
      all_gone = lambda do
        game.wait_for("every spark gone", timeout: 30) do |pic|
          pic.count(BACKGROUND, tolerance: 4, **SKY) == 410 * 640 &&
            pic.points([255, 255, 255], tolerance: 40, **COUNT) == count_at_start
        end
      end
      all_gone.call

      # A burst from the right button, in the middle of the window, spreads
      # over much of it before it has fallen out too.
      game.input("mousemove", 320, 240)
      game.input("click", 3)
      game.wait_for("a burst") { |pic| pic.count(BACKGROUND, tolerance: 4, **SKY) < 400 * 640 }
      all_gone.call
      game.input("key", "Escape")
    end
    assert_clean_exit("particles", result)

    # A pop for the left button's press and one for the burst.
    pops = result.sound.loud_stretches(:left, threshold: 0.1)
    assert_equal 2, pops.size, "two pops: #{pops.inspect}"
  end
end
