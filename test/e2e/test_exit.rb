# How a process using the engine ends: the script's own end, `exit` with a
# status, and the user closing the window. Each must end cleanly, with the
# script's status, its ensure blocks and at_exit handlers, and nothing on stderr.
require "kelvane_test_helper"

class TestExit < Minitest::Test
  include KelvaneTestHelper

  SEND_DELETE = File.join(ROOT, ENV.fetch("KELVANE_BUILD", "build"), "kelvane_send_delete")

  def test_script_end_while_frames_are_drawn_exits_cleanly
    8.times do |run|
      out, err, status = run_ruby(<<~RUBY)
        Kelvane.start("exit test", 160, 120)
        sleep #{0.05 * (run % 4)}
        puts "done"
      RUBY
      assert_equal 0, status.exitstatus, "run #{run}: #{err}"
      assert_empty err, "run #{run}"
      assert_includes out, "done"
    end
  end

  def test_exit_status_of_the_script_is_kept
    _out, err, status = run_ruby(<<~RUBY)
      Kelvane.start("exit status", 100, 100)
      sleep 0.1
      exit 3
    RUBY
    assert_equal 3, status.exitstatus
    assert_empty err
  end

  def test_closing_the_window_ends_the_script_normally
    assert File.executable?(SEND_DELETE), "#{SEND_DELETE} is built by make"
    title = "close me #{Process.pid}"
    stdin, stdout, stderr, wait = spawn_ruby(<<~RUBY)
      at_exit { puts "at_exit ran"; $stdout.flush }
      Kelvane.start(#{title.inspect}, 200, 150)
      puts "ready"
      $stdout.flush
      begin
        loop { sleep 0.01 }
      ensure
        puts "ensure ran"
        $stdout.flush
      end
    RUBY
    stdin.close
    line = nil
    loop do
      line = stdout.gets
      break if line.nil? || line == "ready\n"
    end
    assert_equal "ready\n", line
    id = window_id(title)
    _, st = tool(SEND_DELETE, id)
    assert st.success?
    Timeout.timeout(10) { wait.join }
    out = stdout.read
    assert_equal 0, wait.value.exitstatus
    assert_includes out, "ensure ran"
    assert_includes out, "at_exit ran"
    assert_empty stderr.read
  end
end
