# Typing game: words in French, German, Russian and Greek fall from the top;
# type one before it lands. Every character arrives as a text input event
# with its full Unicode code point, so "ж", "é" and "ά" are matched like any
# letter, whatever the keyboard layout or input method made them.
#
# What it shows: Kelvane.text_input and EVENT_TEXT_INPUT, falling text moved
# by the engine, a countdown timer, the frame rate and the frame time, and a
# window that can be resized (the scene scales to fit it).
#
# Keys: type the words; Backspace takes back a letter, Return clears what you
# typed, Escape quits. When the time is up, Return plays again.
# Run: ruby -Ilib examples/typing.rb   (sounds: examples/assets)
require "kelvane"

K = Kelvane
W, H = 640, 480
ROUND = 60           # seconds in a round
FALL_SPEED = 40      # pixels a second
GROUND = 70          # a word whose box reaches this line is lost
ASSETS = File.join(__dir__, "assets")
# The words drop in this order, again from the top when the list runs out.
WORDS = %w[café жук γάτα Straße мир ήλιος garçon кошка νερό über снег φως
           naïve молоко λόγος fenêtre дом θάλασσα Bär звезда].freeze

K.start("Typing", W, H)
K.clear_color(0.1, 0.1, 0.16, 1)
K.scale_to_window = true # resize the window: the 640 x 480 scene grows with it
K.text_input = true      # what the user types arrives as EVENT_TEXT_INPUT

# DejaVu Sans has Latin, Cyrillic and Greek letters.
word_font = K::Font.new("DejaVu Sans", 30)
hud_font = K::Font.new("DejaVu Sans Mono", 16)
WHITE = [0.9, 0.9, 0.95].freeze
TARGET = [1, 0.85, 0.2].freeze # the word that what you typed so far begins

ground = Shape.rect(0, 0, W, GROUND - 6)
ground.color(0.16, 0.18, 0.28)
typed_line = Shape.text(20, 22, "", word_font)
typed_line.color(0.5, 0.85, 1)
score_text = Shape.text(20, H - 30, "", hud_font)
clock_text = Shape.text(W - 120, H - 30, "", hud_font)
perf_text = Shape.text(W - 260, 22, "", hud_font)
perf_text.color(0.6, 0.6, 0.7)
banner = Shape.text(0, 0, "", K::Font.new("DejaVu Sans:bold", 28))
banner.color(1, 0.6, 0.3)

hit_sound = K::Sound.new(File.join(ASSETS, "hit.wav"))
miss_sound = K::Sound.new(File.join(ASSETS, "miss.wav"))

falling = []   # the text shapes on their way down
typed = +""    # what the user has typed towards the next word
score = missed = next_word = 0
left = ROUND
playing = true

# A new word at the top, at a place where it fits; the engine moves it down
# at a constant speed from then on.
spawn = lambda do
  word = WORDS[next_word % WORDS.size]
  next_word += 1
  shape = Shape.text(0, H - 80, word, word_font)
  shape.pos_x = rand(20..(W - 20 - shape.width))
  shape.color(*WHITE)
  shape.move([0, -FALL_SPEED], -1) # for ever, until it is typed or lands
  falling << shape
end

# The word the letters typed so far lead to: the lowest one they begin.
target = -> { falling.select { |w| w.text.start_with?(typed) }.min_by(&:pos_y) }

show_target = lambda do
  aim = typed.empty? ? nil : target.call
  falling.each { |w| w.color(*(w.equal?(aim) ? TARGET : WHITE)) }
  typed_line.text = typed
end

show_score = -> { score_text.text = "words: #{score}   lost: #{missed}" }

center = lambda do |text|
  banner.text = text
  banner.pos = [(W - banner.width) / 2, H / 2]
end

new_round = lambda do
  falling.each(&:remove).clear
  typed.clear
  score = missed = next_word = 0
  left = ROUND
  playing = true
  center.call("")
  show_score.call
  show_target.call
  spawn.call
end

# A typed character is kept when some falling word goes on with it; a word
# typed in full is gone.
type = lambda do |char|
  return unless playing && falling.any? { |w| w.text.start_with?(typed + char) }

  typed << char
  done = falling.find { |w| w.text == typed }
  if done
    falling.delete(done).remove
    hit_sound.play
    score += 1
    typed.clear
    show_score.call
  end
  show_target.call
end

second = K.set_timer(1.0, -1)
spawner = K.set_timer(2.0, -1)
new_round.call
# Tests and `make screenshots` end a run after KELVANE_EXAMPLE_SECONDS.
deadline = ENV["KELVANE_EXAMPLE_SECONDS"]&.then { |s| Time.now + Float(s) }

event = []
loop do
  while K.read_event(event)
    case event[0]
    when K::EVENT_TEXT_INPUT then type.call(event[1].chr(Encoding::UTF_8)) # a code point, as a String
    when K::EVENT_KEYBOARD_LETTER
      case event[1]
      when 27 then exit                                   # Escape
      when 8 then typed.chop!; show_target.call           # Backspace
      when 13 then playing ? typed.clear : new_round.call; show_target.call # Return
      end
    when K::EVENT_TIMER
      if event[1] == spawner && playing
        spawn.call
      elsif event[1] == second && playing
        left -= 1
        if left.zero?
          playing = false
          falling.each(&:stop) # the words stay where they are
          center.call("Time! #{score} words. Return: again")
        end
      end
    end
  end
  break if deadline && Time.now > deadline

  # Words that reached the ground are lost.
  falling.select { |w| w.pos_y < GROUND }.each do |w|
    falling.delete(w).remove
    miss_sound.play
    missed += 1
    show_score.call
    show_target.call
  end
  clock_text.text = "time: #{left}"
  perf_text.text = format("%2d fps  frame %.1f ms", K.fps, K.frame_time * 1000)
  sleep 1.0 / 60
end
