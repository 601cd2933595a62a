# Resident memory of a hello-world script (start, one rectangle) against the
# floor it cannot go below: the interpreter with a bare freeglut window of the
# same size on the same GL driver, drawn the same number of frames. Each
# figure is the median of a few fresh interpreters, measured in this run.
require "rbconfig"
require "open3"

LIB = File.expand_path(ENV.fetch("KELVANE_LIB", "lib"))
RUNS = 3
WIDTH = 320
HEIGHT = 240
GOAL_MB = 8.0

# Both scripts draw for a second (about 60 frames), then print their resident
# size in kB as the last line.
RSS = 'puts File.read("/proc/self/status")[/^VmRSS:\s+(\d+)/, 1]'

HELLO = <<~RUBY
  require "kelvane"
  Kelvane.start("hello memory", #{WIDTH}, #{HEIGHT})
  Shape.rect(100, 100, 50, 50)
  sleep 1.0
  #{RSS}
RUBY

# The window is opened through Fiddle, so that nothing but the interpreter,
# freeglut and the GL driver is loaded. It clears each frame and, with
# draw_rect, draws the hello world's rectangle too: the driver compiles its
# drawing code for the first primitive drawn, a cost of the driver that every
# program showing a shape pays, not one of the engine.
def bare_window(draw_rect) = <<~RUBY
  require "fiddle"
  glut = Fiddle.dlopen("libglut.so") # the link freeglut3-dev installs
  gl = Fiddle.dlopen("libGL.so.1")
  fn = ->(lib, name, args, ret = Fiddle::TYPE_VOID) { Fiddle::Function.new(lib[name], args, ret) }
  int, ptr, uint = Fiddle::TYPE_INT, Fiddle::TYPE_VOIDP, Fiddle::TYPE_INT
  argc = Fiddle::Pointer.malloc(Fiddle::SIZEOF_INT)
  argc[0, Fiddle::SIZEOF_INT] = [1].pack("i")
  name = Fiddle::Pointer["floor"]
  argv = Fiddle::Pointer.malloc(2 * Fiddle::SIZEOF_VOIDP)
  argv[0, 2 * Fiddle::SIZEOF_VOIDP] = [name.to_i, 0].pack("J2")
  fn.(glut, "glutInit", [ptr, ptr]).call(argc, argv)
  fn.(glut, "glutInitDisplayMode", [uint]).call(0x0002 | 0x0010) # GLUT_DOUBLE | GLUT_DEPTH (RGB is 0)
  fn.(glut, "glutInitWindowSize", [int, int]).call(#{WIDTH}, #{HEIGHT})
  fn.(glut, "glutCreateWindow", [ptr], int).call(Fiddle::Pointer["bare window"])
  display = Fiddle::Closure::BlockCaller.new(Fiddle::TYPE_VOID, []) {}
  fn.(glut, "glutDisplayFunc", [ptr]).call(display)
  event = fn.(glut, "glutMainLoopEvent", [])
  clear = fn.(gl, "glClear", [uint])
  swap = fn.(glut, "glutSwapBuffers", [])
  dbl, flt = Fiddle::TYPE_DOUBLE, Fiddle::TYPE_FLOAT
  fn.(gl, "glMatrixMode", [uint]).call(0x1701) # GL_PROJECTION
  fn.(gl, "glOrtho", [dbl] * 6).call(0, #{WIDTH}, 0, #{HEIGHT}, -1, 1)
  fn.(gl, "glMatrixMode", [uint]).call(0x1700) # GL_MODELVIEW
  fn.(gl, "glEnable", [uint]).call(0x0BE2) # GL_BLEND
  rect = fn.(gl, "glRectf", [flt] * 4)
  60.times do
    event.call
    clear.call(0x4000 | 0x0100) # colour and depth
    rect.call(100, 100, 150, 150) if #{draw_rect}
    swap.call
    sleep(1.0 / 60)
  end
  #{RSS}
RUBY

def resident_kb(code, with_lib)
  cmd = [RbConfig.ruby]
  cmd += ["-I", LIB] if with_lib
  out, err, status = Open3.capture3(*cmd, "-e", code)
  abort "a measuring interpreter failed:\n#{err}" unless status.success?
  Integer(out.lines.last)
end

def median_mb(code, with_lib)
  samples = Array.new(RUNS) { resident_kb(code, with_lib) }.sort
  samples[RUNS / 2] / 1024.0
end

cleared = median_mb(bare_window(false), false)
floor = median_mb(bare_window(true), false)
hello = median_mb(HELLO, true)
overhead = hello - floor
puts format("hello world resident: %.1f MB; floor (ruby + bare freeglut window drawing the rectangle): %.1f MB " \
            "(%.1f MB when it only clears)", hello, floor, cleared)
puts format("engine overhead at hello world: %.1f MB over the floor (%.1f MB over the clearing window) " \
            "(goal: at most %.0f MB): %s", overhead, hello - cleared, GOAL_MB, overhead <= GOAL_MB ? "met" : "not met")
