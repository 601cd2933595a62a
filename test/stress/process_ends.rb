# The ways a process using the engine ends, each many times in a row while
# frames are drawn: the script's own end with shapes, sprites, animations and
# timers alive; the user closing the window; SIGINT (Ctrl-C) and SIGTERM.
# Every run must end with the expected status as a shell reports it (0, 0,
# 130, 143) and print nothing on stderr.
#
#   ruby -I LIBDIR -I test/support test/stress/process_ends.rb [RUNS]
#
# RUNS per way of ending (default 5; KELVANE_PROCESS_END_RUNS). The window
# close needs the build's kelvane_send_delete (KELVANE_BUILD, default build).
# Needs an X display.
require "open3"
require "rbconfig"
require "timeout"

module ProcessEnds
  ROOT = File.expand_path("../..", __dir__)
  LIB = File.expand_path(ENV.fetch("KELVANE_LIB", File.join(ROOT, "lib")), ROOT)
  RUNS = Integer(ARGV[0] || ENV.fetch("KELVANE_PROCESS_END_RUNS", "5"))
  SEND_DELETE = File.join(File.expand_path(ENV.fetch("KELVANE_BUILD", "build"), ROOT), "kelvane_send_delete")
  TOOL_ENV = { "LD_PRELOAD" => nil }.freeze
  LIMIT = 60

  # A busy scene: every kind of shape, a sprite, animations of every type,
  # colliding boxes and repeating timers, then either the end of the script
  # or a wait for the end to come from outside.
  SCENE = <<~RUBY.freeze
    title = ARGV[0]
    Kelvane.start(title, 240, 180)
    keep = [Shape.rect(10, 10, 40, 30), Shape.circle(120, 90, 20), Shape.line(0, 0, 100, 100),
            Shape.line_strip(2, [0, 0, 50, 80, 100, 0]), Shape.custom(50, 50, 3, 3), Sprite.create([150, 20], [32, 32])]
    keep[0].move([200, 0], 30)
    keep[1].move_circle([120, 90], 30, 0, 1.0, 30)
    keep[2].rotate(360, 30)
    keep[3].pendulum(100, 180, 80, 0, 0.5, 1.0, 30)
    keep[4].gravity(0, -10, 0, 1.0, 30)
    keep[5].apply_force(1, 0, 0, 30)
    a = Shape.rect(20, 120, 20, 20)
    b = Shape.rect(200, 120, 20, 20)
    a.collide = b.collide = true
    a.move([300, 0], 30)
    b.move([-300, 0], 30)
    Kelvane.zoom(5, 5, 1.1, 30)
    Kelvane.set_timer(0.01, -1)
    Kelvane.set_timer(0.05, 100)
    at_exit { $stdout.puts "at_exit ran"; $stdout.flush }
    $stdout.puts "ready"
    $stdout.flush
    event = []
    if ARGV[1] == "end"
      sleep Float(ARGV[2])
      Kelvane.read_event(event)
    else
      loop do
        nil while Kelvane.read_event(event)
        sleep 0.005
      end
    end
  RUBY

  # How a shell reports a status: the exit code, or 128 + the signal.
  def self.shell_status(status)
    status.exitstatus || 128 + status.termsig
  end

  def self.run_one(way, run)
    title = "process end #{way} #{Process.pid} #{run}"
    delay = format("%.3f", (run % 5) * 0.04)
    cmd = [RbConfig.ruby, "-I", LIB, "-rkelvane", "-e", SCENE, title, way == :script_end ? "end" : "wait", delay]
    Open3.popen3(*cmd) do |stdin, stdout, stderr, wait|
      stdin.close
      err_reader = Thread.new { stderr.read }
      out = +""
      begin
        Timeout.timeout(LIMIT) do
          until out.include?("ready\n")
            line = stdout.gets
            break if line.nil?

            out << line
          end
          raise "no ready line: #{out.inspect} #{err_reader.value}" unless out.include?("ready\n")

          sleep Float(delay)
          case way
          when :window_close
            id = window_id(title)
            _, st = Open3.capture2(TOOL_ENV, SEND_DELETE, id)
            raise "#{SEND_DELETE} failed" unless st.success?
          when :sigint then Process.kill("INT", wait.pid)
          when :sigterm then Process.kill("TERM", wait.pid)
          end
          out << stdout.read
          wait.join
        end
      rescue Timeout::Error
        Process.kill("KILL", wait.pid)
        wait.join
        return [nil, "did not end within #{LIMIT}s", out]
      end
      [shell_status(wait.value), err_reader.value, out]
    end
  end

  def self.window_id(title)
    deadline = Time.now + 10
    loop do
      out, = Open3.capture2(TOOL_ENV, "xwininfo", "-root", "-tree")
      line = out.lines.find { |l| l.include?("\"#{title}\"") }
      return line.split.first if line
      raise "no window titled #{title.inspect}" if Time.now > deadline

      sleep 0.02
    end
  end

  EXPECTED = { script_end: 0, window_close: 0, sigint: 130, sigterm: 143 }.freeze

  def self.main
    $stdout.sync = true
    # A shell starts background jobs with SIGINT ignored, and an ignored
    # signal stays ignored across exec: a script started so keeps ignoring
    # Ctrl-C (the engine respects that). The runs here must start from the
    # system's default, whatever started this runner.
    Signal.trap("INT", "SYSTEM_DEFAULT")
    abort "#{SEND_DELETE} is missing (built by make)" unless File.executable?(SEND_DELETE)
    puts "process_ends: #{RUNS} runs of each way of ending"
    failures = 0
    EXPECTED.each do |way, expected|
      t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      tally = Hash.new(0)
      bad = []
      RUNS.times do |run|
        status, err, out = run_one(way, run)
        tally[status] += 1
        # Every way of ending runs the script's at_exit handlers (for the
        # signals before the interpreter re-raises them).
        ok = status == expected && err.empty? && out.include?("at_exit ran")
        bad << "run #{run}: status #{status.inspect}, stderr #{err[0, 400].inspect}, stdout #{out[-200..].inspect}" unless ok
      end
      seconds = Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
      puts format("process_ends: %-12s %d/%d ended with %d and an empty stderr (statuses %s) in %.1f s",
                  way, RUNS - bad.size, RUNS, expected, tally.sort_by { |k, _| k.to_i }.to_h.inspect, seconds)
      bad.first(5).each { |b| puts "process_ends:   #{b}" }
      failures += bad.size
    end
    exit(failures.zero? ? 0 : 1)
  end
end

ProcessEnds.main
