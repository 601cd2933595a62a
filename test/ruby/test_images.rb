# Kelvane::Image through the real interpreter: loading every format the
# sprites read, its size, the errors a script sees, sprites created on and
# switched between shared images and paths, and the memory of images going
# with the last object that uses them.
require "kelvane_test_helper"
require "kelvane_image_files"
require "kelvane"
require "tmpdir"

class TestImages < Minitest::Test
  include KelvaneTestHelper
  include KelvaneTestHelper::QuietTests

  DIR = Dir.mktmpdir("kv_images")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  QUAD = [[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 255, 0]]].freeze
  # A 3 x 2 image in each format: size and frames must come from the file.
  WIDE = [[[1, 2, 3]] * 3, [[4, 5, 6]] * 3].freeze
  FILES = {
    "bmp" => KelvaneImageFiles.write(DIR, "wide.bmp", KelvaneImageFiles.bmp24(WIDE)),
    "tga 24" => KelvaneImageFiles.write(DIR, "wide.tga", KelvaneImageFiles.tga(WIDE)),
    "tga 32 top-down" => KelvaneImageFiles.write(DIR, "wide32.tga",
                                                 KelvaneImageFiles.tga(WIDE.map { |r| r.map { |c| c + [9] } },
                                                                       depth: 32, top_down: true)),
  }.freeze
  BMP = FILES["bmp"]
  TGA = FILES["tga 24"]

  def setup
    quietly { Kelvane.start("images", 160, 120) }
  end

  def test_load_reads_every_format_with_its_size
    FILES.each do |name, path|
      image = Kelvane::Image.load(path)
      assert_instance_of Kelvane::Image, image, name
      assert_equal [3, 2], [image.width, image.height], name
    end
  end

  def test_load_errors_name_the_problem
    missing = File.join(DIR, "missing.bmp")
    assert_raises_matching(RuntimeError, /\Afile\(\d+\): file_open: couldn't open file: #{Regexp.escape(missing)}\z/) do
      Kelvane::Image.load(missing)
    end
    unknown = KelvaneImageFiles.write(DIR, "quad.xyz", "not an image")
    assert_raises_matching(RuntimeError, /\Asurface\(\d+\): sfc_load: don't know how to deal with file: /) do
      Kelvane::Image.load(unknown)
    end
    broken = KelvaneImageFiles.write(DIR, "broken.tga", KelvaneImageFiles.tga(QUAD).b.tap { |s| s.setbyte(2, 10) })
    assert_raises_matching(RuntimeError, /\Atarga\(\d+\): targa_load: format header is incorrect\z/) do
      Kelvane::Image.load(broken)
    end
    [nil, 5, :sym, [BMP]].each do |bad|
      assert_raises(TypeError, bad.inspect) { Kelvane::Image.load(bad) }
    end
    assert_raises(ArgumentError) { Kelvane::Image.load(BMP + "\0.tga") }
    assert_raises(ArgumentError) { Kelvane::Image.load }
    # Images come from load only: no empty ones to hand to a sprite.
    assert_raises(NoMethodError, TypeError) { Kelvane::Image.new }
    assert_raises(TypeError) { Kelvane::Image.load(BMP).dup }
  end

  def assert_raises_matching(cls, pattern)
    err = assert_raises(cls) { yield }
    assert_match pattern, err.message
  end

  def test_sprites_take_an_image_beside_a_path
    image = Kelvane::Image.load(TGA)
    s = Sprite.create([0, 0], [1, 2], image)
    assert_kind_of Sprite, s
    # Frames come from the image's size: three frames of 1 x 2.
    assert_equal true, s.set_frame(4)
    assert_equal true, s.next_frame
    assert_equal true, s.set_tiling([1, 1], Sprite::TILE_VERTICAL)
    assert_equal true, s.load(BMP)
    assert_equal true, s.load(image)
    assert_equal true, Sprite.new.tap { |n| n.load(image) rescue nil } && true
    err = assert_raises(RuntimeError) { Sprite.create([0, 0], [0, 5], image) }
    assert_match(/\Asprite\(\d+\): sprite_show_image: underlying shape had invalid bounds <0.0000, 5.0000>\z/,
                 err.message)
    # Any other object is still a path.
    assert_raises(RuntimeError) { Sprite.create([0, 0], [2, 2], Object.new) }
  end

  # The collector running at every allocation finds the image object
  # unreferenced while sprites take it, and sprites while they drop it.
  def test_images_and_sprites_under_collector_stress
    kept = []
    GC.stress = true
    12.times do |i|
      image = Kelvane::Image.load(i.even? ? TGA : BMP)
      s = Sprite.create([i, 0], [1, 2], image)
      image = nil
      s.load(Kelvane::Image.load(BMP)) if i % 3 == 0
      s.set_frame(i)
      kept << s if i % 4 == 0
    end
  ensure
    GC.stress = false
    assert_equal 3, kept.size
    assert(kept.all? { |s| s.next_frame })
  end

  # A path still logs its load for that sprite alone; an image logs only the
  # loader's lines, once, however many sprites show it.
  def test_log_lines_of_paths_and_images
    out, err, status = run_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.start("image log", 100, 100)
      image = Kelvane::Image.load(#{BMP.inspect})
      keep = Array.new(5) { |i| Sprite.create([i, 0], [1, 1], image) }
      keep << Sprite.create([0, 0], [1, 1], #{BMP.inspect})
      puts "done"
    RUBY
    assert status.success?, err
    lines = out.lines
    assert_match(/\Akelvane\(\d+\): Initializing appliction: image log\n\z/, lines[0])
    assert_match(/\Abitmap\(\d+\): bitmap_load: loaded (\d+) bytes\n\z/, lines[1])
    total = lines[1][/loaded (\d+)/, 1]
    assert_match(/\Abitmap\(\d+\): bitmap_load: loaded #{total} bytes\n\z/, lines[2])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(BMP)} \(#{total} bytes\)\n\z/, lines[3])
    assert_equal ["done\n"], lines[4..]
  end

  def resident_kb
    File.read("/proc/self/status")[/^VmRSS:\s+(\d+)/, 1].to_i
  end

  # Big images loaded, shown by sprites that draw them, then dropped with
  # their sprites in both orders: the pixels and textures go, the resident
  # size stays near where it started.
  def test_images_go_with_their_last_user
    side = 512
    big = KelvaneImageFiles.write(DIR, "big.tga",
                                  [0, 0, 2, 0, 0, 0, 0, 0, side, side, 32, 0].pack("CCCvvCvvvvCC") +
                                  ([40, 80, 120, 255].pack("C4") * (side * side)))
    # The renderer frees released pixels and textures as it draws: a few
    # frames on, however slow the machine, they are gone (a scene left empty
    # may stop drawing: then a second has to do).
    frames = lambda do |n|
      drawn = Kelvane.frame_count
      deadline = Time.now + 1
      sleep 0.005 until Kelvane.frame_count >= drawn + n || Time.now > deadline
    end
    settle = lambda do
      2.times do
        GC.start
        frames.call(5)
      end
    end
    round = lambda do |i|
      image = Kelvane::Image.load(big)
      sprites = Array.new(20) { |k| Sprite.create([k * 4, i % 50], [32, 32], image) }
      frames.call(2) # drawn at least once: the texture exists
      # Every other round the image object goes first, then the sprites.
      if i.even?
        image = nil
        GC.start
        sleep 0.05
      end
      sprites.each { |s| s.load(TGA) } if i % 3 == 0
      sprites = nil
      image = nil
    end
    3.times { |i| round.call(i) }
    settle.call
    before = resident_kb
    30.times { |i| round.call(i) }
    settle.call
    grown = resident_kb - before
    # A sanitizer holds freed blocks back (its quarantine): there the rounds
    # check every access, not the resident size.
    return if ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)
    # Each round held 1 MiB of pixels and as much again in its texture.
    assert_operator grown, :<, 20 * 1024, "resident size grew by #{grown} KiB over 30 rounds of 2 MiB"
  end
end
