# Sound: the CPU share of one core that mixing 32 voices costs, against the
# idle mixer measured in the same run and against the output's real-time
# rate, and the latency from Sound#play to the sound's first sample in the
# output. The output goes to a WAV file (KELVANE_AUDIO_WAV), paced like a
# device, so the samples themselves say when the sound began.
require "tmpdir"
require "fileutils"
require "kelvane_audio_files"

dir = Dir.mktmpdir("kv_sound_bench")
at_exit { FileUtils.rm_rf(dir) }
tone = KelvaneAudioFiles.tone(dir, "tone", "wav", seconds: 1.0)
# Read when the extension loads.
ENV["KELVANE_AUDIO_WAV"] = File.join(dir, "out.wav")
require "kelvane"
now = -> { Process.clock_gettime(Process::CLOCK_MONOTONIC) }
cpu = -> { Process.clock_gettime(Process::CLOCK_PROCESS_CPUTIME_ID) }
wav = ENV["KELVANE_AUDIO_WAV"]
frames_out = -> { (File.size(wav) - 44) / 4 }

# Seconds of wall time, CPU time and output frames over `seconds`.
measure = lambda do |seconds|
  w0, c0, f0 = now.call, cpu.call, frames_out.call
  sleep seconds
  [now.call - w0, cpu.call - c0, frames_out.call - f0]
end

sound = Kelvane::Sound.new(tone)
sleep 0.5
idle_wall, idle_cpu, = measure.call(3.0)
voices = Array.new(32) { |i| sound.play(loop: true, volume: 1.0 / 32, pan: -1.0 + 2.0 * i / 31) }
sleep 0.2
busy_wall, busy_cpu, busy_frames = measure.call(3.0)
voices.each(&:stop)
idle_share = 100.0 * idle_cpu / idle_wall
busy_share = 100.0 * busy_cpu / busy_wall
rate = busy_frames / busy_wall / 48_000
puts format("mixing 32 voices: %.2f%% of one core (idle mixer %.2f%%, so the voices cost %.2f%%); " \
            "output at %.3fx the device's real-time rate (goal: under 5%%)",
            busy_share, idle_share, busy_share - idle_share, rate)

# Latency: the output position when play is called, against the first
# sample of the sound in the output.
samples_at = lambda do |frame|
  File.open(wav, "rb") do |f|
    f.seek(44 + frame * 4)
    (f.read || "").unpack("s<*")
  end
end
latencies = Array.new(20) do
  sleep 0.05 + rand * 0.02
  at = frames_out.call
  t0 = now.call
  v = sound.play(pan: -1)
  onset = nil
  until onset
    data = samples_at.call(at)
    i = (0...data.size / 2).find { |k| data[2 * k].abs > 300 }
    onset = i && at + i
    raise "the sound never reached the output" if now.call - t0 > 2
    sleep 0.0005 unless onset
  end
  wall = now.call - t0
  v.stop
  sleep 0.03
  [(onset - at) / 48.0, wall * 1000]
end
in_output = latencies.map(&:first).sort
in_time = latencies.map(&:last).sort
puts format("play to first sample: %.1f ms median, %.1f ms worst until written to the output " \
            "(the sound starts %.1f ms at most after the output's position at play; buffer 512 frames = 10.7 ms; " \
            "goal: under 30 ms)", in_time[in_time.size / 2], in_time.last, in_output.last)
