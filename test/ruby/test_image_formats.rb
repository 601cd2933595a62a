# PNG and JPEG sprites through the real interpreter: files written by an
# independent encoder (PIL) load with frames, tiling and replacement like BMP
# and TGA ones, are known by their signature whatever their name, and fail
# with their path named; files that are not regular files are refused before
# they are read; and reading and decoding leave the interpreter lock to the
# other threads, so Timeout and Thread#raise still reach a load.
require "kelvane_test_helper"
require "kelvane_image_files"
require "kelvane_pil_images"
require "kelvane"
require "socket"
require "zlib"
require "tmpdir"

class TestImageFormats < Minitest::Test
  include KelvaneTestHelper
  include KelvaneTestHelper::QuietTests

  DIR = Dir.mktmpdir("kv_image_formats")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  RED = [255, 0, 0, 255].freeze
  GREEN = [0, 255, 0, 128].freeze
  BLUE = [0, 0, 255, 0].freeze
  SHEET = [[RED, GREEN, BLUE, RED], [GREEN, BLUE, RED, GREEN]].freeze  # four 1 x 2 frames, or eight 1 x 1
  RGBA_PNG = KelvanePilImages.write(File.join(DIR, "sheet.png"), SHEET, mode: "RGBA")
  PHOTO = KelvanePilImages.write(File.join(DIR, "photo.jpg"), SHEET.map { |r| r.map { |p| p.first(3) } },
                                 mode: "RGB", format: "JPEG", quality: 90)
  BMP = KelvaneImageFiles.write(DIR, "quad.bmp", KelvaneImageFiles.bmp24([[[1, 2, 3], [4, 5, 6]]]))

  def setup
    quietly { Kelvane.start("image formats", 160, 120) }
  end

  def assert_kv_error(cls, module_name, text, prefix: false)
    err = assert_raises(cls) { yield }
    tail = prefix ? "" : "\\z"
    assert_match(/\A#{module_name}\(\d+\): #{Regexp.escape(text)}#{tail}/, err.message)
    err
  end

  def test_png_and_jpeg_sprites_load_tile_and_replace_like_the_others
    out, err, status = run_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.start("formats log", 100, 100)
      s = Sprite.create([0, 0], [1, 2], #{RGBA_PNG.inspect})
      p [s.set_tiling([1, 1], Sprite::TILE_VERTICAL), s.set_frame(5), s.next_frame]
      p s.load(#{PHOTO.inspect})
      p s.load(#{BMP.inspect})
      p s.load(#{RGBA_PNG.inspect})
    RUBY
    assert status.success?, err
    lines = out.lines
    assert_match(/\Akelvane\(\d+\): Initializing appliction: formats log\n\z/, lines[0])
    assert_match(/\Apng\(\d+\): png_load: width: 4, height: 2, bpp: 4\n\z/, lines[1])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(RGBA_PNG)} \(#{File.size(RGBA_PNG)} bytes\)\n\z/,
                 lines[2])
    assert_equal "[true, true, true]\n", lines[3]
    assert_match(/\Ajpeg\(\d+\): jpeg_load: width: 4, height: 2, orientation: 1\n\z/, lines[4])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(PHOTO)} \(#{File.size(PHOTO)} bytes\)\n\z/,
                 lines[5])
    assert_equal "true\n", lines[6]
    assert_match(/\Abitmap\(\d+\): bitmap_load: loaded 60 bytes\n\z/, lines[7])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded /, lines[8])
    assert_equal "true\n", lines[9]
    assert_match(/\Apng\(\d+\): /, lines[10])
    assert_equal "true\n", lines[12]
    assert_equal 13, lines.size, out
  end

  def test_every_kind_of_file_the_encoder_writes_loads_under_any_name
    rows = SHEET.map { |r| r.map { |p| p.first(3) } }
    files = {
      "palette.png" => KelvanePilImages.write(File.join(DIR, "palette.png"), rows, mode: "P"),
      "palette_alpha.png" => KelvanePilImages.write(File.join(DIR, "palette_alpha.png"), SHEET, mode: "P"),
      "grey.png" => KelvanePilImages.write(File.join(DIR, "grey.png"), rows, mode: "L"),
      "grey16.png" => KelvanePilImages.write(File.join(DIR, "grey16.png"), rows, mode: "I;16"),
      "grey_alpha.png" => KelvanePilImages.write(File.join(DIR, "grey_alpha.png"), SHEET, mode: "LA"),
      "grey.jpg" => KelvanePilImages.write(File.join(DIR, "grey.jpg"), rows, mode: "L", format: "JPEG"),
      "progressive.jpg" => KelvanePilImages.write(File.join(DIR, "progressive.jpg"), rows, mode: "RGB",
                                                  format: "JPEG", progressive: true),
      "jpeg_named.png" => File.join(DIR, "jpeg_named.png").tap { |p| FileUtils.cp(PHOTO, p) },
      "png_named.bmp" => File.join(DIR, "png_named.bmp").tap { |p| FileUtils.cp(RGBA_PNG, p) },
      "UPPER.PNG" => File.join(DIR, "UPPER.PNG").tap { |p| FileUtils.cp(RGBA_PNG, p) },
      "no_suffix" => File.join(DIR, "no_suffix").tap { |p| FileUtils.cp(PHOTO, p) },
    }
    files.each do |name, path|
      assert_equal true, Sprite.create([0, 0], [1, 1], path).load(path), name
    end
  end

  def test_broken_files_raise_naming_the_path
    png = File.binread(RGBA_PNG)
    jpeg = File.binread(PHOTO)
    cases = {
      "cut.png" => ["png", "png_load: could not decode PATH: ", png[0, png.bytesize - 20]],
      "header_only.png" => ["png", "png_load: could not decode PATH: ", png[0, 8]],
      "cut.jpg" => ["jpeg", "jpeg_load: could not decode PATH: ", jpeg[0, jpeg.bytesize / 2]],
      "bomb.png" => ["surface", "Max surface size: 268435456 bytes exceeded (requested: 14400000000)",
                     bomb_png],
    }
    cases.each do |name, (mod, text, bytes)|
      path = KelvaneImageFiles.write(DIR, name, bytes)
      s = Sprite.create([0, 0], [1, 1], BMP)
      assert_kv_error(RuntimeError, mod, text.sub("PATH", path), prefix: text.end_with?(": ")) { s.load(path) }
      assert_kv_error(RuntimeError, mod, text.sub("PATH", path), prefix: text.end_with?(": ")) do
        Sprite.create([0, 0], [1, 1], path)
      end
      # The sprite keeps its image.
      assert_equal true, s.set_tiling([1, 1])
    end
    # A bitmap is known by its first bytes too; a Targa file has none, so
    # its suffix decides.
    assert_kind_of Sprite, Sprite.create([0, 0], [1, 1], KelvaneImageFiles.write(DIR, "quad.bmp.png", File.binread(BMP)))
    tga = KelvaneImageFiles.write(DIR, "quad.tga.png", KelvaneImageFiles.tga([[[1, 2, 3]]]))
    assert_kv_error(RuntimeError, "surface", "sfc_load: don't know how to deal with file: #{tga}") do
      Sprite.create([0, 0], [1, 1], tga)
    end
  end

  # A 60000 x 60000 PNG of a few dozen bytes (IHDR with its checksum redone).
  def bomb_png
    png = File.binread(RGBA_PNG).b
    ihdr = [60_000, 60_000].pack("NN") + png[24, 5]
    head = png[0, 16] + ihdr
    head + [Zlib.crc32("IHDR" + ihdr)].pack("N") + png[33..]
  end

  def test_files_that_are_not_regular_are_refused_naming_the_path
    fifo = File.join(DIR, "pipe.png")
    File.mkfifo(fifo)
    socket_path = File.join(DIR, "sock.bmp")
    server = UNIXServer.new(socket_path)
    zero_tga = File.join(DIR, "zero.tga")
    File.symlink("/dev/zero", zero_tga)
    folder = File.join(DIR, "folder.png")
    Dir.mkdir(folder)
    rows = [
      [fifo, "file_open: not a regular file (a FIFO): #{fifo}"],
      [socket_path, "file_open: not a regular file (a socket): #{socket_path}"],
      ["/dev/zero", "file_open: not a regular file (a character device): /dev/zero"],
      [zero_tga, "file_open: not a regular file (a character device): #{zero_tga}"],
      [folder, "file_read: read failed: #{folder} is a directory"],
    ]
    # A thread that keeps running throughout.
    ticks = 0
    ticker = Thread.new { loop { ticks += 1; sleep 0.001 } }
    rows.each do |path, text|
      seen = ticks
      Timeout.timeout(10 * TIMEOUT_SCALE) do
        assert_kv_error(RuntimeError, "file", text) { Sprite.create([0, 0], [1, 1], path) }
        assert_kv_error(RuntimeError, "file", text) { Sprite.create([0, 0], [1, 1], BMP).load(path) }
      end
      Thread.pass while ticks == seen
    end
  ensure
    ticker&.kill
    server&.close
  end

  def test_other_threads_run_while_a_large_image_decodes
    big = File.join(DIR, "noise.png")
    KelvanePilImages.noise_png(big, 2048, 2048) unless File.exist?(big)
    s = Sprite.create([0, 0], [1, 1], BMP)
    stamps = []
    stamper = Thread.new { loop { stamps << Process.clock_gettime(Process::CLOCK_MONOTONIC); sleep 0.001 } }
    Thread.pass while stamps.empty?
    t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    assert_equal true, s.load(big)
    t1 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
    stamper.kill
    # With the lock held the other thread could run only at the two ends.
    third = (t1 - t0) / 3
    inside = stamps.count { |t| t > t0 + third && t < t1 - third }
    assert_operator inside, :>, 0, "no other thread ran during a #{((t1 - t0) * 1000).round} ms load"
  end

  def test_an_interrupt_stops_a_load_and_the_sprite_keeps_its_image
    big = File.join(DIR, "noise.png")
    KelvanePilImages.noise_png(big, 2048, 2048) unless File.exist?(big)
    out, err, status = run_ruby(<<~RUBY, timeout: 60)
      $stdout.sync = true
      Kelvane.start("interrupted load", 100, 100)
      s = Sprite.create([0, 0], [1, 1], #{BMP.inspect})
      main = Thread.current
      # The loading thread shows as sleeping while it waits without the lock.
      raiser = Thread.new do
        Thread.pass until main.status == "sleep"
        main.raise(IOError, "stop it")
      end
      begin
        s.load(#{big.inspect})
        puts "not interrupted"
      rescue IOError => e
        puts "raised: " + e.message
      end
      begin
        raiser.join
      rescue IOError
        # Under collector stress the raiser may see the wait only once the
        # load is over.
        puts "raised late"
      end
      p s.set_tiling([1, 1])
      # Timeout works the same way.
      require "timeout"
      begin
        Timeout.timeout(0.001) { loop { s.load(#{big.inspect}) } }
      rescue Timeout::Error
        puts "timed out"
      end
      # A trap that raises nothing lets the load go on: a storm of signals
      # neither restarts it for ever nor spoils it.
      signals = 0
      trap("USR1") { signals += 1 }
      storm = spawn({ "LD_PRELOAD" => nil }, "sh", "-c", "while kill -USR1 \#{Process.pid} 2>/dev/null; do :; done")
      Thread.pass while signals.zero?
      result = s.load(#{big.inspect})
      counted = signals
      Process.kill("KILL", storm)
      Process.wait(storm)
      trap("USR1", "IGNORE")
      puts "under signals: \#{result} after \#{counted} signals"
    RUBY
    assert status.success?, err
    assert_includes out, "raised: stop it\n" unless GC_STRESS && out.include?("raised late\n")
    before_storm = out[/.*timed out\n/m]
    # Under collector stress the timeout's own thread may come after a whole
    # decode: only then may a load have ended before it.
    refute_includes before_storm, "loaded #{big}", "the interrupted loads must not replace the image" unless GC_STRESS
    assert_includes out, "true\ntimed out\n" unless GC_STRESS
    assert_match(/^sprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(big)} /, out.sub(before_storm, ""))
    assert_match(/^under signals: true after \d+ signals$/, out)
  end
end
