# Sprite's script interface through the real interpreter: Sprite.create and
# its argument rules, load, set_tiling, set_frame / frame= and next_frame,
# the messages and log lines a script sees, and sprites the collector takes.
require "kelvane_test_helper"
require "kelvane_image_files"
require "kelvane"
require "tmpdir"

class TestSprites < Minitest::Test
  include KelvaneTestHelper
  include KelvaneTestHelper::QuietTests

  DIR = Dir.mktmpdir("kv_sprites")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  QUAD = [[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 255, 0]]].freeze
  BMP = KelvaneImageFiles.write(DIR, "quad.bmp", KelvaneImageFiles.bmp24(QUAD))
  TGA = KelvaneImageFiles.write(DIR, "quad.tga", KelvaneImageFiles.tga(QUAD, depth: 32))
  # A Targa file (no signature of its own) under a name no loader takes.
  PNG = KelvaneImageFiles.write(DIR, "quad.png", KelvaneImageFiles.tga(QUAD))

  def setup
    quietly { Kelvane.start("sprites", 160, 120) }
  end


  def assert_kv_error(cls, module_name, text)
    err = assert_raises(cls) { yield }
    assert_match(/\A#{module_name}\(\d+\): #{Regexp.escape(text)}\z/, err.message)
  end

  def test_create_before_start_raises_and_logs_on_load
    out, err, status = run_ruby(<<~RUBY)
      $stdout.sync = true
      begin
        Sprite.create([0, 0], [2, 2], #{BMP.inspect})
      rescue RuntimeError => e
        puts "before: " + e.message
      end
      Kelvane.start("sprite log", 100, 100)
      s = Sprite.create([0, 0], [2, 2], #{BMP.inspect})
      p s.class
      s.load(#{TGA.inspect})
    RUBY
    assert status.success?, err
    lines = out.lines
    assert_match(/\Abefore: kelvane\(\d+\): Sprite.create needs a started engine/, lines[0])
    assert_match(/\Akelvane\(\d+\): Initializing appliction: sprite log\n\z/, lines[1])
    assert_match(/\Abitmap\(\d+\): bitmap_load: loaded 66 bytes\n\z/, lines[2])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(BMP)} \(66 bytes\)\n\z/, lines[3])
    assert_equal "Sprite\n", lines[4]
    assert_match(/\Atarga\(\d+\): _fixup_targa_data: data: \h{8}, width: 2, height: 2, stride: 4, flipY: 1, scanlinesz: 8\n\z/,
                 lines[5])
    assert_match(/\Atarga\(\d+\): targa_load: width: 2, height: 2, bpp: 4\n\z/, lines[6])
    assert_match(/\Asprite\(\d+\): sprite_load_surface: loaded #{Regexp.escape(TGA)} \(34 bytes\)\n\z/, lines[7])
    assert_equal 8, lines.size
  end

  def test_create_arguments
    assert_kind_of Sprite, Sprite.create([0, 0], [64, 64])
    assert_kind_of Sprite, Sprite.create([1, 2, 3], [4.5, 6, 7], BMP)
    assert_kind_of Shape, Sprite.create([0, 0], [2, 2], TGA)
    [nil, 5, [1], [], "xy"].each do |bad|
      assert_kv_error(RuntimeError, "kelvane", "Position argument must be an array with at least 2 elements") do
        Sprite.create(bad, [2, 2])
      end
      assert_kv_error(RuntimeError, "kelvane", "Size argument must be an array with at least 2 elements") do
        Sprite.create([0, 0], bad)
      end
    end
    [5, nil, :sym, [BMP]].each do |bad|
      assert_kv_error(RuntimeError, "kelvane", "Surface argument must be represented as a string") do
        Sprite.create([0, 0], [64, 64], bad)
      end
    end
    # Implicit string conversion, as the interpreter defines it.
    path = Object.new
    path.define_singleton_method(:to_str) { BMP }
    assert_kind_of Sprite, Sprite.create([0, 0], [2, 2], path)
    assert_raises(TypeError) { Sprite.create(["a", 0], [2, 2]) }
    assert_raises(ArgumentError) { Sprite.create([0, 0]) }
    assert_raises(ArgumentError) { Sprite.create([0, 0], [1, 1], BMP, 4) }
    assert_raises(ArgumentError) { Sprite.create([0, 0], [2, 2], BMP + "\0.tga") }
  end

  def test_image_errors_reach_the_script
    assert_kv_error(RuntimeError, "sprite", "sprite_load_surface: underlying shape had invalid bounds <0.0000, 32.0000>") do
      Sprite.create([0, 0], [0, 32], BMP)
    end
    assert_kv_error(RuntimeError, "surface", "sfc_load: don't know how to deal with file: #{PNG}") do
      Sprite.create([0, 0], [2, 2], PNG)
    end
    missing = File.join(DIR, "missing.bmp")
    assert_kv_error(RuntimeError, "file", "file_open: couldn't open file: #{missing}") do
      Sprite.create([0, 0], [2, 2], missing)
    end
    broken = KelvaneImageFiles.write(DIR, "broken.tga", KelvaneImageFiles.tga(QUAD).b.tap { |s| s.setbyte(2, 10) })
    assert_kv_error(RuntimeError, "targa", "targa_load: format header is incorrect") do
      Sprite.create([0, 0], [2, 2], broken)
    end
    # Sprites whose image failed are dropped unlisted; the collector frees them.
    GC.start
  end

  def test_load_replaces_the_image_and_keeps_the_old_one_on_failure
    s = Sprite.create([0, 0], [2, 2], BMP)
    assert_equal true, s.load(TGA)
    assert_equal true, s.load(BMP)
    [5, nil].each do |bad|
      assert_kv_error(RuntimeError, "kelvane", "Surface argument must be represented as a string") { s.load(bad) }
    end
    assert_kv_error(RuntimeError, "surface", "sfc_load: don't know how to deal with file: #{PNG}") { s.load(PNG) }
    assert_equal true, s.set_tiling([1, 1])
    assert_equal true, s.set_frame(3)
    assert_kv_error(RuntimeError, "sprite", "sprite_load_surface: underlying shape had invalid bounds <0.0000, 0.0000>") do
      Sprite.new.load(BMP)
    end
  end

  def test_tiling_and_frame_arguments
    s = Sprite.create([0, 0], [64, 64], BMP)
    assert_equal true, s.set_tiling([1, 1])
    assert_equal true, s.set_tiling([1, 1], Sprite::TILE_VERTICAL)
    assert_equal true, s.set_tiling([1, 1, 9], 7)
    [nil, 5, [1], []].each do |bad|
      assert_kv_error(ArgumentError, "kelvane", "Tiling expects array of size 2 or greater") { s.set_tiling(bad) }
    end
    assert_raises(TypeError) { s.set_tiling([1, 1], nil) }
    assert_raises(TypeError) { s.set_tiling([1, "tall"]) }
    assert_raises(ArgumentError) { s.set_tiling }
    [0, 5, -1, 4_294_967_295, -2_147_483_648, 7.9].each do |n|
      assert_equal true, s.set_frame(n), n.inspect
      assert_equal n, (s.frame = n)
    end
    assert_raises(RangeError) { s.set_frame(2**32) }
    assert_raises(TypeError) { s.set_frame("1") }
    assert_raises(TypeError) { s.set_frame(nil) }
    assert_equal true, s.next_frame
    # Negative, zero and vanishing frame sizes: defined results, no crash.
    [[-1, 1], [0, 0], [1e-30, 1e-30], [Float::NAN, 2], [-1, -1]].each do |size|
      assert_equal true, s.set_tiling(size)
      assert_equal true, s.set_frame(-1)
      assert_equal true, s.next_frame
    end
  end

  def test_frame_methods_on_sprites_without_frames
    [Sprite.new, Sprite.create([0, 0], [64, 64])].each do |s|
      assert_equal true, s.set_frame(5)
      assert_equal true, s.next_frame
      assert_equal true, (s.frame = 2) && true
      assert_equal true, s.set_tiling([32, 32])
      assert_equal true, s.next_frame
    end
    # Sprite methods are not Shape methods.
    refute_respond_to Shape.rect(0, 0, 4), :next_frame
  end

  def test_many_sprites_loaded_replaced_and_collected
    200.times do |i|
      s = Sprite.create([i % 100, 0], [2, 2], i.even? ? BMP : TGA)
      s.load(i.even? ? TGA : BMP)
      s.set_tiling([1, 1], i % 2)
      s.set_frame(i)
    end
    GC.start
    sleep 0.2
    keep = Sprite.create([0, 0], [2, 2], BMP)
    50.times { |i| keep.load(i.even? ? TGA : BMP) }
    sleep 0.1
    assert_equal true, keep.next_frame
  end
end
