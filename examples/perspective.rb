# Perspective: a road of tiles running into the distance, spinning wireframe
# cubes beside it and a field of stars flying at the camera. The camera sits
# at the origin looking along +z with y up, so scene x grows to the LEFT, and
# shapes are painted in creation order (far ones first), not by depth.
# Run: ruby -Ilib examples/perspective.rb   (W: wireframe, F: filled, Escape quits)
require "kelvane"

W, H = 640, 480
Kelvane.start("Perspective", W, H)
Kelvane.clear_color(0.02, 0.02, 0.08, 1)
Kelvane.perspective(60, W.to_f / H, 1, 2000)

scene = []
# Stars: one mesh of points flying at the camera. The field repeats every
# 900 units of depth, so moving it back by 900 is seamless.
stars = Shape.custom(0, 0, Kelvane::SHAPE_FORMAT_POINTS, 600)
300.times do |i|
  x, y, z = rand(-900..900), rand(-700..700), rand(0..900)
  stars.vertex(i, x, y, z).vertex(i + 300, x, y, z + 900)
end
stars.color(1, 1, 0.9)
stars.move([0, 0, -300], -1) # units per second, for ever
scene << stars

# Road tiles, far first so that nearer tiles paint over them.
19.downto(0) do |i|
  z = 60 + i * 50
  tile = Shape.custom(0, -60, Kelvane::SHAPE_FORMAT_QUADS, 4)
  tile.vertex(0, -60, 0, z).vertex(1, 60, 0, z).vertex(2, 60, 0, z + 46).vertex(3, -60, 0, z + 46)
  shade = 0.25 + 0.5 * (i.even? ? 1 : 0.6) * (1 - i / 25.0)
  tile.color(shade, shade * 0.9, shade * 0.6)
  tile.color_i(2, shade * 0.6, shade * 0.5, shade * 0.3)
  tile.color_i(3, shade * 0.6, shade * 0.5, shade * 0.3)
  scene << tile
end

# Cube edges as line pairs: 12 edges between the 8 corners of a unit cube.
CORNERS = [-1, 1].product([-1, 1], [-1, 1])
EDGES = CORNERS.combination(2).select { |a, b| a.zip(b).count { |p, q| p != q } == 1 }
def cube(x, y, z, size)
  c = Shape.custom(x, y, Kelvane::SHAPE_FORMAT_LINES, EDGES.size * 2)
  EDGES.flatten(1).each_with_index { |p, i| c.vertex(i, *p.map { |v| v * size }) }
  c.pos_z = z
  c
end
[[140, 0, 300], [-140, 0, 300], [140, 0, 600], [-140, 0, 600], [0, 120, 900]].each_with_index do |(x, y, z), i|
  c = cube(x, y, z, 35)
  c.color(0.3 + 0.15 * i, 1 - 0.15 * i, 0.6)
  c.rotate(20 + 15 * i, 45, 10 * i, -1) # degrees per second about x, y, z
  scene << c
end

seconds = ENV["KELVANE_EXAMPLE_SECONDS"]&.to_f
deadline = seconds && Time.now + seconds
event = []
loop do
  while Kelvane.read_event(event)
    next unless event[0] == Kelvane::EVENT_KEYBOARD_LETTER
    case event[1].chr.downcase
    when "w" then Kelvane.poly_mode = Kelvane::POLY_MODE_LINE
    when "f" then Kelvane.poly_mode = Kelvane::POLY_MODE_FILL
    when "\e" then exit
    end
  end
  # Stars that passed the camera go back to the far end.
  stars.pos_z += 900 if stars.pos_z < -900
  break if deadline && Time.now > deadline
  sleep 0.01
end
