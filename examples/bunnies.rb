# Bunnies: the classic many-sprites test. Thousands of walkers cut from one
# shared sprite sheet bounce under gravity; the script moves every one of
# them each frame, and the sheet is loaded once, drawn from one texture in
# one batch. Each walker keeps its own frame. The label shows how many there
# are and the script's frame rate: how many times a second it moved them all.
# Run: ruby -Ilib examples/bunnies.rb [COUNT]   (click or Space: 1,000 more;
# Escape quits)
require "kelvane"

W, H = 640, 480
SIZE = 32
GRAVITY = 400.0
# Four 32 x 32 frames per row, one row per direction, on a transparent ground.
SHEET = Kelvane::Image.load(File.join(__dir__, "assets", "walker.tga"))

Kelvane.start("Bunnies", W, H)
Kelvane.clear_color(0.1, 0.12, 0.2, 1)

Bunny = Struct.new(:sprite, :x, :y, :vx, :vy)
bunnies = []
add = lambda do |count|
  count.times do
    x = rand * (W - SIZE)
    y = H - SIZE - rand * 40
    sprite = Sprite.create([x, y], [SIZE, SIZE], SHEET)
    sprite.set_tiling([SIZE, SIZE])
    sprite.frame = rand(16)
    bunnies << Bunny.new(sprite, x, y, rand * 240 - 120, -rand * 100)
  end
end
add.call(Integer(ARGV.fetch(0, 2000)))

readout = Shape.rect(8, H - 20, 1)
readout.color(0, 0, 0, 0)
show = ->(rate) { readout.set_label(0, 0, format("%d bunnies   script: %.0f fps   click or Space: more", bunnies.size, rate)) }
show.call(0)

seconds = ENV["KELVANE_EXAMPLE_SECONDS"]&.to_f
deadline = seconds && Time.now + seconds
clock = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
last = counted_since = clock.call
moves = 0
event = []
loop do
  while Kelvane.read_event(event)
    case event[0]
    when Kelvane::EVENT_KEYBOARD_LETTER
      exit if event[1] == 27
      add.call(1000) if event[1] == 32
    when Kelvane::EVENT_MOUSE_BUTTON_DOWN then add.call(1000)
    end
  end
  now = clock.call
  dt = [now - last, 0.05].min
  last = now
  bunnies.each do |b|
    b.vy -= GRAVITY * dt
    b.x += b.vx * dt
    b.y += b.vy * dt
    if b.x < 0 || b.x > W - SIZE
      b.vx = -b.vx
      b.x = b.x.clamp(0, W - SIZE)
    end
    if b.y < 0
      b.vy = 150 + rand * 250
      b.y = 0.0
    end
    b.sprite.pos_x = b.x
    b.sprite.pos_y = b.y
  end
  moves += 1
  if now - counted_since >= 1.0
    show.call(moves / (now - counted_since))
    moves = 0
    counted_since = now
  end
  break if deadline && Time.now > deadline
  # A frame is shown at most 60 times a second: moving them more often
  # would only cost the script's time.
  spare = 1.0 / 60 - (clock.call - now)
  sleep spare if spare > 0
end
