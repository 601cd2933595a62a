# Loaded into an example game's interpreter by the end-to-end tests (ruby
# -r): a thread that plugs in a virtual gamepad when told to and drives it
# with the commands read from standard input, one a line ("attach",
# "press A", "release A", "move LEFT_X 0.8", "detach", names of the
# Kelvane::Gamepad constants), answering each with "pad: ok" or
# "pad: <error>" on standard output.
require "kelvane"

Thread.new do
  $stdout.sync = true
  pad = nil
  name = ->(word) { Kelvane::Gamepad.const_get(word.upcase) }
  while (line = $stdin.gets)
    command, what, value = line.split
    begin
      case command
      when "attach" then pad = Kelvane::Gamepad.virtual("Test pad")
      when "press" then pad.press(name.call(what))
      when "release" then pad.release(name.call(what))
      when "move" then pad.move(name.call(what), Float(value))
      when "detach" then pad.detach
      else raise ArgumentError, "unknown command #{command.inspect}"
      end
      puts "pad: ok"
    rescue StandardError => e
      puts "pad: #{e.class}: #{e.message}"
    end
  end
end
