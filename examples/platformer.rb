# Platformer: run and jump across a scrolling level and collect its coins.
#
# What it shows, from top to bottom:
# - pixel art from one PNG sprite sheet, drawn crisp at 3x (nearest
#   filtering) and mirrored when the hero faces left;
# - a level of ground tiles that all share one image;
# - standing on the tiles through a collision query, coins picked up
#   through contact events;
# - held keys for running, and a gamepad when one is connected;
# - the score in TrueType text on a screen-fixed layer above the scene;
# - a jump sound over looping music, a pause menu drawn while paused, and a
#   screenshot key.
#
# Keys: Left/Right run, Space or Up jump, P pause, S screenshot, Escape quit.
# Gamepad: left stick or D-pad run, A jump, Start pause.
# Run: ruby -Ilib examples/platformer.rb   (art and sounds: examples/assets)
require "kelvane"

K = Kelvane
PAD = Kelvane::Gamepad
W, H = 640, 480
CELL = 48            # a 16 x 16 tile drawn at 3x
INSET = 12           # the hero's body is narrower than its 48-pixel frame
RUN_SPEED = 220.0    # pixels a second
JUMP_SPEED = 600.0
GRAVITY = 1500.0
MAX_FALL = 700.0     # slow enough that no step of the loop sinks it 12 pixels into a tile
ASSETS = File.join(__dir__, "assets")

# One character per tile, the top row first: # ground, o coin, @ the hero.
LEVEL = <<~MAP.lines.map(&:chomp)
  ........................................
  ........................................
  ............ooo..............o.o.o......
  ...........#####.........#########......
  .....oo..............oo.................
  ....####...........######...........oo..
  ..................................######
  ........ooo.....o.o.....................
  .@..o.######...........o.o.o.o.........#
  ##########...###########################
MAP

K.start("Platformer", W, H)
K.clear_color(0.45, 0.7, 0.95, 1)
K.contact_events = true      # one event when two shapes meet, one when they part
K.gamepad_events = true      # button presses as events, like keys
K.draw_while_paused = true   # frames go on during a pause: the menu shows
K.pause_sound = false        # and the music plays on under it

# Tiles and coins get classes of their own, so that what a query or a
# contact event hands back says what it is.
class Tile < Sprite; end
class Coin < Sprite; end

# Each image is loaded once and shared by every sprite that shows it;
# :nearest keeps its pixels square when they are scaled up.
art = ->(name) { K::Image.load(File.join(ASSETS, name), filter: :nearest) }
tile_art, coin_art, hero_art = art.call("tile.png"), art.call("coin.png"), art.call("hero.png")

tiles = [] # kept, as every shape shown: a shape lives as long as its object
coins = []
start = [0, 0]
LEVEL.each_with_index do |row, r|
  y = H - (r + 1) * CELL # the map's rows run down, the scene's y runs up
  row.each_char.with_index do |c, col|
    x = col * CELL
    case c
    when "#" then tiles << Tile.create([x, y], [CELL, CELL], tile_art, stretch: true)
    when "@" then start = [x, y]
    when "o"
      coin = Coin.create([x + 8, y + 8], [32, 32], coin_art)
      coin.set_tiling([16, 16])        # four frames of its turn
      coin.collision_shape = :circle   # touched by its disc, not its box's corners
      coin.collide = true
      coin.apply_force(0, 0, 0, -1)    # animated, so an obstacle the hero meets
      coins << coin
    end
  end
end
LEVEL_W = LEVEL.first.size * CELL

hero = Sprite.create(start, [CELL, CELL], hero_art)
hero.set_tiling([16, 16])              # frames: 0 stand, 1 and 2 walk, 3 jump
hero.layer = 1                         # in front of the tiles and coins
hero.collide = true
hero.apply_force(0, 0, 0, -1)          # animated: the engine moves it by the velocity set below

# The score and the menu are placed in window pixels (screen_space), so the
# camera that follows the hero leaves them where they are.
def overlay(shape, layer)
  shape.layer = layer
  shape.screen_space = true
  shape
end
font = K::Font.new("DejaVu Sans:bold", 22)
total = coins.size
score = overlay(Shape.text(16, H - 38, "Coins: 0 / #{total}", font), 2)
score.color(1, 0.95, 0.4)
help = overlay(Shape.text(16, 10, "arrows run   Space jump   P pause   S screenshot   Esc quit", K::Font.new(13)), 2)
help.color(0.1, 0.2, 0.4)
menu = [overlay(Shape.rect(170, 170, 300, 140), 3).color(0.05, 0.05, 0.15, 0.75),
        overlay(Shape.text(250, 250, "Paused", K::Font.new("DejaVu Sans:bold", 36)), 3),
        overlay(Shape.text(200, 200, "P: play on     Escape: quit", K::Font.new(16)), 3)]
menu.each(&:hide)

jump_sound = K::Sound.new(File.join(ASSETS, "jump.wav"))
coin_sound = K::Sound.new(File.join(ASSETS, "coin.wav"))
K::Music.volume = 0.4
K::Music.play(File.join(ASSETS, "music.ogg")) # loops until the game ends

# The tiles overlapping a rectangle of the scene.
def solid(x, y, w, h) = K.shapes_in(x, y, w, h).grep(Tile)

# Pushes the hero out of the tiles it has moved into since the last call;
# tells whether it stands on one (and is not on its way up).
def settle(hero)
  x, y = hero.pos_x, hero.pos_y
  body_w = CELL - 2 * INSET
  # Walls: tiles level with its body, between its feet and its head.
  solid(x + INSET, y + 12, body_w, CELL - 24).each do |t|
    hero.pos_x = t.pos_x > x ? t.pos_x - CELL + INSET : t.pos_x + CELL - INSET
    hero.vel_x = 0
  end
  # Floor and roof: a pixel in from each side, as shapes that only touch
  # count, and a wall beside the body is no floor.
  left = hero.pos_x + INSET + 1
  feet_w = body_w - 2
  if hero.vel_y <= 0 && (floor = solid(left, y, feet_w, 12).max_by(&:pos_y))
    hero.pos_y = floor.pos_y + CELL    # landed: stand on top of it
    hero.vel_y = 0
  elsif hero.vel_y > 0 && (roof = solid(left, y + CELL - 12, feet_w, 12).min_by(&:pos_y))
    hero.pos_y = roof.pos_y - CELL     # bumped its head
    hero.vel_y = 0
  end
  hero.vel_y <= 0 && solid(left, hero.pos_y - 2, feet_w, 2).any?
end

paused = false
clock = K.time
# Pausing stops the simulation; the menu is drawn all the same.
toggle_pause = lambda do
  paused = !paused
  paused ? K.pause : K.resume
  menu.each { |s| paused ? s.show : s.hide }
end
jump = false
got = 0
spin = K.set_timer(0.12, -1)
shots = 0
# Tests and `make screenshots` end a run after KELVANE_EXAMPLE_SECONDS.
deadline = ENV["KELVANE_EXAMPLE_SECONDS"]&.then { |s| Time.now + Float(s) }

event = []
loop do
  while K.read_event(event)
    case event[0]
    when K::EVENT_KEYBOARD_LETTER
      case event[1].chr.downcase
      when "\e" then exit
      when " " then jump = true
      when "p" then toggle_pause.call
      when "s" then puts "screenshot saved to #{K.screenshot("platformer-#{shots += 1}.png")}"
      end
    when K::EVENT_KEYBOARD then jump = true if event[1] == K::KEY_UP
    when K::EVENT_GAMEPAD_DOWN
      jump = true if event[2] == PAD::A
      toggle_pause.call if event[2] == PAD::START
    when K::EVENT_CONTACT_BEGIN
      coin = event[1, 2].grep(Coin).first
      next unless coin && coins.delete(coin)
      coin.remove
      coin_sound.play
      got += 1
      score.text = got == total ? "All #{total} coins!" : "Coins: #{got} / #{total}"
    when K::EVENT_TIMER then coins.each(&:next_frame) if event[1] == spin
    end
  end
  break if deadline && Time.now > deadline

  if paused
    jump = false
    sleep 0.02
    next
  end

  # Run: arrow keys, or the D-pad or left stick of the first gamepad.
  run = 0.0
  run -= 1 if K.key_down?(K::KEY_LEFT)
  run += 1 if K.key_down?(K::KEY_RIGHT)
  if (pad = K.gamepads.first)
    run -= 1 if pad.down?(PAD::DPAD_LEFT)
    run += 1 if pad.down?(PAD::DPAD_RIGHT)
    run += pad.axis(PAD::LEFT_X)
  end
  run = run.clamp(-1.0, 1.0)
  hero.flip_x = run < 0 unless run.zero? # the sheet faces right
  # A tile just ahead stops the run before the hero is in it.
  ahead = run > 0 ? hero.pos_x + CELL - INSET : hero.pos_x + INSET - 2
  run = 0.0 if !run.zero? && solid(ahead, hero.pos_y + 12, 2, CELL - 24).any?
  hero.vel_x = run * RUN_SPEED
  hero.pos_x = hero.pos_x.clamp(-INSET, LEVEL_W - CELL + INSET) # the level's ends are walls

  # Gravity, on the engine's clock (which stands still while paused).
  dt = K.time - clock
  clock += dt
  standing = settle(hero)
  hero.vel_y = standing ? 0 : [hero.vel_y - GRAVITY * dt, -MAX_FALL].max
  if jump && standing
    hero.vel_y = JUMP_SPEED
    jump_sound.play
  end
  jump = false
  if hero.pos_y < -2 * CELL # fell off the level: back to the start
    hero.pos = start
    hero.vel = [0, 0]
  end

  hero.frame = if !standing then 3 elsif run.zero? then 0 else 1 + (K.time * 8).to_i % 2 end
  # The camera follows the hero, stopping at the level's ends.
  K.translate((hero.pos_x + CELL / 2 - W / 2).clamp(0, LEVEL_W - W), 0, 0)
  sleep 1.0 / 120
end
