// Loading a sprite's image file with the interpreter lock released.
// Script thread only.
#pragma once
#include <ruby.h>

struct Sprite;

// Loads the file named by the string path into sprite. Reading and decoding
// run without the interpreter lock, so other threads keep running; an
// interrupt (Thread#raise and #kill, Timeout, a signal) stops the load and is
// raised here. Raises the loader's error otherwise. Call only where no C++
// object with a destructor is alive.
void kv_sprite_load_image(Sprite* sprite, VALUE path);
