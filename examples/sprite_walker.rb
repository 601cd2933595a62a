# Sprite walker: a figure cut from a sprite sheet walks where the arrow keys
# send it. Each key press moves it one step with an animation; a timer flips
# through the walking frames while it moves.
# Run: ruby -Ilib examples/sprite_walker.rb   (arrow keys walk, Escape quits)
require "kelvane"

W, H = 640, 480
STEP = 24              # units per key press
STEP_TIME = 0.2        # seconds per step
# The sheet: 128 x 128 pixels, four 32 x 32 walking frames per row, one row
# per direction, on grass (examples/assets/make_walker.rb draws it).
SHEET = File.join(__dir__, "assets", "walker.bmp")
STEPS = 4
# Sheet rows, top first, and the direction each one walks.
ROWS = { Kelvane::KEY_DOWN => [0, 0, -1], Kelvane::KEY_LEFT => [1, -1, 0],
         Kelvane::KEY_RIGHT => [2, 1, 0], Kelvane::KEY_UP => [3, 0, 1] }.freeze

Kelvane.start("Sprite walker", W, H)
Kelvane.clear_color(46 / 255.0, 120 / 255.0, 62 / 255.0, 1) # the sheet's grass

# Drawn at twice the sheet's size: each 32 x 32 frame covers 64 x 64 units.
walker = Sprite.create([W / 2 - 32, H / 2 - 32], [64, 64], SHEET)
walker.set_tiling([32, 32], Sprite::TILE_HORIZONTAL)
row = 0
step = 0
walker.frame = 0
help = Shape.rect(10, 10, 1)
help.color(0, 0, 0, 0)
help.set_label(0, 0, "arrow keys: walk    Escape: quit")

frame_timer = Kelvane.set_timer(0.08, -1)
walking_until = Time.now
walk = lambda do |key|
  row, dx, dy = ROWS.fetch(key)
  x = (walker.pos_x + dx * STEP).clamp(0, W - 64)
  y = (walker.pos_y + dy * STEP).clamp(0, H - 64)
  walker.move_to([x, y], STEP_TIME)
  walking_until = Time.now + STEP_TIME
end

# Without a keyboard (under Xvfb) the walker takes a little tour by itself.
seconds = ENV["KELVANE_EXAMPLE_SECONDS"]&.to_f
deadline = seconds && Time.now + seconds
tour = ([Kelvane::KEY_RIGHT] * 6 + [Kelvane::KEY_UP] * 4 + [Kelvane::KEY_LEFT] * 6 + [Kelvane::KEY_DOWN] * 4).cycle
event = []
loop do
  while Kelvane.read_event(event)
    case event[0]
    when Kelvane::EVENT_KEYBOARD_LETTER then exit if event[1] == 27
    when Kelvane::EVENT_KEYBOARD then walk.call(event[1]) if ROWS.key?(event[1])
    when Kelvane::EVENT_TIMER
      next unless event[1] == frame_timer
      step = Time.now < walking_until ? step + 1 : 0
      walker.frame = row * STEPS + step % STEPS
    end
  end
  walk.call(tour.next) if seconds && Time.now >= walking_until
  break if deadline && Time.now > deadline
  sleep 0.01
end
