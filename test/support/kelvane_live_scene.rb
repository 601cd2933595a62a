# A started engine in its own interpreter that evaluates the lines of Ruby it
# is sent and answers with the inspected result, so that one test can change
# a scene and look at the screen step by step.
require "kelvane_test_helper"

class KelvaneLiveScene
  include KelvaneTestHelper

  SANITIZED = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)
  # Enough frames for a change to reach the screen.
  SETTLE = SANITIZED ? 0.8 : 0.3

  attr_reader :width, :height

  # Yields a scene started with these arguments and closes it afterwards.
  def self.open(*args, **options)
    scene = new(*args, **options)
    yield scene
  ensure
    scene&.close
  end

  # prelude: code run before the engine starts (a clear colour to start with,
  # helper methods for the lines sent later). ready_timeout: how long the
  # engine may take to start; answer_timeout: how long one line may take;
  # env: the interpreter's environment beside this one's.
  def initialize(title, width, height, prelude: "", ready_timeout: 30, answer_timeout: 60, env: {})
    @width = width
    @height = height
    @answer_timeout = answer_timeout
    code = <<~RUBY
      #{prelude}
      Kelvane.start(#{title.dump}, #{width}, #{height})
      $stdout.sync = true
      puts "ready"
      while (line = $stdin.gets)
        begin
          puts "=> " + eval(line.chomp.undump, TOPLEVEL_BINDING).inspect.dump
        rescue Exception => e
          puts "!! " + (e.class.name + ": " + e.message).dump
        end
      end
    RUBY
    @in, @out, @err, @wait = spawn_ruby(code, env: env)
    begin
      line = read_line(ready_timeout) until line == "ready"
    rescue Exception
      # No caller holds the scene yet to close it.
      close
      raise
    end
  end

  # Evaluates code in the scene; returns the inspected result, raises on error.
  def run(code)
    @in.puts(code.dump)
    line = read_line(@answer_timeout)
    # Log lines of the engine (image loading) come on the same stream.
    line = read_line(@answer_timeout) until line.start_with?("=> ", "!! ")
    kind, text = line.split(" ", 2)
    text = text.undump
    raise Minitest::Assertion, "scene raised #{text}\nfor: #{code}" if kind == "!!"
    text
  end

  # The window's pixels once the frames have had time to show the last change.
  # A loaded machine (a sanitizer build beside other work) may not even have
  # drawn the first frame by then: the capture waits for frames ticked
  # after the settle too.
  def frame(settle = SETTLE)
    sleep settle
    drawn
    capture_frame(@width, @height)
  end

  # Waits until the engine has ticked n more frames, however slowly it draws
  # (not while paused: no frame is ticked then).
  def drawn(n = 3)
    limit = [30 * TIMEOUT_SCALE, @answer_timeout - 5].min
    run("f = Kelvane.frame_count; t = Time.now + #{limit}; sleep 0.002 until Kelvane.frame_count >= f + #{n} || Time.now > t; nil")
  end

  def close
    @in.close
    Process.kill("KILL", @wait.pid) unless @wait.join(10)
    @out.close
    @err.close
  end

  private

  def read_line(timeout)
    raise Minitest::Assertion, "scene gave no answer: #{@err.read_nonblock(10_000, exception: false)}" unless IO.select([@out], nil, nil, timeout)
    line = @out.gets
    raise Minitest::Assertion, "scene ended: #{@err.read}" if line.nil?
    line.chomp
  end
end
