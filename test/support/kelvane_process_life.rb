# The ways a real process using the engine lives and ends beyond the plain
# script end: copies made by fork, a daemon, exec, an X server that dies,
# stalls or kills our connection, a start that never finishes. Each row is a
# script for a fresh interpreter under an X server of its own (the row may
# kill or stop it), what is done to the server once the script says "ready",
# and what must come out: the status, which at_exit lines appear, and an
# empty stderr or one line matching a pattern. Needs Xvfb, xwininfo, xkill
# and xdotool. Shared by the end-to-end test
# and the long stress runs.
require "open3"
require "socket"
require "rbconfig"
require "timeout"

module KelvaneProcessLife
  ROOT = File.expand_path("../..", __dir__)
  TOOL_ENV = { "LD_PRELOAD" => nil }.freeze
  # Seconds a row may take; more under collector stress.
  LIMIT = 60 * (ENV["KELVANE_GC_STRESS"] == "1" ? Float(ENV.fetch("KELVANE_GC_STRESS_TIMEOUT_SCALE", "10")) : 1)
  LOST = /\Amainthread\(\d+\): lost the connection to the X display ':\d+'\n\z/

  # Prints its at_exit line, then the script body; a shape animated under
  # the window keeps frames coming.
  PRELUDE = <<~RUBY.freeze
    $stdout.sync = true
    OWNER = Process.pid
    at_exit { puts "at_exit \#{Process.pid == OWNER ? 'owner' : 'copy'}" }
    def ready
      puts "ready"
      $stdin.gets
    end
    def busy_scene
      Kelvane.start("process life", 160, 120)
      s = Shape.rect(10, 10, 30, 30)
      s.move([100, 0], 1000)
      # On a loaded machine start may return before the window is made: the
      # scene is running once frames are drawn.
      t = Time.now
      sleep 0.01 until Kelvane.frame_count > 1 || Time.now - t > 60
      s
    end
    def wait_anim(shape)
      id = shape.move([1, 0], 0.05)
      ev = []
      deadline = Time.now + 20
      loop do
        return true if Kelvane.read_event(ev) && ev[0] == Kelvane::EVENT_ANIM_COMPLETE && ev[1] == id
        return false if Time.now > deadline
        sleep 0.002
      end
    end
  RUBY

  Row = Struct.new(:name, :script, :action, :status, :at_exit, :stderr, :stdout, :repeat, keyword_init: true)

  ROWS = [
    Row.new(name: "fork, the child ends", status: 0, at_exit: %w[copy owner], stdout: ["child ran", "parent draws"],
            script: <<~RUBY),
              s = busy_scene
              pid = fork { puts "child ran" }
              Process.wait(pid)
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "fork, the child exits with a status and uses the engine", status: 0, at_exit: %w[copy owner],
            stdout: ["child status 7", "parent draws", "child refused: Shape.rect: the engine runs in process",
                     "child read_event false", "child pos 10.0", "child copy 3.0 timer Integer", "child start refused: Kelvane.start: the engine was started"],
            script: <<~RUBY),
              s = busy_scene
              pid = fork do
                begin
                  Shape.rect(0, 0, 5, 5)
                rescue RuntimeError => e
                  puts "child refused: \#{e.message[/Shape.*process/]}"
                end
                puts "child read_event \#{Kelvane.read_event([]).inspect}"
                puts "child pos \#{Shape.rect(1, 1, 1, 1).pos_x rescue s.pos_y}"
                s.pos_x = 3
                Kelvane.pause
                puts "child copy \#{s.pos_x} timer \#{Kelvane.set_timer(1, 1).class}"
                begin
                  Kelvane.start("again", 50, 50)
                rescue RuntimeError => e
                  puts "child start refused: \#{e.message[/Kelvane.start: the engine was started/]}"
                end
                exit 7
              end
              _, st = Process.wait2(pid)
              puts "child status \#{st.exitstatus}"
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "fork, the child ends with exit!", status: 0, at_exit: %w[owner], stdout: ["child status 4", "parent draws"],
            script: <<~RUBY),
              s = busy_scene
              pid = fork { exit!(4) }
              _, st = Process.wait2(pid)
              puts "child status \#{st.exitstatus}"
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "fork, the child execs", status: 0, at_exit: %w[owner], stdout: ["replaced", "parent draws"],
            script: <<~RUBY),
              s = busy_scene
              pid = fork { exec(RbConfig.ruby, "-e", "puts 'replaced'") }
              Process.wait(pid)
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "exec after start", status: 0, at_exit: [], stdout: ["replaced"],
            script: <<~RUBY),
              busy_scene
              sleep 0.05
              exec(RbConfig.ruby, "-e", "puts 'replaced'")
            RUBY
    Row.new(name: "Process.daemon after start", status: 0, at_exit: %w[copy], stdout: ["daemon refused"],
            script: <<~RUBY),
              busy_scene
              sleep 0.05
              Process.daemon(true, true)
              begin
                Shape.rect(0, 0, 5, 5)
              rescue RuntimeError
                puts "daemon refused"
              end
            RUBY
    Row.new(name: "display killed before start", action: :kill_now, status: 2, at_exit: %w[owner],
            stderr: /\Amainthread\(\d+\): cannot open the X display ':\d+'.*\n\z/,
            script: <<~RUBY),
              ready
              begin
                Kelvane.start("no display", 100, 100)
              rescue RuntimeError => e
                warn e.message
                exit 2
              end
            RUBY
    # The server goes away while the engine's first, short connection is
    # open: a relay hands each client the server's greeting, then hangs up.
    Row.new(name: "display lost while start looks for it", action: :hang_up_after_greeting, status: 2,
            at_exit: %w[owner], stderr: /\Amainthread\(\d+\): cannot open the X display ':\d+'.*\n\z/,
            script: <<~RUBY),
              begin
                Kelvane.start("display lost", 100, 100)
              rescue RuntimeError => e
                warn e.message
                exit 2
              end
            RUBY
    Row.new(name: "display killed during start", action: :kill_now, status: [1, 2], at_exit: %w[owner],
            stderr: /\A(mainthread|kelvane)\(\d+\): .*(X display|failed to open display).*\n\z/,
            script: <<~RUBY),
              puts "ready"
              begin
                busy_scene
                sleep 30
              rescue RuntimeError => e
                warn e.message
                exit 2
              end
            RUBY
    Row.new(name: "display killed while the script sleeps", action: :kill_now, status: 1, at_exit: %w[owner],
            stderr: LOST, stdout: ["ensure ran"],
            script: <<~RUBY),
              busy_scene
              begin
                ready
                sleep 30
              ensure
                puts "ensure ran"
              end
            RUBY
    Row.new(name: "display killed while the script computes", action: :kill_now, status: 1, at_exit: %w[owner],
            stderr: LOST, stdout: ["ensure ran"],
            script: <<~RUBY),
              busy_scene
              begin
                ready
                x = 0
                loop { x += 1 }
              ensure
                puts "ensure ran"
              end
            RUBY
    Row.new(name: "connection killed by another client", action: :kill_client, status: 1, at_exit: %w[owner],
            stderr: LOST,
            script: <<~RUBY),
              busy_scene
              ready
              sleep 30
            RUBY
    # The toolkit may hear of the destruction first and take it for a close
    # (the script ends as a closed window ends it, status 0), or a request
    # on the window fails first (the window is lost: status 1 and its line).
    Row.new(name: "window destroyed by another client", action: :destroy_window, status: [0, 1], at_exit: %w[owner],
            stderr: /\A(mainthread\(\d+\): the window was destroyed by another X client\n)?\z/, stdout: ["ensure ran"],
            script: <<~RUBY),
              busy_scene
              begin
                ready
                sleep 30
              ensure
                puts "ensure ran"
              end
            RUBY
    Row.new(name: "window unmapped and mapped again by another client", action: :unmap_and_map, status: 0,
            at_exit: %w[owner], stdout: ["drew after the map"],
            script: <<~RUBY),
              s = busy_scene
              ready
              puts "drew after the map" if wait_anim(s)
            RUBY
    Row.new(name: "fork, the child collects its copies and ends", status: 0, at_exit: %w[copy owner],
            stdout: ["parent draws"],
            script: <<~RUBY),
              s = busy_scene
              shapes = Array.new(200) { |i| Shape.rect(i, 0, 2, 2) }
              pid = fork do
                shapes.each { |x| x.color(1, 0, 0) }
                shapes = nil
                GC.start
              end
              Process.wait(pid)
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "system and spawn after start", status: 0, at_exit: %w[owner], stdout: ["ran 0", "parent draws"],
            script: <<~RUBY),
              s = busy_scene
              system(RbConfig.ruby, "-e", "exit 0")
              Process.wait(spawn(RbConfig.ruby, "-e", "exit 0"))
              puts "ran \#{$?.exitstatus}"
              puts "parent draws" if wait_anim(s)
            RUBY
    Row.new(name: "server stalled during start, Timeout, then the script ends", action: :stop_at_exit, status: 0,
            at_exit: %w[owner], stdout: ["start timed out"],
            script: <<~RUBY),
              require "timeout"
              ready
              begin
                Timeout.timeout(1) { Kelvane.start("stalled start", 100, 100) }
                puts "started"
              rescue Timeout::Error
                puts "start timed out"
              end
            RUBY
    # The kill races the script's end: a loss noticed before the end began is
    # reported (one line, status 1), one noticed later is not (status 0).
    Row.new(name: "display killed as the script ends", action: :kill_at_exit, status: [0, 1], at_exit: %w[owner],
            stderr: /\A(mainthread\(\d+\): lost the connection to the X display ':\d+'\n)?\z/,
            script: <<~RUBY),
              busy_scene
              ready
            RUBY
    Row.new(name: "server stalled at the end", action: :stop_at_exit, status: 0, at_exit: %w[owner],
            script: <<~RUBY),
              busy_scene
              ready
            RUBY
    Row.new(name: "server stalled for a second mid-run", action: :stop_for_a_second, status: 0, at_exit: %w[owner],
            stdout: ["drew after the stall"],
            script: <<~RUBY),
              s = busy_scene
              ready
              puts "drew after the stall" if wait_anim(s)
            RUBY
    Row.new(name: "start interrupted by Timeout, then the script ends", status: 0, at_exit: %w[owner],
            repeat: 30, script: <<~RUBY),
              require "timeout"
              begin
                Timeout.timeout(rand * 0.05) { Kelvane.start("interrupted", 100, 100) }
                puts "started"
              rescue Timeout::Error
                puts "interrupted"
              end
              begin
                Shape.rect(1, 1, 2, 2)
              rescue RuntimeError => e
                raise unless e.message.include?("Kelvane.start was interrupted")
              end
            RUBY
    Row.new(name: "start killed in its thread, then started again", status: 0, at_exit: %w[owner], stdout: ["draws"],
            script: <<~RUBY),
              t = Thread.new { Kelvane.start("killed start", 100, 100) }
              sleep rand * 0.03
              t.kill
              t.join
              Kelvane.start("killed start", 100, 100)
              puts "draws" if wait_anim(Shape.rect(0, 0, 5, 5))
            RUBY
    Row.new(name: "first start from a finalizer at exit", status: 0, at_exit: %w[owner],
            script: <<~RUBY),
              ObjectSpace.define_finalizer(Object.new, proc { Kelvane.start("finalizer", 100, 100) })
            RUBY
  ].freeze

  module_function

  # A private X server; returns [pid, display number]. Without -noreset the
  # server resets when its last client leaves (the engine's probe of the
  # display before it starts) and refuses the next one while it does, for
  # longer on a loaded machine.
  def start_server
    r, w = IO.pipe
    pid = Process.spawn(TOOL_ENV, "Xvfb", "-displayfd", w.fileno.to_s, "-nolisten", "tcp", "-noreset", "-screen", "0", "320x240x24",
                        w.fileno => w, %i[out err] => File::NULL)
    w.close
    number = Timeout.timeout(20) { r.gets }
    r.close
    raise "Xvfb did not start" if number.nil?

    [pid, Integer(number)]
  end

  # A display of our own in front of the server at `display`: every client
  # is handed the server's greeting in full, then the connection is closed,
  # as if the server had gone away right after accepting it. Returns
  # [display number, cleanup].
  def start_greeting_relay(display)
    number = (900..999).find do |n|
      File.open("/tmp/.X#{n}-lock", File::WRONLY | File::CREAT | File::EXCL) { |f| f.printf("%10d\n", Process.pid) }
      true
    rescue Errno::EEXIST
      false
    end
    raise "no free display number for the relay" if number.nil?

    path = "/tmp/.X11-unix/X#{number}"
    File.unlink(path) if File.socket?(path)
    listener = UNIXServer.new(path)
    relay = Thread.new do
      loop do
        client = listener.accept
        server = UNIXSocket.new("/tmp/.X11-unix/X#{display}")
        request = client.readpartial(65_536)
        server.write(request)
        head = server.read(8)
        size = head.byteslice(6, 2).unpack1(request.start_with?("l") ? "v" : "n")
        client.write(head + server.read(4 * size))
        server.close
        client.close
      end
    rescue IOError, SystemCallError
      nil
    end
    cleanup = lambda do
      relay.kill
      listener.close
      File.unlink(path) rescue nil
      File.unlink("/tmp/.X#{number}-lock") rescue nil
    end
    [number, cleanup]
  end

  def stop_server(pid)
    Process.kill("CONT", pid) rescue nil
    Process.kill("KILL", pid) rescue nil
    Process.wait(pid) rescue nil
  end

  def window_of(display)
    deadline = Time.now + LIMIT / 2
    loop do
      out, = Open3.capture2(TOOL_ENV.merge("DISPLAY" => ":#{display}"), "xwininfo", "-root", "-tree")
      line = out.lines.find { |l| l.include?('"process life"') }
      return line.split.first if line
      raise "no window" if Time.now > deadline

      sleep 0.02
    end
  end

  # Runs one row; returns [status, stderr, stdout] (status nil on a hang).
  def run_row(row, lib)
    server, display = start_server
    env = { "DISPLAY" => ":#{display}" }
    if row.action == :hang_up_after_greeting
      relay_display, stop_relay = start_greeting_relay(display)
      env = { "DISPLAY" => ":#{relay_display}" }
    end
    cmd = [RbConfig.ruby, "-I", lib, "-rkelvane", "-e", PRELUDE + row.script]
    Open3.popen3(env, *cmd) do |stdin, stdout, stderr, wait|
      err_reader = Thread.new { stderr.read }
      out = +""
      begin
        Timeout.timeout(LIMIT) do
          until out.include?("ready\n")
            line = stdout.gets
            break if line.nil?

            out << line
          end
          case row.action
          when :kill_now then stop_server(server)
          when :kill_client
            Open3.capture2(TOOL_ENV.merge("DISPLAY" => ":#{display}"), "xkill", "-id", window_of(display))
          when :stop_for_a_second
            Process.kill("STOP", server)
            sleep 1
            Process.kill("CONT", server)
          when :stop_at_exit then Process.kill("STOP", server)
          when :destroy_window, :unmap_and_map
            tool = ->(*args) { Open3.capture2(TOOL_ENV.merge("DISPLAY" => ":#{display}"), "xdotool", *args) }
            id = window_of(display)
            if row.action == :destroy_window
              tool.call("windowclose", id)
            else
              tool.call("windowunmap", "--sync", id)
              tool.call("windowmap", "--sync", id)
            end
          end
          stdin.puts rescue nil
          stdin.close rescue nil
          stop_server(server) if row.action == :kill_at_exit
          out << stdout.read
          wait.join
        end
      rescue Timeout::Error
        Process.kill("KILL", wait.pid) rescue nil
        wait.join
        return [nil, "did not end within #{LIMIT}s", out]
      ensure
        stop_server(server)
        stop_relay&.call
      end
      status = wait.value
      [status.exitstatus || 128 + status.termsig, err_reader.value, out]
    end
  end

  # The faults of one run, empty when it behaved.
  def check(row, status, err, out)
    faults = []
    faults << "status #{status.inspect}, expected #{row.status}" unless Array(row.status).include?(status)
    # A failure status always comes with its line.
    faults << "status #{status} with an empty stderr" if status != 0 && row.status != status && err.empty?
    lines = out.lines.map(&:chomp)
    exits = lines.grep(/\Aat_exit /).map { |l| l.split.last }.sort
    faults << "at_exit lines #{exits.inspect}, expected #{row.at_exit.sort.inspect}" unless exits == row.at_exit.sort
    if row.stderr
      faults << "stderr #{err.inspect} does not match #{row.stderr.inspect}" unless row.stderr.match?(err)
    elsif !err.empty?
      faults << "stderr not empty: #{err[0, 300].inspect}"
    end
    (row.stdout || []).each do |want|
      faults << "stdout lacks #{want.inspect}: #{out[-300..].inspect}" unless lines.any? { |l| l.include?(want) }
    end
    faults
  end
end
