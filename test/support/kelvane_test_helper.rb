# Shared helpers for the interpreter-level and end-to-end tests: running a
# script in a fresh interpreter (the engine starts once per process), reading
# the X server's pixels and driving the window with real input.
require "minitest/autorun"
require "open3"
require "rbconfig"
require "timeout"
require "tmpdir"

module KelvaneTestHelper
  ROOT = File.expand_path("../..", __dir__)
  LIB = File.expand_path(ENV.fetch("KELVANE_LIB", File.join(ROOT, "lib")), ROOT)
  # External X tools must not inherit a sanitizer runtime meant for ruby.
  TOOL_ENV = { "LD_PRELOAD" => nil }.freeze
  # No D-Bus session bus to look for: without one, SDL's start has libdbus
  # fork the process to try dbus-launch, a child that can hang for ever in
  # a sanitizer's allocator (the Makefile sets the same for every lane).
  ENV["DBUS_SESSION_BUS_ADDRESS"] ||= "disabled:"

  # KELVANE_GC_STRESS=1: the collector runs at every allocation inside each
  # test and in every interpreter a test starts (see the end of this file).
  # Everything is many times slower then, so waits for scripts are longer.
  GC_STRESS = ENV["KELVANE_GC_STRESS"] == "1"
  TIMEOUT_SCALE = GC_STRESS ? Float(ENV.fetch("KELVANE_GC_STRESS_TIMEOUT_SCALE", "10")) : 1

  # The loaders and the engine log on the process's standard output; in a
  # test's own interpreter those lines are noise. Quietly silences a stretch;
  # QuietTests silences every test of the class that includes it.
  module Quietly
    def quietly
      saved = $stdout.dup
      $stdout.flush
      $stdout.reopen(File::NULL)
      yield
    ensure
      $stdout.flush
      $stdout.reopen(saved)
      saved.close
    end
  end

  module QuietTests
    include Quietly

    def run(*)
      quietly { return super }
    end
  end

  module_function

  # Runs Ruby code in a new interpreter with the extension on its load path.
  # Returns [stdout, stderr, Process::Status].
  def run_ruby(code, timeout: 30, env: {}, stdin: "")
    timeout *= TIMEOUT_SCALE
    cmd = [RbConfig.ruby, "-I", LIB, "-I", File.join(ROOT, "test/support"), "-rkelvane", "-e", code]
    out = err = nil
    status = nil
    Open3.popen3(env, *cmd) do |i, o, e, wait|
      i.write(stdin)
      i.close
      reader_out = Thread.new { o.read }
      reader_err = Thread.new { e.read }
      unless wait.join(timeout)
        stacks = native_stacks(wait.pid)
        Process.kill("KILL", wait.pid) rescue nil
        wait.join
        raise Minitest::Assertion, "script did not finish within #{timeout}s:\n#{code}\n" \
                                   "stdout: #{reader_out.value.to_s[-2000..] || reader_out.value}\n" \
                                   "stderr: #{reader_err.value.to_s[-2000..] || reader_err.value}\n#{stacks}"
      end
      out = reader_out.value
      err = reader_err.value
      status = wait.value
    end
    [out, err, status]
  end

  # Every thread's native stack of a process that hangs, read with gdb
  # (a few frames each), for the failure message; empty without gdb.
  def native_stacks(pid)
    out, = Open3.capture2e("timeout", "60", "gdb", "-p", pid.to_s, "-batch", "-nx",
                           "-ex", "thread apply all -ascending bt 12")
    lines = out.lines.grep(/^(Thread|#)/)
    lines.empty? ? "" : "native stacks:\n#{lines.first(160).join}"
  rescue SystemCallError
    ""
  end

  # Starts a script in the background; yields its pid and stdout reader.
  def spawn_ruby(code, env: {})
    cmd = [RbConfig.ruby, "-I", LIB, "-I", File.join(ROOT, "test/support"), "-rkelvane", "-e", code]
    Open3.popen3(env, *cmd)
  end

  def tool(*cmd)
    out, status = Open3.capture2(TOOL_ENV, *cmd)
    [out, status]
  end

  # The X window id of the first window with this exact title, waiting for it.
  def window_id(title, timeout: 10)
    deadline = Time.now + timeout * TIMEOUT_SCALE
    loop do
      out, = tool("xwininfo", "-root", "-tree")
      line = out.lines.find { |l| l.include?("\"#{title}\"") }
      return line.split.first if line
      raise Minitest::Assertion, "no window titled #{title.inspect}" if Time.now > deadline
      sleep 0.05
    end
  end

  # Waits until the X server shows the window (mapped and viewable): input
  # sent to a window that exists but is not mapped yet is lost.
  def wait_viewable(id, timeout: 10)
    deadline = Time.now + timeout * TIMEOUT_SCALE
    loop do
      out, = tool("xwininfo", "-id", id)
      return id if out.include?("Map State: IsViewable")
      raise Minitest::Assertion, "window #{id} is not viewable" if Time.now > deadline
      sleep 0.02
    end
  end

  # Geometry of a window from the X server: {x:, y:, width:, height:, title:}.
  def window_info(id)
    out, = tool("xwininfo", "-id", id)
    {
      x: out[/Absolute upper-left X:\s+(-?\d+)/, 1].to_i,
      y: out[/Absolute upper-left Y:\s+(-?\d+)/, 1].to_i,
      width: out[/Width:\s+(\d+)/, 1].to_i,
      height: out[/Height:\s+(\d+)/, 1].to_i,
      title: out[/xwininfo: Window id: \S+ "(.*)"$/, 1],
    }
  end

  # RGB bytes of the screen region (x, y, w, h), rows top first.
  def screen_rgb(x, y, w, h)
    out, status = Open3.capture2(TOOL_ENV, "import", "-window", "root", "-crop", "#{w}x#{h}+#{x}+#{y}",
                                 "-depth", "8", "rgb:-", binmode: true)
    raise Minitest::Assertion, "screenshot failed" unless status.success? && out.bytesize == w * h * 3
    out
  end

  # A captured window image addressed in scene units: (0, 0) is the lower-left
  # pixel, y grows upwards, as in the default orthographic view.
  class Frame
    attr_reader :width, :height

    def initialize(bytes, width, height)
      @bytes = bytes
      @width = width
      @height = height
    end

    def at(x, y)
      row = @height - 1 - y
      i = (row * @width + x) * 3
      @bytes.byteslice(i, 3).unpack("C3")
    end

    def count(rgb, tolerance: 8)
      n = 0
      (0...@width * @height).each do |p|
        px = @bytes.byteslice(p * 3, 3).unpack("C3")
        n += 1 if px.zip(rgb).all? { |a, b| (a - b).abs <= tolerance }
      end
      n
    end
  end

  def capture_frame(width, height)
    Frame.new(screen_rgb(0, 0, width, height), width, height)
  end

  def assert_color(expected, actual, tolerance: 8, msg: nil)
    ok = expected.zip(actual).all? { |a, b| (a - b).abs <= tolerance }
    assert ok, msg || "expected colour #{expected.inspect}, got #{actual.inspect}"
  end

  # Every one of the points (x, y) of the frame shows the expected colour.
  def assert_pixels(frame, expected, points, what)
    points.each do |x, y|
      assert_color expected, frame.at(x, y), msg: "#{what}: pixel (#{x}, #{y}) is #{frame.at(x, y).inspect}, expected #{expected.inspect}"
    end
  end

  def xdotool(*args)
    out, status = tool("xdotool", *args.map(&:to_s))
    raise Minitest::Assertion, "xdotool #{args.join(' ')} failed" unless status.success?
    out
  end

  # xdotool types a character it has no key for by lending it a spare
  # keycode for the keystroke and taking the keycode back right after the
  # release, and a loaded machine may look the lent key up after it went
  # back: the characters a test types get keys of their own on this
  # file's private X server instead (spare keycodes of the current map),
  # until the map is next replaced.
  def give_keys(text)
    Dir.mktmpdir do |dir|
      map = File.join(dir, "keymap.xkb")
      assert system(TOOL_ENV, "xkbcomp", "-xkb", ENV.fetch("DISPLAY"), map, err: File::NULL), "reading the keyboard map"
      xkb = File.read(map)
      spare = xkb.scan(/^\s*<(\w+)>\s*=\s*\d+;/).flatten.reject { |k| xkb.match?(/^\s*key\s+<#{k}>/) }
      wanted = text.chars.uniq.reject(&:ascii_only?)
      assert_operator spare.size, :>=, wanted.size, "spare keycodes in the keyboard map"
      # Latin-1 keysyms are the code points themselves.
      keys = wanted.zip(spare).map { |c, k| format("    key <%s> { [ %s ] };\n", k, c.ord < 256 ? format("0x%x", c.ord) : format("U%04X", c.ord)) }
      File.write(map, xkb.sub(/^xkb_symbols "[^"]*" \{\n/) { |head| head + keys.join })
      assert system(TOOL_ENV, "xkbcomp", map, ENV.fetch("DISPLAY"), err: File::NULL), "loading the keyboard map"
    end
  end
end

# Collector stress. Only the test bodies run under it in the test process
# (loading minitest under it alone takes minutes); interpreters started by the
# tests inherit it from the first line of their script through RUBYOPT.
if KelvaneTestHelper::GC_STRESS
  module KelvaneTestHelper
    # The cap of the interpreters (KELVANE_GC_STRESS_SECONDS) holds for each
    # test body too, unless KELVANE_GC_STRESS_TEST_SECONDS sets its own: the
    # harness's work (a screenshot unpacked into 300,000 strings in one call,
    # which no cap can interrupt) is quadratic under stress.
    GC_STRESS_CAP = (ENV["KELVANE_GC_STRESS_TEST_SECONDS"] || ENV["KELVANE_GC_STRESS_SECONDS"])&.then { |s| Float(s) }

    module GcStressEachTest
      def before_setup
        super
        GC.stress = true
        return unless GC_STRESS_CAP

        @gc_stress_cap = Thread.new do
          sleep GC_STRESS_CAP
          GC.stress = false
        end
      end

      def after_teardown
        @gc_stress_cap&.kill
        GC.stress = false
        super
      end
    end
  end
  preload = File.join(KelvaneTestHelper::ROOT, "test/support/kelvane_gc_stress.rb")
  ENV["RUBYOPT"] = [ENV["RUBYOPT"], "-r#{preload}"].compact.join(" ")
  Minitest::Test.prepend(KelvaneTestHelper::GcStressEachTest)
end
