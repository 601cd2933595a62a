# The walker sprite sheet of the examples, drawn pixel by pixel: four 32 x 32
# walking frames per row, one row per direction (down, left, right, up), top
# row first. Written as a 24-bit BMP on grass, or as a 32-bit TGA whose
# background is transparent.
require "tmpdir"

module WalkerSheet
  FRAME = 32
  STEPS = 4
  DIRECTIONS = %i[down left right up].freeze
  GRASS = [46, 120, 62].freeze
  SKIN = [240, 200, 160].freeze
  SHIRT = [200, 40, 40].freeze
  TROUSERS = [40, 50, 140].freeze
  DARK = [20, 20, 30].freeze
  HAIR = [90, 50, 20].freeze

  module_function

  # Writes the sheet (128 x 128 pixels) and returns its path; the suffix,
  # bmp or tga, picks the format.
  def write(path = File.join(Dir.tmpdir, "kelvane_walker_#{Process.pid}.bmp"))
    size = FRAME * STEPS
    writer = path.end_with?("tga") ? :write_tga : :write_bmp
    send(writer, path, size, size) { |x, y| pixel(x % FRAME, y % FRAME, DIRECTIONS[y / FRAME], x / FRAME) }
    path
  end

  # The colour at (x, y) of one frame, y counted from the top; nil for the
  # background.
  def pixel(x, y, dir, step)
    # The figure stands one pixel above the frame's lower edge: textures are
    # filtered, and a filled last row would bleed into the frame below it.
    y += 1
    swing = [0, 2, 0, -2][step]
    return HAIR if (x - 16)**2 + (y - 8)**2 <= 25 && (dir == :up || y < 5)
    if (x - 16)**2 + (y - 8)**2 <= 25
      eyes = { down: [14, 18], left: [13], right: [19], up: [] }[dir]
      return eyes.include?(x) && y == 8 ? DARK : SKIN
    end
    return SHIRT if y.between?(13, 21) && x.between?(11, 21)
    return SKIN if y.between?(14, 19) && (x == 9 + swing / 2 || x == 23 - swing / 2)
    if y.between?(22, 29)
      left = 12 + (y > 25 ? swing : 0)
      right = 17 - (y > 25 ? swing : 0)
      return TROUSERS if x.between?(left, left + 3) || x.between?(right, right + 3)
    end
    return DARK if y.between?(30, 31) && (x.between?(11 + swing, 15 + swing) || x.between?(17 - swing, 21 - swing))
    nil
  end

  # A bottom-up BMP with 4-byte aligned rows of blue, green, red pixels.
  def write_bmp(path, w, h)
    stride = (w * 3 + 3) & ~3
    data = +""
    (h - 1).downto(0) do |y|
      (0...w).each { |x| data << (yield(x, y) || GRASS).reverse.pack("C3") }
      data << "\0" * (stride - w * 3)
    end
    header = ["BM", 54 + data.bytesize, 0, 0, 54, 40, w, h, 1, 24, 0, data.bytesize, 2835, 2835, 0, 0]
    File.binwrite(path, header.pack("a2Vv2V4v2V6") + data)
  end

  # An uncompressed true-colour TGA, top row first (descriptor 0x28), with
  # blue, green, red, alpha pixels.
  def write_tga(path, w, h)
    data = +""
    h.times { |y| w.times { |x| c = yield(x, y); data << (c ? [c[2], c[1], c[0], 255] : [0, 0, 0, 0]).pack("C4") } }
    File.binwrite(path, [0, 0, 2, 0, 0, w, h, 32, 0x28].pack("CCCx5v4CC") + data)
  end
end
