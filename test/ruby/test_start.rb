# Loading the extension, its registration, Kelvane.start with its argument
# rules and log line, and pause/resume.
require "kelvane_test_helper"
require "kelvane"

class TestStart < Minitest::Test
  include KelvaneTestHelper

  PREFIX = /\Akelvane\(\d+\): /

  def assert_start_error(cls, text, *args)
    err = assert_raises(cls) { Kelvane.start(*args) }
    assert_match(/#{PREFIX}#{Regexp.escape(text)}\z/, err.message) if text
    err
  end

  # Every argument error leaves the engine unstarted, so these run in this
  # interpreter before any successful start.
  def test_argument_errors
    assert_start_error(ArgumentError, "Invalid name parameter", nil, 640, 480)
    assert_start_error(ArgumentError, "Invalid name parameter", 5, 640, 480)
    [[0, 480], [640, 0], [0.5, 480], [0, "tall"]].each do |w, h|
      assert_start_error(ArgumentError, "Invalid zero width or height for start", "t", w, h)
    end
    err = assert_raises(TypeError) { Kelvane.start("t", 640, "tall") }
    refute_match PREFIX, err.message
    assert_raises(TypeError) { Kelvane.start("t", nil, 480) }
    assert_start_error(ArgumentError, "Invalid width or height for start: 4294967295 x 480 (at most 65535)", "t", -1, 480)
    assert_start_error(ArgumentError, "Invalid width or height for start: 640 x 70000 (at most 65535)", "t", 640, 70_000)
    # A window whose colour buffer would reach 2 GiB crashed the rasteriser.
    [[32_767, 32_767], [65_535, 8193], [8193, 65_535]].each do |w, h|
      assert_start_error(ArgumentError, "Invalid width or height for start: #{w} x #{h} (at most 536870911 pixels)", "t", w, h)
    end
    [[], ["t"], ["t", 640], ["t", 640, 480, 1]].each do |args|
      err = assert_raises(ArgumentError) { Kelvane.start(*args) }
      assert_match(/wrong number of arguments \(given #{args.size}, expected 3\)/, err.message)
    end
  end

  def test_pause_and_resume_before_start
    assert_nil Kelvane.pause
    assert_nil Kelvane.resume
    assert_nil Kelvane.resume
  end

  def test_registration
    assert_kind_of Module, Kelvane
    assert_equal Object, Shape.superclass
    assert_equal Shape, Sprite.superclass
    assert_equal 771, Kelvane::ONE_MINUS_SRC_ALPHA
    assert_equal 1, Sprite::TILE_VERTICAL
    assert_equal 0, Sprite::TILE_HORIZONTAL
    assert_equal 10, Kelvane::EVENT_TIMER
    refute Shape.new.respond_to?(:set_tiling)
    assert Sprite.new.respond_to?(:set_tiling)
    assert_kind_of Shape, Sprite.new
    refute Kelvane.respond_to?(:stop)
    # Module functions are also private instance methods for scripts that include the module.
    assert_includes Kelvane.private_instance_methods, :read_event
  end

  def test_first_start_logs_once_and_opens_the_window
    out, err, status = run_ruby(<<~RUBY)
      p Kelvane.start("Kelvane start test", 640, 480)
      p Kelvane.start("Another title", 320, 200)
      begin
        Kelvane.start(nil, 320, 200)
      rescue ArgumentError => e
        puts "second start error: \#{e.message}"
      end
      $stdout.flush
      # A loaded machine may return from start before the window is made:
      # it exists once frames are drawn.
      t = Time.now + 60
      sleep 0.01 until Kelvane.frame_count > 1 || Time.now > t
      system({"LD_PRELOAD" => nil}, "xwininfo", "-name", "Kelvane start test")
    RUBY
    assert status.success?, err
    assert_empty err
    lines = out.lines
    assert_match(/\Akelvane\(\d+\): Initializing appliction: Kelvane start test\n\z/, lines[0])
    assert_equal "1\n", lines[1]
    assert_equal "1\n", lines[2]
    assert_match(/\Asecond start error: kelvane\(\d+\): Invalid name parameter$/, lines[3])
    assert_equal 1, out.scan("Initializing").size
    assert_match(/Absolute upper-left X:\s+0$/, out)
    assert_match(/Absolute upper-left Y:\s+0$/, out)
    assert_match(/Width: 640$/, out)
    assert_match(/Height: 480$/, out)
  end

  def test_title_is_cut_at_128_bytes_and_at_a_nul
    [["x" * 200, "x" * 128], ["before\0after", "before"]].each do |title, shown|
      out, err, status = run_ruby(<<~RUBY)
        Kelvane.start(#{title.inspect}, 200, 100)
        t = Time.now + 60
        sleep 0.01 until Kelvane.frame_count > 1 || Time.now > t
        system({"LD_PRELOAD" => nil}, "xwininfo", "-root", "-tree")
      RUBY
      assert status.success?, err
      assert_includes out, "\"#{shown}\": ()  200x100+0+0"
      # The log line carries the title text as given, up to a NUL.
      assert_includes out, "Initializing appliction: #{title.split("\0").first}\n"
    end
  end

  # Loading the extension while the collector runs at every allocation: the
  # objects it keeps for itself must survive (a lost liveness map made every
  # factory raise NotImplementedError or crash).
  def test_loading_under_collector_stress_keeps_the_extensions_own_objects
    code = <<~RUBY
      GC.stress = true
      require "kelvane"
      GC.stress = false
      Kelvane.start("loaded under stress", 64, 64)
      kept = Array.new(3) { |i| Shape.rect(i, i, 5, 5) } + [Sprite.create([1, 1], [4, 4])]
      GC.start
      puts kept.map(&:class).join(" ")
    RUBY
    out, err, status = Open3.capture3(RbConfig.ruby, "-I", LIB, "-e", code)
    assert status.success?, err
    assert_empty err
    assert_includes out, "Shape Shape Shape Sprite"
  end

  # start waits for the window with the interpreter lock released: other
  # script threads calling start meanwhile, and a start interrupted while it
  # waits, must neither open a second window nor start a second rendering
  # thread (which aborted or hung the process).
  def test_concurrent_and_interrupted_starts_open_one_window
    out, err, status = run_ruby(<<~RUBY)
      Thread.report_on_exception = false
      waiter = Thread.new { Kelvane.start("interrupted start", 100, 80) }
      Thread.pass until waiter.status == "sleep" || !waiter.alive?
      waiter.raise(RuntimeError, "interrupted")
      p((waiter.value rescue $!.message))
      starters = Array.new(4) { |i| Thread.new { Kelvane.start("start \#{i}", 120, 90) } }
      p Kelvane.start("main start", 140, 100)
      p starters.map(&:value)
      s = Shape.rect(1, 1, 10, 10)
      s.move([20, 0], 0.2)
      t = Time.now + 60
      sleep 0.01 until Kelvane.frame_count > 1 || Time.now > t
      system({"LD_PRELOAD" => nil}, "xwininfo", "-root", "-tree")
      puts "done"
    RUBY
    assert status.success?, err
    assert_empty err
    assert_equal 1, out.scan("Initializing appliction").size, out
    assert_includes out, "[1, 1, 1, 1]\n"
    assert_includes out, "done"
    windows = out.lines.grep(/"(interrupted start|start \d|main start)"/)
    assert_equal 1, windows.size, out
  end

  def test_no_display_raises_instead_of_ending_the_process
    out, err, status = run_ruby(<<~RUBY, env: { "DISPLAY" => ":987" })
      begin
        Kelvane.start("nowhere", 64, 64)
      rescue RuntimeError => e
        puts e.message
      end
      begin
        Kelvane.start("nowhere", 64, 64)
      rescue RuntimeError => e
        puts "again: \#{e.message}"
      end
      puts "still running"
    RUBY
    assert status.success?, err
    assert_match(/\Amainthread\(\d+\): cannot open the X display ':987'/, out)
    assert_match(/^again: mainthread\(\d+\): cannot open the X display/, out)
    assert_includes out, "still running"
    refute_includes out, "Initializing"
  end
end
