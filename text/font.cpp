// Fonts: locating a face (fontconfig or a path), opening it at a pixel size
// (FreeType), the glyph table and coverage atlas, UTF-8 layout, and the
// references that decide when a font is freed.
// Script thread: everything but font_take_dead / font_destroy, which the
// renderer calls for dropped fonts whose atlas it had turned into a texture.
// Opening may run with the interpreter lock released; FreeType wants its
// library-level calls (opening and closing faces) serialised, which
// library_lock does, while one face is only ever used by one thread at a time.
#include "text/font.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/atomic_word.h"
#include "core/error.h"

namespace {
KvMutex library_lock = {PTHREAD_MUTEX_INITIALIZER};
FT_Library library = nullptr;
bool fontconfig_ready = false;

KvMutex dead_lock = {PTHREAD_MUTEX_INITIALIZER};
Font* dead_fonts = nullptr;

constexpr char DEFAULT_FAMILY[] = "DejaVu Sans";
constexpr char DEFAULT_FILE[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr uint32_t INVALID_CODEPOINT = 0xFFFFFFFFu;

FT_Face face_of(const Font* font) { return static_cast<FT_Face>(font->face); }

void copy_text(char* out, size_t size, const char* text) {
    size_t n = strlen(text);
    if (n >= size) n = size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
}

bool has_suffix(const char* name, const char* suffix) {
    size_t n = strlen(name), m = strlen(suffix);
    return n >= m && strcasecmp(name + n - m, suffix) == 0;
}

// A name is a path when it says so: a directory part or a font file's suffix.
bool names_a_file(const char* name) {
    return strchr(name, '/') != nullptr || has_suffix(name, ".ttf") || has_suffix(name, ".otf") ||
           has_suffix(name, ".ttc") || has_suffix(name, ".otc") || has_suffix(name, ".pfb") ||
           has_suffix(name, ".woff");
}

// Generic families fontconfig resolves through its aliases.
bool generic_family(const char* family) {
    static const char* const generics[] = {"sans-serif", "sans", "serif", "monospace", "mono",
                                           "cursive",    "fantasy", "system-ui", "emoji", "math"};
    for (const char* g : generics)
        if (strcasecmp(family, g) == 0) return true;
    return false;
}

// Equal apart from case, spaces, hyphens and underscores ("dejavu-sans" is
// "DejaVu Sans").
bool same_family(const char* a, const char* b) {
    auto skip = [](const char* p) {
        while (*p == ' ' || *p == '-' || *p == '_') ++p;
        return p;
    };
    for (;;) {
        a = skip(a);
        b = skip(b);
        if (*a == '\0' || *b == '\0') return *a == *b;
        char ca = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
        char cb = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
        if (ca != cb) return false;
        ++a;
        ++b;
    }
}

// The file fontconfig matches for the pattern `name`, only when the match
// really is the family asked for (fontconfig always answers with something).
// Caller holds library_lock.
bool match_family(const char* name, char* path_out, size_t path_size) {
    if (!fontconfig_ready) {
        if (FcInit() == FcFalse) return false;
        fontconfig_ready = true;
    }
    FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    if (asked == nullptr) return false;
    FcChar8* wanted = nullptr;
    bool found = false;
    if (FcPatternGetString(asked, FC_FAMILY, 0, &wanted) == FcResultMatch) {
        FcPattern* pattern = FcPatternDuplicate(asked);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        if (match != nullptr) {
            const char* wanted_family = reinterpret_cast<const char*>(wanted);
            bool family_ok = generic_family(wanted_family);
            FcChar8* family = nullptr;
            for (int i = 0; !family_ok && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch; ++i)
                family_ok = same_family(reinterpret_cast<const char*>(family), wanted_family);
            FcChar8* file = nullptr;
            if (family_ok && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
                copy_text(path_out, path_size, reinterpret_cast<const char*>(file));
                found = true;
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcPatternDestroy(asked);
    return found;
}

// Whole pixels from 26.6 fixed point.
int32_t ceil_px(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }
int32_t floor_px(FT_Pos v) { return static_cast<int32_t>(v >> 6); }
int32_t round_px(FT_Pos v) { return static_cast<int32_t>((v + 32) >> 6); }

uint32_t hash_index(uint32_t index, uint32_t mask) { return (index * 2654435761u) & mask; }

FontGlyph* find_slot(FontGlyph* table, uint32_t capacity, uint32_t index) {
    uint32_t mask = capacity - 1;
    for (uint32_t i = hash_index(index, mask);; i = (i + 1) & mask) {
        FontGlyph* g = table + i;
        if (g->index_plus_one == 0 || g->index_plus_one == index + 1) return g;
    }
}

void grow_table(Font* font) {
    uint32_t capacity = font->glyph_capacity * 2;
    auto* table = static_cast<FontGlyph*>(calloc(capacity, sizeof(FontGlyph)));
    if (table == nullptr) KV_THROW(KV_ERR_NO_MEMORY, "font", "out of memory for the glyph table of %s", font->path);
    for (uint32_t i = 0; i < font->glyph_capacity; ++i) {
        const FontGlyph& g = font->glyphs[i];
        if (g.index_plus_one != 0) *find_slot(table, capacity, g.index_plus_one - 1) = g;
    }
    free(font->glyphs);
    font->glyphs = table;
    font->glyph_capacity = capacity;
}

// A larger atlas holding the old one's pixels at the same places. Caller
// holds atlas_lock. False once the atlas is at its largest.
bool grow_atlas(Font* font) {
    uint32_t w = font->atlas_width, h = font->atlas_height;
    if (h < w) {
        h *= 2;
    } else {
        w *= 2;
    }
    if (w > FONT_ATLAS_MAX_SIDE || h > FONT_ATLAS_MAX_SIDE) return false;
    auto* pixels = static_cast<uint8_t*>(calloc(size_t{w} * h, 1));
    if (pixels == nullptr) return false;
    for (uint32_t y = 0; y < font->atlas_height; ++y)
        memcpy(pixels + size_t{y} * w, font->atlas + size_t{y} * font->atlas_width, font->atlas_width);
    free(font->atlas);
    font->atlas = pixels;
    font->atlas_width = w;
    font->atlas_height = h;
    font->dirty_top = 0;
    font->dirty_bottom = h;
    return true;
}

// A place for a w x h bitmap with a blank pixel to its right and below, on
// the current shelf or a new one. Caller holds atlas_lock.
bool place_in_atlas(Font* font, uint32_t w, uint32_t h, uint32_t* x, uint32_t* y) {
    for (;;) {
        if (font->shelf_x + w + 1 > font->atlas_width) {
            font->shelf_y += font->shelf_height + 1;
            font->shelf_x = 1;
            font->shelf_height = 0;
        }
        if (font->shelf_x + w + 1 <= font->atlas_width && font->shelf_y + h + 1 <= font->atlas_height) break;
        if (!grow_atlas(font)) return false;
        // A wider atlas has room on the current shelf again.
    }
    *x = font->shelf_x;
    *y = font->shelf_y;
    font->shelf_x += w + 1;
    if (h > font->shelf_height) font->shelf_height = h;
    return true;
}

// Copies the slot's bitmap (8-bit grey, or 1-bit for bitmap faces) into
// the atlas and fills in where it went.
void store_bitmap(Font* font, const FT_Bitmap& bitmap, FontGlyph* glyph) {
    uint32_t w = bitmap.width, h = bitmap.rows;
    if (w == 0 || h == 0 || w > 0xffffu || h > 0xffffu) return;
    kv_mutex_lock(&font->atlas_lock);
    uint32_t x = 0, y = 0;
    if (!place_in_atlas(font, w, h, &x, &y)) {
        // No room left at the largest atlas: the glyph takes its advance but
        // shows nothing.
        kv_mutex_unlock(&font->atlas_lock);
        return;
    }
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* src = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
        uint8_t* dst = font->atlas + size_t{y + row} * font->atlas_width + x;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            for (uint32_t col = 0; col < w; ++col) dst[col] = (src[col >> 3] & (0x80u >> (col & 7))) != 0 ? 255 : 0;
        } else {
            memcpy(dst, src, w);
        }
    }
    if (font->dirty_top >= font->dirty_bottom) {
        font->dirty_top = y;
        font->dirty_bottom = y + h;
    } else {
        if (y < font->dirty_top) font->dirty_top = y;
        if (y + h > font->dirty_bottom) font->dirty_bottom = y + h;
    }
    st(font->atlas_changes, ld(font->atlas_changes) + 1u);
    kv_mutex_unlock(&font->atlas_lock);
    glyph->width = static_cast<uint16_t>(w);
    glyph->height = static_cast<uint16_t>(h);
    glyph->atlas_x = static_cast<uint16_t>(x);
    glyph->atlas_y = static_cast<uint16_t>(y);
}

// Rasterises one glyph into the atlas; false when the face cannot load it.
bool rasterise(Font* font, uint32_t index, FontGlyph* glyph) {
    FT_Face face = face_of(font);
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return false;
    FT_GlyphSlot g = face->glyph;
    glyph->advance = round_px(g->advance.x);
    if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) return true;
    glyph->left = g->bitmap_left;
    glyph->top = g->bitmap_top;
    store_bitmap(font, g->bitmap, glyph);
    return true;
}

// The glyph for a glyph index, rasterised on first use. An index the face
// cannot load shows as its missing-glyph box (index 0, which font_open
// puts into the table first).
const FontGlyph& glyph_for(Font* font, uint32_t index) {
    FontGlyph* slot = find_slot(font->glyphs, font->glyph_capacity, index);
    if (slot->index_plus_one != 0) return *slot;
    FontGlyph glyph{};
    if (!rasterise(font, index, &glyph)) {
        const FontGlyph* missing = find_slot(font->glyphs, font->glyph_capacity, 0);
        if (missing->index_plus_one != 0) {
            glyph = *missing;
        } else {
            glyph = FontGlyph{};
            glyph.advance = static_cast<int32_t>(font->pixel_size / 2);
        }
    }
    glyph.index_plus_one = index + 1;
    if (2 * (font->glyph_count + 1) > font->glyph_capacity) grow_table(font);
    slot = find_slot(font->glyphs, font->glyph_capacity, index);
    *slot = glyph;
    ++font->glyph_count;
    return *slot;
}

uint32_t glyph_index(Font* font, uint32_t codepoint) {
    if (codepoint == INVALID_CODEPOINT) return 0;
    return FT_Get_Char_Index(face_of(font), codepoint);
}

void free_font(Font* font) {
    if (font->face != nullptr) {
        kv_mutex_lock(&library_lock);
        FT_Done_Face(face_of(font));
        kv_mutex_unlock(&library_lock);
    }
    free(font->file_data);
    free(font->glyphs);
    free(font->atlas);
    kv_mutex_destroy(&font->atlas_lock);
    free(font);
}
}  // namespace

size_t utf8_decode(const char* text, size_t length, uint32_t* codepoint) {
    auto b = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    uint8_t c = b(0);
    *codepoint = INVALID_CODEPOINT;
    if (c < 0x80) {
        *codepoint = c;
        return 1;
    }
    size_t n;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1Fu, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0Fu, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07u, min = 0x10000;
    } else {
        return 1;
    }
    if (length < n) return 1;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0u) != 0x80u) return 1;
        cp = cp << 6 | (b(i) & 0x3Fu);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    *codepoint = cp;
    return n;
}

void font_locate(const char* name, char* path_out, size_t path_size) {
    if (names_a_file(name)) {
        copy_text(path_out, path_size, name);
        return;
    }
    kv_mutex_lock(&library_lock);
    bool found = match_family(name, path_out, path_size);
    kv_mutex_unlock(&library_lock);
    if (!found) KV_THROW(KV_ERR_RUNTIME, "font", "Font not found: %s", name);
}

void font_default_path(char* path_out, size_t path_size) {
    kv_mutex_lock(&library_lock);
    bool found = match_family(DEFAULT_FAMILY, path_out, path_size);
    kv_mutex_unlock(&library_lock);
    if (found) return;
    if (access(DEFAULT_FILE, R_OK) == 0) {
        copy_text(path_out, path_size, DEFAULT_FILE);
        return;
    }
    KV_THROW(KV_ERR_RUNTIME, "font", "Default font %s not found (install fonts-dejavu-core)", DEFAULT_FAMILY);
}

Font* font_open(const char* path, uint32_t pixel_size) {
    if (pixel_size < FONT_MIN_PIXELS || pixel_size > FONT_MAX_PIXELS)
        KV_THROW(KV_ERR_ARGUMENT, "font", "Font size must be from %u to %u pixels, got %u", FONT_MIN_PIXELS,
                 FONT_MAX_PIXELS, pixel_size);
    // Only a regular file: FreeType would block on a FIFO and fail obscurely
    // on a directory.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // strerror_r: strerror's text lives in storage shared by every thread.
    char text[128];
    if (fd < 0) {
        int err = errno;
        KV_THROW(KV_ERR_RUNTIME, "font", "Cannot read font file %s: %s", path, strerror_r(err, text, sizeof text));
    }
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (!regular) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "font", "Cannot read font file %s: not a regular file", path);
    }
    if (static_cast<uint64_t>(info.st_size) > FONT_MAX_FILE) {
        close(fd);
        KV_THROW(KV_ERR_RUNTIME, "font", "Cannot read font file %s: too large (%lld bytes, at most %zu)", path,
                 static_cast<long long>(info.st_size), FONT_MAX_FILE);
    }

    auto* font = static_cast<Font*>(calloc(1, sizeof(Font)));
    if (font == nullptr) {
        close(fd);
        KV_THROW(KV_ERR_NO_MEMORY, "font", "out of memory opening %s", path);
    }
    kv_mutex_init(&font->atlas_lock);
    copy_text(font->path, sizeof font->path, path);
    font->pixel_size = pixel_size;
    font->refs = 1;

    // Read whole into memory the font owns. FreeType would otherwise map the
    // file, and a file replaced or truncated underneath (assets updated while
    // the game runs) would fault in the next glyph lookup.
    auto size = static_cast<size_t>(info.st_size);
    font->file_data = static_cast<uint8_t*>(malloc(size == 0 ? 1 : size));
    if (font->file_data == nullptr) {
        close(fd);
        free_font(font);
        KV_THROW(KV_ERR_NO_MEMORY, "font", "out of memory opening %s", path);
    }
    int read_error = 0;
    while (font->file_size < size) {
        ssize_t n = read(fd, font->file_data + font->file_size, size - font->file_size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) read_error = errno;
        if (n <= 0) break;  // shrank while being read: FreeType judges what is there
        font->file_size += static_cast<size_t>(n);
    }
    close(fd);
    if (read_error != 0) {
        free_font(font);
        KV_THROW(KV_ERR_RUNTIME, "font", "Cannot read font file %s: %s", path,
                 strerror_r(read_error, text, sizeof text));
    }

    FT_Face face = nullptr;
    kv_mutex_lock(&library_lock);
    FT_Error err = library == nullptr ? FT_Init_FreeType(&library) : 0;
    if (err == 0)
        err = FT_New_Memory_Face(library, font->file_data, static_cast<FT_Long>(font->file_size), 0, &face);
    kv_mutex_unlock(&library_lock);
    if (err != 0) {
        free_font(font);
        KV_THROW(KV_ERR_RUNTIME, "font", "Not a font file FreeType can read: %s (error %d)", path, err);
    }
    font->face = face;
    if (FT_Set_Pixel_Sizes(face, 0, pixel_size) != 0) {
        free_font(font);
        KV_THROW(KV_ERR_RUNTIME, "font", "Font %s has no %u-pixel size", path, pixel_size);
    }
    // Unicode where the face has it; FreeType picks it by default when present.
    FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    const FT_Size_Metrics& m = face->size->metrics;
    font->ascender = ceil_px(m.ascender);
    font->descender = floor_px(m.descender);
    font->line_height = round_px(m.height);
    if (font->line_height < font->ascender - font->descender) font->line_height = font->ascender - font->descender;
    font->kerning = FT_HAS_KERNING(face) ? 1 : 0;
    copy_text(font->family, sizeof font->family, face->family_name != nullptr ? face->family_name : "");

    font->glyph_capacity = 256;
    font->glyphs = static_cast<FontGlyph*>(calloc(font->glyph_capacity, sizeof(FontGlyph)));
    uint32_t side = 128;
    while (side < 8 * (pixel_size + 2) && side < 1024) side *= 2;
    font->atlas_width = side;
    font->atlas_height = side / 2;
    font->atlas = static_cast<uint8_t*>(calloc(size_t{side} * (side / 2), 1));
    if (font->glyphs == nullptr || font->atlas == nullptr) {
        free_font(font);
        KV_THROW(KV_ERR_NO_MEMORY, "font", "out of memory opening %s", path);
    }
    font->shelf_x = 1;
    font->shelf_y = 1;
    try {
        glyph_for(font, 0);
        font->space_advance = glyph_for(font, glyph_index(font, ' ')).advance;
    } catch (...) {
        free_font(font);
        throw;
    }
    return font;
}

void font_ref(Font* font) { count_add(font->refs, 1); }

size_t font_native_bytes(const Font* font) {
    return sizeof(Font) + font->file_size + size_t{font->glyph_capacity} * sizeof(FontGlyph) +
           size_t{font->atlas_width} * font->atlas_height;
}

void font_unref(Font* font) {
    if (count_add(font->refs, -1) != 0) return;
    if (ld(font->texture) == 0) {
        free_font(font);
        return;
    }
    kv_mutex_lock(&dead_lock);
    font->next_dead = dead_fonts;
    dead_fonts = font;
    kv_mutex_unlock(&dead_lock);
}

Font* font_take_dead() {
    kv_mutex_lock(&dead_lock);
    Font* list = dead_fonts;
    dead_fonts = nullptr;
    kv_mutex_unlock(&dead_lock);
    return list;
}

void font_destroy(Font* font) { free_font(font); }

TextMetrics font_layout(Font* font, const char* text, size_t length, GlyphQuad* quads) {
    TextMetrics metrics{};
    uint32_t lines = 1;
    for (const char* p = text; (p = static_cast<const char*>(memchr(p, '\n', length - (p - text)))) != nullptr; ++p)
        ++lines;
    int64_t height = font->ascender - font->descender + static_cast<int64_t>(lines - 1) * font->line_height;
    FT_Face face = face_of(font);
    int64_t baseline = height - font->ascender;
    int64_t pen = 0, widest = 0;
    uint32_t previous = 0;
    uint32_t count = 0;
    int64_t tab = static_cast<int64_t>(font->space_advance) * FONT_TAB_SPACES;
    size_t at = 0;
    while (at < length) {
        uint32_t cp = 0;
        at += utf8_decode(text + at, length - at, &cp);
        if (cp == '\n') {
            if (pen > widest) widest = pen;
            pen = 0;
            baseline -= font->line_height;
            previous = 0;
            continue;
        }
        if (cp == '\r') continue;
        if (cp == '\t') {
            if (tab > 0) pen = (pen / tab + 1) * tab;
            previous = 0;
            continue;
        }
        uint32_t index = glyph_index(font, cp);
        if (font->kerning != 0 && previous != 0 && index != 0) {
            FT_Vector delta{0, 0};
            if (FT_Get_Kerning(face, previous, index, FT_KERNING_DEFAULT, &delta) == 0) pen += delta.x >> 6;
        }
        const FontGlyph& g = glyph_for(font, index);
        if (g.width != 0 && g.height != 0) {
            if (quads != nullptr) {
                GlyphQuad& q = quads[count];
                q.x0 = static_cast<float>(pen + g.left);
                q.x1 = q.x0 + static_cast<float>(g.width);
                q.y1 = static_cast<float>(baseline + g.top);
                q.y0 = q.y1 - static_cast<float>(g.height);
                q.u0 = g.atlas_x;
                q.v0 = g.atlas_y;
                q.u1 = static_cast<uint16_t>(g.atlas_x + g.width);
                q.v1 = static_cast<uint16_t>(g.atlas_y + g.height);
            }
            ++count;
        }
        pen += g.advance;
        previous = index;
    }
    if (pen > widest) widest = pen;
    constexpr int64_t most = 0x7fffffff;
    metrics.width = static_cast<int32_t>(widest < 0 ? 0 : widest > most ? most : widest);
    metrics.height = static_cast<int32_t>(height > most ? most : height);
    metrics.lines = lines;
    metrics.quads = count;
    return metrics;
}
