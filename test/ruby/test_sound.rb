# Sound through the real interpreter, heard in the samples the engine writes:
# each script runs with KELVANE_AUDIO_WAV set and the test measures the WAV
# file it leaves (level, pan, mixing, start times, pause, looping), end
# events, the errors for missing, truncated and damaged files of each format,
# the fallback without a device, streamed music, and sounds the collector
# takes while they play.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "kelvane"
require "tmpdir"
require "fileutils"

class TestSound < Minitest::Test
  include KelvaneTestHelper
  include KelvaneTestHelper::Quietly

  DIR = Dir.mktmpdir("kv_sound")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  TONE_SECONDS = 0.6
  TONES = KelvaneAudioFiles::FORMATS.to_h { |f| [f, KelvaneAudioFiles.tone(DIR, "a440", f, seconds: TONE_SECONDS)] }
  HIGH = KelvaneAudioFiles.tone(DIR, "a660", "wav", seconds: TONE_SECONDS, freq: 660)
  SHORT = KelvaneAudioFiles.tone(DIR, "short", "wav", seconds: 0.2)
  SINE_RMS = 0.5 / Math.sqrt(2)
  BUFFER = 512.0 / 48_000

  # Helpers every script gets: a monotonic clock, a bounded wait, the
  # output's position (seconds written to the WAV file so far), which says
  # where in the output a call lands whatever the load on the machine, and a
  # wait for so many seconds of output (a loaded machine's output falls
  # behind the wall clock).
  PRELUDE = <<~RUBY
    $stdout.sync = true
    def now = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    def position = (File.size(ENV.fetch("KELVANE_AUDIO_WAV")) - 44) / 4 / 48_000.0
    # The output's position just before and just after the block.
    def around = [position, (yield; position)]
    def wait_until(limit = 30)
      deadline = now + limit
      until yield
        raise "condition not met within \#{limit} s" if now > deadline
        sleep 0.002
      end
    end
    def play_for(seconds)
      from = position
      wait_until { position - from >= seconds }
    end
  RUBY

  # Runs the script with its output going to a WAV file; returns the
  # analysed output and the script's standard output.
  def render(code, env: {})
    path = File.join(DIR, "out-#{name}-#{rand(1 << 30)}.wav")
    out, err, status = run_ruby(PRELUDE + code, env: { "KELVANE_AUDIO_WAV" => path }.merge(env), timeout: 60)
    assert status.success?, "script failed:\n#{out}\n#{err}"
    [KelvaneAudioFiles::Output.new(path), out]
  end

  def assert_near(expected, actual, tolerance, what)
    assert (actual - expected).abs <= tolerance, "#{what}: #{actual.round(4)}, expected #{expected} ± #{tolerance}"
  end

  def test_every_format_plays_its_tone_at_the_volume_asked
    TONES.each do |format, path|
      wav, = render(<<~RUBY)
        s = Kelvane::Sound.new(#{path.inspect})
        v = s.play
        wait_until { !v.playing? }
        sleep 0.1
        v = s.play(volume: 0.5)
        wait_until { !v.playing? }
      RUBY
      stretches = wav.loud_stretches(:left)
      assert_equal 2, stretches.size, "#{format}: stretches of sound #{stretches.inspect}"
      levels = stretches.map do |from, to|
        assert_near TONE_SECONDS, to - from, 0.08, "#{format}: length of the tone"
        mid = (from + to) / 2
        assert_near 440, wav.frequency(:left, mid - 0.2, mid + 0.2), 3, "#{format}: frequency"
        assert_near wav.rms(:left, mid - 0.2, mid + 0.2), wav.rms(:right, mid - 0.2, mid + 0.2), 0.005,
                    "#{format}: right against left (centred)"
        wav.rms(:left, mid - 0.2, mid + 0.2)
      end
      # The MP3 encoder leaves its tone about 5 % below the source's.
      assert_near SINE_RMS, levels[0], SINE_RMS * (format == "mp3" ? 0.08 : 0.03), "#{format}: level at volume 1.0"
      assert_near 0.5, levels[1] / levels[0], 0.02, "#{format}: level at volume 0.5 against 1.0"
    end
  end

  def test_pan_sets_the_level_of_each_side
    rows = [[-1.0, 1.0, 0.0], [1.0, 0.0, 1.0], [0.5, 0.5, 1.0], [-0.25, 1.0, 0.75]]
    wav, = render(<<~RUBY)
      s = Kelvane::Sound.new(#{TONES['wav'].inspect})
      #{rows.map(&:first).inspect}.each do |pan|
        v = s.play(pan: pan)
        wait_until { !v.playing? }
        sleep 0.1
      end
    RUBY
    from = 0.0
    rows.each do |pan, left, right|
      start = [wav.onset(:left, after: from), wav.onset(:right, after: from)].compact.min
      refute_nil start, "pan #{pan}: no sound"
      mid = start + TONE_SECONDS / 2
      assert_near SINE_RMS * left, wav.rms(:left, mid - 0.2, mid + 0.2), 0.01, "pan #{pan}: left level"
      assert_near SINE_RMS * right, wav.rms(:right, mid - 0.2, mid + 0.2), 0.01, "pan #{pan}: right level"
      assert_operator wav.peak(:left, start, start + TONE_SECONDS), :<, 0.002, "pan #{pan}: left silent" if left.zero?
      assert_operator wav.peak(:right, start, start + TONE_SECONDS), :<, 0.002, "pan #{pan}: right silent" if right.zero?
      from = start + TONE_SECONDS + 0.05
    end
  end

  def test_two_sounds_mix_to_their_sum
    wav, = render(<<~RUBY)
      a = Kelvane::Sound.new(#{TONES['wav'].inspect})
      b = Kelvane::Sound.new(#{HIGH.inspect})
      va = a.play(volume: 0.5)
      vb = b.play(volume: 0.5)
      wait_until { !va.playing? && !vb.playing? }
    RUBY
    start = wav.onset(:left)
    from = start + 0.2
    to = start + 0.4
    assert_near 0.25, wav.amplitude_at(:left, 440, from, to), 0.01, "440 Hz component"
    assert_near 0.25, wav.amplitude_at(:left, 660, from, to), 0.01, "660 Hz component"
    assert_operator wav.amplitude_at(:left, 550, from, to), :<, 0.01, "nothing between them"
    # Two uncorrelated tones of amplitude 0.25: sqrt(2 * 0.25**2 / 2).
    assert_near 0.25, wav.rms(:left, from, to), 0.01, "level of the sum"
  end

  def test_a_sound_started_later_starts_that_much_later_in_the_output
    # The output's position is read on both sides of each play: the call
    # lands between the two readings whatever the load on the machine.
    wav, out = render(<<~RUBY)
      s = Kelvane::Sound.new(#{TONES['wav'].inspect})
      sleep 0.1
      before_a = position
      a = s.play(pan: -1)
      after_a = position
      t1 = now
      sleep 0.01 until now - t1 >= 0.5
      before_b = position
      b = s.play(pan: 1)
      after_b = position
      puts [before_a, after_a, before_b, after_b].join(" ")
      wait_until { !a.playing? && !b.playing? }
    RUBY
    before_a, after_a, before_b, after_b = out.split.map(&:to_f)
    assert_operator before_b - after_a, :>=, 0.45, "the second play came about 0.5 s later in the output"
    # A sound starts with the first buffer mixed after its play.
    onset_a = wav.onset(:left)
    onset_b = wav.onset(:right)
    assert_operator onset_a, :>=, before_a, "first sound's start"
    assert_operator onset_a, :<=, after_a + 2 * BUFFER, "first sound's start"
    assert_operator onset_b, :>=, before_b, "second sound's start"
    assert_operator onset_b, :<=, after_b + 2 * BUFFER, "second sound's start"
    assert_operator onset_b - onset_a, :>=, before_b - after_a - 2 * BUFFER, "offset between them"
    assert_operator onset_b - onset_a, :<=, after_b - before_a + 2 * BUFFER, "offset between them"
  end

  # Where a call shows in the output, against the output's positions read
  # just before and after it (the call lands between them whatever the load
  # on the machine): from a buffer before the first to the buffer mixed
  # after the second, a buffer either way.
  def assert_lands(moment, observed, what)
    before, after = moment
    assert_operator observed, :>=, before - BUFFER, what
    assert_operator observed, :<=, after + 3 * BUFFER, what
  end

  # Where the sound stops and starts again around a pause.
  def assert_gap(stretches, paused, resumed, what)
    assert_lands paused, stretches[0][1], "#{what}: silence begins"
    assert_lands resumed, stretches[1][0], "#{what}: sound comes back"
  end

  def moments(line) = line.split.map(&:to_f).each_slice(2).to_a

  def test_scene_pause_leaves_silence_unless_the_script_keeps_sound
    wav, out = render(<<~RUBY)
      s = Kelvane::Sound.new(#{SHORT.inspect})
      v = s.play(loop: true)
      play_for 0.3
      paused_at = around { Kelvane.pause }
      play_for 0.4
      resumed_at = around { Kelvane.resume }
      play_for 0.3
      Kelvane.pause_sound = false
      Kelvane.pause
      play_for 0.3
      Kelvane.resume
      play_for 0.2
      v.stop
      puts [paused_at, resumed_at].flatten.join(" ")
    RUBY
    paused_at, resumed_at = moments(out)
    stretches = wav.loud_stretches(:left)
    assert_equal 2, stretches.size, "sound, the scene's pause, sound through the second pause: #{stretches.inspect}"
    assert_gap(stretches, paused_at, resumed_at, "scene pause")
    assert_operator stretches[1][1] - stretches[1][0], :>=, 0.75, "sound went on through the second pause"
  end

  def test_a_sound_played_during_a_pause_waits_and_a_paused_voice_stays_paused
    wav, out = render(<<~RUBY)
      s = Kelvane::Sound.new(#{TONES['wav'].inspect})
      sleep 0.1
      Kelvane.pause
      v = s.play
      play_for 0.3
      resumed_at = around { Kelvane.resume }
      play_for 0.2
      paused_at = around { v.pause }
      Kelvane.pause
      Kelvane.resume
      play_for 0.2
      again_at = around { v.resume }
      wait_until { !v.playing? }
      puts [resumed_at, paused_at, again_at].flatten.join(" ")
    RUBY
    resumed_at, paused_at, again_at = moments(out)
    stretches = wav.loud_stretches(:left)
    assert_equal 2, stretches.size, stretches.inspect
    assert_lands resumed_at, stretches[0][0], "the sound begins at resume"
    assert_gap(stretches, paused_at, again_at, "the voice's own pause across the scene's")
    assert_near TONE_SECONDS, stretches.sum { |a, b| b - a }, 0.03, "the whole sound, in two parts"
  end

  def test_voice_pause_resume_and_looping
    wav, out = render(<<~RUBY)
      s = Kelvane::Sound.new(#{SHORT.inspect})
      v = s.play(loop: true)
      play_for 0.9
      paused_at = around { v.pause }
      paused = v.playing?
      play_for 0.3
      resumed_at = around { v.resume }
      play_for 0.3
      v.stop
      puts [paused, v.playing?, paused_at, resumed_at].flatten.join(" ")
    RUBY
    paused, playing_after_stop, *rest = out.split
    paused_at, resumed_at = moments(rest.join(" "))
    assert_equal "true", paused, "a paused voice still counts as playing"
    assert_equal "false", playing_after_stop
    stretches = wav.loud_stretches(:left)
    assert_equal 2, stretches.size, "loop, pause, loop again: #{stretches.inspect}"
    first = stretches[0][1] - stretches[0][0]
    assert_operator first, :>=, 0.85, "a 0.2 s sound looped for #{first} s"
    assert_near 440, wav.frequency(:left, stretches[0][0] + 0.05, stretches[0][1] - 0.05), 3, "looped tone"
    assert_gap(stretches, paused_at, resumed_at, "voice pause")
  end

  def test_end_events_come_once_per_instance_when_asked_for
    out, err, status = run_ruby(PRELUDE + <<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "events.wav") }, timeout: 60)
      Kelvane.start("sound events", 64, 64)
      short = Kelvane::Sound.new(#{SHORT.inspect})
      long = Kelvane::Sound.new(#{TONES['wav'].inspect})
      seen = []
      ev = []
      collect = -> { seen << ev.dup while Kelvane.read_event(ev) }
      quiet = short.play
      wait_until { !quiet.playing? }
      sleep 0.05
      collect.call
      puts "off: \#{seen.count { |e| e[0] == Kelvane::EVENT_SOUND_END }}"
      Kelvane.sound_events = true
      natural = short.play
      stopped = long.play(loop: true)
      stopped.stop
      busy = Array.new(Kelvane::Sound::VOICES) { long.play(loop: true, volume: 0.01) }
      extra = long.play(loop: true, volume: 0.01)
      puts "cut: \#{busy[0].playing?} \#{busy[1].playing?} \#{extra.playing?}"
      ids = [natural, stopped, *busy, extra].map(&:id)
      (busy + [extra]).each(&:stop)
      wait_until { collect.call; ids.all? { |id| seen.include?([Kelvane::EVENT_SOUND_END, id]) } }
      sleep 0.3
      collect.call
      ends = seen.select { |e| e[0] == Kelvane::EVENT_SOUND_END }
      puts "ids: \#{ids.uniq.size} ends: \#{ends.size} unique: \#{ends.uniq.size} others: \#{(ends.map { |e| e[1] } - ids).size}"
    RUBY
    assert status.success?, err
    assert_includes out, "off: 0"
    assert_includes out, "cut: false true true", "the oldest voice makes room"
    assert_includes out, "ids: 35 ends: 35 unique: 35 others: 0"
  end

  def test_music_streams_loops_pauses_and_ends
    wav, out = render(<<~RUBY)
      Kelvane::Music.volume = 0.5
      id = Kelvane::Music.play(#{TONES['ogg'].inspect}, loop: false)
      wait_until { !Kelvane::Music.playing? }
      sleep 0.1
      Kelvane::Music.volume = 1.0
      Kelvane::Music.play(#{SHORT.inspect})
      play_for 0.7
      paused_at = around { Kelvane::Music.pause }
      play_for 0.3
      resumed_at = around { Kelvane::Music.resume }
      play_for 0.2
      Kelvane::Music.stop
      puts [id.class, Kelvane::Music.playing?, paused_at, resumed_at].flatten.join(" ")
    RUBY
    kind, playing, *rest = out.split
    paused_at, resumed_at = moments(rest.join(" "))
    assert_equal %w[Integer false], [kind, playing]
    stretches = wav.loud_stretches(:left)
    assert_equal 3, stretches.size, "once at half volume, looping, after the pause: #{stretches.inspect}"
    from, to = stretches[0]
    assert_near TONE_SECONDS, to - from, 0.08, "track played once"
    assert_near SINE_RMS / 2, wav.rms(:left, from + 0.1, to - 0.1), 0.01, "music at volume 0.5"
    assert_operator stretches[1][1] - stretches[1][0], :>=, 0.65, "a 0.2 s track looped"
    assert_gap(stretches[1..], paused_at, resumed_at, "music pause")
  end

  def test_a_long_track_is_streamed_not_held_in_memory
    long = File.join(DIR, "ten_minutes.ogg")
    KelvaneAudioFiles.run!("sox", "-n", "-r", "8000", "-c", "1", long, "synth", "600", "sine", "440", "vol", "0.5") unless File.exist?(long)
    out, err, status = run_ruby(PRELUDE + <<~RUBY, env: { "SDL_AUDIODRIVER" => "none-such" })
      rss = -> { File.read("/proc/self/status")[/VmRSS:\\s+(\\d+)/, 1].to_i / 1024.0 }
      Kelvane.audio?
      before = rss.call
      Kelvane::Music.play(#{long.inspect})
      sleep 0.3
      music = rss.call - before
      # Another thread keeps running while the track decodes.
      ticks = 0
      ticker = Thread.new { loop { ticks += 1; sleep 0.001 } }
      sleep 0.01 until ticks > 0
      t0 = now
      s = Kelvane::Sound.new(#{long.inspect})
      load_seconds = now - t0
      during = ticks
      ticker.kill
      sound = rss.call - before - music
      puts [music, sound, s.duration, during, load_seconds].join(" ")
    RUBY
    assert status.success?, err
    music, sound, seconds, ticks, load_seconds = out.lines.last.split.map(&:to_f)
    # A thread held off by the interpreter lock would not tick at all; one
    # that runs ticks every millisecond or so, far less often on a loaded
    # machine (a few times a second at the least).
    assert_operator ticks, :>=, [load_seconds * 1000 / 200, 5].max, "another thread ran while the sound loaded (#{load_seconds} s)"
    assert_near 600, seconds, 0.5, "the track's length"
    assert_operator sound, :>, 100, "a sound holds the decoded track (#{sound} MB)"
    assert_operator music, :<, 16, "music holds a small part of it (#{music} MB)"
  end

  def test_without_a_device_sound_plays_into_silence_with_one_log_line
    out, err, status = run_ruby(PRELUDE + <<~RUBY, env: { "SDL_AUDIODRIVER" => "none-such" })
      puts Kelvane.audio?
      s = Kelvane::Sound.new(#{SHORT.inspect})
      v = s.play
      wait_until { !v.playing? }
      Kelvane::Music.play(#{SHORT.inspect}, loop: false)
      wait_until { !Kelvane::Music.playing? }
      Kelvane::Sound.new(#{TONES['mp3'].inspect}).play
      puts Kelvane.audio?
    RUBY
    assert status.success?, err
    lines = out.lines.map(&:chomp)
    assert_equal 1, lines.grep(/^audio\(\d+\): /).size, out
    assert_match(/\Aaudio\(\d+\): No audio device \(.+\): sound plays into silence\z/, lines[0])
    assert_equal %w[false false], lines[1..]
    assert_equal "", err
  end

  def test_with_a_wav_file_audio_answers_true
    _, out = render("puts Kelvane.audio?\n")
    assert_equal "true", out.strip
  end

  # Damaged copies of a good file: name, the bytes, the message expected.
  def damaged_files(format)
    good = File.binread(TONES[format])
    rows = [
      ["truncated to half", good.byteslice(0, good.bytesize / 2), /truncated/],
      ["three bytes short", good.byteslice(0, good.bytesize - 3), /truncated/],
      ["its header only", good.byteslice(0, 40), /truncated|corrupt/],
    ]
    corrupt = good.dup
    case format
    when "wav" then corrupt[22, 2] = "\0\0"                                   # zero channels
    when "ogg" then corrupt[corrupt.index("OggS", 100), 4] = "OggX"           # a page out of step
    when "flac" then corrupt[4] = "\x05".b                                    # no stream info first
    when "mp3" then corrupt[corrupt.bytesize / 2, 600] = "\x55".b * 600       # frames overwritten
    end
    rows << ["damaged inside", corrupt, /corrupt/]
  end

  def test_missing_truncated_and_damaged_files_raise_errors_naming_them
    quietly do
      KelvaneAudioFiles::FORMATS.each do |format|
        damaged_files(format).each do |label, bytes, pattern|
          path = File.join(DIR, "bad-#{label.tr(' ', '_')}.#{format}")
          File.binwrite(path, bytes)
          err = assert_raises(RuntimeError, "#{format} #{label}") { Kelvane::Sound.new(path) }
          assert_match(/\Aaudio\(\d+\): #{Regexp.escape(path)}: /, err.message, "#{format} #{label}")
          assert_match pattern, err.message, "#{format} #{label}"
        end
      end
      fifo = File.join(DIR, "fifo.wav")
      File.mkfifo(fifo) unless File.exist?(fifo)
      text = File.join(DIR, "notes.wav")
      File.write(text, "these are not samples\n")
      empty = File.join(DIR, "empty.ogg")
      File.write(empty, "")
      [[File.join(DIR, "missing.wav"), /cannot open the sound file \(No such file or directory\)/],
       [DIR, /not a regular file/], [fifo, /not a regular file/], [text, /not a WAV, Ogg Vorbis, FLAC or MP3 file/],
       [empty, /the file is empty/]].each do |path, pattern|
        err = assert_raises(RuntimeError, path) { Kelvane::Sound.new(path) }
        assert_match(/\Aaudio\(\d+\): #{Regexp.escape(path)}: /, err.message)
        assert_match pattern, err.message
        err = assert_raises(RuntimeError, path) { Kelvane::Music.play(path) }
        assert_match(/\Aaudio\(\d+\): #{Regexp.escape(path)}: /, err.message)
      end
      %w[wav ogg].each do |format|
        path = File.join(DIR, "bad-truncated_to_half.#{format}")
        err = assert_raises(RuntimeError, "music #{path}") { Kelvane::Music.play(path) }
        assert_match(/truncated/, err.message)
      end
    end
  end

  def test_bad_arguments_raise_ruby_errors
    quietly do
      s = Kelvane::Sound.new(SHORT)
      [[{ volume: 1.5 }, /Invalid volume 1.5/], [{ volume: Float::NAN }, /Invalid volume nan/],
       [{ pan: -2 }, /Invalid pan -2/]].each do |options, pattern|
        err = assert_raises(ArgumentError, options.inspect) { s.play(**options) }
        assert_match pattern, err.message
      end
      assert_raises(ArgumentError) { s.play(speed: 2) }
      assert_raises(TypeError) { Kelvane::Sound.new(nil) }
      assert_raises(TypeError) { s.play(volume: "loud") }
      assert_raises(ArgumentError) { Kelvane::Music.volume = 2 }
      assert_raises(TypeError) { Kelvane::Voice.new }
      err = assert_raises(RuntimeError) { Kelvane::Sound.allocate.play }
      assert_match(/no sound loaded/, err.message)
      assert_in_delta 0.2, s.dup.duration, 0.01
    end
  end

  def test_sounds_dropped_while_playing_play_to_their_end
    wav, = render(<<~RUBY)
      voices = Array.new(3) { |i| Kelvane::Sound.new(#{TONES['flac'].inspect}).play(pan: i.zero? ? -1 : 1, volume: 0.5) }
      # Fewer than the voices left, so none of the three is cut.
      20.times { Kelvane::Sound.new(#{SHORT.inspect}).play(volume: 0.01) }
      GC.start
      GC.compact if GC.respond_to?(:compact)
      wait_until { voices.none?(&:playing?) }
    RUBY
    stretch = wav.loud_stretches(:left, threshold: 0.05).max_by { |a, b| b - a }
    assert_near TONE_SECONDS, stretch[1] - stretch[0], 0.08, "a dropped sound played whole"
    assert_near 440, wav.frequency(:left, stretch[0] + 0.1, stretch[1] - 0.1), 3, "its tone"
  end
end
