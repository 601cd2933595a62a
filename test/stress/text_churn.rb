# One text shape whose string is replaced every frame (and faster), for
# KELVANE_CHURN_SECONDS (default 60): the resident size after a warm-up that
# puts every glyph the strings use into the atlas must not grow. Prints
# "text churn: N changes in S s, growth G kB". Fails (status 1) on growth
# beyond KELVANE_CHURN_ALLOWED_KB (default 8192) in a build without
# sanitizers, whose allocators hold freed memory back.
require "kelvane"

seconds = Float(ENV.fetch("KELVANE_CHURN_SECONDS", "60"))
allowed_kb = Integer(ENV.fetch("KELVANE_CHURN_ALLOWED_KB", "8192"))
sanitized = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)

def rss_kb = File.read("/proc/self/status")[/VmRSS:\s+(\d+)/, 1].to_i

Kelvane.start("text churn", 320, 240)
font = Kelvane::Font.new(18)
alphabet = ("a".."z").to_a + ("A".."Z").to_a + ("0".."9").to_a + %w[é ß ł ж ω : . ! \n] + [" "] * 8
text = Shape.text(4, 4, alphabet.join, font)
rng = Random.new(15)
changes = 0
now = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
start = now.call
warm_until = start + [seconds * 0.2, 2.0].min
baseline = nil
samples = []
while (elapsed = now.call - start) < seconds
  length = rng.rand(1..200)
  text.text = Array.new(length) { alphabet[rng.rand(alphabet.size)] }.join
  changes += 1
  if baseline.nil? && now.call > warm_until
    GC.start
    baseline = rss_kb
  end
  samples << rss_kb if baseline && changes % 500 == 0
  sleep 1.0 / 240
end
GC.start
sleep 0.2
final = [rss_kb, *samples.last(3)].min
growth = final - (baseline || final)
puts format("text churn: %d changes in %.1f s, growth %d kB", changes, seconds, growth)
exit 1 if !sanitized && growth > allowed_kb
