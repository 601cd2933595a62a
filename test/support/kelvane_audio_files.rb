# Sound fixtures and analysis for the audio tests: sine tones written as WAV,
# Ogg Vorbis, FLAC and MP3 by sox and lame, a reader of the 16-bit WAV files
# the engine writes under KELVANE_AUDIO_WAV, and measures over its samples
# (level, frequency by zero crossings, a single DFT bin, onsets, silences).
require "open3"

module KelvaneAudioFiles
  FORMATS = %w[wav ogg flac mp3].freeze
  RATE = 48_000
  # sox writes a 16-bit tone of amplitude `amplitude`; MP3 goes through lame,
  # which also writes the frame-counting information frame.
  def self.tone(dir, name, format, seconds:, freq: 440, amplitude: 0.5, rate: 44_100)
    path = File.join(dir, "#{name}.#{format}")
    return path if File.exist?(path)

    wav = File.join(dir, "#{name}.src.wav")
    # Undithered (-D): the same bytes every run, so a test that damages a
    # fixture damages the same frames each time.
    run!("sox", "-D", "-n", "-r", rate.to_s, "-c", "1", "-b", "16", wav, "synth", seconds.to_s, "sine", freq.to_s,
         "vol", amplitude.to_s)
    case format
    when "wav" then File.rename(wav, path)
    when "mp3" then run!("lame", "--quiet", "-b", "128", wav, path)
    else run!("sox", wav, path)
    end
    File.delete(wav) if File.exist?(wav)
    path
  end

  def self.run!(*cmd)
    out, status = Open3.capture2e({ "LD_PRELOAD" => nil }, *cmd)
    raise "#{cmd.join(' ')} failed: #{out}" unless status.success?
  end

  # The engine's output file: [left samples, right samples] as floats in -1..1.
  class Output
    attr_reader :left, :right, :rate

    def initialize(path)
      bytes = File.binread(path)
      raise "not a WAV file: #{path}" unless bytes[0, 4] == "RIFF" && bytes[8, 4] == "WAVE"

      format, channels, @rate, _, _, bits = bytes[20, 16].unpack("vvVVvv")
      raise "unexpected format #{format}/#{channels}/#{bits}" unless format == 1 && channels == 2 && bits == 16

      size = bytes[40, 4].unpack1("V")
      raise "data size #{size} beyond the file" if 44 + size > bytes.bytesize

      samples = bytes.byteslice(44, size).unpack("s<*")
      @left = []
      @right = []
      samples.each_slice(2) do |l, r|
        @left << l / 32_768.0
        @right << (r || 0) / 32_768.0
      end
    end

    def seconds = @left.size.to_f / @rate

    def channel(side) = side == :left ? @left : @right

    def range(side, from, to)
      channel(side)[(from * @rate).round...(to * @rate).round] || []
    end

    # Root mean square level over [from, to) seconds.
    def rms(side, from, to)
      s = range(side, from, to)
      return 0.0 if s.empty?

      Math.sqrt(s.sum { |v| v * v } / s.size)
    end

    def peak(side, from = 0, to = seconds) = range(side, from, to).map(&:abs).max || 0.0

    # Frequency from the count of sign changes over [from, to).
    def frequency(side, from, to)
      s = range(side, from, to)
      crossings = s.each_cons(2).count { |a, b| (a < 0) != (b < 0) }
      crossings / 2.0 / (to - from)
    end

    # Amplitude of the component at freq over [from, to) (one DFT bin).
    def amplitude_at(side, freq, from, to)
      s = range(side, from, to)
      re = im = 0.0
      w = 2 * Math::PI * freq / @rate
      s.each_with_index do |v, i|
        re += v * Math.cos(w * i)
        im -= v * Math.sin(w * i)
      end
      2 * Math.hypot(re, im) / s.size
    end

    # Seconds at which the channel first rises above threshold (nil if never).
    def onset(side, after: 0.0, threshold: 0.02)
      s = channel(side)
      i = (after * @rate).round
      i += 1 while i < s.size && s[i].abs < threshold
      i < s.size ? i.to_f / @rate : nil
    end

    # Seconds after `from` at which the channel has stayed below threshold
    # for a whole `quiet` seconds (the start of that quiet run), or nil.
    def silence_after(side, from, quiet: 0.05, threshold: 0.01)
      s = channel(side)
      need = (quiet * @rate).round
      run = 0
      ((from * @rate).round...s.size).each do |i|
        if s[i].abs < threshold
          run += 1
          return (i - need + 1).to_f / @rate if run >= need
        else
          run = 0
        end
      end
      nil
    end

    # [start, end] seconds of each stretch where the level (over 10 ms
    # blocks) is above threshold, each edge then placed at the sample: the
    # first and last sample above half the threshold in the block either
    # side of it (a block edge alone is up to 10 ms off at each end).
    def loud_stretches(side, threshold: 0.05)
      block = @rate / 100
      s = channel(side)
      blocks = s.size / block
      out = []
      start = nil
      (0..blocks).each do |b|
        loud = b < blocks && Math.sqrt(s[b * block, block].sum { |v| v * v } / block) > threshold
        if loud && start.nil?
          start = b
        elsif !loud && start
          out << [start, b]
          start = nil
        end
      end
      edge = threshold / 2
      last_end = 0
      out.map do |from, to|
        first = [(from - 1) * block, last_end].max
        first += 1 while first < (from + 1) * block && s[first].abs <= edge
        last = [(to + 1) * block, s.size].min - 1
        last -= 1 while last >= (to - 1) * block && s[last].abs <= edge
        last_end = last + 1
        [first.to_f / @rate, (last + 1).to_f / @rate]
      end
    end
  end
end
