# Asset files that change on disk while the engine uses them, through real
# interpreters: a font file copied over or truncated keeps its Kelvane::Font
# (and the text shapes drawn with it) working as it was opened, and a WAV
# music track truncated while it loops ends with its end event, as a track
# of any other format does.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "kelvane"
require "tmpdir"
require "fileutils"

class TestFilesChangedUnderneath < Minitest::Test
  include KelvaneTestHelper

  DEJAVU = "/usr/share/fonts/truetype/dejavu"

  def setup
    @dir = Dir.mktmpdir("kv_changed_files")
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  # Every way a game's assets get replaced while it runs. Each row changes
  # the file after the font has laid out some text, then lays out glyphs it
  # has not rasterised yet (those read the face's tables again).
  def test_a_font_whose_file_changes_keeps_working_as_it_was_opened
    font = File.join(@dir, "game.ttf")
    {
      "copied over" => "FileUtils.cp(#{"#{DEJAVU}/DejaVuSansMono.ttf".inspect}, path)",
      "truncated" => "File.truncate(path, 1000)",
      "emptied" => "File.truncate(path, 0)",
      "deleted" => "File.delete(path)",
      "overwritten with noise" => "File.binwrite(path, Random.new(1).bytes(File.size(path)))",
    }.each do |what, change|
      FileUtils.cp("#{DEJAVU}/DejaVuSans.ttf", font)
      out, err, status = run_ruby(<<~RUBY, timeout: 60)
        require "fileutils"
        Kelvane.logger = nil
        Kelvane.start("changed font", 160, 120)
        path = #{font.inspect}
        f = Kelvane::Font.new(path, 24)
        before = f.measure("Hello")
        t = Shape.text(5, 5, "Hello", f)
        #{change}
        glyphs = "The quick brown fox ÄÖÜ ßéèêñ Ωπ Жж 0123456789"
        a = f.measure(glyphs)
        t.text = glyphs
        width = t.width
        t.text = glyphs.reverse
        b = Kelvane::Font.new(#{"#{DEJAVU}/DejaVuSans.ttf".inspect}, 24).measure(glyphs)
        p [f.measure("Hello") == before, a == b, width == a[0], f.family]
      RUBY
      assert status.success?, "#{what}: the interpreter died (#{status.inspect}):\n#{err}"
      assert_equal "[true, true, true, \"DejaVu Sans\"]\n", out, "#{what}: #{err}"
    end
  end

  def test_a_looping_wav_track_truncated_while_playing_ends_with_its_end_event
    track = File.join(@dir, "track.wav")
    KelvaneAudioFiles.tone(@dir, "long", "wav", seconds: 4)
    FileUtils.cp(File.join(@dir, "long.wav"), track)
    wav = File.join(@dir, "out.wav")
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => wav }, timeout: 60)
      $stdout.sync = true
      Kelvane.logger = nil
      Kelvane.start("truncated music", 64, 64)
      Kelvane.sound_events = true
      id = Kelvane::Music.play(#{track.inspect}, loop: true)
      heard = -> { (File.size(#{wav.inspect}) - 44) / 4 / 48_000.0 }
      start = heard.call
      sleep 0.01 until heard.call - start > 0.3
      # A quarter of a second of sound left in the file.
      File.truncate(#{track.inspect}, 44 + 22_050)
      ev = []
      deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + 30
      until (Kelvane.read_event(ev) && ev == [Kelvane::EVENT_SOUND_END, id])
        raise "no end event: playing? \#{Kelvane::Music.playing?}" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline
        sleep 0.005
      end
      p Kelvane::Music.playing?
    RUBY
    assert status.success?, err
    assert_equal "false\n", out
  end
end
