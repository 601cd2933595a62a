# Small BMP and TGA files for the sprite tests, written from rows of pixels
# (top row first, each pixel [r, g, b] or [r, g, b, a]) so that every fixture
# says what it holds.
module KelvaneImageFiles
  module_function

  # 24-bit BMP: rows stored bottom first, blue-green-red, padded to 4 bytes.
  def bmp24(rows)
    w = rows.first.size
    pad = "\0" * ((4 - w * 3 % 4) % 4)
    data = rows.reverse.map { |row| row.map { |r, g, b| [b, g, r].pack("C3") }.join + pad }.join
    header = ["BM", 54 + data.bytesize, 0, 54, 40, w, rows.size, 1, 24, 0, data.bytesize, 0, 0, 0, 0]
    header.pack("a2VVVVl<l<vvVVl<l<VV") + data
  end

  # Uncompressed true-colour TGA of 24 or 32 bits, bottom row first unless
  # top_down.
  def tga(rows, depth: 24, top_down: false)
    w = rows.first.size
    ordered = top_down ? rows : rows.reverse
    data = ordered.map do |row|
      row.map { |r, g, b, a| depth == 32 ? [b, g, r, a || 255].pack("C4") : [b, g, r].pack("C3") }.join
    end.join
    [0, 0, 2, 0, 0, 0, 0, 0, w, rows.size, depth, top_down ? 0x20 : 0].pack("CCCvvCvvvvCC") + data
  end

  # A sheet of solid tiles: colours[row][column], each tile size x size.
  def tile_rows(colours, size)
    colours.flat_map do |tile_row|
      Array.new(size) { tile_row.flat_map { |c| Array.new(size, c) } }
    end
  end

  def write(dir, name, bytes)
    path = File.join(dir, name)
    File.binwrite(path, bytes)
    path
  end
end
