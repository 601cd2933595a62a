# Every example in examples/ runs in a real window under Xvfb for a few
# seconds (KELVANE_EXAMPLE_SECONDS ends it), exits with status 0 and nothing
# on stderr, and has drawn something: a screenshot taken while it runs is not
# all one colour. The demo runs the same way and must leave its screenshots.
require "kelvane_test_helper"
require "tmpdir"

class TestExamples < Minitest::Test
  include KelvaneTestHelper

  EXAMPLES = File.join(ROOT, "examples")
  # Long enough for a first frame on a loaded 2-core machine.
  SECONDS = 6
  # file, window title
  CASES = [
    ["bouncing_ball.rb", "Bouncing balls"],
    ["sprite_walker.rb", "Sprite walker"],
    ["spawner.rb", "Spawner"],
    ["perspective.rb", "Perspective"],
    ["bunnies.rb", "Bunnies"],
    ["platformer.rb", "Platformer"],
    ["typing.rb", "Typing"],
    ["particles.rb", "Particles"],
  ].freeze

  # Runs an example from a folder outside the repository (as a user would run
  # an installed copy); yields the window id once it is up, and the thread
  # waiting for the process. Returns [stdout, stderr, status].
  def run_example(file, title, env)
    cmd = [RbConfig.ruby, "-I", LIB, File.join(EXAMPLES, file)]
    Dir.mktmpdir do |dir|
      Open3.popen3(env, *cmd, chdir: dir) do |stdin, stdout, stderr, wait|
        stdin.close
        out = Thread.new { stdout.read }
        err = Thread.new { stderr.read }
        begin
          # Generous: on a loaded machine under a sanitizer an interpreter
          # takes many seconds to reach its window.
          wid = begin
            window_id(title, timeout: 60)
          rescue Minitest::Assertion => e
            Process.kill("KILL", wait.pid) rescue nil
            raise e.class, "#{e.message} (#{file}: #{wait.value.inspect}, stderr: #{err.value.inspect})"
          end
          yield wid, wait
        ensure
          # Its seconds start once its set-up is done, which under a
          # sanitizer on a loaded 2-core machine can take a minute or more.
          unless wait.join((SECONDS + 240) * TIMEOUT_SCALE)
            Process.kill("KILL", wait.pid)
            wait.join
            flunk "#{file} did not end by itself"
          end
        end
        return [out.value, err.value, wait.value]
      end
    end
  end

  # The share of pixels that differ from the most common colour.
  def drawn_share(rgb)
    pixels = rgb.unpack("a3" * (rgb.bytesize / 3))
    1.0 - pixels.tally.values.max.to_f / pixels.size
  end

  def assert_clean_exit(file, out, err, status)
    assert_equal 0, status.exitstatus, "#{file} exit status; stderr:\n#{err}"
    assert_empty err, "#{file} wrote to stderr"
    assert_match(/Initializing appliction/, out)
  end

  def test_each_example_runs_draws_and_ends_cleanly
    CASES.each do |file, title|
      share = nil
      out, err, status = run_example(file, title, { "KELVANE_EXAMPLE_SECONDS" => SECONDS.to_s }) do |wid, running|
        info = window_info(wid)
        assert_equal [640, 480], [info[:width], info[:height]], "#{file} window size"
        # Looked at until it shows something, for as long as the example
        # runs: its seconds count from the end of its own set-up, which a
        # loaded machine under a sanitizer takes long over, after the window
        # is up.
        loop do
          sleep 0.2
          break unless running.alive?
          # (Taken as it ends, the picture may show the window gone: the
          # best one taken counts.)
          share = [share || 0.0, drawn_share(screen_rgb(0, 0, info[:width], info[:height]))].max
          break if share > 0.001
        end
      end
      assert_clean_exit(file, out, err, status)
      refute_nil share, "#{file}: no picture of its window was taken while it ran"
      assert_operator share, :>, 0.001, "#{file} drew nothing but its background"
    end
  end

  def test_demo_saves_its_screenshots_and_ends_by_itself
    Dir.mktmpdir do |shots|
      env = { "KELVANE_DEMO_SCREENSHOTS" => shots }
      out, err, status = run_example("demo.rb", "Kelvane demo", env) { |_wid| nil }
      assert_clean_exit("demo.rb", out, err, status)
      pngs = Dir[File.join(shots, "*.png")].sort
      refute_empty pngs, "the demo saved no screenshot"
      pngs.each do |png|
        rgb, st = tool("convert", png, "-depth", "8", "rgb:-")
        assert st.success?, "#{png} is no readable image"
        assert_operator drawn_share(rgb), :>, 0.01, "#{File.basename(png)} shows nothing but the background"
      end
    end
  end
end
