# Bouncing balls: circles falling under gravity bounce off round pegs, which
# light up on every hit. The engine reports each contact as an EVENT_COLLISION;
# the script decides what a contact does (here: reflect the ball).
# Run: ruby -Ilib examples/bouncing_ball.rb   (Escape quits)
require "kelvane"

W, H, R = 640, 480, 10
Kelvane.start("Bouncing balls", W, H)
Kelvane.clear_color(0.05, 0.07, 0.15, 1)

# A peg is a hidden 40 x 40 box (the obstacle: a circle meets a box as the
# circle through the box's corners) under a visible disc of that size.
# Obstacles must be animated to be tested: an endless zero force does that.
PEG_R = Math.sqrt(2) * 20
pegs = {}
[[120, 160], [240, 240], [400, 240], [520, 160], [320, 120], [200, 360], [440, 360]].each do |x, y|
  box = Shape.rect(x - 20, y - 20, 40)
  box.hide
  box.apply_force(0, 0, 0, -1)
  disc = Shape.circle(x, y, PEG_R)
  disc.color(0.3, 0.4, 0.8)
  pegs[box] = disc
end

balls = Array.new(5) do |i|
  ball = Shape.circle(80 + i * 120, 440, R)
  ball.color(1, 0.8 - i * 0.12, 0.2)
  ball.gravity(0, -300, 0, 1, -1) # falls for ever; the script sets its velocity
  ball.vel = [60 - i * 30, 0]
  ball
end

hits = 0
score = Shape.rect(10, H - 20, 1)
score.color(0, 0, 0, 0) # only its label shows
score.set_label(0, 0, "hits: 0")

seconds = ENV["KELVANE_EXAMPLE_SECONDS"]&.to_f
deadline = seconds && Time.now + seconds
event = []
loop do
  while Kelvane.read_event(event)
    case event[0]
    when Kelvane::EVENT_KEYBOARD_LETTER
      exit if event[1] == 27
    when Kelvane::EVENT_COLLISION
      _, ball, box = event
      disc = pegs[box] or next
      # Reflect the velocity about the line from the peg's centre to the ball,
      # only while the ball still moves towards the peg.
      nx = ball.pos_x - disc.pos_x
      ny = ball.pos_y - disc.pos_y
      len = Math.hypot(nx, ny)
      nx /= len
      ny /= len
      dot = ball.vel_x * nx + ball.vel_y * ny
      next unless dot < 0
      ball.vel = [ball.vel_x - 2 * dot * nx, ball.vel_y - 2 * dot * ny]
      disc.color(rand, rand, 1)
      hits += 1
      score.set_label(0, 0, "hits: #{hits}")
    end
  end
  # The window's edges: checked here, since a thin wall box would count as a
  # huge circle. Reflect only when moving outwards.
  balls.each do |b|
    b.vel_x = -b.vel_x if (b.pos_x < R && b.vel_x < 0) || (b.pos_x > W - R && b.vel_x > 0)
    b.vel_y = -b.vel_y if b.pos_y < R && b.vel_y < 0
  end
  break if deadline && Time.now > deadline
  sleep 0.005
end
