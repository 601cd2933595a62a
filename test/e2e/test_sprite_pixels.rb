# Sprites on screen, read back from the X server: images show upright with
# each colour in its quadrant (BMP and TGA, both row orders, both
# projections), and sheets of coloured tiles show the selected frame in
# either tiling direction.
require "kelvane_test_helper"
require "kelvane_image_files"
require "tmpdir"

class TestSpritePixels < Minitest::Test
  include KelvaneTestHelper

  SANITIZED = ENV.fetch("LD_PRELOAD", "").match?(/asan|tsan/)
  SETTLE = SANITIZED ? 1.0 : 0.4
  RED = [255, 0, 0].freeze
  GREEN = [0, 255, 0].freeze
  BLUE = [0, 0, 255].freeze
  YELLOW = [255, 255, 0].freeze
  QUAD = [[RED, GREEN], [BLUE, YELLOW]].freeze  # top row first

  def setup
    @dir = Dir.mktmpdir("kv_sprite_pixels")
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  def image(name, bytes)
    KelvaneImageFiles.write(@dir, name, bytes)
  end

  # Runs scene code in a fresh started engine, captures the window once the
  # frames have settled, and returns the Frame.
  def capture_scene(width, height, code)
    stdin, stdout, stderr, wait = spawn_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.start("sprite pixels", #{width}, #{height})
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
    Timeout.timeout(20) { wait.join }
    assert wait.value.success?, stderr.read
    frame
  end

  def test_four_colours_land_in_their_quadrants_upright
    files = {
      "bmp" => image("quad.bmp", KelvaneImageFiles.bmp24(QUAD)),
      "tga bottom-up" => image("up.tga", KelvaneImageFiles.tga(QUAD)),
      "tga top-down" => image("down.tga", KelvaneImageFiles.tga(QUAD, top_down: true)),
      "tga 32-bit" => image("rgba.tga", KelvaneImageFiles.tga(QUAD.map { |r| r.map { |c| c + [255] } }, depth: 32)),
    }
    # Four sprites of 100 x 100, each showing its whole 2 x 2 image. Each is
    # kept: a collection would take it off the screen.
    code = files.values.each_with_index.map do |path, i|
      "($keep ||= []) << Sprite.create([#{20 + i * 120}, 20], [100, 100], #{path.inspect}); $keep.last.set_tiling([2, 2])"
    end.join("\n")
    frame = capture_scene(500, 140, code)
    files.keys.each_with_index do |name, i|
      x0 = 20 + i * 120
      # Quadrant centres sit on texel centres: exact colours.
      assert_color RED, frame.at(x0 + 25, 20 + 75), msg: "#{name}: top left #{frame.at(x0 + 25, 95).inspect}"
      assert_color GREEN, frame.at(x0 + 75, 20 + 75), msg: "#{name}: top right #{frame.at(x0 + 75, 95).inspect}"
      assert_color BLUE, frame.at(x0 + 25, 20 + 25), msg: "#{name}: bottom left #{frame.at(x0 + 25, 45).inspect}"
      assert_color YELLOW, frame.at(x0 + 75, 20 + 25), msg: "#{name}: bottom right #{frame.at(x0 + 75, 45).inspect}"
    end
  end

  def test_image_stays_upright_under_the_perspective_projection
    path = image("quad.bmp", KelvaneImageFiles.bmp24(QUAD))
    # 90-degree view along +z: at z = 100 the window spans y -100..100.
    frame = capture_scene(200, 200, <<~RUBY)
      Kelvane.perspective
      s = Sprite.create([-50, -50], [100, 100], #{path.inspect})
      s.pos_z = 100
      s.set_tiling([2, 2])
    RUBY
    top = [frame.at(75, 125), frame.at(125, 125)]
    bottom = [frame.at(75, 75), frame.at(125, 75)]
    # The camera looks along +z, so x runs mirrored; the top row stays on top.
    assert_equal [GREEN, RED], top.map { |c| c.map { |v| v > 127 ? 255 : 0 } }, "top row #{top.inspect}"
    assert_equal [YELLOW, BLUE], bottom.map { |c| c.map { |v| v > 127 ? 255 : 0 } }, "bottom row #{bottom.inspect}"
  end

  TILE_COLOURS = [
    [255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 0],
    [255, 0, 255], [0, 255, 255], [255, 255, 255], [255, 128, 0],
  ].freeze
  TILE = 8

  # Each case: the tiling, then what the script does, then the tile (column,
  # row of the sheet) that must show.
  FRAME_CASES = [
    ["Sprite::TILE_HORIZONTAL", "set_frame(5)", [1, 1]],
    ["Sprite::TILE_HORIZONTAL", "set_frame(2)", [2, 0]],
    ["Sprite::TILE_HORIZONTAL", "set_frame(7); s.next_frame", [0, 0]],
    ["Sprite::TILE_HORIZONTAL", "set_frame(-1)", [3, 1]],
    ["Sprite::TILE_HORIZONTAL", "frame = 4", [0, 1]],
    ["Sprite::TILE_VERTICAL", "set_frame(5)", [1, 1]],
    ["Sprite::TILE_VERTICAL", "set_frame(2)", [0, 2]],
    ["Sprite::TILE_VERTICAL", "set_frame(7); s.next_frame", [0, 0]],
    ["Sprite::TILE_VERTICAL", "set_frame(-1)", [1, 3]],
    ["Sprite::TILE_VERTICAL", "next_frame; s.next_frame; s.next_frame", [0, 3]],
  ].freeze

  def test_tile_sheets_show_the_selected_frame
    # 4 x 2 tiles for frames along rows, 2 x 4 for frames down columns.
    wide = TILE_COLOURS.each_slice(4).to_a
    tall = TILE_COLOURS.each_slice(2).to_a
    paths = {
      "Sprite::TILE_HORIZONTAL" => image("wide.tga", KelvaneImageFiles.tga(KelvaneImageFiles.tile_rows(wide, TILE))),
      "Sprite::TILE_VERTICAL" => image("tall.bmp", KelvaneImageFiles.bmp24(KelvaneImageFiles.tile_rows(tall, TILE))),
    }
    code = FRAME_CASES.each_with_index.map do |(direction, step, _), i|
      x = 10 + (i % 5) * 70
      y = 10 + (i / 5) * 70
      <<~RUBY
        s = Sprite.create([#{x}, #{y}], [60, 60], #{paths[direction].inspect})
        ($keep ||= []) << s
        s.set_tiling([#{TILE}, #{TILE}], #{direction})
        s.#{step}
      RUBY
    end.join
    frame = capture_scene(360, 150, code)
    FRAME_CASES.each_with_index do |(direction, step, (col, row)), i|
      sheet = direction.end_with?("HORIZONTAL") ? wide : tall
      x = 10 + (i % 5) * 70
      y = 10 + (i / 5) * 70
      assert_color sheet[row][col], frame.at(x + 30, y + 30),
                   msg: "#{direction} #{step}: expected tile #{[col, row]} #{sheet[row][col]}, got #{frame.at(x + 30, y + 30)}"
    end
  end

  # One image shared by sprites that each show their own frame, rotated or
  # not, still on screen after the script dropped the image object.
  def test_sprites_on_one_image_show_their_own_frames
    wide = TILE_COLOURS.each_slice(4).to_a
    path = image("sheet.tga", KelvaneImageFiles.tga(KelvaneImageFiles.tile_rows(wide, TILE)))
    frame = capture_scene(360, 150, <<~RUBY)
      sheet = Kelvane::Image.load(#{path.inspect})
      $keep = Array.new(8) do |i|
        s = Sprite.create([10 + (i % 4) * 80, 10 + (i / 4) * 70], [60, 60], sheet)
        s.set_tiling([#{TILE}, #{TILE}])
        s.frame = 7 - i
        s
      end
      $keep[5].rotate(90, 0)
      $keep[5].pos = [370, 80]
      sheet = nil
      GC.start
    RUBY
    8.times do |i|
      next if i == 5
      n = 7 - i
      x = 10 + (i % 4) * 80
      y = 10 + (i / 4) * 70
      assert_color wide[n / 4][n % 4], frame.at(x + 30, y + 30), msg: "sprite #{i}, frame #{n}: #{frame.at(x + 30, y + 30)}"
    end
    # Turned a quarter about its corner at (370, 80): it covers x 310..370.
    assert_color wide[0][2], frame.at(340, 110), msg: "rotated sprite: #{frame.at(340, 110)}"
  end

  # Every frame of a 4 x 2 sheet of solid tiles, drawn scaled (x4 and x5.5):
  # each pixel along the four edges of each sprite shows its own tile's colour
  # only. Linear filtering must not reach into a neighbouring tile, nor wrap
  # round to the sheet's opposite edge.
  def test_scaled_frames_show_no_neighbouring_texels_along_their_edges
    sheet = TILE_COLOURS.each_slice(4).to_a
    path = image("sheet.tga", KelvaneImageFiles.tga(KelvaneImageFiles.tile_rows(sheet, TILE)))
    sizes = [32, 44]
    code = sizes.each_with_index.flat_map do |size, row|
      (0...8).map do |f|
        <<~RUBY
          s = Sprite.create([#{10 + f * 50}, #{10 + row * 60}], [#{size}, #{size}], #{path.inspect})
          ($keep ||= []) << s
          s.set_tiling([#{TILE}, #{TILE}])
          s.frame = #{f}
        RUBY
      end
    end.join
    frame = capture_scene(420, 130, code)
    sizes.each_with_index do |size, row|
      (0...8).each do |f|
        x0 = 10 + f * 50
        y0 = 10 + row * 60
        edge = (0...size).flat_map { |i| [[x0 + i, y0], [x0 + i, y0 + size - 1], [x0, y0 + i], [x0 + size - 1, y0 + i]] }
        assert_pixels frame, TILE_COLOURS[f], edge.uniq, "frame #{f} at #{size} px"
      end
    end
  end

  def test_loading_a_new_image_shows_it_at_the_next_frames
    first = image("first.bmp", KelvaneImageFiles.bmp24([[RED]]))
    second = image("second.tga", KelvaneImageFiles.tga([[BLUE]]))
    frame = capture_scene(100, 100, <<~RUBY)
      s = Sprite.create([20, 20], [60, 60], #{first.inspect})
      sleep #{SETTLE}
      s.load(#{second.inspect})
      s.load("nothing.png") rescue nil
    RUBY
    assert_color BLUE, frame.at(50, 50)
    assert_color [0, 0, 0], frame.at(5, 5)
  end
end
