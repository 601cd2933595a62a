# The Ruby face of Kelvane: loads the compiled engine (kelvane/kelvane.so,
# built by `make` into lib/ or by the gem's extconf) and holds what is plainer
# in Ruby than in the binding. Loaded by `require "kelvane"` on the script's
# thread.
require "kelvane/kelvane"

module Kelvane
  # The version of the gem and of the engine it builds.
  VERSION = "0.1.0"
end
