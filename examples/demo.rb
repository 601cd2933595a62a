# Kelvane demo: every kind of shape with a legend, an animated sprite sheet,
# each animation type, collisions that react (their score in a real font under
# the title), timers, the camera zoom, and the view switches, all driven by the
# keyboard and the mouse.
#   arrows: walk   P: perspective   W: wireframe   L: lighting   Z: zoom
#   F: full screen   Space: pause   click: drop a ball   Escape: quit
# Sound: a bounce effect on each collision and a looping music track, both
# synthesised at start-up by examples/lib/demo_sounds.rb.
# Under Xvfb (KELVANE_DEMO_SCREENSHOTS=DIR, set by `make demo` without a
# display) it plays a short scripted tour with real input, saves screenshots
# in DIR and ends by itself.
require "kelvane"
require "fileutils"
require_relative "lib/demo_sounds"

W, H = 640, 480
K = Kelvane
SHOTS = ENV["KELVANE_DEMO_SCREENSHOTS"]

K.start("Kelvane demo", W, H)
K.clear_color(0.08, 0.1, 0.18, 1)
sound_dir = Dir.mktmpdir("kelvane_demo_sounds")
at_exit { FileUtils.rm_rf(sound_dir) }
bounce_file, music_file = DemoSounds.write(sound_dir)
BOUNCE = K::Sound.new(bounce_file)
K::Music.volume = 0.6
K::Music.play(music_file, loop: true)
# 4 x 4 walking frames of 32 x 32 pixels, one row per direction; transparent background.
SHEET = File.join(__dir__, "assets", "walker.tga")
WALK_STEPS = 4
@keep = [] # every shape the demo shows; a shape lives as long as its object
def keep(shape) = (@keep << shape; shape)
def text(x, y, str) = keep(Shape.rect(x, y, 1)).tap { |t| t.color(0, 0, 0, 0); t.set_label(0, 0, str) }

# Wireframe cubes far behind the scene's plane: outside the orthographic view,
# they only appear in perspective, spinning.
EDGES = [-1, 1].product([-1, 1], [-1, 1]).combination(2).select { |a, b| a.zip(b).count { |p, q| p != q } == 1 }
cubes = [[120, 360, 500], [520, 360, 700], [320, 120, 400]].each_with_index.map do |(x, y, z), i|
  cube = keep(Shape.custom(x, y, K::SHAPE_FORMAT_LINES, 24))
  EDGES.flatten(1).each_with_index { |p, v| cube.vertex(v, *p.map { |c| c * 90 }) }
  cube.pos_z = z
  cube.color(0.4 + 0.3 * i, 0.9, 1 - 0.3 * i)
  cube.rotate(30, 50 + 20 * i, 10, -1)
  cube.hide # shown with the perspective view (a zoom would flatten them into sight)
  cube
end

# Legend: one of each kind of shape, labelled with its factory.
legend = [
  ["Shape.rect", -> (y) { Shape.rect(20, y, 44, 26).color(0.9, 0.3, 0.3) }],
  ["Shape.square", -> (y) { Shape.square(30, y, 26).color(0.95, 0.75, 0.2) }],
  ["Shape.circle", -> (y) { Shape.circle(43, y + 13, 14).color(0.3, 0.8, 0.4) }],
  ["Shape.line", -> (y) { Shape.line(20, y, 66, y + 26).color(0.8, 0.8, 1) }],
  ["Shape.line_strip", -> (y) { Shape.line_strip(2, [20, y, 32, y + 26, 44, y, 56, y + 26, 66, y]).color(0.5, 1, 1) }],
  ["Shape.custom (fan)", lambda do |y|
    star = Shape.custom(43, y + 13, K::SHAPE_FORMAT_TRIANGLE_FAN, 12)
    11.times { |i| r = i.even? ? 16 : 7; a = i * Math::PI / 5; star.vertex(i + 1, r * Math.sin(a), r * Math.cos(a), 0) }
    star.color(1, 0.5, 0.9).color_i(0, 1, 1, 1)
  end],
  ["Sprite.create", -> (y) { Sprite.create([25, y - 4], [36, 36], SHEET).tap { |s| s.set_tiling([32, 32]); s.frame = 5 } }],
  ["custom + normals (L)", lambda do |y|
    # A disc whose normals lean outwards: lighting shades it like a ball.
    ball = Shape.custom(43, y + 13, K::SHAPE_FORMAT_TRIANGLE_FAN, 26)
    ball.normal(0, 0, 0, 1)
    25.times do |i|
      a = i * 2 * Math::PI / 24
      ball.vertex(i + 1, 15 * Math.cos(a), 15 * Math.sin(a), 0).normal(i + 1, 0.8 * Math.cos(a), 0.8 * Math.sin(a), 0.6)
    end
    ball.color(0.6, 0.6, 0.6)
  end],
]
legend_shapes = legend.each_with_index.map do |(name, make), i|
  y = 390 - i * 48
  text(80, y + 9, name)
  keep(make.call(y))
end
marcher = legend_shapes.grep(Sprite).first # walks on the spot, frames 4 to 7

# Each animation type, labelled; ids map to what happens when one completes.
@then = {}
def chain(id, &blk) = @then[id] = blk
mover = keep(Shape.rect(230, 400, 30, 20)).tap { |s| s.color(0.4, 0.6, 1); s.set_label(0, 24, "move") }
go = ->(dx) { chain(mover.move([dx, 0], 1.5)) { go.call(-dx) } }
go.call(150)
hopper = keep(Shape.square(470, 395, 20)).tap { |s| s.color(1, 0.6, 0.2); s.set_label(0, 24, "move_to") }
hop = -> { chain(hopper.move_to([rand(440..600), rand(385..410)], 0.8)) { hop.call } }
hop.call
orbit = keep(Shape.circle(290, 290, 10)).tap { |s| s.color(0.3, 1, 0.6); s.set_label(-30, 16, "move_circle") }
orbit.move_circle([280, 290], 35, 0, 3, -1)
spinner = keep(Shape.custom(420, 290, K::SHAPE_FORMAT_QUADS, 4))
spinner.vertex(0, -18, -18, 0).vertex(1, 18, -18, 0).vertex(2, 18, 18, 0).vertex(3, -18, 18, 0)
spinner.color(1, 0.9, 0.3).color_i(0, 1, 0.2, 0.2).set_label(-18, 32, "rotate")
spinner.rotate(0, 0, 90, -1)
anchor = [530, 265]
string = keep(Shape.line(*anchor, *anchor))
bob = keep(Shape.circle(495, 230, 9)).tap { |s| s.color(0.9, 0.4, 1); s.set_label(-24, 14, "pendulum") }
bob.vel = [0, 60]
bob.pendulum(*anchor, 0, 0, 0, 0, -1)
faller = keep(Shape.circle(470, 235, 10)).tap { |s| s.color(1, 0.3, 0.5); s.set_label(16, -4, "gravity") }
faller.gravity(0, -400, 0, 1, -1)
pusher = keep(Shape.rect(250, 190, 24, 24)).tap { |s| s.color(0.6, 1, 1); s.set_label(0, 28, "apply_force") }
forces = [80, -80, -80, 80].cycle
push = -> { chain(pusher.apply_force(forces.next, 0, 0, 0.8)) { push.call } }
push.call

# Collisions: two boxes between two walls; every contact reverses the box
# that runs into something and flashes it. Walls are obstacles only while
# animated, so each gets an endless zero force.
walls = [keep(Shape.rect(360, 40, 8, 100)), keep(Shape.rect(622, 40, 8, 100))]
boxes = [keep(Shape.rect(390, 60, 30, 30)), keep(Shape.rect(560, 90, 30, 30))]
walls.each { |w| w.color(0.6, 0.6, 0.7); w.collide = true; w.apply_force(0, 0, 0, -1) }
boxes.each_with_index do |b, i|
  b.collide = true
  b.color(0.9, 0.9, 0.9)
  b.apply_force(0, 0, 0, -1)
  b.vel = [i.zero? ? 110 : -80, 0]
end
# The title and the live score in TrueType fonts (DejaVu, found by family name).
TITLE_FONT = K::Font.new("DejaVu Serif:bold", 34)
SCORE_FONT = K::Font.new("DejaVu Sans", 18)
title = keep(Shape.text(300, 336, "Kelvane", TITLE_FONT))
title.color(1, 0.85, 0.35)
bounces = 0
bang = keep(Shape.text(370, 146, "bounces: 0", SCORE_FONT))
bang.color(0.75, 1, 0.8)

# Status lines, the mouse cursor and an animated sprite walker.
text(10, H - 16, "arrows walk   P perspective   W wireframe   L lighting   Z zoom   F full screen   Space pause   click: drop a ball")
last_input = text(10, H - 32, "last input: none")
timer_line = text(370, 20, "timer: 0")
cursor = keep(Shape.custom(0, 0, K::SHAPE_FORMAT_LINES, 4))
cursor.vertex(0, -6, 0, 0).vertex(1, 6, 0, 0).vertex(2, 0, -6, 0).vertex(3, 0, 6, 0).color(1, 1, 0.4)
walker = keep(Sprite.create([250, 40], [64, 64], SHEET))
walker.set_tiling([32, 32])
walker.set_label(-4, -12, "sprite sheet")
walk_row = 0
walk_step = 0
dropped = []

tick_timer = K.set_timer(1.0, -1)
frame_timer = K.set_timer(0.12, -1)
ticks = 0
ticks_of_frames = 0
done = 0
view = { perspective: false, wire: false, light: false, zoom: false }
WALK = { K::KEY_DOWN => [0, 0, -1], K::KEY_LEFT => [1, -1, 0], K::KEY_RIGHT => [2, 1, 0], K::KEY_UP => [3, 0, 1] }.freeze

show_view = lambda do
  if view[:perspective]
    K.perspective(60)
    K.translate(W / 2.0, H / 2.0, -(H / 2.0) / Math.tan(30 * Math::PI / 180)) # the scene's plane fills the view
    cubes.each(&:show)
  else
    cubes.each(&:hide)
    K.orthographic
    K.translate(0, 0, 0)
  end
  K.poly_mode = view[:wire] ? K::POLY_MODE_LINE : K::POLY_MODE_FILL # after perspective, which resets it
  K.lighting = view[:light]
end

handle = lambda do |e|
  case e[0]
  when K::EVENT_KEYBOARD_LETTER
    key = e[1].chr.downcase
    exit if e[1] == 27
    view[:perspective] = !view[:perspective] if key == "p"
    view[:wire] = !view[:wire] if key == "w"
    view[:light] = !view[:light] if key == "l"
    K.full_screen if key == "f"
    if key == " "
      @paused = !@paused
      @paused ? K.pause : K.resume
    end
    if key == "z" && !view[:perspective]
      view[:zoom] = !view[:zoom]
      s = view[:zoom] ? 2.0 : 1.0
      view[:zoom] ? K.zoom(475 - W / 2 / s, 90 - H / 2 / s, s, 0.8) : K.zoom(0, 0, 1, 0.8)
    end
    show_view.call if "pwl".include?(key)
  when K::EVENT_KEYBOARD
    row, dx, dy = WALK[e[1]]
    if row
      walk_row = row
      walker.move_to([(walker.pos_x + dx * 24).clamp(210, 290), (walker.pos_y + dy * 24).clamp(30, 330)], 0.2)
      walk_step += 1
    end
  when K::EVENT_MOUSE_PASSIVE, K::EVENT_MOUSE_ACTIVE
    cursor.pos = [e[1], H - 1 - e[2]] # mouse y runs down from the top
  when K::EVENT_MOUSE_BUTTON_DOWN
    drop = keep(Shape.circle(e[1], H - 1 - e[2], 7)).tap { |d| d.color(rand, rand, 1) }
    drop.gravity(0, -300, 0, 1, 2)
    dropped << drop
  when K::EVENT_TIMER
    if e[1] == tick_timer
      ticks += 1
      timer_line.set_label(0, 0, "timer: #{ticks}   animations done: #{done}")
    elsif e[1] == frame_timer
      walker.frame = walk_row * WALK_STEPS + walk_step % WALK_STEPS
      marcher.frame = 4 + ticks_of_frames % WALK_STEPS
      ticks_of_frames += 1
    end
  when K::EVENT_ANIM_COMPLETE
    done += 1
    @then.delete(e[1])&.call
    dropped.reject! { |d| d.pos_y < 0 && @keep.delete(d) }
  when K::EVENT_COLLISION
    # A contact is reported in every tick (about a thousand a second) while
    # it lasts: a box turns round only while it still runs into the other.
    _, a, b = e
    [a, b].each do |box|
      next unless boxes.include?(box)
      other = box.equal?(a) ? b : a
      next unless (other.pos_x - box.pos_x) * box.vel_x > 0
      box.vel_x = -box.vel_x
      box.color(rand(0.5..1), rand(0.3..1), 0.3)
      bounces += 1
      bang.text = "bounces: #{bounces}"
      BOUNCE.play(volume: 0.7, pan: (box.pos_x / W * 2 - 1).clamp(-1.0, 1.0))
    end
  end
  if e[0] <= K::EVENT_MOUSE_PASSIVE
    shown = e.map { |v| v.is_a?(Integer) ? v : v.class }
    last_input.set_label(0, 0, "last input: #{shown.inspect}")
  end
end

# The scripted tour: real input through xdotool when it is installed (the
# window sits at the screen's origin and, with no window manager, takes the
# keyboard where the pointer is), otherwise the same events handed over directly.
XDOTOOL = ENV.fetch("PATH", "").split(":").any? { |d| File.executable?(File.join(d, "xdotool")) }
def input(*args, event)
  return system({ "LD_PRELOAD" => nil }, "xdotool", *args.map(&:to_s)) if XDOTOOL
  @synthetic << event
end
def shot(name)
  path = File.join(SHOTS, name)
  system({ "LD_PRELOAD" => nil }, "import", "-window", "root", "-crop", "#{W}x#{H}+0+0", path)
  puts "screenshot saved to #{path}"
end
key = ->(k, code) { -> { input("key", k, [K::EVENT_KEYBOARD_LETTER, code, 1, 300, 200]) } }
arrow = ->(k, code) { -> { input("key", k, [K::EVENT_KEYBOARD, code, 0, 300, 200]) } }
tour = [
  [0.8, -> { input("mousemove", 300, 200, [K::EVENT_MOUSE_PASSIVE, 300, 200, 0]) }],
  [1.0, arrow.call("Right", K::KEY_RIGHT)], [1.3, arrow.call("Right", K::KEY_RIGHT)],
  [1.6, arrow.call("Up", K::KEY_UP)],
  [1.9, -> { input("click", 1, [K::EVENT_MOUSE_BUTTON_DOWN, 300, 200, 0]) }],
  [2.0, -> { input("mousemove", 420, 250, [K::EVENT_MOUSE_PASSIVE, 420, 250, 0]) }],
  [2.6, -> { shot("demo.png") }],
  [2.8, key.call("p", 112)], [2.9, key.call("w", 119)], [3.5, -> { shot("demo_perspective.png") }],
  [3.7, key.call("w", 119)], [3.8, key.call("p", 112)], [3.9, key.call("l", 108)],
  [4.5, -> { shot("demo_lighting.png") }],
  [4.6, key.call("l", 108)], [4.7, key.call("z", 122)], [5.9, -> { shot("demo_zoom.png") }],
  [6.0, -> { :done }],
]
@synthetic = []
started = Time.now

event = []
loop do
  handle.call(event) while K.read_event(event)
  handle.call(@synthetic.shift) until @synthetic.empty?
  string.vertex(0, anchor[0] - string.pos_x, anchor[1] - string.pos_y, 0)
  string.vertex(1, bob.pos_x - string.pos_x, bob.pos_y - string.pos_y, 0)
  faller.vel_y = -faller.vel_y if faller.pos_y < 50 && faller.vel_y < 0
  if SHOTS && !tour.empty? && Time.now - started >= tour.first[0]
    break if tour.shift[1].call == :done
  end
  sleep 0.005
end
