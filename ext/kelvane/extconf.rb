# Builds the extension from the same source folders the CMake build globs
# (cmake/sources.cmake): core/, scene/, image/, render/, binding/ and text/.
require "mkmf"

ROOT = File.expand_path("../..", __dir__)
SOURCE_DIRS = %w[core scene image render binding text].freeze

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
require_system(:library, "GL", "libgl1-mesa-dev")
require_system(:library, "GLU", "libglu1-mesa-dev")
require_system(:library, "glut", "freeglut3-dev")
require_system(:library, "X11", "libx11-dev")
have_library("pthread")

# Fonts: FreeType and fontconfig, with the flags of their pkg-config files.
pkg_config("freetype2")
pkg_config("fontconfig")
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
$INCFLAGS << " -I#{ROOT}"
$CXXFLAGS << " -std=c++20 -O2 -fvisibility=hidden"
$defs.delete("-DNDEBUG")

create_makefile("kelvane")
