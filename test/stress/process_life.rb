# The rows of the process-life table (test/support/kelvane_process_life.rb)
# many times each: fork, daemon, exec, a display that dies or stalls, a start
# that never finishes. Each run is a fresh interpreter under its own X server.
#
#   ruby -I test/support test/stress/process_life.rb [RUNS]
#
# RUNS per row (default 50); the library is KELVANE_LIB (default lib).
require "kelvane_process_life"

runs = Integer(ARGV[0] || "50")
lib = File.expand_path(ENV.fetch("KELVANE_LIB", "lib"), KelvaneProcessLife::ROOT)
$stdout.sync = true
puts "process_life: #{runs} runs of each row"
failures = 0
KelvaneProcessLife::ROWS.each do |row|
  t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  bad = []
  runs.times do |run|
    status, err, out = KelvaneProcessLife.run_row(row, lib)
    faults = KelvaneProcessLife.check(row, status, err, out)
    bad << "run #{run}: #{faults.join('; ')}" unless faults.empty?
  end
  seconds = Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
  puts format("process_life: %-58s %d/%d as expected in %.1f s", row.name, runs - bad.size, runs, seconds)
  bad.first(5).each { |b| puts "process_life:   #{b[0, 600]}" }
  failures += bad.size
end
exit(failures.zero? ? 0 : 1)
