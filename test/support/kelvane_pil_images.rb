# PNG and JPEG files written by an independent encoder (Debian's python3-pil),
# and the pixels that encoder decodes from them, for the tests of the PNG and
# JPEG loaders. Each helper runs one short Python script.
require "open3"
require "json"

module KelvanePilImages
  PYTHON = File.executable?("/usr/bin/python3") ? "/usr/bin/python3" : "python3"
  # A sanitizer runtime preloaded for ruby must not reach Python.
  ENV_FOR_PYTHON = { "LD_PRELOAD" => nil }.freeze

  module_function

  def python(script, *args)
    out, err, status = Open3.capture3(ENV_FOR_PYTHON, PYTHON, "-c", script, *args)
    raise "python3 with PIL failed: #{err}" unless status.success?

    out
  end

  # Writes rows of [r, g, b] or [r, g, b, a] pixels (top row first) as an
  # image file through PIL. mode: "RGB", "RGBA", "P" (palette, with
  # transparency for RGBA input), "L"; format: "PNG" or "JPEG"; options go to
  # PIL's save (e.g. quality, compress_level); exif_orientation adds the tag.
  def write(path, rows, mode:, format: "PNG", exif_orientation: nil, **options)
    python(<<~PY, path, JSON.dump(rows), mode, format, JSON.dump(options), exif_orientation.to_s)
      import sys, json
      from PIL import Image
      path, rows, mode, fmt, opts, orient = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3], sys.argv[4], json.loads(sys.argv[5]), sys.argv[6]
      h, w = len(rows), len(rows[0])
      rgba = any(len(p) == 4 for row in rows for p in row)
      img = Image.new("RGBA" if rgba else "RGB", (w, h))
      img.putdata([tuple(p) for row in rows for p in row])
      if mode == "P":
          img = img.convert("P", palette=Image.ADAPTIVE, colors=255) if not rgba else img.quantize(colors=255, method=Image.FASTOCTREE)
      elif mode == "I;16":
          grey = img.convert("L")
          img = Image.new("I;16", (w, h))
          img.putdata([v * 257 for v in grey.getdata()])
      elif mode != img.mode:
          img = img.convert(mode)
      if orient:
          exif = Image.Exif()
          exif[0x0112] = int(orient)
          opts["exif"] = exif.tobytes()
      img.save(path, fmt, **opts)
    PY
    path
  end

  # The pixels PIL decodes from an image file as rows of [r, g, b, a],
  # turned by its EXIF orientation when upright is set.
  def decode(path, upright: false)
    JSON.parse(python(<<~PY, path, upright ? "1" : ""))
      import sys, json
      from PIL import Image, ImageOps
      img = Image.open(sys.argv[1])
      if sys.argv[2]:
          img = ImageOps.exif_transpose(img)
      img = img.convert("RGBA")
      w, h = img.size
      px = list(img.getdata())
      print(json.dumps([[list(px[y * w + x]) for x in range(w)] for y in range(h)]))
    PY
  end

  # What PIL makes of an image file as rows of [r, g, b]: cropped to box
  # ([x, y, w, h] from the top-left), mirrored, scaled to size ([w, h]) by
  # nearest neighbour and repeated tile ([nx, ny]) times, in that order.
  def transformed(path, box: nil, flip_x: false, flip_y: false, size: nil, tile: nil)
    JSON.parse(python(<<~PY, path, JSON.dump([box, flip_x, flip_y, size, tile])))
      import sys, json
      from PIL import Image
      box, flip_x, flip_y, size, tile = json.loads(sys.argv[2])
      img = Image.open(sys.argv[1]).convert("RGB")
      if box:
          x, y, w, h = box
          img = img.crop((x, y, x + w, y + h))
      if flip_x:
          img = img.transpose(Image.FLIP_LEFT_RIGHT)
      if flip_y:
          img = img.transpose(Image.FLIP_TOP_BOTTOM)
      if size:
          img = img.resize(tuple(size), Image.NEAREST)
      if tile:
          w, h = img.size
          big = Image.new("RGB", (w * tile[0], h * tile[1]))
          for j in range(tile[1]):
              for i in range(tile[0]):
                  big.paste(img, (i * w, j * h))
          img = big
      w, h = img.size
      px = list(img.getdata())
      print(json.dumps([[list(px[y * w + x]) for x in range(w)] for y in range(h)]))
    PY
  end

  # A w x h RGB PNG of noise (costly to decode), written by PIL.
  def noise_png(path, w, h)
    python(<<~PY, path, w.to_s, h.to_s)
      import sys
      from PIL import Image
      w, h = int(sys.argv[2]), int(sys.argv[3])
      bands = [Image.effect_noise((w, h), 90 + 20 * i) for i in range(3)]
      Image.merge("RGB", bands).save(sys.argv[1], "PNG", compress_level=1)
    PY
    path
  end
end
