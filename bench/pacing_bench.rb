# Frame pacing and the load a script can see: frames made in quarter-second
# windows after a slow stretch (thousands of window-sized rectangles, then
# removed), the frame rate read meanwhile, and Kelvane.frame_time beside the
# process's CPU share for growing numbers of sprites. Also the cost of the
# game-controller polling thread over an idle scene.
require "kelvane"

def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
def cpu = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID)

Kelvane.logger = nil
Kelvane.start("pacing benchmark", 320, 240)
sleep 1.2
puts format("first second: fps %.1f (at most 60)", Kelvane.fps)

shapes = Array.new(20_000) { Shape.rect(0, 0, 320, 240) }
t = now
f = Kelvane.frame_count
sleep 1.0
puts format("slow stretch: %d frames in %.2f s, frame_time %.3f s", Kelvane.frame_count - f, now - t, Kelvane.frame_time)
shapes.each(&:remove)
windows = Array.new(8) do
  t = now
  f = Kelvane.frame_count
  sleep 0.25
  [Kelvane.frame_count - f, now - t, Kelvane.fps]
end
puts "after it, frames per quarter second (at most 16): " + windows.map { |n, s, _| format("%d/%.2fs", n, s) }.join(" ")
puts format("fps read after it: max %.1f (at most 60)", windows.map(&:last).max)

image = Kelvane::Image.load(File.expand_path("../examples/assets/walker.bmp", __dir__))
[1_000, 5_000, 15_000, 30_000].each do |n|
  sprites = Array.new(n) { |i| Sprite.create([i % 300, (i / 300) % 220], [16, 16], image) }
  sleep 0.5
  w0 = now
  c0 = cpu
  times = []
  20.times { sleep 0.05; times << Kelvane.frame_time }
  share = 100.0 * (cpu - c0) / (now - w0)
  puts format("%6d sprites: fps %.0f, frame_time %.2f ms, CPU %.0f%% of a core", n, Kelvane.fps,
              1000 * times.sum / times.size, share)
  sprites.each(&:remove)
  sleep 0.3
end

sleep 0.5
w0 = now
c0 = cpu
sleep 2.0
idle = 100.0 * (cpu - c0) / (now - w0)
Kelvane.gamepads
sleep 0.5
w0 = now
c0 = cpu
sleep 2.0
polled = 100.0 * (cpu - c0) / (now - w0)
puts format("idle scene %.2f%% of a core; with the controllers polled %.2f%% (difference %.2f points)", idle, polled, polled - idle)
