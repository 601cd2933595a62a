# Builds the compiled part of the gem, kelvane/kelvane.so, from the source
# folders listed in cmake/sources.txt with the warnings of cmake/warnings.txt:
# the same lists the CMake build reads.
require "mkmf"

ROOT = File.expand_path("../..", __dir__)
def list_lines(name) = File.readlines(File.join(ROOT, "cmake", name), chomp: true).reject { |l| l.empty? || l.start_with?("#") }
SOURCE_DIRS = list_lines("sources.txt").map { |line| line.split.first }.freeze
WARNINGS = list_lines("warnings.txt").join(" ").freeze

# A clear word on what to install beats a page of compiler errors.
def require_system(kind, name, package)
  found = kind == :header ? have_header(name) : have_library(name)
  return if found

  abort <<~MSG

    Kelvane needs the #{kind} '#{name}', which was not found.
    On Debian or Ubuntu install it with:  apt-get install #{package}
  MSG
end

require_system(:header, "GL/gl.h", "libgl1-mesa-dev")
require_system(:header, "GL/glu.h", "libglu1-mesa-dev")
require_system(:header, "GL/freeglut.h", "freeglut3-dev")
require_system(:header, "X11/Xlib.h", "libx11-dev")
require_system(:header, "xcb/xcb.h", "libxcb1-dev")
require_system(:library, "GL", "libgl1-mesa-dev")
require_system(:library, "GLU", "libglu1-mesa-dev")
require_system(:library, "glut", "freeglut3-dev")
require_system(:library, "X11", "libx11-dev")
require_system(:library, "xcb", "libxcb1-dev")
have_library("pthread")

# PNG and JPEG decoding.
require_system(:header, "spng.h", "libspng-dev")
require_system(:header, "turbojpeg.h", "libturbojpeg0-dev")
require_system(:library, "spng", "libspng-dev")
require_system(:library, "turbojpeg", "libturbojpeg0-dev")
# Sound: SDL2_mixer and SDL2.
require_system(:header, "SDL2/SDL_mixer.h", "libsdl2-mixer-dev")
require_system(:library, "SDL2", "libsdl2-dev")
require_system(:library, "SDL2_mixer", "libsdl2-mixer-dev")
# Fonts: FreeType and fontconfig, with the flags of their pkg-config files.
pkg_config("freetype2")
pkg_config("fontconfig")
# 2D composition on the CPU.
pkg_config("pixman-1")
require_system(:header, "pixman.h", "libpixman-1-dev")
require_system(:library, "pixman-1", "libpixman-1-dev")
require_system(:header, "ft2build.h", "libfreetype-dev")
require_system(:header, "fontconfig/fontconfig.h", "libfontconfig-dev")
require_system(:library, "freetype", "libfreetype-dev")
require_system(:library, "fontconfig", "libfontconfig-dev")

sources = SOURCE_DIRS.flat_map { |dir| Dir[File.join(ROOT, dir, "*.cpp")] }.sort
basenames = sources.map { |s| File.basename(s, ".cpp") }
dupes = basenames.select { |b| basenames.count(b) > 1 }.uniq
abort "source files share a name (#{dupes.join(', ')}); object files would collide" unless dupes.empty?

$srcs = sources.map { |s| File.basename(s) }
$VPATH.concat(SOURCE_DIRS.map { |dir| File.join(ROOT, dir) })
# The interpreter's headers are system headers here as in the CMake build:
# the warnings are for the engine's own code.
$INCFLAGS.gsub!(/-I(\$\((?:arch_)?hdrdir\)\S*)/, '-isystem \1')
$INCFLAGS << " -I#{ROOT}"
$CXXFLAGS << " -std=c++20 -O2 -fvisibility=hidden #{WARNINGS}"
$defs.delete("-DNDEBUG")

create_makefile("kelvane/kelvane")
