# Bunnymark scene for Kelvane: N sprites on one shared 32 x 32 image bouncing
# under gravity in an 800 x 600 window. "script": Ruby moves every sprite once
# a frame period (1/60 s); "whole": the same with positions cut to whole
# pixels, as the CPU-blitting peers draw them; "engine": each sprite circles
# under an engine animation and the script only waits; "memory": prints the
# resident bytes each sprite added, drawn for a second. Prints "ready" once
# the scene is up.
require "kelvane"
$stdout.sync = true
n = Integer(ARGV[0])
mode = ARGV[1]
image_path = ARGV[2]
W = 800
H = 600
Kelvane.start("bunnymark", W, H)
bunny = Kelvane::Image.load(image_path)
srand(42)
def resident_bytes = File.read("/proc/self/status")[/^VmRSS:\s+(\d+)/, 1].to_i * 1024
if mode == "memory"
  # First hidden (the records, their arrays and script objects), then drawn
  # (adding the batch store and what the GL driver keeps per frame).
  sleep 0.5
  GC.start
  before = resident_bytes
  sprites = Array.new(n) { Sprite.create([rand * (W - 32), rand * (H - 32)], [32, 32], bunny).tap(&:hide) }
  sleep 0.5
  GC.start
  puts "records #{(resident_bytes - before) / n}"
  sprites.each(&:show)
  sleep 1.0
  GC.start
  puts "drawn #{(resident_bytes - before) / n}"
  exit
end
xs = Array.new(n) { rand * (W - 32) }
ys = Array.new(n) { rand * (H - 32) }
vxs = Array.new(n) { rand * 240 - 120 }
vys = Array.new(n) { rand * 240 - 120 }
sprites = Array.new(n) { |i| Sprite.create([xs[i], ys[i]], [32, 32], bunny) }
if mode == "engine"
  sprites.each_with_index do |s, i|
    r = 20 + rand * 80
    s.move_circle([xs[i].clamp(r, W - 32 - r), ys[i].clamp(r, H - 32 - r)], r, rand * 6.29, 1 + rand * 3, 1e9)
  end
  puts "ready"
  $stdin.read
  exit
end
puts "ready"
Thread.new { $stdin.read; exit! 0 }
period = 1.0 / 60
whole = mode == "whole"
gravity = 400.0
last = Process.clock_gettime(Process::CLOCK_MONOTONIC)
loop do
  now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  dt = [now - last, 0.05].min
  last = now
  i = 0
  while i < n
    vy = vys[i] - gravity * dt
    x = xs[i] + vxs[i] * dt
    y = ys[i] + vy * dt
    if x < 0 || x > W - 32
      vxs[i] = -vxs[i]
      x = x.clamp(0, W - 32)
    end
    if y < 0
      vy = 150 + rand * 250
      y = 0.0
    end
    xs[i] = x
    ys[i] = y
    vys[i] = vy
    s = sprites[i]
    if whole
      s.pos_x = x.to_i
      s.pos_y = y.to_i
    else
      s.pos_x = x
      s.pos_y = y
    end
    i += 1
  end
  spare = period - (Process.clock_gettime(Process::CLOCK_MONOTONIC) - now)
  sleep spare if spare > 0
end
