-- Bunnymark scene for LOVE: N copies of one 32 x 32 image bouncing under
-- gravity, moved in Lua every frame and drawn through one SpriteBatch.
-- Arguments: N, image path, warm-up seconds, measured seconds. Prints
-- "ready" when the scene is up and "fps F" for the frames presented in the
-- measured span, then quits.
local W, H, G = 800, 600, 400
local n, warm, span
local xs, ys, vxs, vys = {}, {}, {}, {}
local batch
local start, frames, t0

function love.load(args)
  n = tonumber(args[1])
  local image = love.graphics.newImage(love.image.newImageData(love.filesystem.newFileData(io.open(args[2], "rb"):read("*a"), "bunny.tga")))
  warm = tonumber(args[3])
  span = tonumber(args[4])
  batch = love.graphics.newSpriteBatch(image, n, "stream")
  math.randomseed(42)
  for i = 1, n do
    xs[i] = math.random() * (W - 32)
    ys[i] = math.random() * (H - 32)
    vxs[i] = math.random() * 240 - 120
    vys[i] = math.random() * 240 - 120
  end
  io.write("ready\n")
  io.flush()
  start = love.timer.getTime()
  frames = 0
end

function love.update(dt)
  if dt > 0.05 then dt = 0.05 end
  batch:clear()
  for i = 1, n do
    local vy = vys[i] + G * dt
    local x = xs[i] + vxs[i] * dt
    local y = ys[i] + vy * dt
    if x < 0 or x > W - 32 then
      vxs[i] = -vxs[i]
      if x < 0 then x = 0 else x = W - 32 end
    end
    if y > H - 32 then
      vy = -(150 + math.random() * 250)
      y = H - 32
    end
    xs[i], ys[i], vys[i] = x, y, vy
    batch:add(x, y)
  end
  local now = love.timer.getTime()
  if t0 == nil and now - start >= warm then
    t0, frames = now, 0
  elseif t0 ~= nil and now - t0 >= span then
    io.write(string.format("fps %.3f\n", frames / (now - t0)))
    io.flush()
    love.event.quit()
  end
end

function love.draw()
  love.graphics.draw(batch)
  frames = frames + 1
end
