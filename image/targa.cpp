// Uncompressed true-colour TGA loader. The file comes from outside: sizes are
// bounded by sfc_alloc before anything is allocated, bytes a short file does
// not contain read as zero, and a colour map in front of the pixels is
// skipped rather than read as pixels. Script thread, or a loading thread
// without the interpreter lock.
#include "image/targa.h"

#include <cstring>

#include "core/error.h"
#include "core/log.h"
#include "image/file.h"
#include "image/surface.h"

namespace {
struct TargaHeader {
    uint8_t id_length;
    uint8_t colour_map_type;
    uint8_t image_type;
    uint8_t colour_map[5];  // first entry (2), length (2), entry size in bits (1)
    uint8_t image[10];      // x origin, y origin, width, height, depth, descriptor
};

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }

// The one place that logs and turns rows; with swap_bpp 3 or 4 the channel
// exchange of the loader happens in the same pass over the block.
void fixup_rows(uint8_t* data, uint32_t width, uint32_t height, uint32_t stride, int flipY, uint32_t swap_bpp) {
    uint64_t scanline = static_cast<uint64_t>(width) * stride;
    KV_LOG("targa",
           "_fixup_targa_data: data: %08x, width: %d, height: %d, stride: %d, flipY: %d, scanlinesz: %d\n",
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)), static_cast<int>(width), static_cast<int>(height),
           static_cast<int>(stride), flipY, static_cast<int>(static_cast<uint32_t>(scanline)));
    bool flip = flipY != 0 && stride >= 1 && stride <= 4;
    if (flip) {
        sfc_flip_rows(data, scanline, height, swap_bpp);
    } else if (swap_bpp == 3 || swap_bpp == 4) {
        sfc_swap_rb(data, data, scanline / swap_bpp * height, swap_bpp);
    }
}
}  // namespace

void _fixup_targa_data(uint8_t* data, uint32_t width, uint32_t height, uint32_t stride, int flipY) {
    fixup_rows(data, width, height, stride, flipY, 0);
}

uint32_t targa_load(FILE* file, Surface* surface) {
    // Header fields a short file does not contain read as zero.
    TargaHeader h = {};
    uint32_t total = 0;
    total += static_cast<uint32_t>(file_read(file, &h.id_length, 1));
    total += static_cast<uint32_t>(file_read(file, &h.colour_map_type, 1));
    total += static_cast<uint32_t>(file_read(file, &h.image_type, 1));
    total += static_cast<uint32_t>(file_read(file, h.colour_map, 5));
    total += static_cast<uint32_t>(file_read(file, h.image, 10));

    if (h.image_type != 2) KV_THROW(KV_ERR_RUNTIME, "targa", "targa_load: format header is incorrect");
    uint32_t width = le16(h.image + 4);
    uint32_t height = le16(h.image + 6);
    if (width == 0 || height == 0)
        KV_THROW(KV_ERR_RUNTIME, "targa", "targa_load: inconsistent width or height for image (%d, %d)",
                 static_cast<int>(width), static_cast<int>(height));
    uint32_t bpp = h.image[8] >> 3;
    uint8_t descriptor = h.image[9];

    uint32_t bytes = sfc_alloc(surface, width, height, bpp);
    // sfc_alloc has bounded the product, so it fits in 32 bits here.
    if (bytes == 0)
        KV_THROW(KV_ERR_RUNTIME, "targa", "targa_load: could not allocate pixel data [%u bytes]",
                 static_cast<uint32_t>(static_cast<uint64_t>(width) * height * bpp));

    SfcLock lock(surface);
    uint8_t* block = lock.pixels();
    uint8_t id[255];
    total += static_cast<uint32_t>(file_read(file, id, h.id_length));
    if (h.colour_map_type == 1) {
        // A true-colour image may still carry a palette; its entries sit
        // between the ID field and the pixels and must not be read as pixels.
        uint32_t entries = le16(h.colour_map + 2);
        uint32_t entry_bytes = (static_cast<uint32_t>(h.colour_map[4]) + 7) / 8;
        if (entries != 0 && entry_bytes != 0)
            file_seek(file, static_cast<int32_t>(entries * entry_bytes), SEEK_CUR);
    }
    int32_t got = file_read(file, block, static_cast<int32_t>(bytes));
    total += static_cast<uint32_t>(got);
    if (static_cast<uint32_t>(got) < bytes) memset(block + got, 0, bytes - static_cast<uint32_t>(got));

    fixup_rows(block, width, height, bpp, (descriptor & 0x20) == 0 ? 1 : 0, bpp == 3 || bpp == 4 ? bpp : 0);
    KV_LOG("targa", "targa_load: width: %g, height: %g, bpp: %u\n", static_cast<double>(surface->width),
           static_cast<double>(surface->height), surface->bpp);
    return total;
}
