# CPU cost of a started engine with an empty scene: the rendering thread's
# idle loop must not spin. Prints the share of one core used over a few
# seconds while the script itself sleeps.
require "kelvane"

Kelvane.start("idle benchmark", 320, 240)
sleep 1.0
wall0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
cpu0 = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID)
sleep 3.0
wall = Process.clock_gettime(Process::CLOCK_MONOTONIC) - wall0
cpu = Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID) - cpu0
share = 100.0 * cpu / wall
puts format("idle scene: %.2f%% of one core over %.1f s (goal: at most 5%%)", share, wall)
