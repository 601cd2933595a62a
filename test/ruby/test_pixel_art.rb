# The pixel-art calls through the real interpreter: filters of sprites,
# images and the default, flips, regions, stretched sprites, Pathname paths
# everywhere a file is named, the message of each kind of file that cannot
# be loaded, and CMYK JPEGs. What they draw is checked in
# test/e2e/test_pixel_art.rb.
require "kelvane_test_helper"
require "kelvane_image_files"
require "kelvane_pil_images"
require "kelvane"
require "pathname"
require "tmpdir"

class TestPixelArtCalls < Minitest::Test
  include KelvaneTestHelper
  include KelvaneTestHelper::QuietTests

  DIR = Dir.mktmpdir("kv_pixel_art_calls")
  Minitest.after_run { FileUtils.rm_rf(DIR) }
  QUAD = [[[255, 0, 0], [0, 255, 0]], [[0, 0, 255], [255, 255, 0]]].freeze
  SHEET = KelvaneImageFiles.write(DIR, "sheet.bmp", KelvaneImageFiles.bmp24(Array.new(4) { |y| Array.new(8) { |x| [x * 30, y * 60, 9] } }))
  DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"

  def setup
    quietly { Kelvane.start("pixel art calls", 160, 120) }
    Kelvane.default_filter = :linear
  end

  def teardown
    Kelvane.default_filter = :linear
  end

  def assert_kv_error(cls, module_name, text)
    err = assert_raises(cls) { yield }
    assert_match(/\A#{module_name}\(\d+\): #{Regexp.escape(text)}\z/, err.message)
  end

  def test_filters_of_sprites_images_and_the_default
    s = Sprite.create([0, 0], [8, 8], SHEET)
    assert_equal :linear, s.filter
    assert_equal :nearest, (s.filter = :nearest)
    assert_equal :nearest, s.filter
    s.filter = :linear
    assert_equal :linear, s.filter

    image = Kelvane::Image.load(SHEET, filter: :nearest)
    assert_equal :nearest, image.filter
    shown = Sprite.create([0, 0], [8, 8], image)
    assert_equal :nearest, shown.filter, "a sprite follows its image"
    image.filter = :linear
    assert_equal :linear, shown.filter
    shown.filter = :nearest
    image.filter = :linear
    assert_equal :nearest, shown.filter, "its own choice wins"
    shown.filter = nil
    assert_equal :linear, shown.filter, "nil follows the image again"
    assert_equal :linear, Kelvane::Image.load(SHEET).filter

    # The default is for images and sprite images made afterwards.
    before = Sprite.create([0, 0], [8, 8], SHEET)
    assert_equal :nearest, (Kelvane.default_filter = :nearest)
    assert_equal :nearest, Kelvane.default_filter
    assert_equal :linear, before.filter
    assert_equal :nearest, Sprite.create([0, 0], [8, 8], SHEET).filter
    assert_equal :nearest, Kelvane::Image.load(SHEET).filter
    assert_equal :linear, Kelvane::Image.load(SHEET, filter: :linear).filter
    before.load(SHEET)
    assert_equal :nearest, before.filter, "a new image of its own takes the default"

    [[:smooth, ":smooth"], ["nearest", "\"nearest\""], [1, "1"]].each do |bad, shown_as|
      err = assert_raises(ArgumentError) { s.filter = bad }
      assert_equal "Sprite#filter=: filter must be :nearest or :linear, got #{shown_as}", err.message
      assert_raises(ArgumentError) { image.filter = bad }
      assert_raises(ArgumentError) { Kelvane.default_filter = bad }
      assert_raises(ArgumentError) { Kelvane::Image.load(SHEET, filter: bad) }
    end
    assert_raises(ArgumentError) { Kelvane::Image.load(SHEET, filtre: :nearest) }
    assert_equal :nearest, Kelvane.default_filter, "a refused value changes nothing"
  end

  def test_flips_regions_and_stretch
    s = Sprite.create([0, 0], [8, 8], SHEET)
    assert_equal [false, false], [s.flip_x, s.flip_y]
    s.flip_x = true
    s.flip_y = 1
    assert_equal [true, true], [s.flip_x, s.flip_y]
    s.flip_y = nil
    assert_equal [true, false], [s.flip_x, s.flip_y]
    assert_equal true, s.dup.flip_x, "a copy keeps the flip"

    assert_nil s.region
    assert_equal [1, 2, 3, 2], (s.region = [1, 2, 3, 2])
    assert_equal [1.0, 2.0, 3.0, 2.0], s.region
    assert_equal [1.0, 2.0, 3.0, 2.0], s.dup.region
    # Frame selection and tiling go back to the grid, as does a new image.
    [-> { s.set_frame(1) }, -> { s.next_frame }, -> { s.set_tiling([2, 2]) }, -> { s.load(SHEET) },
     -> { s.region = nil }].each do |back|
      s.region = [0, 0, 2, 2]
      back.call
      assert_nil s.region
    end
    [[0, 0, 0, 2], [0, 0, 2, -1], [Float::NAN, 0, 2, 2], [0, 0, Float::INFINITY, 2]].each do |bad|
      err = assert_raises(ArgumentError, bad.inspect) { s.region = bad }
      assert_match(/\Asprite\(\d+\): region needs a finite position and a positive width and height/, err.message)
    end
    [[0, 0, 2], 5, "0,0,2,2"].each do |bad|
      assert_raises(ArgumentError, bad.inspect) { s.region = bad }
    end
    assert_raises(TypeError) { s.region = [0, 0, "2", 2] }
    err = assert_raises(RuntimeError) { Sprite.create([0, 0], [8, 8]).region = [0, 0, 2, 2] }
    assert_equal "Sprite#region= needs an image: load one first", err.message

    assert_kind_of Sprite, Sprite.create([0, 0], [30, 10], SHEET, stretch: true)
    assert_kind_of Sprite, Sprite.create([0, 0], [30, 10], Kelvane::Image.load(SHEET), stretch: true)
    assert_kind_of Sprite, Sprite.create([0, 0], [30, 10], stretch: true)
    assert_raises(ArgumentError) { Sprite.create([0, 0], [30, 10], SHEET, strech: true) }
    assert_raises(ArgumentError) { Sprite.create([0, 0], [30, 10], SHEET, 1, stretch: true) }
  end

  def test_every_path_argument_takes_a_pathname
    path = Pathname.new(SHEET)
    assert_kind_of Sprite, Sprite.create([0, 0], [8, 8], path)
    assert_equal true, Sprite.create([0, 0], [8, 8]).load(path)
    assert_equal 8, Kelvane::Image.load(path).width
    assert_equal DEJAVU, Kelvane::Font.new(Pathname.new(DEJAVU), 12).path if File.exist?(DEJAVU)
    # Anything with to_path will do; to_path must give a String.
    named = Object.new
    named.define_singleton_method(:to_path) { SHEET }
    assert_kind_of Sprite, Sprite.create([0, 0], [8, 8], named)
    odd = Object.new
    odd.define_singleton_method(:to_path) { 5 }
    assert_raises(TypeError) { Kelvane::Image.load(odd) }
    assert_raises(ArgumentError) { Sprite.create([0, 0], [8, 8], Pathname.new("a\0b.bmp")) }
    missing = Pathname.new(File.join(DIR, "gone.png"))
    assert_kv_error(RuntimeError, "file", "file_open: couldn't open file: #{missing}") { Kelvane::Image.load(missing) }
  end

  def test_each_unloadable_file_says_what_is_wrong_whatever_its_suffix
    %w[png jpg bmp tga xyz].each do |suffix|
      missing = File.join(DIR, "hero.#{suffix}")
      assert_kv_error(RuntimeError, "file", "file_open: couldn't open file: #{missing}") { Kelvane::Image.load(missing) }
      assert_kv_error(RuntimeError, "file", "file_open: couldn't open file: #{missing}") do
        Sprite.create([0, 0], [8, 8], missing)
      end
      empty = KelvaneImageFiles.write(DIR, "empty.#{suffix}", "")
      assert_kv_error(RuntimeError, "file", "file_read: the file is empty: #{empty}") { Kelvane::Image.load(empty) }
    end
    text = KelvaneImageFiles.write(DIR, "notes.png", "just some words\n")
    assert_kv_error(RuntimeError, "surface", "sfc_load: don't know how to deal with file: #{text}") do
      Kelvane::Image.load(text)
    end
  end

  def test_cmyk_jpegs_load_as_rgb
    rows = [[[200, 30, 40], [20, 180, 60]], [[250, 240, 10], [90, 90, 200]]]
    path = KelvanePilImages.write(File.join(DIR, "print.jpg"), rows, mode: "CMYK", format: "JPEG", quality: 95)
    image = Kelvane::Image.load(path)
    assert_equal [2, 2], [image.width, image.height]
    assert_kind_of Sprite, Sprite.create([0, 0], [2, 2], path)
  end
end
