# examples/typing.rb played as a user plays it: xdotool types accented
# Latin, Cyrillic and Greek letters, each of which reaches the game as one
# text input event with its code point. The words are found on the screen
# by their colours: white while falling, yellow while they are the target of
# what was typed so far, the typed letters light blue.
require "kelvane_example_game"

class TestExampleTyping < Minitest::Test
  include KelvaneExampleGame

  WORD = [230, 230, 242].freeze
  TARGET = [255, 217, 51].freeze
  TYPED = [128, 217, 255].freeze
  GROUND = [41, 46, 71].freeze
  FALLING = { y: 80...440 }.freeze # between the ground and the score line

  def test_words_in_three_scripts_are_matched_through_text_input_and_the_scene_scales_with_the_window
    give_keys("éжукγάτα")
    result = play_example("typing", "Typing") do |game|
      game.wait_for("the first word falling") { |pic| pic.count(WORD, **FALLING) > 30 }

      # A letter that no falling word goes on with is not taken.
      game.input("type", "q")
      sleep 0.5
      assert_empty game.frame.points(TYPED), "a refused letter shows"

      # The words drop in the game's order: café, жук, γάτα. Part of a word
      # makes it the target; its last letter takes it away.
      [%w[caf é], %w[жу к], %w[γά τα]].each do |start, rest|
        game.wait_for("a word to type #{start}#{rest} into") { |pic| pic.count(WORD, **FALLING) > 30 }
        game.input("type", "--delay", 60, start)
        game.wait_for("#{start} typed, its word the target") do |pic|
          pic.count(TARGET, tolerance: 12, **FALLING) > 20 && pic.count(TYPED, tolerance: 12) > 20
        end
        game.input("type", "--delay", 60, rest)
        game.wait_for("#{start}#{rest} typed in full") do |pic|
          pic.count(TARGET, tolerance: 12).zero? && pic.count(TYPED, tolerance: 12).zero?
        end
      end

      # Resized to twice its size, the window shows the scene scaled: the
      # ground reaches the new right edge, twice as high as before.
      game.input("windowsize", game.wid, 1280, 960)
      game.wait_for("the scene scaled to the window", size: [1280, 960]) do |pic|
        [[1270, 10], [1270, 120], [640, 120]].all? { |x, y| (pic.at(x, y).zip(GROUND)).all? { |a, b| (a - b).abs <= 8 } }
      end
      game.input("key", "Escape")
    end
    assert_clean_exit("typing", result)

    # One ding for each word typed, nothing before the first. A slow machine
    # may let a later word reach the ground meanwhile: the low buzz of a lost
    # word is the only other sound.
    sound = result.sound
    stretches = sound.loud_stretches(:left, threshold: 0.1)
    dings, others = stretches.partition { |from, _| sound.amplitude_at(:left, 1320, from, from + 0.05) > 0.1 }
    assert_equal 3, dings.size, "a ding for each word: #{stretches.inspect}"
    assert_operator sound.peak(:left, 0, dings.first.first - 0.05), :<, 0.01, "silence before the first word"
    others.each do |from, _|
      assert_operator sound.frequency(:left, from, from + 0.1), :<, 300, "a lost word's buzz at #{from}"
    end
  end
end
