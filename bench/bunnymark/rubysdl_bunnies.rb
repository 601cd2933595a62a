# Bunnymark scene for Ruby/SDL: N copies of one 32 x 32 image bouncing under
# gravity, moved in Ruby every frame and drawn with one blit each.
# Arguments: N, image path, warm-up seconds, measured seconds. Prints "ready"
# when the scene is up and "fps F" for the frames flipped in the measured
# span, then quits.
ENV["SDL_VIDEO_WINDOW_POS"] ||= "0,0"
require "sdl"

W = 800
H = 600
G = 400.0
n = Integer(ARGV[0])
warm = Float(ARGV[2])
span = Float(ARGV[3])
SDL.init(SDL::INIT_VIDEO)
screen = SDL::Screen.open(W, H, 32, SDL::SWSURFACE)
SDL::WM.set_caption("bunnymark", "bunnymark")
image = SDL::Surface.load(ARGV[1]).display_format_alpha
srand(42)
xs = Array.new(n) { rand * (W - 32) }
ys = Array.new(n) { rand * (H - 32) }
vxs = Array.new(n) { rand * 240 - 120 }
vys = Array.new(n) { rand * 240 - 120 }
$stdout.sync = true
puts "ready"
clock = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
start = last = clock.call
t0 = nil
frames = 0
loop do
  while SDL::Event.poll; end
  now = clock.call
  dt = [now - last, 0.05].min
  last = now
  screen.fill_rect(0, 0, W, H, 0)
  i = 0
  while i < n
    vy = vys[i] + G * dt
    x = xs[i] + vxs[i] * dt
    y = ys[i] + vy * dt
    if x < 0 || x > W - 32
      vxs[i] = -vxs[i]
      x = x.clamp(0, W - 32)
    end
    if y > H - 32
      vy = -(150 + rand * 250)
      y = H - 32.0
    end
    xs[i] = x
    ys[i] = y
    vys[i] = vy
    SDL::Surface.blit(image, 0, 0, 32, 32, screen, x.to_i, y.to_i)
    i += 1
  end
  screen.flip
  frames += 1
  if t0.nil? && now - start >= warm
    t0 = clock.call
    frames = 0
  elsif t0 && clock.call - t0 >= span
    puts format("fps %.3f", frames / (clock.call - t0))
    break
  end
end
