# Writes the art and sounds of the three example games beside this script,
# drawn and synthesised here, so that every file can be remade and changed:
#
#   hero.png      64 x 16: four 16 x 16 frames of the platformer's hero, facing
#                 right (stand, walk, walk, jump)
#   tile.png      16 x 16: a block of ground with grass on top
#   coin.png      64 x 16: four 16 x 16 frames of a spinning coin
#   particle.png  16 x 16: a soft white dot for the particle toy
#   jump.wav, coin.wav, hit.wav, miss.wav, pop.wav: short effects
#   music.ogg     an eight-second loop that repeats seamlessly
#
# Images are RGBA PNGs written with Ruby's zlib; sounds are 16-bit mono WAV
# at 22,050 Hz, the music encoded to Ogg Vorbis by sox.
# Run: ruby examples/assets/make_game_assets.rb
require "zlib"
require "tmpdir"

module GameAssets
  DIR = __dir__
  RATE = 22_050

  module_function

  # ---- Images -------------------------------------------------------------

  # rows: strings of palette letters, '.' transparent. Returns RGBA rows.
  def paint(rows, palette)
    rows.map { |row| row.chars.map { |c| c == "." ? [0, 0, 0, 0] : [*palette.fetch(c), 255] } }
  end

  # Puts frames (each a list of RGBA rows) side by side.
  def strip(frames) = frames.first.each_index.map { |y| frames.flat_map { |f| f[y] } }

  def png(name, pixels)
    h = pixels.size
    w = pixels.first.size
    raw = pixels.map { |row| "\0" + row.flatten.pack("C*") }.join
    chunk = ->(type, data) { [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N") }
    bytes = "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", [w, h, 8, 6, 0, 0, 0].pack("NNC5")) +
            chunk.call("IDAT", Zlib::Deflate.deflate(raw, Zlib::BEST_COMPRESSION)) + chunk.call("IEND", "")
    write(name, bytes)
  end

  HERO_PALETTE = {
    "R" => [210, 40, 50],   # cap
    "H" => [90, 50, 20],    # hair
    "S" => [245, 200, 160], # skin
    "K" => [20, 20, 30],    # eye
    "B" => [40, 90, 200],   # shirt
    "P" => [120, 80, 40],   # trousers
    "D" => [40, 30, 30],    # boots
  }.freeze
  HERO_HEAD = [
    "................",
    ".....RRRRR......",
    "....RRRRRRRRR...",
    "....HHSSSS......",
    "...HHSSSSKS.....",
    "...HSSSSSSSS....",
    "....SSSSSSS.....",
    ".....SSSS.......",
  ].freeze
  HERO_BODY = "....BBBBBB......", "...BBBBBBBB.....", "...SBBBBBBS.....", "....BBBBBB......"
  HERO_LEGS = [
    ["....PPPPPP......", "....PP..PP......", "....PP..PP......", "...DDD..DDD....."], # stand
    ["....PPPPPP......", "...PP....PP.....", "..PP......PP....", "..DD......DDD..."], # stride
    ["....PPPPPP......", ".....PPPP.......", ".....PPPP.......", "....DDDDDD......"], # legs together
  ].freeze
  HERO_JUMP = [
    "..S.BBBBBB.S....", "..SBBBBBBBBS....", "...BBBBBBBB.....", "....BBBBBB......",
    "....PPPPPP......", "...PP...PP......", "..DD.....PP.....", "..........DD....",
  ].freeze

  def hero
    frames = HERO_LEGS.map { |legs| HERO_HEAD + HERO_BODY + legs } + [HERO_HEAD + HERO_JUMP]
    png("hero.png", strip(frames.map { |f| paint(f, HERO_PALETTE) }))
  end

  # Grass over earth, with a few darker stones that repeat from tile to tile.
  def tile
    stones = [[3, 7], [4, 7], [11, 9], [12, 9], [7, 12], [2, 13], [13, 14], [8, 5]]
    pixels = Array.new(16) do |y|
      Array.new(16) do |x|
        if y < 3 || (y == 3 && x % 3 != 1) then y.zero? ? [120, 220, 90, 255] : [70, 170, 60, 255]
        elsif stones.include?([x, y]) then [100, 60, 35, 255]
        elsif y == 15 then [110, 70, 40, 255]
        else [150, 100, 55, 255]
        end
      end
    end
    png("tile.png", pixels)
  end

  # A gold disc seen at four angles of its turn (half-widths 6, 4, 1, 4).
  def coin
    frames = [6.0, 4.0, 1.0, 4.0].map do |half|
      Array.new(16) do |y|
        Array.new(16) do |x|
          d = ((x - 7.5) / half)**2 + ((y - 7.5) / 7.0)**2
          if d > 1.0 then [0, 0, 0, 0]
          elsif d > 0.55 then [200, 130, 20, 255]
          elsif x < 7.5 && y < 7 && half > 2 then [255, 245, 170, 255]
          else [250, 200, 40, 255]
          end
        end
      end
    end
    png("coin.png", strip(frames))
  end

  # White, its alpha falling off from the centre: drawn with additive
  # blending and a colour, overlapping dots add up to a glow.
  def particle
    pixels = Array.new(16) do |y|
      Array.new(16) do |x|
        r = Math.hypot(x - 7.5, y - 7.5) / 8.0
        [255, 255, 255, ((1.0 - r).clamp(0.0, 1.0)**2 * 255).round]
      end
    end
    png("particle.png", pixels)
  end

  # ---- Sounds -------------------------------------------------------------

  def samples(seconds) = Array.new((seconds * RATE).round) { |i| yield i.to_f / RATE, seconds }

  def square(phase) = (phase % 1.0) < 0.5 ? 1.0 : -1.0

  def wav_bytes(samples)
    data = samples.map { |v| (v.clamp(-1.0, 1.0) * 32_767).round }.pack("s<*")
    ["RIFF", 36 + data.bytesize, "WAVE", "fmt ", 16, 1, 1, RATE, RATE * 2, 2, 16, "data", data.bytesize]
      .pack("a4Va4a4VvvVVvva4V") + data
  end

  # A square wave rising from 300 to 800 Hz, fading out.
  def jump
    phase = 0.0
    write("jump.wav", wav_bytes(samples(0.2) do |t, len|
      phase += (300 + 500 * t / len) / RATE
      0.45 * square(phase) * (1 - t / len)
    end))
  end

  # Two quick notes, B5 then E6.
  def coin_sound
    write("coin.wav", wav_bytes(samples(0.25) do |t, _|
      f = t < 0.07 ? 988 : 1319
      0.5 * square(f * t) * Math.exp(-6 * [t - 0.07, 0].max)
    end))
  end

  # A bell-like ding for a word typed: two sines that ring out.
  def hit
    write("hit.wav", wav_bytes(samples(0.4) do |t, _|
      0.6 * Math.exp(-9 * t) * (Math.sin(2 * Math::PI * 1320 * t) + 0.5 * Math.sin(2 * Math::PI * 2640 * t)) / 1.5
    end))
  end

  # A low falling buzz for a word that reached the ground.
  def miss
    phase = 0.0
    write("miss.wav", wav_bytes(samples(0.35) do |t, len|
      phase += (160 - 80 * t / len) / RATE
      0.4 * (2 * (phase % 1.0) - 1) * (1 - t / len)
    end))
  end

  # A soft pop: a falling sine, gone in a tenth of a second.
  def pop
    phase = 0.0
    write("pop.wav", wav_bytes(samples(0.1) do |t, len|
      phase += (700 - 500 * t / len) / RATE
      0.5 * Math.sin(2 * Math::PI * phase) * (1 - t / len)**2
    end))
  end

  # Eight seconds at 120 beats a minute: a triangle-wave bass on each beat
  # and a square-wave tune in eighth notes over C, A minor, F and G. Every
  # note ends inside the loop, so it repeats without a click.
  def music
    bass = [48, 45, 41, 43]
    tune = [[72, 76, 79, 76], [69, 72, 76, 72], [65, 69, 72, 77], [67, 71, 74, 79]]
    out = Array.new(8 * RATE, 0.0)
    freq = ->(midi) { 440.0 * 2**((midi - 69) / 12.0) }
    note = lambda do |start, length, midi, level, wave|
      f = freq.call(midi)
      n = (length * RATE).round
      n.times do |i|
        t = i.to_f / RATE
        env = [i / 200.0, 1.0].min * [(n - i) / 400.0, 1.0].min * Math.exp(-2.5 * t / length)
        out[(start * RATE).round + i] += level * env * wave.call(f * t)
      end
    end
    triangle = ->(p) { 4 * ((p % 1.0) - 0.5).abs - 1 }
    bass.each_with_index do |b, bar|
      4.times { |beat| note.call(bar * 2 + beat * 0.5, 0.45, b, 0.35, triangle) }
      8.times { |k| note.call(bar * 2 + k * 0.25, 0.22, tune[bar][k % 4] + (k >= 4 ? 12 : 0) * (k % 2), 0.12, method(:square)) }
    end
    Dir.mktmpdir do |tmp|
      source = File.join(tmp, "music.wav")
      File.binwrite(source, wav_bytes(out))
      path = File.join(DIR, "music.ogg")
      system("sox", source, "-C", "2", path, exception: true)
      puts "wrote #{path}"
    end
  end

  def write(name, bytes)
    path = File.join(DIR, name)
    File.binwrite(path, bytes)
    puts "wrote #{path}"
  end
end

if $PROGRAM_NAME == __FILE__
  %i[hero tile coin particle jump coin_sound hit miss pop music].each { |part| GameAssets.send(part) }
end
