# Bunnymark scene for pygame: N copies of one 32 x 32 image bouncing under
# gravity, moved in Python every frame and drawn with one Surface.blits.
# Arguments: N, image path, warm-up seconds, measured seconds. Prints "ready"
# when the scene is up and "fps F" for the frames flipped in the measured
# span, then quits.
import os
import random
import sys
import time

os.environ.setdefault("SDL_VIDEO_WINDOW_POS", "0,0")
import pygame

W, H, G = 800, 600, 400.0
n, path, warm, span = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), float(sys.argv[4])
pygame.display.init()
screen = pygame.display.set_mode((W, H))
pygame.display.set_caption("bunnymark")
image = pygame.image.load(path).convert_alpha()
random.seed(42)
xs = [random.random() * (W - 32) for _ in range(n)]
ys = [random.random() * (H - 32) for _ in range(n)]
vxs = [random.random() * 240 - 120 for _ in range(n)]
vys = [random.random() * 240 - 120 for _ in range(n)]
print("ready", flush=True)
start = last = time.monotonic()
t0 = None
frames = 0
while True:
    pygame.event.pump()
    now = time.monotonic()
    dt = min(now - last, 0.05)
    last = now
    blits = []
    for i in range(n):
        vy = vys[i] + G * dt
        x = xs[i] + vxs[i] * dt
        y = ys[i] + vy * dt
        if x < 0 or x > W - 32:
            vxs[i] = -vxs[i]
            x = min(max(x, 0), W - 32)
        if y > H - 32:
            vy = -(150 + random.random() * 250)
            y = H - 32
        xs[i], ys[i], vys[i] = x, y, vy
        blits.append((image, (x, y)))
    screen.fill((0, 0, 0))
    screen.blits(blits, False)
    pygame.display.flip()
    frames += 1
    if t0 is None and now - start >= warm:
        t0, frames = time.monotonic(), 0
    elif t0 is not None and time.monotonic() - t0 >= span:
        print("fps %.3f" % (frames / (time.monotonic() - t0)), flush=True)
        break
