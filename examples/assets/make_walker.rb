# Writes the walker sprite sheet of the examples as files beside this script,
# for scripts that would rather load a fixed file than draw the sheet at run
# time: walker.bmp (24-bit, on grass) and walker.tga (32-bit, the background
# transparent). 128 x 128 pixels: four 32 x 32 frames per row, one row per
# direction (down, left, right, up), top row first; with
# set_tiling([32, 32]) frame = row * 4 + step.
# Run: ruby examples/assets/make_walker.rb
require_relative "../lib/walker_sheet"

%w[walker.bmp walker.tga].each do |name|
  path = WalkerSheet.write(File.join(__dir__, name))
  puts "wrote #{path}"
end
