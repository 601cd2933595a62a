# Memory the collector cannot see, told to it, through real interpreters:
# each object that holds native memory (an image's or a sprite's pixels, a
# sound's decoded samples, a font's file and glyph atlas) reports it in
# ObjectSpace.memsize_of and in the collector's malloc count, so that a loop
# dropping such objects is collected before it grows by gigabytes. The
# figures here are generous bounds; `make bench` prints the real ones.
require "kelvane_test_helper"
require "kelvane_audio_files"
require "kelvane_pil_images"
require "kelvane"
require "tmpdir"
require "fileutils"

class TestNativeMemory < Minitest::Test
  include KelvaneTestHelper

  DIR = Dir.mktmpdir("kv_native_memory")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  BIG = File.join(DIR, "big.png")
  KelvanePilImages.python(<<~PY, BIG)
    import sys
    from PIL import Image
    Image.new("RGBA", (2048, 2048), (200, 30, 30, 255)).save(sys.argv[1], "PNG")
  PY
  TONE = KelvaneAudioFiles.tone(DIR, "tone", "wav", seconds: 2)
  FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
  PIXELS = 2048 * 2048 * 4
  SAMPLES = 2 * 48_000 * 4

  # With the collector held off, what making one object told it, and what
  # the object's size function says.
  def test_each_object_reports_the_native_memory_it_holds
    out, err, status = run_ruby(<<~RUBY, env: { "KELVANE_AUDIO_WAV" => File.join(DIR, "out.wav") }, timeout: 120)
      require "objspace"
      Kelvane.logger = nil
      Kelvane.start("native memory", 64, 64)
      text = (32..1200).map { |c| c.chr(Encoding::UTF_8) }.join
      made = {
        "image" => -> { Kelvane::Image.load(#{BIG.inspect}) },
        "sprite" => -> { Sprite.create([0, 0], [8, 8], #{BIG.inspect}) },
        "sound" => -> { Kelvane::Sound.new(#{TONE.inspect}) },
        "font" => -> { Kelvane::Font.new(#{FONT.inspect}, 64).tap { |f| f.measure(text) } },
        "copied sound" => -> { Kelvane::Sound.new(#{TONE.inspect}).dup },
      }
      made.each do |what, make|
        GC.start
        GC.disable
        before = GC.stat(:malloc_increase_bytes)
        object = make.call
        told = GC.stat(:malloc_increase_bytes) - before
        GC.enable
        puts "\#{what} \#{told} \#{ObjectSpace.memsize_of(object)}"
      end
    RUBY
    assert status.success?, err
    figures = out.lines.to_h { |l| *name, told, size = l.split; [name.join(" "), [told.to_i, size.to_i]] }
    font_bytes = File.size(FONT) + 1024 * 512
    { "image" => PIXELS, "sprite" => PIXELS, "sound" => SAMPLES, "copied sound" => SAMPLES,
      "font" => font_bytes }.each do |what, least|
      told, size = figures.fetch(what)
      assert_operator told, :>=, least, "#{what}: the collector was told of #{told} bytes"
      assert_operator size, :>=, least, "#{what}: memsize_of says #{size} bytes"
      assert_operator size, :<, least * 4, "#{what}: memsize_of says #{size} bytes"
    end
  end

  # 16 MiB of pixels a round, never kept: without the collector knowing,
  # this loop alone would pass 1.9 GB before anything is collected.
  def test_a_loop_dropping_large_images_stays_small_without_gc_start
    out, err, status = run_ruby(<<~RUBY, timeout: 240)
      Kelvane.logger = nil
      Kelvane.start("dropped images", 64, 64)
      120.times { Kelvane::Image.load(#{BIG.inspect}) }
      120.times { Sprite.create([0, 0], [8, 8], #{BIG.inspect}) }
      puts File.read("/proc/self/status")[/VmHWM:\\s+(\\d+)/, 1]
    RUBY
    assert status.success?, err
    peak_mb = out.to_i / 1024
    assert_operator peak_mb, :<, 1200, "peak resident size #{peak_mb} MB"
  end
end
