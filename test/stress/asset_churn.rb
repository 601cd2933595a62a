# Assets under pressure, each part in interpreters of its own:
#   fonts:  fonts opened, then their files copied over, truncated, emptied or
#           deleted while text is laid out with them (each round a fresh
#           interpreter, which must end cleanly);
#   fork:   children forked while a voice and the music play, every sound
#           call in each child bounded by a deadline the parent keeps (a
#           child that hangs is killed and counted);
#   memory: loops that drop large objects (sprites and images of 2048 x 2048
#           pixels, fonts of changing sizes, sounds) without GC.start, each
#           printing its peak resident size against a limit;
#   baseline: with memory, first the peak of the same interpreter and engine
#           doing nothing, which each loop's figure is then set against.
#
#   ruby asset_churn.rb [fonts|fork|memory|baseline]... [ROUNDS=n] [CHILDREN=n] [SCALE=f]
#
# Prints one line per part and fails (status 1) on a crash, a hang or a loop
# over its limit (memory limits only in a build without sanitizers, whose
# allocators hold freed memory back).
require "rbconfig"
require "open3"
require "tmpdir"
require "fileutils"
require_relative "../support/kelvane_audio_files"

LIB = File.expand_path(ENV.fetch("KELVANE_LIB", File.join(__dir__, "../../lib")))
settings = ARGV.grep(/=/).to_h { |a| a.split("=", 2) }
parts = ARGV.grep_v(/=/)
parts = %w[fonts fork memory] if parts.empty?
ROUNDS = Integer(settings.fetch("ROUNDS", "20"))
CHILDREN = Integer(settings.fetch("CHILDREN", "100"))
SCALE = Float(settings.fetch("SCALE", "1"))
SANITIZED = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)
DEJAVU = "/usr/share/fonts/truetype/dejavu"
DIR = Dir.mktmpdir("kv_asset_churn")
at_exit { FileUtils.rm_rf(DIR) }

def ruby(code, env: {}, timeout: 300)
  cmd = [RbConfig.ruby, "-I", LIB, "-rkelvane", "-e", code]
  Open3.popen3(env, *cmd) do |i, o, e, wait|
    i.close
    out = Thread.new { o.read }
    err = Thread.new { e.read }
    unless wait.join(timeout)
      Process.kill(:KILL, wait.pid)
      wait.join
      return ["", "timed out after #{timeout} s", nil]
    end
    [out.value, err.value, wait.value]
  end
end

failures = []

if parts.include?("fonts")
  changes = [
    "FileUtils.cp(#{"#{DEJAVU}/DejaVuSansMono.ttf".inspect}, path)", "File.truncate(path, 1000)",
    "File.truncate(path, 0)", "File.delete(path)", "File.binwrite(path, Random.new(r).bytes(File.size(path)))",
    "File.truncate(path, File.size(path) / 2)"
  ]
  bad = 0
  ROUNDS.times do |r|
    path = File.join(DIR, "font-#{r}.ttf")
    FileUtils.cp("#{DEJAVU}/DejaVuSans.ttf", path)
    change = changes[r % changes.size]
    out, err, status = ruby(<<~RUBY)
      require "fileutils"
      Kelvane.logger = nil
      Kelvane.start("fonts replaced", 96, 64)
      r = #{r}
      path = #{path.inspect}
      fonts = [12, 24, 48].map { |size| Kelvane::Font.new(path, size) }
      texts = fonts.map { |f| Shape.text(0, 0, "warm", f) }
      #{change}
      chars = (32..0x52F).map { |c| c.chr(Encoding::UTF_8) }
      30.times { |i| texts.each { |t| t.text = chars.sample(40, random: Random.new(i)).join } }
      p fonts.map { |f| f.measure(chars.join).first > 0 }.all?
    RUBY
    next if status&.success? && out == "true\n"

    bad += 1
    warn "fonts round #{r} (#{change}): #{status.inspect} #{out} #{err[0, 2000]}"
  end
  puts "fonts replaced on disk: #{ROUNDS} interpreters, #{bad} failed"
  failures << "fonts" if bad.positive?
end

if parts.include?("fork")
  tone = KelvaneAudioFiles.tone(DIR, "tone", "wav", seconds: 0.5)
  out, err, status = ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "fork.wav") }, timeout: 60 + CHILDREN * 20)
    $stdout.sync = true
    Kelvane.logger = nil
    s = Kelvane::Sound.new(#{tone.inspect})
    v = s.play(loop: true)
    Kelvane::Music.play(#{tone.inspect}, loop: true)
    calls = [-> { s.play }, -> { v.stop }, -> { v.pause }, -> { v.resume }, -> { Kelvane::Music.volume = 0.5 },
             -> { Kelvane::Music.stop }, -> { Kelvane::Music.pause }, -> { Kelvane::Sound.new(#{tone.inspect}) },
             -> { v.playing? }, -> { Kelvane.audio? }, -> { Kelvane.pause_sound = true }]
    hung = 0
    wrong = 0
    slowest = 0.0
    #{CHILDREN}.times do |i|
      # Keep the mixer busy at the fork: a voice starts and stops around it.
      3.times { s.play(volume: 0.01).stop }
      t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
      r, w = IO.pipe
      pid = fork do
        r.close
        raised = calls.count { |c| begin; c.call; false; rescue RuntimeError => e; e.message.include?("fork"); end }
        s = v = nil
        GC.start
        w.write(raised)
        w.close
        i.even? ? exit!(0) : exit(0)
      end
      w.close
      deadline = t0 + 10
      done = nil
      sleep 0.002 until (done = Process.wait2(pid, Process::WNOHANG)) || Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
      unless done
        hung += 1
        Process.kill(:KILL, pid)
        Process.wait(pid)
      end
      slowest = [slowest, Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0].max
      wrong += 1 unless r.read == "8"
      r.close
    end
    puts "sound calls in #{CHILDREN} forked children: \#{hung} hung, \#{wrong} answered wrongly, slowest child \#{(slowest * 1000).round} ms; parent playing: \#{v.playing?}"
  RUBY
  print out
  ok = status&.success? && out.include?(" 0 hung, 0 answered wrongly") && out.include?("parent playing: true")
  unless ok
    warn err[0, 4000]
    failures << "fork"
  end
end

# The loops of the memory part and the bench: name => [code, peak limit MB].
LOOPS = {
  "sprites" => ["200.times { Sprite.create([0, 0], [8, 8], BIG) }", 1500],
  "images" => ["200.times { Kelvane::Image.load(BIG) }", 1000],
  "fonts" => ["6000.times { |i| Kelvane::Font.new(8 + i % 120).measure(\"Score \#{i}\") }", 600],
  "sounds" => ["2000.times { Kelvane::Sound.new(TONE) }", 600],
}.freeze

def memory_loop(name, code, scale)
  big = File.join(DIR, "big.png")
  unless File.exist?(big)
    out, status = Open3.capture2e({ "LD_PRELOAD" => nil }, "/usr/bin/python3", "-c",
                                  "import sys\nfrom PIL import Image\nImage.new('RGBA', (2048, 2048), (200, 30, 30, 255)).save(sys.argv[1])", big)
    raise out unless status.success?
  end
  tone = KelvaneAudioFiles.tone(DIR, "tone4", "wav", seconds: 4)
  code = code.sub(/\A(\d+)\.times/) { "#{[(Integer($1) * scale).round, 1].max}.times" }
  out, err, status = ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "#{name}.wav") }, timeout: 900)
    BIG = #{big.inspect}
    TONE = #{tone.inspect}
    Kelvane.logger = nil
    Kelvane.start("dropped #{name}", 64, 64)
    gcs = GC.count
    t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    #{code}
    seconds = Process.clock_gettime(Process::CLOCK_MONOTONIC) - t0
    peak = File.read("/proc/self/status")[/VmHWM:\\s+(\\d+)/, 1].to_i / 1024
    puts "\#{peak} \#{GC.count - gcs} \#{seconds.round(1)}"
  RUBY
  raise "#{name}: #{status.inspect} #{err[0, 2000]}" unless status&.success?

  peak, collections, seconds = out.split
  [Integer(peak), Integer(collections), Float(seconds)]
end

if parts.include?("memory")
  base = nil
  if parts.include?("baseline")
    base, = memory_loop("baseline", "1.times { }", 1)
    puts "baseline: peak resident #{base} MB (interpreter and started engine)"
  end
  LOOPS.each do |name, (code, limit)|
    peak, collections, seconds = memory_loop(name, code, SCALE)
    over = !SANITIZED && peak > limit
    above = base ? ", #{peak - base} MB above the baseline" : ""
    puts "dropped #{name}: peak resident #{peak} MB#{above} (limit #{SANITIZED ? 'none, sanitized' : limit}), " \
         "#{collections} collections, #{seconds} s#{over ? '  OVER' : ''}"
    failures << "memory-#{name}" if over
  rescue RuntimeError => e
    puts "dropped #{name}: FAILED #{e.message}"
    failures << "memory-#{name}"
  end
end

if failures.empty?
  puts "asset churn: #{parts.join(', ')} passed"
else
  puts "asset churn: FAILED: #{failures.join(', ')}"
  exit 1
end
