# Where the sound goes when it cannot go where it was sent, and sound in a
# process made by fork, through real interpreters: KELVANE_AUDIO_WAV naming
# a FIFO nobody reads, a device or a file that stops taking data never
# blocks the script and is reported once (log line, Kelvane.audio? false)
# while sound plays on into silence; every sound call in a forked copy
# returns at once, raising a RuntimeError that names fork where it would
# play, while the parent's sound goes on.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "kelvane"
require "tmpdir"
require "fileutils"

class TestSoundOutputAndFork < Minitest::Test
  include KelvaneTestHelper

  DIR = Dir.mktmpdir("kv_sound_output")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  TONE = KelvaneAudioFiles.tone(DIR, "tone", "wav", seconds: 0.5)

  def test_an_output_that_cannot_be_written_is_reported_once_and_never_blocks
    fifo = File.join(DIR, "nobody-reads")
    File.mkfifo(fifo)
    {
      fifo => "a FIFO that no process reads",
      "/dev/full" => "not a regular file",
      File.join(DIR, "no", "such", "dir.wav") => "No such file or directory",
    }.each do |target, reason|
      out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => target }, timeout: 60)
        $stdout.sync = true
        s = Kelvane::Sound.new(#{TONE.inspect})
        v = s.play
        p [Kelvane.audio?, v.playing?]
        Kelvane::Music.play(#{TONE.inspect})
        p Kelvane.audio?
      RUBY
      assert status.success?, "#{target}: #{err}"
      lines = out.lines
      assert_equal ["audio(N): Cannot write KELVANE_AUDIO_WAV file #{target}: #{reason}; sound plays into silence\n"],
                   lines.grep(/Cannot write/).map { |l| l.sub(/\(\d+\)/, "(N)") }, target
      assert_equal ["[false, true]\n", "false\n"], lines.grep_v(/Cannot write/), target
    end
  end

  # The file stops taking data part way (here the process's file size limit;
  # a full disk is the same to the engine).
  def test_a_file_that_stops_taking_data_is_reported_once_and_sound_goes_on
    wav = File.join(DIR, "limited.wav")
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => wav }, timeout: 60)
      $stdout.sync = true
      trap("XFSZ", "IGNORE")
      Process.setrlimit(:FSIZE, 96_000)
      s = Kelvane::Sound.new(#{TONE.inspect})
      first = Kelvane.audio?
      deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 30
      s.play(loop: true)
      # The file fills in about half a second; plays go on meanwhile (the
      # first after the failure logs it) and after.
      while File.size(ENV.fetch("KELVANE_AUDIO_WAV")) < 90_000 && Process.clock_gettime(Process::CLOCK_MONOTONIC) < deadline
        sleep 0.01
      end
      sleep 0.1
      3.times { s.play(volume: 0.1) }
      p [first, Kelvane.audio?, Kelvane.audio?, s.play.class]
    RUBY
    assert status.success?, err
    lines = out.lines
    assert_equal 1, lines.grep(/Cannot write KELVANE_AUDIO_WAV file #{Regexp.escape(wav)}: File too large; sound plays into silence/).size, out
    assert_equal "[true, false, false, Kelvane::Voice]\n", lines.last
    assert_operator File.size(wav), :<=, 96_000
  end

  # Children forked while a voice and the music play in the parent, each
  # bounded by the parent: a call that hung would show as a child killed.
  def test_every_sound_call_in_a_forked_copy_returns_at_once
    wav = File.join(DIR, "fork.wav")
    children = 12
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => wav }, timeout: 240)
      $stdout.sync = true
      Kelvane.logger = nil
      s = Kelvane::Sound.new(#{TONE.inspect})
      v = s.play(loop: true)
      Kelvane::Music.play(#{TONE.inspect}, loop: true)
      calls = {
        "play" => -> { s.play }, "stop" => -> { v.stop }, "pause" => -> { v.pause }, "resume" => -> { v.resume },
        "new" => -> { Kelvane::Sound.new(#{TONE.inspect}) }, "music" => -> { Kelvane::Music.play(#{TONE.inspect}) },
        "mstop" => -> { Kelvane::Music.stop }, "mpause" => -> { Kelvane::Music.pause },
        "volume" => -> { Kelvane::Music.volume = 0.5 },
        "playing" => -> { v.playing? }, "mplaying" => -> { Kelvane::Music.playing? }, "audio" => -> { Kelvane.audio? },
        "follow" => -> { Kelvane.pause_sound = false }, "duration" => -> { s.duration.round(1) },
      }
      hung = 0
      answers = Hash.new(0)
      #{children}.times do |i|
        r, w = IO.pipe
        pid = fork do
          r.close
          got = calls.map do |name, call|
            begin
              "\#{name}=\#{call.call.inspect}"
            rescue RuntimeError => e
              "\#{name}:" + e.message.sub(/\\Aaudio\\(\\d+\\): /, "").sub(/process \\d+/, "process P")
            end
          end
          s = v = nil
          GC.start
          w.puts got.join("|")
          w.close
          exit!(0) if i % 3 == 1
          exit(3) if i % 3 == 2
        end
        w.close
        deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 20 * #{TIMEOUT_SCALE}
        done = nil
        until (done = Process.wait2(pid, Process::WNOHANG)) || Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
          sleep 0.005
        end
        unless done
          hung += 1
          Process.kill(:KILL, pid)
          Process.wait(pid)
        end
        answers[r.read] += 1
        r.close
      end
      puts "hung: \#{hung}"
      answers.each_key { |a| puts a }
      puts "parent: \#{v.playing?} \#{Kelvane::Music.playing?} \#{Kelvane.audio?}"
    RUBY
    assert status.success?, err
    lines = out.lines.map(&:chomp)
    assert_equal "hung: 0", lines.first
    assert_equal 3, lines.size, "every child answers alike: #{out}"
    fork_error = ": the sound output belongs to process P; a process made by fork has no sound of its own"
    want = {
      "play" => "Kelvane::Sound#play", "stop" => "Kelvane::Voice#stop", "pause" => "Kelvane::Voice#pause",
      "resume" => "Kelvane::Voice#resume", "new" => "Kelvane::Sound.new", "music" => "Kelvane::Music.play",
      "mstop" => "Kelvane::Music.stop", "mpause" => "Kelvane::Music.pause", "volume" => "Kelvane::Music.volume="
    }.map { |k, name| "#{k}:#{name}#{fork_error}" }
    want += ["playing=false", "mplaying=false", "audio=false", "follow=false", "duration=0.5"]
    assert_equal want, lines[1].split("|")
    assert_equal "parent: true true true", lines[2]
  end
end
