# Pixel art on screen, read back from the X server and compared with what
# PIL makes of the same file: nearest filtering at whole and fractional
# scales, flipped frames, regions of a packed atlas, stretched sprites, a
# sprite larger than its image showing it repeated, frames of a sheet free
# of their neighbours at 4x, and CMYK JPEG colours.
require "kelvane_test_helper"
require "kelvane_pil_images"
require "tmpdir"

class TestPixelArt < Minitest::Test
  include KelvaneTestHelper

  FRAME = 16

  def setup
    @dir = Dir.mktmpdir("kv_pixel_art")
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  # Rows of w x h pixels of many colours (a fixed seed), neighbours unlike.
  def noise_rows(w, h, seed)
    rng = Random.new(seed)
    Array.new(h) { Array.new(w) { [rng.rand(256), rng.rand(256), rng.rand(256)] } }
  end

  def png(name, rows)
    KelvanePilImages.write(File.join(@dir, name), rows, mode: "RGB")
  end

  # A sprite's picture expected at (x, y) of the window (its lower-left
  # corner): rows of [r, g, b], top row first. `scale` marks a fractional
  # nearest scale, at which a screen pixel whose centre falls exactly on a
  # texel boundary may show either texel.
  Expect = Struct.new(:what, :rows, :x, :y, :scale, :tolerance)

  def mismatches(frame, e)
    bad = []
    h = e.rows.size
    e.rows.each_with_index do |row, r|
      row.each_with_index do |want, c|
        got = frame.at(e.x + c, e.y + h - 1 - r)
        next if close?(want, got, e.tolerance)
        if e.scale
          on_x = ((c + 0.5) / e.scale) % 1 == 0
          on_y = ((r + 0.5) / e.scale) % 1 == 0
          near = (on_y ? [-1, 0, 1] : [0]).product(on_x ? [-1, 0, 1] : [0]).filter_map do |dr, dc|
            e.rows[r + dr]&.at(c + dc) if (r + dr).between?(0, h - 1) && (c + dc) >= 0
          end
          next if near.any? { |n| close?(n, got, e.tolerance) }
        end
        bad << "#{e.what} (#{c}, #{r}): want #{want.inspect}, got #{got.inspect}"
      end
    end
    bad
  end

  def close?(want, got, tolerance)
    want.zip(got).all? { |a, b| (a - b).abs <= tolerance }
  end

  # Runs the scene in a fresh engine and captures the window until every
  # expected picture shows (or a generous deadline passes), then reports
  # what differs.
  def assert_scene(width, height, code, expects)
    stdin, stdout, stderr, wait = spawn_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.start("pixel art", #{width}, #{height})
      Kelvane.clear_color(0, 0, 0, 1)
      $keep = []
      #{code}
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
    deadline = Time.now + 15 * TIMEOUT_SCALE
    bad = nil
    loop do
      frame = capture_frame(width, height)
      bad = expects.flat_map { |e| mismatches(frame, e) }
      break if bad.empty? || Time.now > deadline

      sleep 0.05
    end
    stdin.close
    Timeout.timeout(20 * TIMEOUT_SCALE) { wait.join }
    assert wait.value.success?, stderr.read
    assert_empty bad.first(12), "#{bad.size} pixels differ"
  end

  # Scene code making a sprite of the file at path (or of the Image in the
  # scene variable `image`), kept from the collector, then `setup` on it (s).
  def sprite(path, x, y, w, h, setup, image: nil, options: "")
    source = image || path.inspect
    "s = Sprite.create([#{x}, #{y}], [#{w}, #{h}], #{source}#{options}); $keep << s; #{setup}"
  end

  def test_nearest_frames_match_nearest_scaling_at_whole_and_fractional_scales
    sheet = png("sheet.png", noise_rows(4 * FRAME, FRAME, 1))
    box = [FRAME, 0, FRAME, FRAME]  # frame 1: other frames on both sides
    code = []
    expects = []
    x = 4
    # Sprite#filter, Image.load(filter:), Image#filter= after the sprites
    # exist, and Kelvane.default_filter: the same pixels each way.
    ways = {
      "Sprite#filter" => ->(k, at) { sprite(sheet, at, 4, FRAME * k, FRAME * k, "s.filter = :nearest; s.set_tiling([16, 16]); s.frame = 1") },
      "Image.load(filter:)" => lambda { |k, at|
        "i = Kelvane::Image.load(#{sheet.inspect}, filter: :nearest); " +
          sprite(nil, at, 110, FRAME * k, FRAME * k, "s.set_tiling([16, 16]); s.frame = 1", image: "i")
      },
      "Image#filter=" => lambda { |k, at|
        "i = Kelvane::Image.load(#{sheet.inspect}); " +
          sprite(nil, at, 216, FRAME * k, FRAME * k, "s.set_tiling([16, 16]); s.frame = 1; i.filter = :nearest", image: "i")
      },
      "Kelvane.default_filter" => lambda { |k, at|
        "Kelvane.default_filter = :nearest; " +
          sprite(sheet, at, 322, FRAME * k, FRAME * k, "s.set_tiling([16, 16]); s.frame = 1; Kelvane.default_filter = :linear")
      },
    }
    ways.each_with_index do |(what, make), row|
      x = 4
      [1, 3, 5.5].each do |k|
        code << make.call(k, x)
        size = (FRAME * k).to_i
        expects << Expect.new("#{what} x#{k}", KelvanePilImages.transformed(sheet, box: box, size: [size, size]),
                              x, 4 + row * 106, k == 5.5 ? k : nil, 0)
        x += size + 6
      end
    end
    assert_scene(170, 430, code.join("\n"), expects)
  end

  def test_flips_mirror_the_current_frame_in_place
    sheet = png("walk.png", noise_rows(4 * FRAME, FRAME, 2))
    cases = [
      ["flip_x", "s.flip_x = true", { flip_x: true }, 1],
      ["flip_y", "s.flip_y = true", { flip_y: true }, 1],
      ["both", "s.flip_x = true; s.flip_y = true", { flip_x: true, flip_y: true }, 1],
      # Frame selection after the flip keeps it; turning it off shows the frame as it is.
      ["flip, then next frame", "s.flip_x = true; s.next_frame", { flip_x: true }, 2],
      ["flip on and off", "s.flip_x = true; s.flip_y = true; s.flip_x = false", { flip_y: true }, 1],
    ]
    code = []
    expects = []
    cases.each_with_index do |(what, flip, pil, shown), i|
      x = 4 + i * 54
      start = shown == 2 ? 1 : shown
      code << sprite(sheet, x, 4, 48, 48, "s.filter = :nearest; s.set_tiling([16, 16]); s.frame = #{start}; #{flip}")
      expects << Expect.new(what, KelvanePilImages.transformed(sheet, box: [shown * FRAME, 0, FRAME, FRAME], size: [48, 48], **pil),
                            x, 4, nil, 0)
    end
    # A linear sprite as large as its image, flipped, shows it mirrored exactly.
    tile = png("tile.png", noise_rows(FRAME, FRAME, 5))
    code << sprite(tile, 4, 60, 16, 16, "s.flip_x = true")
    expects << Expect.new("linear flip_x", KelvanePilImages.transformed(tile, flip_x: true), 4, 60, nil, 0)
    assert_scene(280, 80, code.join("\n"), expects)
  end

  def test_regions_of_a_packed_atlas_show_their_rectangles
    atlas = png("atlas.png", noise_rows(40, 24, 3))
    regions = [[5, 3, 12, 9, 3], [20, 10, 20, 14, 2], [0, 0, 7, 24, 1], [33, 17, 7, 7, 4]]
    code = []
    expects = []
    x = 4
    regions.each do |rx, ry, rw, rh, k|
      setup = "s.filter = :nearest; s.region = [#{rx}, #{ry}, #{rw}, #{rh}]"
      code << sprite(atlas, x, 4, rw * k, rh * k, setup)
      expects << Expect.new("region #{[rx, ry, rw, rh].inspect} x#{k}",
                            KelvanePilImages.transformed(atlas, box: [rx, ry, rw, rh], size: [rw * k, rh * k]), x, 4, nil, 0)
      x += rw * k + 4
    end
    # A region of a shared image, flipped, beside one that went back to the grid.
    code << "img = Kelvane::Image.load(#{atlas.inspect}, filter: :nearest)"
    code << "s = Sprite.create([4, 80], [24, 18], img); $keep << s; s.region = [5, 3, 12, 9]; s.flip_x = true"
    expects << Expect.new("shared region flipped",
                          KelvanePilImages.transformed(atlas, box: [5, 3, 12, 9], flip_x: true, size: [24, 18]), 4, 80, nil, 0)
    code << "s = Sprite.create([40, 80], [8, 8], img); $keep << s; s.region = [5, 3, 12, 9]; s.set_tiling([8, 8]); s.frame = 1"
    expects << Expect.new("back to the grid", KelvanePilImages.transformed(atlas, box: [8, 0, 8, 8]), 40, 80, nil, 0)
    assert_scene(240, 110, code.join("\n"), expects)
  end

  def test_stretched_sprites_show_the_whole_image_and_larger_sprites_repeat_it
    tile = png("tile.png", noise_rows(FRAME, FRAME, 4))
    code = [
      sprite(tile, 4, 4, 48, 32, "s.filter = :nearest", options: ", stretch: true"),
      # Stretching holds for an image loaded later too.
      sprite(tile, 60, 4, 32, 48, "s.filter = :nearest; s.set_tiling([4, 4]); s.frame = 5; s.load(#{tile.inspect})",
             options: ", stretch: true"),
      # Without the keyword a sprite larger than its image shows it repeated
      # (linear and nearest alike: 1:1 lands on texel centres).
      sprite(tile, 100, 4, 48, 48, ""),
      sprite(tile, 156, 4, 48, 40, "s.filter = :nearest"),
    ]
    expects = [
      Expect.new("stretched 48x32", KelvanePilImages.transformed(tile, size: [48, 32]), 4, 4, nil, 0),
      Expect.new("stretched after load", KelvanePilImages.transformed(tile, size: [32, 48]), 60, 4, nil, 0),
      Expect.new("tiled 3x3", KelvanePilImages.transformed(tile, tile: [3, 3]), 100, 4, nil, 1),
      # 40 rows: the top 40 of three tiles.
      Expect.new("tiled, nearest", KelvanePilImages.transformed(tile, tile: [3, 3])[0, 40], 156, 4, nil, 0),
    ]
    assert_scene(210, 60, code.join("\n"), expects)
  end

  def test_frames_of_a_sheet_at_4x_show_none_of_their_neighbours
    colours = [[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0], [255, 0, 255], [0, 255, 255], [255, 255, 255],
               [128, 64, 0]]
    rows = Array.new(2 * FRAME) do |y|
      Array.new(4 * FRAME) { |x| colours[(y / FRAME) * 4 + x / FRAME] }
    end
    sheet = png("flat.png", rows)
    code = []
    expects = []
    %w[linear nearest].each_with_index do |filter, row|
      8.times do |f|
        x = 4 + f * 68
        y = 4 + row * 68
        code << sprite(sheet, x, y, 64, 64, "s.filter = :#{filter}; s.set_tiling([16, 16]); s.frame = #{f}")
        expects << Expect.new("#{filter} frame #{f}", Array.new(64) { Array.new(64) { colours[f] } }, x, y, nil, 0)
      end
    end
    assert_scene(550, 140, code.join("\n"), expects)
  end

  def test_cmyk_jpeg_colours_match_pil
    rows = Array.new(4) { |y| Array.new(6) { |x| [[200, 30, 40], [20, 180, 60], [250, 240, 10], [90, 90, 200], [10, 10, 10], [240, 240, 240]][x].map { |v| (v + y * 7) % 256 } } }
    path = KelvanePilImages.write(File.join(@dir, "print.jpg"), rows, mode: "CMYK", format: "JPEG", quality: 100)
    reference = KelvanePilImages.decode(path).map { |row| row.map { |p| p[0, 3] } }
    cell = 9
    big = reference.flat_map { |row| [row.flat_map { |p| [p] * cell }] * cell }
    code = sprite(path, 4, 4, 6 * cell, 4 * cell, "s.filter = :nearest; s.set_tiling([6, 4])")
    assert_scene(70, 50, code, [Expect.new("CMYK JPEG", big, 4, 4, nil, 4)])
  end
end
