# Images larger than the largest texture the display accepts (16384 on the
# software renderer here) on screen, read back from the X server: shown
# scaled down into a texture that fits, not as a plain white box, whether
# the sprite has the image of its own or shows a shared Kelvane::Image.
require "kelvane_test_helper"
require "kelvane_pil_images"
require "tmpdir"

class TestLargeImagePixels < Minitest::Test
  include KelvaneTestHelper

  W = 320
  H = 160
  RED = [230, 20, 20].freeze
  BLUE = [20, 20, 230].freeze

  def setup
    @dir = Dir.mktmpdir("kv_large_image")
    # Wider than any texture the display takes: the left half red, the
    # right half blue.
    @path = File.join(@dir, "wide.png")
    KelvanePilImages.python(<<~PY, @path)
      import sys
      from PIL import Image
      img = Image.new("RGB", (16400, 4), (#{RED.join(', ')}))
      img.paste((#{BLUE.join(', ')}), (8200, 0, 16400, 4))
      img.save(sys.argv[1], "PNG")
    PY
  end

  def teardown
    FileUtils.rm_rf(@dir)
  end

  # Starts the scene and polls the screen until the sprite's two halves show
  # (or the deadline passes); returns the last frame.
  def frame_of(code)
    stdin, stdout, stderr, wait = spawn_ruby(<<~RUBY)
      $stdout.sync = true
      Kelvane.logger = nil
      Kelvane.start("large image", #{W}, #{H})
      Kelvane.clear_color(0, 0, 0, 1)
      #{code}
      puts "ready"
      $stdin.read
    RUBY
    line = Timeout.timeout(60 * TIMEOUT_SCALE) { stdout.gets }
    assert_equal "ready\n", line, -> { stdin.close; stderr.read }
    frame = nil
    deadline = Time.now + 30 * TIMEOUT_SCALE
    loop do
      frame = capture_frame(W, H)
      break if halves_shown?(frame) || Time.now > deadline

      sleep 0.1
    end
    stdin.close
    Timeout.timeout(20 * TIMEOUT_SCALE) { wait.join }
    assert wait.value.success?, stderr.read
    frame
  end

  def near?(want, got) = want.zip(got).all? { |a, b| (a - b).abs <= 12 }

  def halves_shown?(frame)
    near?(RED, frame.at(W / 4, H / 2)) && near?(BLUE, frame.at(3 * W / 4, H / 2))
  end

  def test_an_image_wider_than_a_texture_shows_its_pixels_not_a_white_box
    {
      "own image" => "$s = Sprite.create([0, 0], [#{W}, #{H}], #{@path.inspect})",
      "shared image" => "$img = Kelvane::Image.load(#{@path.inspect}); $s = Sprite.create([0, 0], [#{W}, #{H}], $img)",
    }.each do |what, code|
      # One frame of the whole image, stretched over the sprite.
      frame = frame_of("#{code}; $s.set_tiling([16400, 4])")
      [[10, 10], [W / 4, H / 2], [W / 2 - 10, H - 10]].each do |x, y|
        assert near?(RED, frame.at(x, y)), "#{what}: left half at (#{x}, #{y}) is #{frame.at(x, y).inspect}"
      end
      [[W / 2 + 10, 10], [3 * W / 4, H / 2], [W - 10, H - 10]].each do |x, y|
        assert near?(BLUE, frame.at(x, y)), "#{what}: right half at (#{x}, #{y}) is #{frame.at(x, y).inspect}"
      end
    end
  end
end
