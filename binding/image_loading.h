// Loading image files with the interpreter lock released.
// Script thread only.
#pragma once
#include <ruby.h>

#include <cstdint>

struct Sprite;
struct Surface;

// Reads and decodes the file named by the string path into *out (empty on
// entry) and returns the loader's byte count. Reading and decoding run on a
// thread of their own while the caller waits without the interpreter lock,
// so other threads keep running; an interrupt that raises (Thread#raise and
// #kill, Timeout, a signal trap) abandons the load. Raises the loader's error
// otherwise. Call only where no C++ object with a destructor is alive.
uint32_t kv_load_surface(VALUE path, Surface* out);

// Loads the file named by the string path into sprite. Reading and decoding
// run on a thread of their own while the caller waits without the
// interpreter lock, so other threads keep running; an interrupt that raises
// (Thread#raise and #kill, Timeout, a signal trap) abandons the load, which
// leaves the sprite's image as it was. Raises the loader's error otherwise.
// Call only where no C++ object with a destructor is alive.
void kv_sprite_load_image(Sprite* sprite, VALUE path);
