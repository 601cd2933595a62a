# Ctrl-C (SIGINT) while the engine renders: a script that left SIGINT alone
# ends quietly with the signal's status after its ensure blocks and at_exit
# handlers; a script's own trap, set before or after start, is kept.
require "kelvane_test_helper"

class TestInterrupt < Minitest::Test
  include KelvaneTestHelper

  # Starts `code` (which prints "ready" when its scene runs), sends SIGINT
  # and returns [stdout, stderr, status].
  def interrupt(code, signal: "INT", after: nil)
    stdin, stdout, stderr, wait = spawn_ruby(code)
    stdin.close
    err_reader = Thread.new { stderr.read }
    out = +""
    Timeout.timeout(20 * TIMEOUT_SCALE) do
      out << stdout.gets.to_s until out.include?("ready\n") || stdout.eof?
      assert_includes out, "ready\n", -> { err_reader.value }
      sleep 0.1
      Process.kill(signal, wait.pid)
      after&.call(wait)
      out << stdout.read
      wait.join
    end
    [out, err_reader.value, wait.value]
  end

  SCENE = <<~RUBY
    Kelvane.start("interrupt \#{Process.pid}", 160, 120)
    $keep = [Shape.rect(10, 10, 50, 50), Shape.circle(100, 60, 20)]
    $keep[0].move([100, 0], 20)
    $keep[1].rotate(90, 20)
    Kelvane.set_timer(0.01, -1)
  RUBY

  def test_ctrl_c_ends_quietly_with_the_signal_after_ensure_and_at_exit
    out, err, status = interrupt(<<~RUBY)
      at_exit { puts "at_exit ran" }
      #{SCENE}
      begin
        puts "ready"
        $stdout.flush
        loop { sleep 0.01 }
      ensure
        puts "ensure ran: \#{$!.class} \#{$!.message}"
      end
    RUBY
    assert_equal Signal.list["INT"], status.termsig, "ended by SIGINT, as a shell shows 130: #{status.inspect}"
    assert_empty err
    assert_includes out, "ensure ran: SignalException SIGINT"
    assert_includes out, "at_exit ran"
  end

  def test_ctrl_c_can_be_rescued_as_a_signal
    out, err, status = interrupt(<<~RUBY)
      #{SCENE}
      begin
        puts "ready"
        $stdout.flush
        loop { sleep 0.01 }
      rescue SignalException => e
        puts "rescued \#{e.signo}"
      end
      exit 4
    RUBY
    assert_equal 4, status.exitstatus
    assert_empty err
    assert_includes out, "rescued #{Signal.list['INT']}"
  end

  # A trap the script set before start is not replaced; one set after start
  # replaces the engine's.
  def test_the_scripts_own_trap_is_kept
    ["trap('INT') { puts 'own trap'; exit 7 }\n#{SCENE}", "#{SCENE}\ntrap('INT') { puts 'own trap'; exit 7 }"].each do |setup|
      out, err, status = interrupt("#{setup}\nputs 'ready'\n$stdout.flush\nloop { sleep 0.01 }\n")
      assert_equal 7, status.exitstatus, out
      assert_empty err
      assert_includes out, "own trap"
    end
  end

  def test_an_ignored_sigint_stays_ignored
    out, err, status = interrupt(<<~RUBY, after: ->(wait) { sleep 0.3; Process.kill("TERM", wait.pid) })
      trap("INT", "IGNORE")
      #{SCENE}
      puts "ready"
      $stdout.flush
      begin
        loop { sleep 0.01 }
      ensure
        puts "ended by \#{$!.message}"
      end
    RUBY
    assert_equal Signal.list["TERM"], status.termsig, status.inspect
    assert_empty err
    assert_includes out, "ended by SIGTERM"
  end

  # The interpreter's own Interrupt, backtrace and all, for a script that
  # asks for it back.
  def test_the_interpreters_default_can_be_restored
    _out, err, status = interrupt("#{SCENE}\ntrap('INT', 'DEFAULT')\nputs 'ready'\n$stdout.flush\nloop { sleep 0.01 }\n")
    assert_equal Signal.list["INT"], status.termsig
    assert_match(/Interrupt/, err)
  end
end
