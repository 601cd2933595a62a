# Particle toy: hold the mouse button and sparks pour out under the pointer,
# fly, fall, and are removed once they leave the window. Thousands of them
# at a time are cheap: they are sprites of one shared image, drawn from one
# texture in one batch, and the engine moves them; the script only makes
# them and clears them away.
#
# What it shows: many sprites on one Kelvane::Image, additive blending (where
# sparks overlap they add up to white), engine-driven motion under gravity,
# removing shapes, and a HUD with the count and the frame rate on a layer
# above the sparks, although every spark is made after it.
#
# Mouse: hold the left button to pour, click the right button (or press
# Space) for a burst. Escape quits.
# Run: ruby -Ilib examples/particles.rb   (art and sound: examples/assets)
require "kelvane"

K = Kelvane
W, H = 640, 480
POUR = 40         # sparks a frame while the left button is held
BURST = 600       # sparks in a burst
SPEED = 220.0     # the fastest spark, pixels a second
GRAVITY = 300.0
ASSETS = File.join(__dir__, "assets")

K.start("Particles", W, H)
K.clear_color(0.02, 0.02, 0.06, 1)
DOT = K::Image.load(File.join(ASSETS, "particle.png")) # a soft white dot, 16 x 16
POP = K::Sound.new(File.join(ASSETS, "pop.wav"))

# The HUD: layer 1 is drawn after layer 0, where every spark is.
def hud(x, y, text, size)
  shape = Shape.text(x, y, text, K::Font.new("DejaVu Sans Mono", size))
  shape.layer = 1
  shape
end
count_text = hud(12, H - 28, "0 sparks", 18)
fps_text = hud(W - 120, H - 28, "", 18)
help = hud(12, 10, "hold left button: pour   right button or Space: burst   Esc: quit", 13)
help.color(0.7, 0.7, 0.8)

sparks = []

# A colour of the rainbow: hue from 0 to 1.
def rainbow(hue)
  [0, 2, 4].map { |k| 0.5 + 0.5 * Math.cos(2 * Math::PI * (hue - k / 6.0)) }
end

# n sparks at the scene point (x, y), flying out in every direction.
spawn = lambda do |x, y, n|
  hue = K.time / 8 # the colour drifts slowly round the rainbow
  n.times do
    spark = Sprite.create([x - 8, y - 8], [16, 16], DOT)
    spark.src_blend = K::SRC_ALPHA
    spark.dst_blend = K::ONE # additive: adds its light to what is behind it
    spark.color(*rainbow(hue + rand * 0.15), 0.8)
    angle = rand * 2 * Math::PI
    speed = SPEED * Math.sqrt(rand)
    spark.vel = [speed * Math.cos(angle), speed * Math.sin(angle) + 80]
    spark.gravity(0, -GRAVITY, 0, 1, -1) # falls for ever, moved by the engine
    sparks << spark
  end
end

# The pointer in scene coordinates (mouse y runs down from the top).
pointer = lambda do
  x, y = K.mouse_pos
  [x, H - 1 - y]
end

# Tests and `make screenshots` end a run after KELVANE_EXAMPLE_SECONDS.
deadline = ENV["KELVANE_EXAMPLE_SECONDS"]&.then { |s| Time.now + Float(s) }
event = []
loop do
  frame_start = Time.now
  while K.read_event(event)
    burst = false
    case event[0]
    when K::EVENT_KEYBOARD_LETTER
      exit if event[1] == 27
      burst = event[1] == 32
    when K::EVENT_MOUSE_BUTTON_DOWN
      burst = event[3] == K::MOUSE_RIGHT
      POP.play unless burst # the left button starts pouring with a pop
    end
    if burst
      POP.play
      spawn.call(*pointer.call, BURST)
    end
  end
  break if deadline && Time.now > deadline

  spawn.call(*pointer.call, POUR) if K.mouse_down?(K::MOUSE_LEFT)

  # A spark that has left the window is removed: it would never come back.
  sparks.reject! do |spark|
    x, y = spark.pos_x, spark.pos_y
    gone = y < -16 || x < -16 || x > W
    spark.remove if gone
    gone
  end

  count_text.text = "#{sparks.size} sparks"
  fps_text.text = format("%.0f fps", K.fps)
  spare = 1.0 / 60 - (Time.now - frame_start) # one round a frame is enough
  sleep spare if spare > 0
end
