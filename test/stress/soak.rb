# Soak: a scene that for a long time creates and drops shapes and sprites,
# starts and ends animations, collides boxes, runs timers and floods the
# event queue while the script reads it, with full collections now and then.
#
#   ruby -I LIBDIR -I test/support test/stress/soak.rb
#
# KELVANE_SOAK_SECONDS (default 30) is the length of the busy part,
# KELVANE_SOAK_BASELINE (default 10) the moment resident memory is first
# measured; the end value must stay within 10% of it (KELVANE_SOAK_RSS_LIMIT
# sets another percentage; KELVANE_SOAK_RSS=0 reports it without checking,
# for sanitizer builds whose own bookkeeping grows). KELVANE_SOAK_SEED fixes the random choices.
#
# Every event is checked against what the script asked for: an animation id
# completes at most once and only if it was started, a timer fires no more
# often than it was set to, a collision names two live shapes. At the end,
# with everything dropped and ended, the pools must be whole: 64 timers can be
# set (and a 65th cannot), their 1024 firings all arrive (the event pool's
# size), and exactly as many animations as the pool holds can be started.
# Script thread; needs an X display (and xdotool for the input flood).
require "kelvane"
require "tmpdir"
require "kelvane_image_files"

module Soak
  SECONDS = Float(ENV.fetch("KELVANE_SOAK_SECONDS", "30"))
  BASELINE = Float(ENV.fetch("KELVANE_SOAK_BASELINE", "10"))
  CHECK_RSS = ENV.fetch("KELVANE_SOAK_RSS", "1") == "1"
  SEED = Integer(ENV.fetch("KELVANE_SOAK_SEED", Random.new_seed % 2**32))
  TITLE = "soak #{Process.pid}".freeze
  WIDTH = 400
  HEIGHT = 300
  EVENT_POOL = 1024
  TIMER_POOL = 64
  ANIM_POOL = 524_288
  KEPT_SHAPES = 300

  module_function

  def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)

  def rss_kib
    File.read("/proc/self/status")[/^VmRSS:\s+(\d+)/, 1].to_i
  end

  def fail!(text)
    warn "soak: FAILED: #{text}"
    exit 1
  end

  # Moves the pointer over the window and clicks and types in it, from a
  # separate process, so input events join the flood.
  class InputFlood
    def initialize(rng)
      @rng = rng
      @stop = false
      @runs = 0
    end

    attr_reader :runs

    def start
      return unless system({ "LD_PRELOAD" => nil }, "sh", "-c", "command -v xdotool >/dev/null")

      @thread = Thread.new do
        until @stop
          steps = Array.new(20) do
            ["mousemove", @rng.rand(WIDTH).to_s, @rng.rand(HEIGHT).to_s, "sleep", "0.02",
             *(@rng.rand < 0.3 ? ["click", "1"] : []), *(@rng.rand < 0.3 ? ["key", "a"] : [])]
          end.flatten
          system({ "LD_PRELOAD" => nil }, "xdotool", *steps, out: File::NULL, err: File::NULL)
          @runs += 1
        end
      end
    end

    def stop
      @stop = true
      @thread&.join
    end
  end

  class Scene
    def initialize(rng, files)
      @rng = rng
      @files = files
      @kept = []
      @boxes = []
      @event = []
      @anims = {}        # id => true while it may still complete
      @timers = {}       # id => firings still allowed
      @last_id = nil
      @rotations_since = 0
      @counts = Hash.new(0)
    end

    attr_reader :counts

    def pick(list) = list[@rng.rand(list.size)]

    def new_shape
      s =
        case @rng.rand(6)
        when 0 then Shape.rect(@rng.rand(WIDTH), @rng.rand(HEIGHT), 1 + @rng.rand(30), 1 + @rng.rand(30))
        when 1 then Shape.circle(@rng.rand(WIDTH), @rng.rand(HEIGHT), 1 + @rng.rand(20))
        when 2 then Shape.line(@rng.rand(WIDTH), @rng.rand(HEIGHT), @rng.rand(WIDTH), @rng.rand(HEIGHT))
        when 3 then Shape.line_strip(2, Array.new(2 * (2 + @rng.rand(8))) { @rng.rand(WIDTH) })
        when 4
          c = Shape.custom(@rng.rand(WIDTH), @rng.rand(HEIGHT), 3, 3)
          3.times { |i| c.vertex(i, @rng.rand(20), @rng.rand(20), 0) }
          c
        else
          sp = Sprite.create([@rng.rand(WIDTH), @rng.rand(HEIGHT)], [16, 16], pick(@files))
          sp.set_tiling([8, 8])
          sp.next_frame
          @counts[:sprites] += 1
          sp
        end
      s.color(@rng.rand, @rng.rand, @rng.rand, 0.5 + @rng.rand / 2)
      s.set_label(2, 2, "s#{@counts[:shapes]}") if @rng.rand < 0.1
      @counts[:shapes] += 1
      s
    end

    # Ids come in sequence from the script's own calls. rotate returns no
    # id, so the ids skipped since the last one are the rotations' ids: as
    # many as rotations were started meanwhile.
    def started(id)
      skipped = id - (@last_id || (id - 1 - @rotations_since)) - 1
      unless skipped == @rotations_since
        Soak.fail!("animation id #{id} after #{@last_id}: #{@rotations_since} rotations between them")
      end
      (id - skipped...id).each { |r| @anims[r] = true }
      Soak.fail!("animation id #{id} handed out twice") if @anims.key?(id)
      @anims[id] = true
      @last_id = id
      @rotations_since = 0
      @counts[:animations] += 1
    end

    def animate(s)
      d = 0.05 + @rng.rand * 0.5
      case @rng.rand(7)
      when 0 then started(s.move([@rng.rand(-50..50), @rng.rand(-50..50)], d))
      when 1 then started(s.move_to([@rng.rand(WIDTH), @rng.rand(HEIGHT)], d))
      when 2 then started(s.move_circle([@rng.rand(WIDTH), @rng.rand(HEIGHT)], 20, 0, 0.5, d))
      when 3 then started(s.pendulum(WIDTH / 2, HEIGHT, 100, 0, 0.5, 1.0, d))
      when 4 then started(s.gravity(0, -100, 0, 1.0, d))
      when 5 then started(s.apply_force(@rng.rand(-100..100), 0, 0, d))
      else
        s.rotate(@rng.rand(360), d)
        @rotations_since += 1
        @counts[:rotations] += 1
      end
    end

    # Two rows of boxes driven into each other: a collision per pair per tick.
    def collide_boxes
      @boxes = Array.new(8) do |i|
        b = Shape.rect(50 + (i % 4) * 80, 40 + (i / 4) * 10, 20, 20)
        b.collide = true
        started(b.move([i.even? ? 30 : -30, 0], 0.3))
        b
      end
    end

    def add_timer(interval, repeat)
      id = Kelvane.set_timer(interval, repeat)
      return if id.zero? # all 64 in use: fine during the soak
      Soak.fail!("timer id #{id} handed out twice") if @timers.key?(id)
      @timers[id] = [repeat, 1].max
      @counts[:timers] += 1
    end

    def read_events
      while Kelvane.read_event(@event)
        type = @event[0]
        @counts[[:event, type]] += 1
        case type
        when Kelvane::EVENT_ANIM_COMPLETE
          id = @event[1]
          Soak.fail!("completion of animation #{id}, never started or already completed") unless @anims.delete(id)
        when Kelvane::EVENT_TIMER
          id = @event[1]
          left = @timers[id]
          Soak.fail!("timer #{id} fired more often than set, or was never set") if left.nil? || left <= 0
          @timers[id] = left - 1
        when Kelvane::EVENT_COLLISION
          Soak.fail!("collision event #{@event.inspect} names no two shapes") unless @event[1].is_a?(Shape) && @event[2].is_a?(Shape)
        end
      end
    end

    def step(t)
      3.times do
        @kept << new_shape
        animate(@kept.last) if @rng.rand < 0.7
      end
      @kept.shift(@kept.size - KEPT_SHAPES) if @kept.size > KEPT_SHAPES
      2.times { animate(pick(@kept)) }
      # Dropped while animated: their animations end without completing.
      @kept.delete_at(@rng.rand(@kept.size)) if @rng.rand < 0.3
      collide_boxes if (@counts[:steps] % 40).zero?
      add_timer(0.001 + @rng.rand * 0.05, 1 + @rng.rand(10)) if @rng.rand < 0.3
      # The flood: a timer that fires at every firing slot of a few ticks.
      add_timer(0.0001, 200) if (@counts[:steps] % 25).zero?
      Kelvane.zoom(@rng.rand(-20..20), @rng.rand(-20..20), 0.8 + @rng.rand * 0.4, 0.2).then { |id| started(id) } if @rng.rand < 0.02
      if @rng.rand < 0.01
        Kelvane.pause
        read_events
        Kelvane.resume
      end
      read_events
      if t - @last_gc.to_f > 2
        GC.start
        @counts[:gc] += 1
        @last_gc = t
      end
      @counts[:steps] += 1
    end

    # Drops every shape and waits until every animation and timer has ended
    # and no event is left.
    def wind_down
      # One last id accounts for the rotations started since the one before.
      started(Shape.rect(0, 0, 1, 1).move([0, 0], 0.01))
      @kept.clear
      @boxes.clear
      GC.start
      deadline = Soak.now + 10
      quiet_since = Soak.now
      while Soak.now < deadline
        before = @counts.sum { |k, v| k.is_a?(Array) ? v : 0 }
        read_events
        after = @counts.sum { |k, v| k.is_a?(Array) ? v : 0 }
        quiet_since = Soak.now if after != before
        # Every soak timer fires for at most 0.5 s and every animation lasts
        # at most 0.55 s: two quiet seconds mean all have ended.
        break if Soak.now - quiet_since > 2
        sleep 0.01
      end
    end
  end

  # With everything ended, the timer and event pools must be whole.
  def check_timer_and_event_pools
    ids = Array.new(TIMER_POOL) { Kelvane.set_timer(0.05, 16) }
    Soak.fail!("only #{ids.count(&:positive?)} of #{TIMER_POOL} timers could be set") unless ids.all?(&:positive?)
    extra = Kelvane.set_timer(0.05, 1)
    Soak.fail!("a timer beyond #{TIMER_POOL} was set (id #{extra})") unless extra.zero?
    sleep 16 * 0.05 + 1.5
    seen = Hash.new(0)
    event = []
    while Kelvane.read_event(event)
      Soak.fail!("unexpected event #{event.inspect} after the soak") unless event[0] == Kelvane::EVENT_TIMER
      seen[event[1]] += 1
    end
    total = seen.values.sum
    Soak.fail!("#{total} of #{EVENT_POOL} timer events arrived: event records were lost") unless total == EVENT_POOL
    Soak.fail!("timer firings per id: #{seen.values.tally}") unless ids.all? { |id| seen[id] == 16 }
    again = Array.new(TIMER_POOL) { Kelvane.set_timer(0.01, 0) }
    Soak.fail!("after the check only #{again.count(&:positive?)} timers could be set") unless again.all?(&:positive?)
    sleep 0.3
    nil while Kelvane.read_event(event)
    [TIMER_POOL, total]
  end

  # Paused, so none ends meanwhile: the pool must hand out exactly its size.
  def check_animation_pool
    Kelvane.pause
    target = Shape.rect(0, 0, 1, 1)
    taken = 0
    begin
      ANIM_POOL.times do
        target.move([1, 0], 1000.0)
        taken += 1
      end
      target.move([1, 0], 1000.0)
      Soak.fail!("an animation beyond the pool's #{ANIM_POOL} was started")
    rescue RuntimeError => e
      Soak.fail!("only #{taken} of #{ANIM_POOL} animations could be started: #{e.message}") unless taken == ANIM_POOL
    end
    Kelvane.resume
    taken
  end

  def main
    $stdout.sync = true
    rng = Random.new(SEED)
    Dir.mktmpdir("kelvane-soak") do |dir|
      sheet = KelvaneImageFiles.tile_rows([[[200, 0, 0], [0, 200, 0]], [[0, 0, 200], [90, 90, 90]]], 8)
      files = [File.join(dir, "sheet.bmp"), File.join(dir, "sheet.tga")]
      File.binwrite(files[0], KelvaneImageFiles.bmp24(sheet))
      File.binwrite(files[1], KelvaneImageFiles.tga(sheet, depth: 32))
      # The engine logs a line per image loaded: keep them out of the report.
      report = $stdout.dup
      report.sync = true
      $stdout.reopen(File::NULL)
      report.puts "soak: seed #{SEED}, #{SECONDS} s, memory baseline at #{BASELINE} s"
      Kelvane.start(TITLE, WIDTH, HEIGHT)
      scene = Scene.new(rng, files)
      flood = InputFlood.new(Random.new(SEED + 1))
      flood.start
      t0 = now
      baseline = nil
      loop do
        t = now - t0
        break if t >= SECONDS
        scene.step(t)
        if baseline.nil? && t >= BASELINE
          GC.start
          baseline = rss_kib
          report.puts "soak: resident memory after #{BASELINE} s: #{baseline} KiB"
        end
        sleep 0.005
      end
      flood.stop
      scene.wind_down
      GC.start
      final = rss_kib
      growth = (final - baseline) * 100.0 / baseline
      c = scene.counts
      events = c.select { |k, _| k.is_a?(Array) }.to_h { |(_, type), n| [type, n] }
      report.puts format("soak: %d steps, %d shapes (%d sprites), %d animations + %d rotations, %d timers, " \
                         "%d full collections, %d input bursts", c[:steps], c[:shapes], c[:sprites],
                         c[:animations], c[:rotations], c[:timers], c[:gc], flood.runs)
      report.puts "soak: events read by type: #{events.sort.map { |t, n| "#{t}=#{n}" }.join(' ')}"
      report.puts format("soak: resident memory at the end: %d KiB (%+.1f%% against the baseline)", final, growth)
      timers, fired = check_timer_and_event_pools
      report.puts "soak: pools whole: #{timers} timers set again, #{fired} of #{EVENT_POOL} events delivered"
      taken = check_animation_pool
      report.puts "soak: pools whole: #{taken} of #{ANIM_POOL} animations started at once"
      if CHECK_RSS
        limit = Float(ENV.fetch("KELVANE_SOAK_RSS_LIMIT", "10"))
        Soak.fail!(format("resident memory grew by %.1f%% (limit %g%%)", growth, limit)) if growth > limit
      else
        report.puts "soak: resident memory not checked in this build"
      end
      report.puts "soak: passed"
    end
  end
end

Soak.main
