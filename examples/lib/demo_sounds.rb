# The demo's sounds, synthesised here and written as 16-bit mono WAV files:
# a short falling "bonk" for each bounce and an eight-second arpeggio loop
# (A minor, F, C, G; two bars each at 120 beats a minute) that repeats
# seamlessly as music.
require "tmpdir"

module DemoSounds
  RATE = 22_050

  module_function

  # Writes both files into dir (a temporary folder by default) and returns
  # [bounce_path, music_path].
  def write(dir = Dir.mktmpdir("kelvane_demo_sounds"))
    [wav(File.join(dir, "bounce.wav"), bounce), wav(File.join(dir, "music.wav"), music)]
  end

  def bounce
    n = (RATE * 0.12).round
    phase = 0.0
    Array.new(n) do |i|
      t = i.to_f / n
      phase += 2 * Math::PI * (900 - 500 * t) / RATE
      Math.sin(phase) * (1 - t)**2 * 0.6
    end
  end

  # Eighth notes over four chords; each note rings with a soft attack and a
  # decay, over a quiet bass note per bar.
  def music
    chords = [[57, 60, 64], [53, 57, 60], [48, 52, 55], [55, 59, 62]]
    eighth = RATE / 4 # 0.25 s at 120 beats a minute
    samples = Array.new(eighth * 32, 0.0)
    chords.each_with_index do |chord, c|
      pattern = chord + [chord[0] + 12] + chord.reverse
      8.times do |k|
        note(samples, (c * 8 + k) * eighth, eighth * 2, pattern[k % pattern.size] + 12, 0.18)
      end
      note(samples, c * 8 * eighth, eighth * 8, chord[0] - 12, 0.2)
    end
    samples
  end

  def note(samples, start, length, midi, level)
    freq = 440.0 * 2**((midi - 69) / 12.0)
    length.times do |i|
      at = (start + i) % samples.size # the tail of the last note rings into the first bar
      env = [i / (0.01 * RATE), 1.0].min * Math.exp(-3.0 * i / length)
      samples[at] += level * env * Math.sin(2 * Math::PI * freq * i / RATE)
    end
  end

  def wav(path, samples)
    data = samples.map { |v| (v.clamp(-1.0, 1.0) * 32_767).round }.pack("s<*")
    header = ["RIFF", 36 + data.bytesize, "WAVE", "fmt ", 16, 1, 1, RATE, RATE * 2, 2, 16, "data", data.bytesize]
    File.binwrite(path, header.pack("a4Va4a4VvvVVvva4V") + data)
    path
  end
end
