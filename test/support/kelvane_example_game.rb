# Plays one of the example games in an interpreter of its own, as a user
# runs it (from a folder outside the repository), with its sound captured
# in a WAV file (KELVANE_AUDIO_WAV). The test drives it with real input
# (xdotool; a virtual gamepad through kelvane_pad_driver.rb), looks at its
# window's pixels and, once the block is done, waits for it to end.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "tmpdir"

module KelvaneExampleGame
  include KelvaneTestHelper

  Result = Struct.new(:out, :err, :status, :sound)

  # A window picture in scene units: (0, 0) is the lower-left pixel.
  class Picture < KelvaneTestHelper::Frame
    def initialize(bytes, width, height)
      super
      @pixels = bytes.unpack("C*")
    end

    # The [x, y] points of the region whose colour is within tolerance of rgb.
    def points(rgb, **region)
      found = []
      each_match(rgb, **region) { |px, py| found << [px, py] }
      found
    end

    # How many of them there are (allocates nothing per pixel).
    def count(rgb, **region)
      n = 0
      each_match(rgb, **region) { n += 1 }
      n
    end

    private

    def each_match(rgb, tolerance: 8, x: 0...width, y: 0...height)
      r, g, b = rgb
      y.each do |py|
        row = (height - 1 - py) * width
        x.each do |px|
          i = (row + px) * 3
          yield px, py if (@pixels[i] - r).abs <= tolerance && (@pixels[i + 1] - g).abs <= tolerance &&
                          (@pixels[i + 2] - b).abs <= tolerance
        end
      end
    end
  end

  # What the block gets: the window, its pixels, input.
  class Game
    include KelvaneTestHelper
    attr_reader :wid, :dir, :width, :height

    def initialize(wid, dir, stdin, answers, width, height)
      @wid = wid
      @dir = dir
      @stdin = stdin
      @answers = answers
      @width = width
      @height = height
    end

    def frame(width = @width, height = @height) = Picture.new(screen_rgb(0, 0, width, height), width, height)

    def input(*args) = xdotool(*args)

    # A command for the virtual gamepad ("attach", "press A", "move LEFT_X 1").
    def pad(command)
      @stdin.puts(command)
      answer = Timeout.timeout(30 * TIMEOUT_SCALE) { @answers.pop }
      raise Minitest::Assertion, "gamepad #{command}: #{answer}" unless answer == "ok"
    end

    # Waits until the block, given a fresh frame, answers true; returns that
    # frame (of the window's first size, or of size). The message tells
    # what was waited for.
    def wait_for(what, timeout: 20, size: [@width, @height])
      deadline = Time.now + timeout * TIMEOUT_SCALE
      loop do
        shot = frame(*size)
        return shot if yield(shot)
        raise Minitest::Assertion, "waited in vain for #{what}" if Time.now > deadline
        sleep 0.05
      end
    end
  end

  EXAMPLES = File.join(KelvaneTestHelper::ROOT, "examples")

  module_function

  # Runs examples/NAME.rb and yields a Game once its window is up and has
  # the pointer (and so the keyboard: there is no window manager). After the
  # block the game must end by itself (the test presses Escape). Returns a
  # Result; sound is the captured output.
  def play_example(name, title, pad: false, width: 640, height: 480)
    Dir.mktmpdir do |dir|
      wav = File.join(dir, "#{name}.wav")
      # A safety net only: the game is expected to end when it is told to.
      env = { "KELVANE_AUDIO_WAV" => wav, "KELVANE_EXAMPLE_SECONDS" => (300 * TIMEOUT_SCALE).to_s }
      cmd = [RbConfig.ruby, "-I", LIB]
      cmd += ["-I", File.join(ROOT, "test/support"), "-rkelvane_pad_driver"] if pad
      cmd << File.join(EXAMPLES, "#{name}.rb")
      Open3.popen3(env, *cmd, chdir: dir) do |stdin, stdout, stderr, wait|
        answers = Queue.new
        out = Thread.new do
          text = +""
          stdout.each_line do |line|
            line.start_with?("pad: ") ? answers << line.chomp.delete_prefix("pad: ") : text << line
          end
          text
        end
        err = Thread.new { stderr.read }
        begin
          wid = begin
            wait_viewable(window_id(title, timeout: 60), timeout: 60)
          rescue Minitest::Assertion => e
            raise e.class, "#{e.message} (#{name}: stderr: #{err.join(1) && err.value.inspect})"
          end
          xdotool("mousemove", "--window", wid, width / 2, height / 2)
          sleep 0.3
          yield Game.new(wid, dir, stdin, answers, width, height)
          unless wait.join(30 * TIMEOUT_SCALE)
            Process.kill("KILL", wait.pid)
            wait.join
            raise Minitest::Assertion, "#{name} did not end; stderr: #{err.value}"
          end
        ensure
          if wait.alive?
            Process.kill("KILL", wait.pid)
            wait.join
          end
          stdin.close unless stdin.closed?
          # The readers end at the streams' ends, before popen3 closes them.
          [out, err].each(&:join)
        end
        return Result.new(out.value, err.value, wait.value, KelvaneAudioFiles::Output.new(wav))
      end
    end
  end

  def assert_clean_exit(name, result)
    assert_equal 0, result.status.exitstatus, "#{name} exit status; stderr:\n#{result.err}"
    assert_empty result.err, "#{name} wrote to stderr"
  end
end
