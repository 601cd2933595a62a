# Plays each example game for a few seconds in the X display it is given
# (scripts/with_display.sh starts a private one), with real input from
# xdotool, and saves a picture of its window in the middle of the play.
# Usage: example_screenshots.rb LIBDIR OUTDIR   (writes OUTDIR/NAME.png)
require "open3"
require "rbconfig"

lib, out = ARGV
abort "usage: #{$PROGRAM_NAME} LIBDIR OUTDIR" unless lib && out
ROOT = File.expand_path("..", __dir__)
TOOLS = { "LD_PRELOAD" => nil }.freeze

def tool(*args) = system(TOOLS, *args.map(&:to_s), exception: true)

def window?(title)
  tree, = Open3.capture2(TOOLS, "xwininfo", "-root", "-tree")
  tree.include?("\"#{title}\"")
end

# name, window title, seconds it runs, then the steps: an Array is an
# xdotool command, a Number a pause, :shot the picture.
TOURS = [
  ["platformer", "Platformer", 8, [["mousemove", 320, 240], 0.5, ["keydown", "Right"], 1.0, ["key", "space"], 1.2,
                                    ["key", "space"], 0.25, :shot, ["keyup", "Right"]]],
  ["typing", "Typing", 8, [["mousemove", 320, 240], 2.6, ["type", "caf"], 0.4, :shot]],
  ["particles", "Particles", 8, [["mousemove", 250, 260], 0.3, ["mousedown", 1], 1.0, ["mousemove", 400, 200], 0.8,
                                  :shot, ["mouseup", 1]]],
].freeze

TOURS.each do |name, title, seconds, steps|
  env = { "KELVANE_EXAMPLE_SECONDS" => seconds.to_s, "KELVANE_LOG" => "off" }
  pid = spawn(env, RbConfig.ruby, "-I", File.expand_path(lib, ROOT), File.join(ROOT, "examples", "#{name}.rb"),
              chdir: out, out: File::NULL)
  deadline = Time.now + 60
  sleep 0.05 until window?(title) || Time.now > deadline
  abort "example_screenshots: #{name} opened no window" unless window?(title)
  sleep 1 # its first frames
  steps.each do |step|
    case step
    when Numeric then sleep step
    when :shot then tool("import", "-window", "root", "-crop", "640x480+0+0", File.join(out, "#{name}.png"))
    else tool("xdotool", *step)
    end
  end
  Process.wait(pid)
  abort "example_screenshots: #{name} ended with #{$?.inspect}" unless $?.success?
end
