// Uncompressed BMP loader. The file comes from outside: every header field is
// checked before use, sizes are bounded by sfc_alloc before anything is
// allocated, and bytes a short file does not contain read as zero.
// Script thread, or a loading thread without the interpreter lock (it
// touches only the file and the surface it is given).
#include "image/bitmap.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/error.h"
#include "core/log.h"
#include "image/file.h"
#include "image/surface.h"

namespace {
constexpr int32_t kHeaderBytes = 54;
// Padded rows are read through a buffer of about this size.
constexpr uint64_t kStagingBytes = 1u << 20;

uint32_t le16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

void put_row(uint8_t* dst, const uint8_t* src, uint64_t row_len, uint32_t bpp) {
    if (bpp == 3)
        sfc_swap_rb(dst, src, row_len / 3, 3);
    else
        memcpy(dst, src, row_len);
}

// Reads rows that are padded to 4 bytes, several rows per read, and puts
// each into its place (file rows run bottom first). Returns the row bytes
// read, padding excluded.
uint32_t read_padded_rows(FILE* file, uint8_t* block, uint64_t row_len, uint64_t stride, uint32_t rows,
                          uint32_t bpp) {
    uint64_t total = 0;
    if (stride > kStagingBytes) {
        // Rows this long gain nothing from grouping: each goes straight into
        // its place and is converted there.
        uint8_t padding[4];
        for (uint32_t r = 0; r < rows; ++r) {
            uint8_t* dst = block + (rows - 1 - r) * row_len;
            int32_t got = file_read(file, dst, static_cast<int32_t>(row_len));
            total += static_cast<uint64_t>(got);
            if (static_cast<uint64_t>(got) < row_len) memset(dst + got, 0, row_len - static_cast<uint64_t>(got));
            if (bpp == 3) sfc_swap_rb(dst, dst, row_len / 3, 3);
            file_read(file, padding, static_cast<int32_t>(stride - row_len));
        }
        return static_cast<uint32_t>(total);
    }
    uint64_t per_chunk = kStagingBytes / stride;
    if (per_chunk > rows) per_chunk = rows;
    std::unique_ptr<uint8_t[]> staging(new uint8_t[per_chunk * stride]);
    uint32_t r = 0;
    while (r < rows) {
        uint64_t n_rows = rows - r < per_chunk ? rows - r : per_chunk;
        uint64_t want = n_rows * stride;
        uint64_t got = static_cast<uint64_t>(file_read(file, staging.get(), static_cast<int32_t>(want)));
        if (got < want) memset(staging.get() + got, 0, want - got);
        for (uint64_t i = 0; i < n_rows; ++i, ++r) {
            uint64_t start = i * stride;
            if (got > start) total += got - start < row_len ? got - start : row_len;
            put_row(block + (rows - 1 - r) * row_len, staging.get() + start, row_len, bpp);
        }
        if (got < want) {
            // The file ends here: the rows it does not contain stay black.
            if (r < rows) memset(block, 0, static_cast<uint64_t>(rows - r) * row_len);
            break;
        }
    }
    return static_cast<uint32_t>(total);
}
}  // namespace

uint32_t bitmap_load(FILE* file, Surface* surface) {
    // Header fields a short file does not contain read as zero.
    uint8_t header[kHeaderBytes] = {};
    uint32_t total = static_cast<uint32_t>(file_read(file, header, kHeaderBytes));

    if (header[0] != 'B' || header[1] != 'M') KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: invalid file header type");
    uint32_t offset = le32(header + 10);
    uint32_t info_size = le32(header + 14);
    uint32_t width = le32(header + 18);
    uint32_t height = le32(header + 22);
    uint32_t planes = le16(header + 26);
    uint32_t bits = le16(header + 28);
    uint32_t compression = le32(header + 30);
    if (info_size != 40)
        KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: invalid header.info.size %u != %u", info_size, 40u);
    if (planes != 1) KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: unhandled bitmap planes: %u", planes);
    if (compression != 0)
        KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: unhandled compression setting: %u", compression);
    uint32_t bpp;
    if (bits == 8)
        bpp = 1;
    else if (bits == 24)
        bpp = 3;
    else
        KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: unhandled bit depth setting: %u", bits);

    uint32_t bytes = sfc_alloc(surface, width, height, bpp);
    // sfc_alloc has bounded the product, so these cannot wrap.
    uint64_t row_len = static_cast<uint64_t>(width) * bpp;
    uint64_t wanted = row_len * height;
    if (bytes == 0 && wanted != 0)
        KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: could not allocate pixel data [%u bytes]",
                 static_cast<uint32_t>(wanted));

    // Offsets of 2 GiB and more turn negative here and are refused by the seek.
    int32_t pos = file_seek(file, static_cast<int32_t>(offset), SEEK_SET);
    if (static_cast<uint32_t>(pos) != offset)
        KV_THROW(KV_ERR_RUNTIME, "bitmap", "bitmap_load: could not seek to header.file.offset position: %u", offset);

    if (width != 0 && height != 0) {
        SfcLock lock(surface);
        uint8_t* block = lock.pixels();
        uint64_t stride = (row_len + 3) & ~static_cast<uint64_t>(3);
        if (stride == row_len) {
            // Unpadded rows: the whole block in one read, then turned upright
            // (and into red, green, blue) in one pass.
            int32_t got = file_read(file, block, static_cast<int32_t>(wanted));
            total += static_cast<uint32_t>(got);
            if (static_cast<uint64_t>(got) < wanted) memset(block + got, 0, wanted - static_cast<uint64_t>(got));
            sfc_flip_rows(block, row_len, height, bpp);
        } else {
            total += read_padded_rows(file, block, row_len, stride, height, bpp);
        }
    }
    KV_LOG("bitmap", "bitmap_load: loaded %u bytes\n", total);
    return total;
}
