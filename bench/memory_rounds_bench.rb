# Resident size of rounds of shapes, and of fonts with text shapes, made and
# dropped: each script runs seven rounds in a fresh interpreter and the
# typical size of the last three rounds is set against that of rounds two to
# four of the same run. The size wanders by several megabytes from one round
# to the next (the renderer's vertex store keeps the most geometry one frame
# has held, which depends on when the collector ran and on how busy the
# machine is), so this is a figure to watch, not a test: a leak of one small
# block per shape grows it by 150,000 blocks.
require "rbconfig"
require "open3"

LIB = File.expand_path(ENV.fetch("KELVANE_LIB", "lib"))

ROUNDS = <<~RUBY
  def rss = File.read("/proc/self/status")[/VmRSS:\\s+(\\d+)/, 1].to_i
  def rounds
    sizes = Array.new(7) do
      yield
      GC.start
      # The renderer frees the released records as it draws: a few frames
      # on, however slow the machine, the round's records are gone.
      drawn = Kelvane.frame_count
      sleep 0.02 until Kelvane.frame_count >= drawn + 5
      sleep 0.1
      rss
    end
    median = ->(a) { a.sort[a.size / 2] }
    puts "\#{median.(sizes[1, 3])} \#{median.(sizes[4, 3])}"
  end
RUBY

CASES = {
  "50,000 labelled rectangles, 50,000 bare shapes and 5,000 circles a round" => <<~RUBY,
    Kelvane.start("memory", 100, 100)
    rounds do
      50_000.times do |i|
        # A frame every thousand shapes: a slow machine's frames then never
        # meet more of them than a fast one's.
        if i % 1000 == 0
          drawn = Kelvane.frame_count
          sleep 0.001 until Kelvane.frame_count > drawn
        end
        Shape.rect(i % 90, i % 90, 10, 10).set_label(0, 0, "dropped")
        Shape.new.pos = [1, 2]
        Shape.circle(1, 1, 1) if i % 10 == 0
      end
    end
  RUBY
  "40 fonts and 800 text shapes a round" => <<~RUBY,
    Kelvane.start("text memory", 100, 100)
    round = 0
    rounds do
      40.times do |i|
        f = Kelvane::Font.new(10 + i % 7)
        20.times { |j| Shape.text(j, i, "Round \#{round} text \#{j} é ж", f) }
      end
      round += 1
    end
  RUBY
}.freeze

status = 0
CASES.each do |what, code|
  out, err, st = Open3.capture3({ "KELVANE_LOG" => "off" }, RbConfig.ruby, "-I", LIB, "-rkelvane", "-e", ROUNDS + code)
  unless st.success?
    warn "#{what}: the script failed\n#{err}"
    status = 1
    next
  end
  before, after = out.lines.last.split.map(&:to_i)
  puts format("memory rounds, %s: %d kB at rounds 2-4, growth %+d kB (%+.1f%%) by rounds 5-7",
              what, before, after - before, 100.0 * (after - before) / before)
end
exit status
