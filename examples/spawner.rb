# Spawner: a repeating timer drops a new shape from the top every 0.25 s; each
# one falls, spins and is let go once it has left the window (dropping the last
# reference is how a shape is removed). A second timer refreshes the counters.
# Run: ruby -Ilib examples/spawner.rb   (Space pauses, Escape quits)
require "kelvane"

W, H = 640, 480
Kelvane.start("Spawner", W, H)
Kelvane.clear_color(0.12, 0.1, 0.14, 1)

def spawn
  x = rand(40..W - 40)
  shape =
    case rand(3)
    when 0 then Shape.square(x, H, rand(14..30))
    when 1 then Shape.circle(x, H + 20, rand(8..18))
    else
      tri = Shape.custom(x, H, Kelvane::SHAPE_FORMAT_TRIANGLES, 3)
      tri.vertex(0, -15, -10, 0).vertex(1, 15, -10, 0).vertex(2, 0, 16, 0)
    end
  shape.color(rand(0.4..1.0), rand(0.4..1.0), rand(0.4..1.0))
  shape.color_i(0, 1, 1, 1) # one bright corner shows the spin
  shape.vel = [rand(-60..60), 0]
  shape.gravity(0, -rand(80..200), 0, 1, -1)
  shape.rotate(rand(-180..180), -1) # degrees per second, for ever
  shape
end

spawn_timer = Kelvane.set_timer(0.25, -1)
status_timer = Kelvane.set_timer(0.5, -1)
falling = []
spawned = 0
status = Shape.rect(10, H - 20, 1)
status.color(0, 0, 0, 0)
paused = false

seconds = ENV["KELVANE_EXAMPLE_SECONDS"]&.to_f
deadline = seconds && Time.now + seconds
event = []
loop do
  while Kelvane.read_event(event)
    case event[0]
    when Kelvane::EVENT_TIMER
      if event[1] == spawn_timer
        falling << spawn
        spawned += 1
      elsif event[1] == status_timer
        falling.reject! { |s| s.pos_y < -40 } # gone from view: let the collector have it
        status.set_label(0, 0, "spawned #{spawned}, falling #{falling.size}   (Space: pause)")
      end
    when Kelvane::EVENT_KEYBOARD_LETTER
      exit if event[1] == 27
      if event[1] == 32
        paused = !paused
        paused ? Kelvane.pause : Kelvane.resume
      end
    end
  end
  break if deadline && Time.now > deadline
  sleep 0.01
end
