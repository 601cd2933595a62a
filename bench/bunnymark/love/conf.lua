-- Bunnymark scene for LOVE: an 800 x 600 window at the screen's origin,
-- unsynchronised presents (the X server here has no vertical blank).
function love.conf(t)
  t.window.title = "bunnymark"
  t.window.width = 800
  t.window.height = 600
  t.window.x = 0
  t.window.y = 0
  t.window.vsync = 0
  t.modules.audio = false
  t.modules.sound = false
  t.modules.joystick = false
end
