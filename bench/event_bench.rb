# Cost of delivering an event: Kelvane.read_event in a Ruby loop while the
# rendering thread produces timer events (two zero-interval timers, up to 128
# firings a tick), against the same loop calling a trivial extension function
# (Kelvane.lighting). Prints ns per call of each, their ratio (goal: at most
# 3), the cost of a read_event that finds nothing, and the events produced and
# consumed per second with the script reading at full speed.
require "kelvane"

def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

Kelvane.start("event benchmark", 64, 64)
sleep 0.5
a = []
nil while Kelvane.read_event(a)

ROUNDS = 400
BATCH = 1024

# Baseline: the loop shape of the drain below with a trivial call.
base_time = 0.0
ROUNDS.times do
  t0 = now
  i = 0
  while i < BATCH
    Kelvane.lighting
    i += 1
  end
  base_time += now - t0
end
base_ns = base_time * 1e9 / (ROUNDS * BATCH)

# Polling with nothing pending.
t0 = now
i = 0
while i < ROUNDS * BATCH
  Kelvane.read_event(a)
  i += 1
end
empty_ns = (now - t0) * 1e9 / (ROUNDS * BATCH)

# Delivery: let the pool fill, then time the drain, many times over.
Kelvane.set_timer(0, -1)
Kelvane.set_timer(0, -1)
event_time = 0.0
events = 0
ROUNDS.times do
  sleep 0.012
  t0 = now
  i = 0
  i += 1 while Kelvane.read_event(a)
  event_time += now - t0
  events += i
end
event_ns = event_time * 1e9 / events
raise "unexpected event #{a.inspect}" unless a.empty?

# Throughput: read as fast as possible for two seconds.
t0 = now
n = 0
while now - t0 < 2.0
  n += 1 if Kelvane.read_event(a)
end
rate = n / (now - t0)

puts format("trivial extension call (Kelvane.lighting): %6.1f ns", base_ns)
puts format("read_event, nothing pending:               %6.1f ns (%.2fx)", empty_ns, empty_ns / base_ns)
puts format("read_event delivering a timer event:       %6.1f ns over %d events", event_ns, events)
puts format("cost of an event: %.2fx a trivial extension call (goal: at most 3)", event_ns / base_ns)
puts format("events produced and consumed: %.0f per second (timer producer, 128 firings a tick)", rate)
