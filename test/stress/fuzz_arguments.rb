# Argument fuzzer: a seeded loop that calls every function and method the
# loaded extension registers with random argument lists, first on an engine
# that was never started, then on a started one whose scene keeps moving
# (colliding boxes, animations, timers, sprites). Only StandardError may come
# out of a call; anything else (NotImplementedError, NoMemoryError, a crash, a
# hang, a sanitizer report) fails the run.
#
#   ruby -I LIBDIR -I test/support test/stress/fuzz_arguments.rb [CALLS [SEED]]
#
# CALLS defaults to 20000 (KELVANE_FUZZ_CALLS), SEED to a fresh one
# (KELVANE_FUZZ_SEED). The last KELVANE_FUZZ_STRESS_CALLS of them (default
# 1000) run with the collector running at every allocation.
# KELVANE_FUZZ_TRACE=1 prints every call before it is made, to name the call
# behind a crash when a seed is replayed.
# Runs on the interpreter thread; needs an X display.
require "kelvane"
require "tmpdir"
require "kelvane_image_files"

module FuzzArguments
  CALLS = Integer(ARGV[0] || ENV.fetch("KELVANE_FUZZ_CALLS", "20000"))
  SEED = Integer(ARGV[1] || ENV.fetch("KELVANE_FUZZ_SEED", Random.new_seed % 2**32))
  STRESS_CALLS = Integer(ENV.fetch("KELVANE_FUZZ_STRESS_CALLS", "1000"))
  TRACE = ENV["KELVANE_FUZZ_TRACE"] == "1"
  # Share of the calls made before the engine starts.
  UNSTARTED_SHARE = 0.1
  # No single call may take this long (seconds); scaled under collector stress.
  CALL_LIMIT = 60 * (GC.stress ? 20 : 1)

  # Raised by the fuzzer's own conversion objects: counted apart from the
  # engine's errors.
  class FuzzError < StandardError; end

  # A Numeric whose conversion runs the collector: the engine must not hold
  # anything the collector can take while it converts.
  class CollectingNumber < Numeric
    def to_f
      GC.start
      2.5
    end

    def to_int
      GC.start
      3
    end
  end

  class BadNumber < Numeric
    def to_f = raise(FuzzError, "to_f")
    def to_int = raise(FuzzError, "to_int")
  end

  # to_f answering something that is no Float: the interpreter's TypeError.
  class WrongNumber < Numeric
    def to_f = "1.0"
    def to_int = 1.5
  end

  # Implicit conversions to array and string that run script code, raise, or
  # return the wrong type.
  class ArrayLike
    def initialize(items) = @items = items
    def to_ary
      GC.start
      @items
    end
  end

  class BadArrayLike
    def to_ary = raise(FuzzError, "to_ary")
  end

  class WrongArrayLike
    def to_ary = 42
  end

  class StringLike
    def initialize(text) = @text = text
    def to_str = @text
  end

  class BadStringLike
    def to_str = raise(FuzzError, "to_str")
  end

  # An array that empties itself while its elements are converted: readers
  # must not index past its new end.
  class Shrinker < Numeric
    def initialize(array) = @array = array
    def to_f
      @array.clear
      1.0
    end
  end

  INTEGERS = [0, 1, -1, 2, -2, 3, 4, 5, 7, 8, 10, 16, 31, 32, 255, 256, 65535, 65536,
              2**31 - 1, 2**31, 2**31 + 1, -2**31, -2**31 - 1, 2**32 - 1, 2**32, 2**32 + 1, -2**32,
              2**62, 2**63 - 1, 2**63, 2**63 + 1, -2**63, -2**63 - 1, 2**64, 2**64 + 1, -2**64, 2**100,
              -2**100].freeze
  FLOATS = [0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 1.5, 2.0, 0.001, 1e-7, 1e-45, 1.17549435e-38, 3.4028235e38,
            3.5e38, 1e300, -1e300, Float::MAX, Float::MIN, Float::EPSILON, Float::NAN, Float::INFINITY,
            -Float::INFINITY, 2.0**31, 2.0**32, 2.0**63, 65535.9, 100.0, 640.0].freeze
  STRINGS = ["", "a", "bmp", "tga", "x.bmp", "x.tga", "\0", "a\0b", "a.bmp\0.tga", "\xff\xfe".b, "é",
             "%s%n%d", "x" * 300, "y" * 70_000, "12", "1.5", "nan"].freeze
  SYMBOLS = %i[a bmp start move to_s].freeze

  # A valid call for the functions that take several arguments: the start
  # of the mutation corpus, which every call that returns normally joins.
  # Mutating one or two arguments of a call that works reaches the code past
  # the argument checks with extreme values.
  SEEDS = {
    [:module, :start] => ["fuzz arguments", 320, 240],
    [:module, :read_event] => [[]],
    [:module, :zoom] => [10, 10, 1.5, 0.5],
    [:module, :perspective] => [45.0, 1.33, 1.0, 100.0],
    [:module, :translate] => [1, 2, 3],
    [:module, :clear_color] => [0.1, 0.2, 0.3, 1.0],
    [:module, :set_timer] => [0.01, 3],
    [:module, :shapes_at] => [10, 10],
    [:module, :shapes_in] => [0, 0, 100, 100],
    [Shape, :custom] => [5, 5, 3, 3],
    [Shape, :rect] => [1, 2, 30, 40],
    [Shape, :square] => [[1, 2], 30],
    [Shape, :circle] => [50, 50, 10],
    [Shape, :line] => [0, 0, 50, 50],
    [Shape, :line_strip] => [2, [0, 0, 50, 50, 80, 0]],
    [Sprite, :create] => [[10, 10], [32, 32], :bmp],
    [:shape, :vertex] => [0, 1.0, 2.0, 0.0],
    [:shape, :vertex_xyz] => [1, [1.0, 2.0, 0.0]],
    [:shape, :normal] => [0, 0.0, 0.0, 1.0],
    [:shape, :color_i] => [0, 0.5, 0.5, 0.5, 1.0],
    [:shape, :color] => [0.5, 0.5, 0.5],
    [:shape, :set_label] => [2, 2, "label"],
    [:shape, :move] => [[10, 0], 0.5],
    [:shape, :move_to] => [[100, 100], 0.5],
    [:shape, :move_circle] => [[100, 100], 20, 0.0, 1.0, 0.5],
    [:shape, :rotate] => [0, 0, 90, 0.5],
    [:shape, :pendulum] => [100, 200, 50, 0, 0.5, 1.0, 0.5],
    [:shape, :gravity] => [0, -10, 0, 2.0, 0.5],
    [:shape, :simulate] => [1.0, 10],
    [:shape, :apply_force] => [10, 0, 0, 0.5],
    [:sprite, :load] => [:tga],
    [:sprite, :set_tiling] => [[8, 8], 1],
    [:sprite, :set_frame] => [3],
    [:sprite, :frame=] => [2],
    [Kelvane::Sound, :new] => [:wav],
    [Kelvane::Music, :play] => [:wav],
    [:sound, :play] => [{ volume: 0.1, pan: 0.5 }],
    [Kelvane::Font, :new] => ["DejaVu Sans", 14],
    [:font, :measure] => ["Hello\nwörld"],
    [Shape, :text] => [10, 10, "text"],
    [:text, :text=] => ["changed ж"],
    [:text, :color] => [1.0, 0.5, 0.0, 0.5],
  }.freeze
  CORPUS_PER_TARGET = 8

  # Every function and method of the extension: [receiver kind, name, arity].
  def self.targets
    list = []
    Kelvane.singleton_methods(false).each { |m| list << [:module, m, Kelvane.method(m).arity] }
    [Shape, Sprite].each do |cls|
      cls.singleton_methods(false).each { |m| list << [cls, m, cls.method(m).arity] }
      cls.public_instance_methods(false).each { |m| list << [cls == Shape ? :shape : :sprite, m, cls.instance_method(m).arity] }
    end
    # Sound: loading, the music functions, the methods of sounds and voices.
    list << [Kelvane::Sound, :new, 1]
    Kelvane::Music.singleton_methods(false).each { |m| list << [Kelvane::Music, m, Kelvane::Music.method(m).arity] }
    { sound: Kelvane::Sound, voice: Kelvane::Voice }.each do |kind, cls|
      cls.public_instance_methods(false).each { |m| list << [kind, m, cls.instance_method(m).arity] }
    end
    # Fonts and text shapes.
    Kelvane::Font.singleton_methods(false).each { |m| list << [Kelvane::Font, m, Kelvane::Font.method(m).arity] }
    Kelvane::Font.public_instance_methods(false).each { |m| list << [:font, m, Kelvane::Font.instance_method(m).arity] }
    Kelvane::Text.public_instance_methods(false).each { |m| list << [:text, m, Kelvane::Text.instance_method(m).arity] }
    list.sort_by { |kind, m, _| [kind.to_s, m.to_s] }
  end

  class Run
    attr_reader :calls, :returned, :errors, :succeeded, :mutated

    def initialize(rng, files)
      @rng = rng
      @files = files
      # Fuzzed calls may write over the fixtures (Kelvane.screenshot takes
      # any path); the receivers are made from the files as they were.
      @fixtures = files.values.select { |f| File.file?(f) }.to_h { |f| [f, File.binread(f)] }
      @calls = 0
      @returned = 0
      @errors = Hash.new(0)
      @succeeded = {}
      @corpus = Hash.new { |h, k| h[k] = [] }
      @mutated = 0
      @receivers = []
      @sprites = []
      @sounds = []
      @voices = []
      @fonts = []
      @texts = []
      @targets = FuzzArguments.targets
      @last_progress = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      @current = nil
      @started = false
    end

    attr_accessor :started
    attr_reader :current, :last_progress, :targets

    def pick(list) = list[@rng.rand(list.size)]

    # Receivers of instance methods: objects of every way a Shape or Sprite
    # object can be made. Before start only the allocating ones exist.
    def refresh_receivers
      @fixtures.each { |path, bytes| File.binwrite(path, bytes) }
      refresh_fonts
      @receivers = [Shape.new, Sprite.new, Shape.allocate]
      @sprites = [Sprite.new, Sprite.allocate]
      tone = Kelvane::Sound.new(@files[:wav])
      @sounds = [Kelvane::Sound.allocate, tone, tone.dup]
      @voices = [tone.play(volume: 0.0), tone.play(volume: 0.0, loop: true)]
      return unless @started

      made = []
      made << Shape.rect(10, 10, 30, 20) << Shape.square([40, 40], 10) << Shape.circle(60, 60, 8)
      made << Shape.line(0, 0, 50, 50) << Shape.line_strip(2, [0, 0, 5, 5, 10, 0])
      made << Shape.custom(5, 5, 3, 3)
      sprite = Sprite.create([100, 100], [32, 32], @files[:bmp])
      tiled = Sprite.create([150, 100], [16, 16], @files[:tga])
      tiled.set_tiling([8, 8])
      @sprites += [sprite, tiled, Sprite.create([0, 0], [4, 4])]
      @receivers += made + @sprites
      @receivers << made.first.dup << sprite.clone
      @texts = [Shape.text(20, 20, "fuzz", @fonts.first), Shape.text(0, 200, "two\nlines"), Shape.text(5, 5, "")]
      @receivers += @texts
    end

    # Receivers of Font and Text methods; before start there are fonts only.
    def refresh_fonts
      @fonts = [Kelvane::Font.new(12), Kelvane::Font.new("DejaVu Sans Mono", 30)]
      @texts = []
    end

    def shape_value = pick(@receivers.empty? ? [Shape.new] : @receivers)

    def array(depth, size)
      Array.new(size) { value(depth + 1) }
    end

    def number_array(size)
      Array.new(size) { @rng.rand < 0.5 ? pick(INTEGERS) : pick(FLOATS) }
    end

    # One random argument. depth limits nesting of arrays.
    def value(depth = 0)
      case @rng.rand(25)
      when 0 then nil
      when 1 then true
      when 2 then false
      when 3, 4, 5 then pick(INTEGERS)
      when 6, 7, 8 then pick(FLOATS)
      when 9 then @rng.rand(-1000..1000)
      when 10 then @rng.rand * 2000 - 1000
      when 11 then pick(STRINGS).dup
      when 12 then pick(SYMBOLS)
      when 13 then depth > 2 ? [] : array(depth, @rng.rand(0..4))
      when 14 then number_array(pick([0, 1, 2, 3, 4, 5, 6, 9, 12, 100, 1000]))
      when 15 then depth > 2 ? [[]] : Array.new(@rng.rand(1..3)) { array(depth + 1, @rng.rand(0..3)) }
      when 16 then shape_value
      when 17 then pick(@sprites.empty? ? [Sprite.new] : @sprites)
      when 23 then pick(@fonts)
      when 18 then pick([Object.new, Class.new, {}, { 1 => 2 }, 1..5, Rational(1, 3), Complex(1, 2), -> {}, Kelvane,
                         Shape, Time.at(0), Struct.new(:a).new(1), $stdout])
      when 19 then pick([CollectingNumber.new, BadNumber.new, WrongNumber.new])
      when 20
        case @rng.rand(4)
        when 0 then ArrayLike.new(number_array(@rng.rand(0..5)))
        when 1 then BadArrayLike.new
        when 2 then WrongArrayLike.new
        else [1, 2, 3].freeze
        end
      when 21 then pick([StringLike.new(pick(STRINGS)), StringLike.new(@files[:bmp]), BadStringLike.new,
                         StringLike.new(nil)])
      when 22
        a = number_array(3)
        a << Shrinker.new(a)
        a.rotate(@rng.rand(4))
      else pick(@files.values)
      end
    end

    # An argument of the kind most methods take: a number, a short vector,
    # an image path or a shape. Lists made of these reach past the argument
    # checks into the engine.
    def plausible
      r = @rng.rand(20)
      if r < 5 then @rng.rand(0..6)
      elsif r < 9 then (@rng.rand * 4).round(2) + 0.01
      elsif r < 12 then @rng.rand(-3..300)
      elsif r < 16 then Array.new(@rng.rand(2..3)) { @rng.rand(0..200) }
      elsif r < 17 then pick([0.0, 1e-3, 1e300, Float::NAN, Float::INFINITY, -1.0])
      elsif r < 18 then pick(@files.values)
      else value
      end
    end

    def argument_count(arity)
      if arity >= 0
        return arity if @rng.rand < 0.8
        return [arity + pick([-2, -1, 1, 2]), 0].max
      end
      required = -arity - 1
      r = @rng.rand
      return required + @rng.rand(0..4) if r < 0.85
      @rng.rand(0..9)
    end

    # A third of the calls mutate a call that worked (see SEEDS); the rest
    # are made up whole, half of them from values most methods take.
    def arguments(kind, name, arity)
      base = @corpus[[kind, name]]
      seed = SEEDS[[kind, name]]
      base = [seed.map { |a| a.is_a?(Symbol) ? @files.fetch(a, a) : a }] if base.empty? && seed
      r = @rng.rand
      if r < 0.35 && base && !base.empty?
        @mutated += 1
        args = pick(base).dup
        @rng.rand(1..2).times do
          case @rng.rand(10)
          when 0 then args << value
          when 1 then args.pop
          else args[@rng.rand(args.size)] = @rng.rand < 0.5 ? value : plausible unless args.empty?
          end
        end
        return args
      end
      mode = r < 0.65
      Array.new(argument_count(arity)) { mode ? plausible : value }
    end

    def remember(kind, name, args)
      list = @corpus[[kind, name]]
      if list.size < CORPUS_PER_TARGET
        list << args
      else
        list[@rng.rand(CORPUS_PER_TARGET)] = args
      end
    end

    # A start that would succeed before the fuzzer means it to: a title that
    # converts to a string and two sizes from 1 to 65535.
    def would_start?(args)
      return false unless args.size == 3
      title, w, h = args
      return false unless title.is_a?(String) || title.is_a?(StringLike)
      [w, h].all? { |v| v.is_a?(Numeric) && !v.is_a?(Complex) && v.real? && (v.to_f.finite? rescue false) && v.to_f >= 1 && v.to_f < 65536 }
    rescue StandardError
      true
    end

    def call_one
      kind, name, arity = pick(@targets)
      args = arguments(kind, name, arity)
      # A screenshot may be written over any path it is given: never over
      # the fixtures the other calls read.
      if kind == :module && name == :screenshot
        fixture = ->(a) { @files.value?(a) || (a.is_a?(StringLike) && @files.value?(a.to_str)) }
        args = args.map { |a| fixture.(a) ? File.join(File.dirname(@files[:wav]), "shot.png") : a }
      end
      receiver =
        case kind
        when :module then Kelvane
        when :shape then @rng.rand < 0.3 ? pick(@sprites.empty? ? [Sprite.new] : @sprites) : shape_value
        when :sprite then pick(@sprites.empty? ? [Sprite.new] : @sprites)
        when :sound then pick(@sounds)
        when :voice then pick(@voices)
        when :font then @rng.rand < 0.9 ? pick(@fonts) : value
        when :text then @texts.empty? || @rng.rand < 0.1 ? shape_value : pick(@texts)
        else kind
        end
      if name == :start && !@started && would_start?(args)
        args[0] = nil
      end
      @current = "#{receiver.is_a?(Module) ? receiver : receiver.class}.#{name}(#{args.map { |a| short(a) }.join(', ')})"
      $stderr.puts "call #{@calls}: #{@current}" if TRACE
      @calls += 1
      receiver.public_send(name, *args)
      @returned += 1
      @succeeded[[kind, name]] = true
      remember(kind, name, args) unless args.empty?
    rescue StandardError => e
      @errors[e.class] += 1
    rescue Exception => e # rubocop:disable Lint/RescueException
      warn "fuzz_arguments: seed #{SEED}, call #{@calls}: #{@current} raised #{e.class}: #{e.message}"
      exit! 1
    ensure
      @last_progress = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    end

    def short(a)
      s = a.inspect
      s.size > 60 ? "#{s[0, 57]}...(#{s.size})" : s
    end
  end

  # The started engine's background: boxes that keep running into each
  # other, a circle on a circle, a pendulum, repeating timers and the events
  # they raise, read by the fuzzer now and then.
  class Scene
    def initialize
      @boxes = []
      @event = []
      @events_read = 0
    end

    attr_reader :events_read

    def refresh
      Kelvane.resume
      Kelvane.orthographic
      @boxes = Array.new(6) do |i|
        box = Shape.rect(20 + i * 40, 100 + (i % 2) * 4, 30, 30)
        box.collide = true
        box.move([i.even? ? 400 : -400, 0], 1.5)
        box
      end
      @boxes[0].move_circle([160, 120], 40, 0, 1.0, 2.0)
      @boxes[1].rotate(90, 1.0)
      @boxes[2].pendulum(100, 100, 30, 0, 0.5, 2.0, 2.0)
      @boxes[3].gravity(0, -50, 0, 1.0, 1.0)
      @boxes[4].apply_force(10, 0, 0, 1.0)
      Kelvane.zoom(0, 0, 1.0, 0.5)
      Kelvane.set_timer(0.01, 20)
      Kelvane.set_timer(0.003, 5)
    end

    def read_events
      @events_read += 1 while Kelvane.read_event(@event)
    end
  end

  def self.image_files(dir)
    rows = [[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 255, 255]]]
    files = {
      bmp: File.join(dir, "tile.bmp"),
      tga: File.join(dir, "tile.tga"),
      short_bmp: File.join(dir, "short.bmp"),
      short_tga: File.join(dir, "short.tga"),
      dir_bmp: File.join(dir, "folder.bmp"),
      missing: File.join(dir, "missing.tga"),
      text: File.join(dir, "text.bmp"),
      wav: File.join(dir, "tone.wav"),
    }
    samples = Array.new(800) { |i| (Math.sin(i * 0.35) * 8000).round }.pack("s<*")
    File.binwrite(files[:wav], ["RIFF", 36 + samples.bytesize, "WAVE", "fmt ", 16, 1, 1, 8000, 16_000, 2, 16, "data",
                                samples.bytesize].pack("a4Va4a4VvvVVvva4V") + samples)
    big = KelvaneImageFiles.tile_rows([[[200, 0, 0], [0, 200, 0]], [[0, 0, 200], [90, 90, 90]]], 16)
    File.binwrite(files[:bmp], KelvaneImageFiles.bmp24(big))
    File.binwrite(files[:tga], KelvaneImageFiles.tga(big, depth: 32))
    File.binwrite(files[:short_bmp], KelvaneImageFiles.bmp24(rows)[0, 60])
    File.binwrite(files[:short_tga], KelvaneImageFiles.tga(rows)[0, 20])
    File.write(files[:text], "not an image\n")
    Dir.mkdir(files[:dir_bmp])
    files
  end

  def self.main
    rng = Random.new(SEED)
    # The engine's log lines (one per image loaded) would drown the figures:
    # the process's standard output goes to /dev/null, the report to a copy.
    report = $stdout.dup
    report.sync = true
    $stdout.reopen(File::NULL)
    $stdout.sync = true
    Dir.mktmpdir("kelvane-fuzz") do |dir|
      # Calls that write files (screenshots) take relative paths too: they
      # land in the scratch folder, never in the work tree.
      Dir.chdir(dir)
      files = image_files(dir)
      run = Run.new(rng, files)
      scene = Scene.new
      limit = CALL_LIMIT
      Thread.new do
        loop do
          sleep 1
          next unless Process.clock_gettime(Process::CLOCK_MONOTONIC) - run.last_progress > limit
          warn "fuzz_arguments: seed #{SEED}, call #{run.calls}: #{run.current} did not return within #{limit}s"
          exit! 2
        end
      end
      report.puts "fuzz_arguments: seed #{SEED}, #{CALLS} calls over #{run.targets.size} functions and methods"
      unstarted = (CALLS * UNSTARTED_SHARE).to_i
      run.refresh_receivers
      t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      unstarted.times do |i|
        run.refresh_receivers if (i % 500).zero?
        run.call_one
      end
      before = run.calls
      Kelvane.start("fuzz arguments", 320, 240)
      run.started = true
      scene.refresh
      run.refresh_receivers
      started_calls = CALLS - unstarted
      stressed_from = [started_calls - STRESS_CALLS, 0].max
      stress_t0 = nil
      started_calls.times do |i|
        if i == stressed_from && STRESS_CALLS.positive?
          stress_t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
          GC.stress = true
        end
        if (i % 400).zero?
          scene.read_events
          scene.refresh if (i % 2000).zero?
          run.refresh_receivers
        end
        GC.start if (i % 1500) == 1499
        GC.compact if (i % 7000) == 6999 && GC.respond_to?(:compact)
        run.call_one
      end
      GC.stress = false
      stressed = started_calls - stressed_from
      stress_seconds = stress_t0 ? Process.clock_gettime(Process::CLOCK_MONOTONIC) - stress_t0 : 0.0
      scene.read_events
      seconds = Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
      report.puts format("fuzz_arguments: %d calls (%d before start, %d after) in %.1f s, %d returned normally " \
                         "(%d of %d functions and methods at least once), %d raised, %d events read",
                         run.calls, before, run.calls - before, seconds, run.returned, run.succeeded.size,
                         run.targets.size, run.errors.values.sum, scene.events_read)
      report.puts format("fuzz_arguments:   %d calls mutated a call that had worked", run.mutated)
      report.puts format("fuzz_arguments:   of which %d with the collector at every allocation (%.1f s)",
                         stressed, stress_seconds)
      missed = run.targets.map { |k, m, _| [k, m] } - run.succeeded.keys
      report.puts "fuzz_arguments:   never returned normally: #{missed.map { |k, m| "#{k}.#{m}" }.join(' ')}" unless missed.empty?
      run.errors.sort_by { |cls, n| [-n, cls.name] }.each do |cls, n|
        report.puts format("fuzz_arguments:   %-28s %d", cls.name, n)
      end
    end
  end
end

FuzzArguments.main
