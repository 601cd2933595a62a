# Bunnymark: N copies of one 32 x 32 image bouncing in an 800 x 600 window,
# run side by side in Kelvane (moved by the script, and moved by engine
# animations; each under the CPU compositor and under OpenGL), LOVE
# (SpriteBatch), pygame (Surface.blits) and Ruby/SDL (one blit each), plus the floor: Mesa's software rasteriser drawing the same
# quads in one draw from C. Runs are interleaved (every engine once per
# round), each pinned to the same cores with the GL rasteriser given as many
# threads. Frames presented are counted by the engine itself where it reports
# them and by a preloaded counter of glXSwapBuffers for Kelvane. Prints fps
# medians with min-max per N, Kelvane's ratio to the best peer, the largest N
# each engine holds at 60 and at 30 fps (interpolated between the measured
# N), one screenshot check per engine, and Kelvane's bytes per sprite.
# Environment: BUNNYMARK_N (e.g. "1000,10000"), BUNNYMARK_ROUNDS, KELVANE_LIB.
require "open3"
require "rbconfig"
require "timeout"
require "tmpdir"

module Bunnymark
  ROOT = File.expand_path("..", __dir__)
  HERE = File.join(ROOT, "bench", "bunnymark")
  LIB = File.expand_path(ENV.fetch("KELVANE_LIB", File.join(ROOT, "lib")), ROOT)
  NS = ENV.fetch("BUNNYMARK_N", "1000,10000,50000").split(",").map { |v| Integer(v) }
  ROUNDS = Integer(ENV.fetch("BUNNYMARK_ROUNDS", "3"))
  WARM = 1.0
  SPAN = 2.0
  CORE_COUNT = 4
  SIDE = 32
  COLOUR = [200, 120, 250].freeze
  PYTHON = "/usr/bin/python3"

  module_function

  # The first cores this process may run on.
  def cores
    list = File.read("/proc/self/status")[/^Cpus_allowed_list:\s*(\S+)/, 1]
    ids = list.split(",").flat_map { |r| a, b = r.split("-").map(&:to_i); (a..(b || a)).to_a }
    ids.first(CORE_COUNT).join(",")
  end

  # A bunny: a lilac body with two ears on a transparent ground.
  def bunny_pixels
    (0...SIDE).flat_map do |y|
      (0...SIDE).map do |x|
        cx = x - 15.5
        cy = y - 18
        body = cx * cx / 100.0 + cy * cy / 150.0 <= 1
        ear = ((x - 10).abs <= 2 || (x - 21).abs <= 2) && y.between?(3, 13)
        body || ear ? COLOUR + [255] : [0, 0, 0, 0]
      end
    end
  end

  def write_images(dir)
    px = bunny_pixels
    tga = File.join(dir, "bunny.tga")
    header = [0, 0, 2, 0, 0, 0, 0, 0, SIDE, SIDE, 32, 0x28].pack("CCCvvCvvvvCC")
    File.binwrite(tga, header + px.map { |r, g, b, a| [b, g, r, a].pack("C4") }.join)
    raw = File.join(dir, "bunny.rgba")
    File.binwrite(raw, px.flatten.pack("C*"))
    [tga, raw]
  end

  def build(dir)
    shim = File.join(dir, "swap_counter.so")
    floor = File.join(dir, "floor")
    system("gcc", "-O2", "-shared", "-fPIC", "-o", shim, File.join(HERE, "swap_counter.c"), "-ldl") or abort "bunnymark: cannot build the swap counter"
    system("gcc", "-O2", "-o", floor, File.join(HERE, "floor.c"), "-lglut", "-lGL") or abort "bunnymark: cannot build the floor"
    [shim, floor]
  end

  Engine = Struct.new(:name, :command, :counted, :peer, :env)

  def engines(dir, tga, raw, floor)
    ruby = RbConfig.ruby
    kelvane = ->(mode) { ->(n) { [ruby, "-I", LIB, File.join(HERE, "kelvane_bunnies.rb"), n.to_s, mode, tga] } }
    own = ->(n) { [WARM.to_s, SPAN.to_s] }
    # Kelvane under each renderer: the CPU compositor (what the default
    # picks on this software rasteriser) and OpenGL.
    sw = {"KELVANE_RENDERER" => "software"}
    gl = {"KELVANE_RENDERER" => "gl"}
    list = [
      Engine.new("Kelvane script", kelvane.call("script"), true, false, sw),
      # Positions cut to whole pixels, as Ruby/SDL and pygame blit them.
      Engine.new("Kelvane whole px", kelvane.call("whole"), true, false, sw),
      Engine.new("Kelvane engine", kelvane.call("engine"), true, false, sw),
      Engine.new("Kelvane GL script", kelvane.call("script"), true, false, gl),
      Engine.new("Kelvane GL whole px", kelvane.call("whole"), true, false, gl),
      Engine.new("Kelvane GL engine", kelvane.call("engine"), true, false, gl),
      Engine.new("LOVE", ->(n) { ["love", File.join(HERE, "love"), n.to_s, tga, *own.call(n)] }, false, true),
      Engine.new("pygame", ->(n) { [PYTHON, File.join(HERE, "pygame_bunnies.py"), n.to_s, tga, *own.call(n)] }, false, true),
      Engine.new("Ruby/SDL", ->(n) { [ruby, File.join(HERE, "rubysdl_bunnies.rb"), n.to_s, tga, *own.call(n)] }, false, true),
      Engine.new("GL floor", ->(n) { [floor, n.to_s, raw, *own.call(n)] }, false, false),
    ]
    available = ->(e) { e.name != "LOVE" || system("command -v love >/dev/null") }
    list.select(&available)
  end

  def wait_for(io, pattern, seconds)
    Timeout.timeout(seconds) do
      while (line = io.gets)
        return line if line.match?(pattern)
      end
    end
    nil
  rescue Timeout::Error
    nil
  end

  def counter(path) = File.exist?(path) ? File.binread(path, 8).to_s.unpack1("Q<").to_i : 0

  # Lilac pixels in the window's corner of the screen.
  def screenshot_pixels
    data, status = Open3.capture2("import", "-window", "root", "-crop", "800x600+0+0", "-depth", "8", "rgb:-")
    return 0 unless status.success?
    count = 0
    data.unpack("C*").each_slice(3) { |r, g, b| count += 1 if (r - COLOUR[0]).abs < 40 && (g - COLOUR[1]).abs < 40 && (b - COLOUR[2]).abs < 40 }
    count
  end

  # One run: frames per second presented over SPAN after WARM, or nil.
  def run(engine, n, shim, dir, shot: false)
    swaps = File.join(dir, "swaps")
    File.binwrite(swaps, [0].pack("Q<"))
    env = {"LP_NUM_THREADS" => CORE_COUNT.to_s, "SDL_VIDEO_WINDOW_POS" => "0,0"}
    env.merge!("LD_PRELOAD" => shim, "BUNNYMARK_SWAPS" => swaps) if engine.counted
    env.merge!(engine.env) if engine.env
    cmd = ["taskset", "-c", cores, *engine.command.call(n)]
    fps = nil
    pixels = nil
    Open3.popen3(env, *cmd, chdir: dir) do |stdin, stdout, stderr, wait|
      Thread.new { stderr.read rescue nil }
      begin
        next unless wait_for(stdout, /\Aready/, 180)
        if engine.counted
          sleep WARM
          pixels = screenshot_pixels if shot
          a = counter(swaps)
          t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
          sleep SPAN
          b = counter(swaps)
          fps = (b - a) / (Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0)
        else
          if shot
            sleep WARM / 2
            pixels = screenshot_pixels
          end
          line = wait_for(stdout, /\Afps /, WARM + SPAN + 60)
          fps = line && Float(line.split[1])
        end
      ensure
        stdin.close rescue nil
        begin
          Timeout.timeout(10) { wait.join }
        rescue Timeout::Error
          Process.kill("KILL", wait.pid) rescue nil
          wait.join
        end
      end
    end
    [fps, pixels]
  end

  def median(values)
    s = values.sort
    s.size.odd? ? s[s.size / 2] : (s[s.size / 2 - 1] + s[s.size / 2]) / 2.0
  end

  # The largest N at or above `target` fps: from the first measured N below
  # it, taking fps as falling as 1/N once the engine is bound (which a frame
  # cap hides at the smaller N), and never below the last N that held it.
  def largest_at(points, target)
    held = nil
    points.each do |n, f|
      if f >= target
        held = n
        next
      end
      estimate = (n * f / target / 100).round * 100
      estimate = [estimate, held].max if held
      return held.nil? && estimate >= n ? "< #{n}" : "~#{estimate}"
    end
    ">= #{held}"
  end

  def main
    Dir.mktmpdir("bunnymark") do |dir|
      tga, raw = write_images(dir)
      shim, floor = build(dir)
      list = engines(dir, tga, raw, floor)
      results = Hash.new { |h, k| h[k] = [] }
      shots = {}
      puts "bunnymark: #{SIDE}x#{SIDE} sprites, 800x600, cores #{cores}, #{ROUNDS} interleaved rounds of #{SPAN}s after #{WARM}s"
      NS.each do |n|
        ROUNDS.times do |round|
          list.each do |engine|
            shot = round.zero? && n == NS.first
            fps, pixels = run(engine, n, shim, dir, shot: shot)
            results[[engine.name, n]] << fps if fps
            shots[engine.name] = pixels if shot
          end
        end
      end
      puts format("%-20s %s", "engine", NS.map { |n| format("%26s", "N=#{n} fps (min-max)") }.join)
      medians = {}
      list.each do |engine|
        cells = NS.map do |n|
          v = results[[engine.name, n]]
          next format("%26s", "failed") if v.empty?
          medians[[engine.name, n]] = median(v)
          format("%26s", format("%.1f (%.1f-%.1f)", median(v), v.min, v.max))
        end
        puts format("%-20s %s", engine.name, cells.join)
      end
      peers = list.select(&:peer).map(&:name)
      NS.each do |n|
        best = peers.max_by { |p| medians[[p, n]] || 0 }
        next unless best && medians[[best, n]]
        ratios = ["Kelvane script", "Kelvane whole px", "Kelvane engine", "Kelvane GL script", "Kelvane GL whole px",
                  "Kelvane GL engine"].map do |k|
          medians[[k, n]] ? format("%s %.2f", k.delete_prefix("Kelvane "), medians[[k, n]] / medians[[best, n]]) : nil
        end.compact
        puts "N=#{n}: Kelvane / best peer (#{best} #{format('%.1f', medians[[best, n]])} fps): #{ratios.join(', ')}"
      end
      list.each do |engine|
        points = NS.map { |n| [n, medians[[engine.name, n]]] }
        next if points.any? { |_, f| f.nil? }
        puts format("%-20s largest N at 60 fps: %-10s at 30 fps: %s", engine.name, largest_at(points, 57.0), largest_at(points, 30.0))
      end
      shots.each do |name, pixels|
        ok = pixels && pixels >= 10_000
        puts format("screenshot %-20s %s (%d bunny pixels at N=%d)", name, ok ? "ok" : "FAILED", pixels.to_i, NS.first)
      end
      memory(dir, tga)
    end
  end

  def memory(dir, tga)
    n = 50_000
    out, = Open3.capture2({"LP_NUM_THREADS" => CORE_COUNT.to_s}, "taskset", "-c", cores, RbConfig.ruby, "-I", LIB,
                          File.join(HERE, "kelvane_bunnies.rb"), n.to_s, "memory", tga, chdir: dir)
    records = out[/^records (\d+)/, 1]
    drawn = out[/^drawn (\d+)/, 1]
    puts "Kelvane bytes per sprite at N=#{n} on one image: #{records || '?'} for records, arrays and script objects; " \
         "#{drawn || '?'} resident once drawn (with the batch store and the GL driver's frame memory)"
  end
end

Bunnymark.main if $PROGRAM_NAME == __FILE__
