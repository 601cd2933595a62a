// Kelvane::Image, a shared image in a data object: the class, its free
// function and the check Sprite's methods use to tell one from a path.
// Script thread only.
#pragma once
#include <ruby.h>

struct SharedImage;

// Defines Kelvane::Image under the module.
void kv_init_image(VALUE module);
// The image an Image object holds, or null when the value is no Image.
SharedImage* kv_image_or_null(VALUE value);
