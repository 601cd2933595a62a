# PNG and JPEG sprites on screen, read back from the X server: files written
# by PIL show pixel for pixel as PIL decodes them (JPEG within a few levels),
# upright, a phone-style JPEG turned by its EXIF orientation, and a PNG's
# alpha blending over the shape behind it.
require "kelvane_test_helper"
require "kelvane_pil_images"
require "tmpdir"

class TestPngJpegPixels < Minitest::Test
  include KelvaneTestHelper

  SANITIZED = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)
  SETTLE = SANITIZED ? 1.0 : 0.4
  # Screen pixels per image pixel: odd, so that a cell's middle pixel sits
  # on its texel's centre and filtering mixes in nothing of its neighbours.
  CELL = 11

  def setup
    @dir = Dir.mktmpdir("kv_png_jpeg_pixels")
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  def capture_scene(width, height, code)
    stdin, stdout, stderr, wait = spawn_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.start("png jpeg pixels", #{width}, #{height})
      Kelvane.clear_color(0, 0, 0, 1)
      #{code}
      # A few frames drawn after the scene is set up, however slowly.
      drawn = Kelvane.frame_count
      deadline = Time.now + 60
      sleep 0.002 until Kelvane.frame_count >= drawn + 3 || Time.now > deadline
      puts "ready"
      $stdin.read
    RUBY
    line = nil
    Timeout.timeout(30 * TIMEOUT_SCALE) do
      loop do
        line = stdout.gets
        break if line.nil? || line == "ready\n"
      end
    end
    assert_equal "ready\n", line, -> { stdin.close; stderr.read }
    sleep SETTLE
    frame = capture_frame(width, height)
    stdin.close
    Timeout.timeout(20 * TIMEOUT_SCALE) { wait.join }
    assert wait.value.success?, stderr.read
    frame
  end

  # A sprite showing the whole image at CELL screen pixels per image pixel,
  # its top-left corner at (x, top) in window coordinates (y up).
  def sprite_code(path, w, h, x, top)
    "($keep ||= []) << Sprite.create([#{x}, #{top - h * CELL}], [#{w * CELL}, #{h * CELL}], #{path.inspect})" \
      "; $keep.last.set_tiling([#{w}, #{h}])"
  end

  # Every image pixel's cell centre on screen against the reference rows.
  def assert_shows(frame, reference, x, top, tolerance, what)
    bad = []
    reference.each_with_index do |row, r|
      row.each_with_index do |(red, green, blue), c|
        got = frame.at(x + c * CELL + CELL / 2, top - r * CELL - CELL / 2 - 1)
        bad << [c, r, [red, green, blue], got] unless [red, green, blue].zip(got).all? { |a, b| (a - b).abs <= tolerance }
      end
    end
    assert_empty bad.first(5), "#{what}: #{bad.size} pixels differ (column, row, PIL, screen)"
  end

  def colourful(w, h)
    Array.new(h) { |r| Array.new(w) { |c| [(c * 37 + r * 11) % 256, (r * 53 + 40) % 256, (c * r * 29 + 90) % 256] } }
  end

  def test_png_and_jpeg_show_as_pil_decodes_them_upright
    rows = colourful(9, 7)
    smooth = Array.new(8) { |r| Array.new(12) { |c| [c * 20, r * 30, 200 - c * 10] } }
    files = {
      "rgb png" => [KelvanePilImages.write(File.join(@dir, "rgb.png"), rows, mode: "RGB"), 0],
      "palette png" => [KelvanePilImages.write(File.join(@dir, "palette.png"), rows, mode: "P"), 0],
      "grey png" => [KelvanePilImages.write(File.join(@dir, "grey.png"), rows, mode: "L"), 0],
      "jpeg" => [KelvanePilImages.write(File.join(@dir, "smooth.jpg"), smooth, mode: "RGB", format: "JPEG",
                                        quality: 95), 3],
    }
    layout = files.keys.each_with_index.to_h { |name, i| [name, [10 + (i % 2) * 140, 195 - (i / 2) * 95]] }
    code = files.map do |name, (path, _)|
      ref = KelvanePilImages.decode(path)
      sprite_code(path, ref.first.size, ref.size, *layout[name])
    end.join("\n")
    frame = capture_scene(290, 205, code)
    files.each do |name, (path, tolerance)|
      assert_shows(frame, KelvanePilImages.decode(path), *layout[name], tolerance, name)
    end
  end

  def test_a_turned_jpeg_shows_the_way_it_was_taken
    # Stored landscape, 16 x 8, tagged "turn 90 degrees clockwise to show":
    # it shows 8 x 16, the stored left column along the top.
    stored = Array.new(8) { |r| Array.new(16) { |c| c < 8 ? (r < 4 ? [255, 0, 0] : [0, 0, 255]) : (r < 4 ? [0, 255, 0] : [255, 255, 0]) } }
    path = KelvanePilImages.write(File.join(@dir, "phone.jpg"), stored, mode: "RGB", format: "JPEG", quality: 95,
                                  exif_orientation: 6)
    upright = KelvanePilImages.decode(path, upright: true)
    assert_equal [8, 16], [upright.first.size, upright.size]
    frame = capture_scene(120, 200, sprite_code(path, 8, 16, 10, 190))
    assert_shows(frame, upright, 10, 190, 3, "turned jpeg")
    # And against what the stored pixels mean: blue top-left, red top-right.
    assert_color [0, 0, 255], frame.at(10 + 2 * CELL, 190 - 2 * CELL)
    assert_color [255, 0, 0], frame.at(10 + 6 * CELL, 190 - 2 * CELL)
  end

  def test_png_sheets_show_the_selected_frame_and_load_replaces_the_image
    colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0],
               [255, 0, 255], [0, 255, 255], [255, 255, 255], [255, 128, 0]]
    # 4 x 2 tiles of 8 x 8 pixels, frames along rows.
    rows = Array.new(16) { |y| Array.new(32) { |x| colours[(y / 8) * 4 + x / 8] } }
    sheet = KelvanePilImages.write(File.join(@dir, "sheet.png"), rows, mode: "P")
    photo = KelvanePilImages.write(File.join(@dir, "blue.jpg"), [[[0, 0, 255]] * 8] * 8, mode: "RGB", format: "JPEG")
    frame = capture_scene(200, 80, <<~RUBY)
      $a = Sprite.create([10, 10], [60, 60], #{sheet.inspect})
      $a.set_tiling([8, 8])
      $a.frame = 5
      $b = Sprite.create([80, 10], [60, 60], #{sheet.inspect})
      $b.set_tiling([8, 8], Sprite::TILE_VERTICAL)
      $b.set_frame(3)
      $b.next_frame
      $c = Sprite.create([150, 10], [40, 40], #{sheet.inspect})
      $c.load(#{photo.inspect})
      $c.set_tiling([8, 8])
    RUBY
    assert_color colours[5], frame.at(40, 40), msg: "frame 5 along rows: #{frame.at(40, 40)}"
    # Down columns: frame 4 is the third column's top tile.
    assert_color colours[2], frame.at(110, 40), msg: "frame 4 down columns: #{frame.at(110, 40)}"
    assert_color [0, 0, 255], frame.at(170, 30), msg: "replaced by the JPEG: #{frame.at(170, 30)}"
  end

  def test_png_alpha_blends_over_what_lies_behind
    half = [[[255, 0, 0, 255], [255, 0, 0, 128], [255, 0, 0, 0]]]
    path = KelvanePilImages.write(File.join(@dir, "alpha.png"), half, mode: "RGBA")
    frame = capture_scene(100, 60, <<~RUBY)
      $back = Shape.rect(0, 0, 100, 60).color(0, 0, 1)
      #{sprite_code(path, 3, 1, 20, 40)}
    RUBY
    y = 40 - CELL / 2 - 1
    assert_color [255, 0, 0], frame.at(20 + CELL / 2, y), msg: "opaque"
    assert_color [128, 0, 127], frame.at(20 + CELL + CELL / 2, y), tolerance: 2, msg: "half: #{frame.at(20 + CELL + CELL / 2, y)}"
    assert_color [0, 0, 255], frame.at(20 + 2 * CELL + CELL / 2, y), msg: "transparent"
    assert_color [0, 0, 255], frame.at(5, 5), msg: "behind"
  end
end
