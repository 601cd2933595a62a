# What sound files that cannot be used say, and that nothing else speaks,
# through real interpreters: a WAV whose samples would grow past the limit
# of a sound once decoded says it is too large for a sound, and damaged MP3
# frames in music leave standard error silent (the decoder's own notes).
require "kelvane_test_helper"
require "kelvane_audio_files"
require "kelvane"
require "tmpdir"
require "fileutils"

class TestSoundMessages < Minitest::Test
  include KelvaneTestHelper

  DIR = Dir.mktmpdir("kv_sound_messages")
  Minitest.after_run { FileUtils.rm_rf(DIR) }

  # A whole 8-bit mono WAV of `frames` silent frames at `rate`.
  def small_wide_wav(path, frames, rate)
    header = ["RIFF", 36 + frames, "WAVE", "fmt ", 16, 1, 1, rate, rate, 1, 8, "data", frames]
    File.open(path, "wb") do |f|
      f.write(header.pack("a4Va4a4VvvVVvva4V"))
      f.truncate(44 + frames)
    end
    path
  end

  def test_a_wav_too_large_once_decoded_says_so
    # 12 MB of file, 288 MB of 16-bit stereo samples at the mixer's rate.
    big = small_wide_wav(File.join(DIR, "wide.wav"), 12_000_000, 8000)
    fits = small_wide_wav(File.join(DIR, "fits.wav"), 80_000, 8000)
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "out.wav") }, timeout: 60)
      begin
        Kelvane::Sound.new(#{big.inspect})
      rescue RuntimeError => e
        puts e.message
      end
      p Kelvane::Sound.new(#{fits.inspect}).duration.round(1)
    RUBY
    assert status.success?, err
    assert_equal ["audio(N): #{big}: too large for a sound (288000000 bytes, at most 268435456); play it as music",
                  "10.0"], out.lines.map { |l| l.chomp.sub(/\Aaudio\(\d+\)/, "audio(N)") }
  end

  def test_damaged_mp3_music_plays_through_with_standard_error_silent
    KelvaneAudioFiles.tone(DIR, "long", "mp3", seconds: 8)
    data = File.binread(File.join(DIR, "long.mp3"))
    random = Random.new(3)
    # Frames damaged in the middle, beyond what the checks at the ends see.
    4.times { |i| data[60_000 + i * 4000, 300] = random.bytes(300) }
    damaged = File.join(DIR, "damaged.mp3")
    File.binwrite(damaged, data)
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "music.wav") }, timeout: 90)
      Kelvane::Music.play(#{damaged.inspect}, loop: false)
      deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 60
      sleep 0.02 while Kelvane::Music.playing? && Process.clock_gettime(Process::CLOCK_MONOTONIC) < deadline
      p Kelvane::Music.playing?
    RUBY
    assert status.success?, err
    assert_equal "false\n", out
    assert_empty err
  end
end
