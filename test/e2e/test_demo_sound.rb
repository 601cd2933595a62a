# The demo's sound, heard in its output file: its scripted tour runs in a
# real window under Xvfb with KELVANE_AUDIO_WAV set; the music it
# synthesises plays from start to end, centred, and every bounce of its
# boxes adds the panned bounce effect, heard as the two channels parting.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "tmpdir"

class TestDemoSound < Minitest::Test
  include KelvaneTestHelper

  def test_the_demo_plays_music_and_an_effect_on_each_bounce
    Dir.mktmpdir do |dir|
      wav = File.join(dir, "demo.wav")
      env = { "KELVANE_DEMO_SCREENSHOTS" => dir, "KELVANE_AUDIO_WAV" => wav }
      cmd = [RbConfig.ruby, "-I", LIB, File.join(ROOT, "examples", "demo.rb")]
      out, err, status = Open3.capture3(env, *cmd, chdir: dir)
      assert status.success?, "demo failed:\n#{out}\n#{err}"
      assert_empty err
      sound = KelvaneAudioFiles::Output.new(wav)
      assert_operator sound.seconds, :>=, 4.0, "the demo ran for its tour"
      quarters = (0...((sound.seconds - 0.3) * 4).floor).map { |q| sound.rms(:left, q / 4.0 + 0.05, q / 4.0 + 0.3) }
      assert quarters.all? { |level| level > 0.02 }, "music all along: #{quarters.map { |l| l.round(3) }}"
      # The music is mono; only the bounces (panned to their box) part the
      # channels. Count the stretches where they do.
      block = sound.rate / 100
      parted = (0...(sound.left.size / block)).map do |b|
        range = (b * block)...((b + 1) * block)
        range.sum { |i| (sound.left[i] - sound.right[i])**2 } / block > 1e-4
      end
      bounces = parted.each_cons(2).count { |before, now| now && !before }
      assert_operator bounces, :>=, 2, "bounce effects heard in the output"
    end
  end
end
