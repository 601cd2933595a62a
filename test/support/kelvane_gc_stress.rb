# Put on RUBYOPT by the test helper when KELVANE_GC_STRESS=1: every interpreter
# a test starts runs its script with the collector running at every
# allocation, so an object the engine still needs is collected as early as
# the interpreter allows. KELVANE_GC_STRESS_SECONDS caps how long: after that
# many seconds the script goes on at normal speed (a scene of a quarter of a
# million shapes would otherwise take hours).
if ENV["KELVANE_GC_STRESS"] == "1"
  GC.stress = true
  cap = ENV["KELVANE_GC_STRESS_SECONDS"]
  if cap
    Thread.new do
      sleep Float(cap)
      GC.stress = false
    end
  end
end
