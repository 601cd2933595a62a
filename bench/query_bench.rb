# Cost of the collision queries from a Ruby loop: 10,000 Kelvane.shapes_at
# calls at random points of a scene of 20,000 shapes, and 10,000
# Shape#touching calls, against the same loop calling a trivial extension
# function (Kelvane.lighting). Prints the milliseconds of each batch (fastest
# of several rounds) against a 60 Hz frame period, and the ratio to the
# trivial calls.
require "kelvane"

def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

Kelvane.logger = nil
Kelvane.start("query benchmark", 64, 64)
rng = Random.new(7)
shapes = Array.new(20_000) { |i| Shape.rect((i % 141) * 16.0 + rng.rand(4.0), (i / 141) * 16.0 + rng.rand(4.0), 10, 10) }
points = Array.new(10_000) { [rng.rand(2256.0), rng.rand(2256.0)] }
picks = Array.new(10_000) { shapes[rng.rand(shapes.size)] }
Kelvane.shapes_at(0, 0)

def best_of(rounds)
  (1..rounds).map { t0 = now; yield; now - t0 }.min * 1000.0
end

FRAME_MS = 1000.0 / 60
base = best_of(5) { points.each { Kelvane.lighting } }
found = 0
at = best_of(5) { found = 0; points.each { |x, y| found += Kelvane.shapes_at(x, y).size } }
touching = best_of(5) { picks.each(&:touching) }
printf("10000 calls against %d shapes: trivial %.2f ms; shapes_at %.2f ms (%.0f%% of a %.2f ms frame, %.1fx trivial, %d found); " \
       "touching %.2f ms (%.0f%% of a frame)\n",
       shapes.size, base, at, 100 * at / FRAME_MS, FRAME_MS, at / base, found, touching, 100 * touching / FRAME_MS)
