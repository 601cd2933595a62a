// Quads composed into a picture band by band (see compose.h). Rendering
// thread or one of its composing workers, each on rows of its own.
#include "compose/compose.h"

#include <emmintrin.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// GL's blend factors by value (the GL headers stay in the renderer).
enum : int32_t {
    F_ZERO = 0,
    F_ONE = 1,
    F_SRC_COLOR = 0x0300,
    F_ONE_MINUS_SRC_COLOR = 0x0301,
    F_SRC_ALPHA = 0x0302,
    F_ONE_MINUS_SRC_ALPHA = 0x0303,
    F_DST_ALPHA = 0x0304,
    F_ONE_MINUS_DST_ALPHA = 0x0305,
    F_DST_COLOR = 0x0306,
    F_ONE_MINUS_DST_COLOR = 0x0307,
};

bool known_factor(int32_t f) {
    switch (f) {
    case F_ZERO:
    case F_ONE:
    case F_SRC_COLOR:
    case F_ONE_MINUS_SRC_COLOR:
    case F_SRC_ALPHA:
    case F_ONE_MINUS_SRC_ALPHA:
    case F_DST_ALPHA:
    case F_ONE_MINUS_DST_ALPHA:
    case F_DST_COLOR:
    case F_ONE_MINUS_DST_COLOR: return true;
    default: return false;
    }
}

// x * y / 255, rounded to nearest, as the rasteriser multiplies bytes.
inline uint32_t mul255(uint32_t x, uint32_t y) {
    uint32_t p = x * y + 128u;
    return (p + (p >> 8)) >> 8;
}

struct Rgba {
    uint32_t c[4];  // r, g, b, a
};

// One channel's factor; the window has no alpha channel, so its alpha reads 255.
inline uint32_t factor(int32_t f, const Rgba& s, const Rgba& d, int k) {
    switch (f) {
    case F_ONE: return 255;
    case F_SRC_COLOR: return s.c[k];
    case F_ONE_MINUS_SRC_COLOR: return 255 - s.c[k];
    case F_SRC_ALPHA: return s.c[3];
    case F_ONE_MINUS_SRC_ALPHA: return 255 - s.c[3];
    case F_DST_ALPHA: return 255;
    case F_ONE_MINUS_DST_ALPHA: return 0;
    case F_DST_COLOR: return d.c[k];
    case F_ONE_MINUS_DST_COLOR: return 255 - d.c[k];
    default: return 0;
    }
}

inline uint32_t pack_pixel(uint32_t r, uint32_t g, uint32_t b) { return 0xff000000u | (r << 16) | (g << 8) | b; }

// The default pair on a straight source colour.
inline uint32_t blend_over(uint32_t dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    if (a == 255) return pack_pixel(r, g, b);
    uint32_t ia = 255 - a;
    uint32_t dr = (dst >> 16) & 255u, dg = (dst >> 8) & 255u, db = dst & 255u;
    return pack_pixel(std::min(255u, mul255(r, a) + mul255(dr, ia)), std::min(255u, mul255(g, a) + mul255(dg, ia)),
                      std::min(255u, mul255(b, a) + mul255(db, ia)));
}

inline uint32_t blend_general(uint32_t dst, const Rgba& s, int32_t sf, int32_t df) {
    Rgba d{{(dst >> 16) & 255u, (dst >> 8) & 255u, dst & 255u, 255u}};
    uint32_t out[3];
    for (int k = 0; k < 3; ++k) {
        uint32_t a = mul255(s.c[k], factor(sf, s, d, k));
        uint32_t b = mul255(d.c[k], factor(df, s, d, k));
        out[k] = std::min(255u, a + b);
    }
    return pack_pixel(out[0], out[1], out[2]);
}

// Snapped to the rasteriser's grid of 1/256 pixel.
inline int64_t snap(float v) { return static_cast<int64_t>(std::llround(static_cast<double>(v) * 256.0)); }

int64_t floor_div(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// An edge as a function of the pixel-centre column i on one row: e(i) = a*i + b,
// positive inside; `inclusive` says whether e == 0 counts (top-left rule).
struct Edge {
    int64_t ex, ey, c;  // E(X, Y) = ex*X + ey*Y + c in grid units
    bool inclusive;
};

struct QuadSetup {
    Edge edges[4];
    int64_t xmin, xmax, ymin, ymax;  // bounding box, grid units
    // Texture position per window pixel: s*W*256 (and t*H*256) as an affine map.
    double s0, sdx, sdy, t0, tdx, tdy;
    bool empty;
};

QuadSetup setup(const ComposeQuad& q) {
    QuadSetup st{};
    int64_t X[4], Y[4];
    for (int k = 0; k < 4; ++k) {
        X[k] = snap(q.x[k]);
        Y[k] = snap(q.y[k]);
    }
    // Signed area decides which side is inside.
    int64_t area2 = 0;
    for (int k = 0; k < 4; ++k) area2 += X[k] * Y[(k + 1) & 3] - X[(k + 1) & 3] * Y[k];
    if (area2 == 0) {
        st.empty = true;
        return st;
    }
    int64_t sign = area2 > 0 ? 1 : -1;
    for (int k = 0; k < 4; ++k) {
        int j = (k + 1) & 3;
        // Left of the directed edge is inside for a counter-clockwise quad.
        int64_t ex = -(Y[j] - Y[k]) * sign;
        int64_t ey = (X[j] - X[k]) * sign;
        int64_t c = -(ex * X[k] + ey * Y[k]);
        // Inside lies to the right (a left edge), or below a horizontal edge
        // (the top edge as the picture shows it).
        bool inclusive = ex > 0 || (ex == 0 && ey > 0);
        st.edges[k] = Edge{ex, ey, c, inclusive};
    }
    st.xmin = std::min(std::min(X[0], X[1]), std::min(X[2], X[3]));
    st.xmax = std::max(std::max(X[0], X[1]), std::max(X[2], X[3]));
    st.ymin = std::min(std::min(Y[0], Y[1]), std::min(Y[2], Y[3]));
    st.ymax = std::max(std::max(Y[0], Y[1]), std::max(Y[2], Y[3]));
    if (q.image != nullptr) {
        // Affine map from corners 0, 1 and 3 (a parallelogram: 2 follows).
        double x0 = q.x[0], y0 = q.y[0];
        double e1x = q.x[1] - x0, e1y = q.y[1] - y0, e2x = q.x[3] - x0, e2y = q.y[3] - y0;
        double det = e1x * e2y - e1y * e2x;
        if (det == 0.0) {
            st.empty = true;
            return st;
        }
        double w = static_cast<double>(q.image->width) * 256.0, h = static_cast<double>(q.image->height) * 256.0;
        double ds1 = (static_cast<double>(q.s[1]) - q.s[0]) * w, ds2 = (static_cast<double>(q.s[3]) - q.s[0]) * w;
        double dt1 = (static_cast<double>(q.t[1]) - q.t[0]) * h, dt2 = (static_cast<double>(q.t[3]) - q.t[0]) * h;
        // a = ((p - p0) x e2) / det, b = (e1 x (p - p0)) / det.
        double adx = e2y / det, ady = -e2x / det, bdx = -e1y / det, bdy = e1x / det;
        st.sdx = ds1 * adx + ds2 * bdx;
        st.sdy = ds1 * ady + ds2 * bdy;
        st.tdx = dt1 * adx + dt2 * bdx;
        st.tdy = dt1 * ady + dt2 * bdy;
        st.s0 = static_cast<double>(q.s[0]) * w - st.sdx * x0 - st.sdy * y0;
        st.t0 = static_cast<double>(q.t[0]) * h - st.tdx * x0 - st.tdy * y0;
        // A sliver so thin that its texture runs off any scale covers no
        // pixel centre worth sampling; its positions must stay integers.
        const double limit = 1e12;
        for (double v : {st.s0, st.sdx, st.sdy, st.t0, st.tdx, st.tdy})
            if (!(std::fabs(v) < limit)) st.empty = true;
    }
    return st;
}

// Columns [first, last] of row `row` whose centres lie inside; false when none.
bool row_span(const QuadSetup& st, int64_t row, int64_t width, int64_t& first, int64_t& last) {
    int64_t yc = row * 256 + 128;
    first = std::max<int64_t>(0, floor_div(st.xmin - 128, 256));
    last = std::min<int64_t>(width - 1, floor_div(st.xmax - 128, 256) + 1);
    for (const Edge& e : st.edges) {
        // E at the centre of column i: ex*(256 i + 128) + ey*yc + c.
        int64_t base = e.ex * 128 + e.ey * yc + e.c;
        int64_t step = e.ex * 256;
        int64_t need = e.inclusive ? 0 : 1;  // E >= need
        if (step == 0) {
            if (base < need) return false;
            continue;
        }
        if (step > 0) {
            // step * i >= need - base
            int64_t lo = floor_div(need - base + step - 1, step);
            first = std::max(first, lo);
        } else {
            // -step * i <= base - need
            int64_t hi = floor_div(base - need, -step);
            last = std::min(last, hi);
        }
    }
    return first <= last;
}

struct Texel {
    int32_t c[4];
};

inline Texel texel(const ComposeImage& im, int64_t i, int64_t j) {
    i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(im.width) - 1);
    j = std::clamp<int64_t>(j, 0, static_cast<int64_t>(im.height) - 1);
    const uint8_t* p = im.rgba + (static_cast<size_t>(j) * im.width + static_cast<size_t>(i)) * im.bpp;
    if (im.bpp == 1) return Texel{{255, 255, 255, p[0]}};
    return Texel{{p[0], p[1], p[2], im.bpp == 4 ? p[3] : 255}};
}

inline int32_t lerp8(int32_t a, int32_t b, int32_t w) { return (a * (256 - w) + b * w + 128) >> 8; }

// The filtered texel at texture position (s, t) in 1/256 texels.
inline void sample(const ComposeImage& im, uint8_t filter, double s, double t, uint32_t out[4]) {
    if (filter == COMPOSE_NEAREST) {
        Texel p = texel(im, static_cast<int64_t>(std::floor(s / 256.0)), static_cast<int64_t>(std::floor(t / 256.0)));
        for (int k = 0; k < 4; ++k) out[k] = static_cast<uint32_t>(p.c[k]);
        return;
    }
    // To the nearest 1/256 texel, as the sampler's fixed point rounds.
    int64_t si = static_cast<int64_t>(std::floor(s - 127.5));
    int64_t ti = static_cast<int64_t>(std::floor(t - 127.5));
    int64_t i0 = si >> 8, j0 = ti >> 8;
    int32_t wx = static_cast<int32_t>(si & 255), wy = static_cast<int32_t>(ti & 255);
    Texel p00 = texel(im, i0, j0);
    Texel p10 = texel(im, i0 + 1, j0);
    Texel p01 = texel(im, i0, j0 + 1);
    Texel p11 = texel(im, i0 + 1, j0 + 1);
    for (int k = 0; k < 4; ++k) {
        int32_t top = lerp8(p00.c[k], p10.c[k], wx);
        int32_t bottom = lerp8(p01.c[k], p11.c[k], wx);
        out[k] = static_cast<uint32_t>(lerp8(top, bottom, wy));
    }
}

bool is_default(int32_t src, int32_t dst) {
    return (src == 0 && dst == 0) || (src == F_SRC_ALPHA && dst == F_ONE_MINUS_SRC_ALPHA);
}

// Per 16-bit lane of x (two channels): lane * y / 255, rounded (mul255).
inline uint32_t mul255_lanes(uint32_t x, uint32_t y) {
    uint32_t p = x * y + 0x00800080u;
    return ((p + ((p >> 8) & 0x00ff00ffu)) >> 8) & 0x00ff00ffu;
}

inline uint32_t lerp_lanes(uint32_t a, uint32_t b, uint32_t w) {
    return ((a * (256 - w) + b * w + 0x00800080u) >> 8) & 0x00ff00ffu;
}

inline uint32_t saturate_lanes(uint32_t s) {
    uint32_t over = s & 0x01000100u;
    return (s | (over - (over >> 8))) & 0x00ff00ffu;
}

// A texel pair of lanes (r, b) and (g, a), as stored: bytes r, g, b, a.
inline void filter_lanes(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t wx, uint32_t wy,
                         uint32_t& rb, uint32_t& ga) {
    uint32_t top_rb = lerp_lanes(p00 & 0x00ff00ffu, p10 & 0x00ff00ffu, wx);
    uint32_t top_ga = lerp_lanes((p00 >> 8) & 0x00ff00ffu, (p10 >> 8) & 0x00ff00ffu, wx);
    uint32_t bot_rb = lerp_lanes(p01 & 0x00ff00ffu, p11 & 0x00ff00ffu, wx);
    uint32_t bot_ga = lerp_lanes((p01 >> 8) & 0x00ff00ffu, (p11 >> 8) & 0x00ff00ffu, wx);
    rb = lerp_lanes(top_rb, bot_rb, wy);
    ga = lerp_lanes(top_ga, bot_ga, wy);
}

// The default pair, white vertex colour, on lanes of a straight texel.
inline uint32_t over_lanes(uint32_t dst, uint32_t rb, uint32_t ga) {
    uint32_t a = ga >> 16;
    uint32_t g = ga & 0xffu;
    if (a == 255) return 0xff000000u | ((rb & 0xffu) << 16) | (g << 8) | (rb >> 16);
    uint32_t ia = 255 - a;
    // The target holds b, r in its low lanes: turned to r, b.
    uint32_t d_rb = ((dst >> 16) & 0xffu) | ((dst & 0xffu) << 16);
    uint32_t d_g = (dst >> 8) & 0xffu;
    uint32_t out_rb = saturate_lanes(mul255_lanes(rb, a) + mul255_lanes(d_rb, ia));
    uint32_t out_g = std::min(255u, mul255(g, a) + mul255(d_g, ia));
    return 0xff000000u | ((out_rb & 0xffu) << 16) | (out_g << 8) | (out_rb >> 16);
}

// The same filter and default-pair blend for one pixel, four channels per
// register: exactly the arithmetic of filter_lanes and over_lanes.
inline uint32_t filter_over_sse(uint32_t dst, uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, __m128i wxs,
                                __m128i wys) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    // Lanes: p00 | p01 (a), p10 | p11 (b), 16 bits per channel.
    __m128i a = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(p01), static_cast<int>(p00)), zero);
    __m128i b = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(p11), static_cast<int>(p10)), zero);
    // wxs: (256 - wx) in the low half of each pair, wx in the high; used as
    // a * (256 - wx) + b * wx.
    __m128i lo = _mm_mullo_epi16(a, _mm_unpacklo_epi64(wxs, wxs));
    __m128i hi = _mm_mullo_epi16(b, _mm_unpackhi_epi64(wxs, wxs));
    __m128i rows = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(lo, hi), half), 8);
    // rows: top (p00, p10) in the low four lanes, bottom in the high four.
    __m128i top = rows, bottom = _mm_unpackhi_epi64(rows, rows);
    __m128i f = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, _mm_unpacklo_epi64(wys, wys)),
                                                           _mm_mullo_epi16(bottom, _mm_unpackhi_epi64(wys, wys))),
                                             half),
                               8);
    auto alpha = static_cast<uint32_t>(_mm_extract_epi16(f, 3));
    if (alpha == 0) return dst;
    // Channels r, g, b, a turned to the target's b, g, r, a.
    __m128i src = _mm_shufflelo_epi16(f, _MM_SHUFFLE(3, 0, 1, 2));
    if (alpha == 255) return 0xff000000u | static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(src, zero)));
    __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(dst)), zero);
    __m128i av = _mm_set1_epi16(static_cast<int16_t>(alpha));
    __m128i iav = _mm_set1_epi16(static_cast<int16_t>(255 - alpha));
    auto mul = [&](__m128i x, __m128i y) {
        __m128i p = _mm_add_epi16(_mm_mullo_epi16(x, y), half);
        return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
    };
    __m128i out = _mm_adds_epu16(mul(src, av), mul(d, iav));
    return 0xff000000u | static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, zero)));
}

// filter_over_sse for two neighbouring pixels at once: texels i to i + 2 of
// both rows (all inside the image) give pixel col its texels i, i + 1 and
// pixel col + 1 its texels i + 1, i + 2. The same arithmetic lane for lane;
// alpha 0 and 255 need no branch (they leave the target, or give the texel).
inline void filter_over_pair_sse(uint32_t* px, const uint8_t* ra, const uint8_t* rb, int64_t i, __m128i wl,
                                 __m128i wh, __m128i yl, __m128i yh) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    auto row = [&](const uint8_t* r) {
        __m128i left = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i * 4)), zero);
        __m128i right = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i * 4 + 4)), zero);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(left, wl), _mm_mullo_epi16(right, wh)), half),
                              8);
    };
    __m128i top = row(ra), bottom = row(rb);
    __m128i f = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(top, yl), _mm_mullo_epi16(bottom, yh)), half), 8);
    __m128i src = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, _MM_SHUFFLE(3, 0, 1, 2)), _MM_SHUFFLE(3, 0, 1, 2));
    __m128i av = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i iav = _mm_sub_epi16(_mm_set1_epi16(255), av);
    __m128i d = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(px)), zero);
    auto mul = [&](__m128i x, __m128i y) {
        __m128i p = _mm_add_epi16(_mm_mullo_epi16(x, y), half);
        return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
    };
    __m128i out = _mm_packus_epi16(_mm_adds_epu16(mul(src, av), mul(d, iav)), zero);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(px),
                     _mm_or_si128(out, _mm_set1_epi32(static_cast<int>(0xff000000u))));
}

inline uint32_t load_texel(const uint8_t* row, int64_t i) {
    uint32_t v = 0;
    memcpy(&v, row + i * 4, 4);
    return v;
}

// Runs of 2 x 2 texel blocks along one block row: the block at column i
// holds texels i and i + 1 of rows j and j + 1 (clamped to the image), for
// i from -1 to width - 1 and j from -1 to height - 1.
enum : uint8_t { BLOCK_CLEAR, BLOCK_SOLID, BLOCK_MIXED };
struct Run {
    int32_t start, end;  // block columns, end excluded
    uint8_t kind;
    uint32_t texel;      // BLOCK_SOLID: the four texels' one value (alpha 255)
};
}  // namespace

struct ComposeRuns {
    const uint8_t* rgba;
    uint32_t width, height;
    uint64_t frame_used;  // the last frame that may read it
    Run* runs;
    uint32_t* first;  // per block row (height + 1 of them) and one past the last: its first run
    // The texels premultiplied, as target pixels (0xAARRGGBB): what a quad
    // on whole pixels blends, four at a time.
    uint32_t* premultiplied;
};

namespace {
constexpr uint32_t RUN_TABLES = 64;
constexpr uint32_t RUN_TABLE_MAX_TEXELS = 1u << 20;
// A premultiplied copy costs four bytes a texel for as long as its table
// lives: made for images up to 512 x 512 (1 MB each, 64 MB at most).
constexpr uint32_t PREMULTIPLIED_MAX_TEXELS = 1u << 18;
ComposeRuns* run_tables[RUN_TABLES];
uint32_t next_run_table;
uint64_t run_frame;

void free_runs(ComposeRuns* r) {
    if (r == nullptr) return;
    free(r->runs);
    free(r->first);
    free(r->premultiplied);
    free(r);
}

ComposeRuns* build_runs(const uint8_t* rgba, uint32_t width, uint32_t height) {
    auto* r = static_cast<ComposeRuns*>(calloc(1, sizeof(ComposeRuns)));
    if (r == nullptr) return nullptr;
    r->rgba = rgba;
    r->width = width;
    r->height = height;
    size_t capacity = 64;
    size_t count = 0;
    r->runs = static_cast<Run*>(malloc(sizeof(Run) * capacity));
    r->first = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * (height + 2)));
    if (r->runs == nullptr || r->first == nullptr) {
        free_runs(r);
        return nullptr;
    }
    const auto w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    for (int64_t j = -1; j < h; ++j) {
        r->first[j + 1] = static_cast<uint32_t>(count);
        const uint8_t* ra = rgba + static_cast<size_t>(std::clamp<int64_t>(j, 0, h - 1)) * width * 4;
        const uint8_t* rb = rgba + static_cast<size_t>(std::clamp<int64_t>(j + 1, 0, h - 1)) * width * 4;
        for (int64_t i = -1; i < w; ++i) {
            int64_t i0 = std::clamp<int64_t>(i, 0, w - 1), i1 = std::clamp<int64_t>(i + 1, 0, w - 1);
            uint32_t p00 = load_texel(ra, i0), p10 = load_texel(ra, i1), p01 = load_texel(rb, i0),
                     p11 = load_texel(rb, i1);
            uint8_t kind = BLOCK_MIXED;
            if (((p00 | p10 | p01 | p11) >> 24) == 0) {
                kind = BLOCK_CLEAR;
            } else if (p00 == p10 && p00 == p01 && p00 == p11 && (p00 >> 24) == 255) {
                kind = BLOCK_SOLID;
            }
            uint32_t texel = kind == BLOCK_SOLID ? p00 : 0;
            if (count > r->first[j + 1]) {
                Run& last = r->runs[count - 1];
                if (last.kind == kind && last.texel == texel) {
                    last.end = static_cast<int32_t>(i + 1);
                    continue;
                }
            }
            if (count == capacity) {
                capacity *= 2;
                void* bigger = realloc(r->runs, sizeof(Run) * capacity);
                if (bigger == nullptr) {
                    free_runs(r);
                    return nullptr;
                }
                r->runs = static_cast<Run*>(bigger);
            }
            r->runs[count++] = Run{static_cast<int32_t>(i), static_cast<int32_t>(i + 1), kind, texel};
        }
    }
    r->first[height + 1] = static_cast<uint32_t>(count);
    if (uint64_t{width} * height <= PREMULTIPLIED_MAX_TEXELS)
        r->premultiplied = static_cast<uint32_t*>(malloc(sizeof(uint32_t) * width * height));
    if (r->premultiplied != nullptr) {
        for (size_t k = 0; k < size_t{width} * height; ++k) {
            uint32_t t = load_texel(rgba, static_cast<int64_t>(k));
            uint32_t a = t >> 24;
            r->premultiplied[k] = (a << 24) | (mul255(t & 0xffu, a) << 16) | (mul255((t >> 8) & 0xffu, a) << 8) |
                                  mul255((t >> 16) & 0xffu, a);
        }
    }
    return r;
}

// Premultiplied source pixels over n target pixels under the default pair:
// out = src + dst * (255 - src alpha) / 255, rounded as mul255 rounds and
// saturated, which is the straight blend of over_lanes for every alpha. Four
// pixels at a time, skipping or copying groups wholly transparent or opaque.
void over_premultiplied(uint32_t* dst, const uint32_t* src, int64_t n) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i half = _mm_set1_epi16(128);
    auto scale = [&](__m128i d, __m128i s) {
        // Each pixel's (255 - alpha) in its four lanes.
        __m128i ia = _mm_sub_epi16(c255, _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)),
                                                              _MM_SHUFFLE(3, 3, 3, 3)));
        __m128i p = _mm_add_epi16(_mm_mullo_epi16(d, ia), half);
        return _mm_srli_epi16(_mm_add_epi16(p, _mm_srli_epi16(p, 8)), 8);
    };
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k));
        __m128i a = _mm_and_si128(s, alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, zero)) == 0xffff) continue;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) == 0xffff) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), s);
            continue;
        }
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + k));
        __m128i lo = scale(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero));
        __m128i hi = scale(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero));
        __m128i out = _mm_adds_epu8(_mm_packus_epi16(lo, hi), s);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + k), _mm_or_si128(out, alpha));
    }
    for (; k < n; ++k) {
        uint32_t sp = src[k], a = sp >> 24;
        if (a == 0) continue;
        if (a == 255) {
            dst[k] = sp;
            continue;
        }
        uint32_t d = dst[k], ia = 255 - a;
        uint32_t r = std::min(255u, ((sp >> 16) & 255u) + mul255((d >> 16) & 255u, ia));
        uint32_t g = std::min(255u, ((sp >> 8) & 255u) + mul255((d >> 8) & 255u, ia));
        uint32_t b = std::min(255u, (sp & 255u) + mul255(d & 255u, ia));
        dst[k] = pack_pixel(r, g, b);
    }
}

// The pixels an upright quad covers: centres from its left and bottom edges
// (included) to its right and top edges (left out). False when it is not
// upright.
bool upright_box(const ComposeTarget& target, const QuadSetup& st, int64_t row0, int64_t row1, int64_t& c0,
                 int64_t& c1, int64_t& r0, int64_t& r1) {
    for (const Edge& e : st.edges)
        if (e.ex != 0 && e.ey != 0) return false;
    c0 = std::max<int64_t>(-floor_div(-(st.xmin - 128), 256), 0);
    c1 = std::min<int64_t>(floor_div(st.xmax - 129, 256), static_cast<int64_t>(target.width) - 1);
    r0 = std::max(-floor_div(-(st.ymin - 128), 256), row0);
    r1 = std::min(floor_div(st.ymax - 129, 256), row1 - 1);
    return true;
}

// An upright quad of one colour: a fill where it is opaque under the default
// pair, a blend of every pixel otherwise.
bool draw_upright_plain(const ComposeTarget& target, const QuadSetup& st, int64_t row0, int64_t row1, uint32_t color,
                        bool over, int32_t sf, int32_t df) {
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!upright_box(target, st, row0, row1, c0, c1, r0, r1)) return false;
    if (c0 > c1 || r0 > r1) return true;
    uint32_t cr = color & 255u, cg = (color >> 8) & 255u, cb = (color >> 16) & 255u, ca = color >> 24;
    if (over && ca == 255) {
        pixman_fill(target.pixels, static_cast<int>(target.width), 32, static_cast<int>(c0), static_cast<int>(r0),
                    static_cast<int>(c1 - c0 + 1), static_cast<int>(r1 - r0 + 1), pack_pixel(cr, cg, cb));
        return true;
    }
    Rgba s{{cr, cg, cb, ca}};
    for (int64_t row = r0; row <= r1; ++row) {
        uint32_t* px = target.pixels + static_cast<size_t>(row) * target.width;
        for (int64_t i = c0; i <= c1; ++i)
            px[i] = over ? blend_over(px[i], cr, cg, cb, ca) : blend_general(px[i], s, sf, df);
    }
    return true;
}

// The upright walk over a coverage image: white texels of that alpha, so
// each pixel takes the quad's colour at the filtered coverage times its
// alpha (what sample and the generic walk compute, without their per-pixel
// texture arithmetic).
void draw_upright_coverage(const ComposeTarget& target, const ComposeImage& im, int64_t c0, int64_t c1, int64_t r0,
                           int64_t r1, int64_t i_first, int64_t j, int64_t di, int64_t dj, uint32_t wx, uint32_t wy,
                           const ComposeQuad& q) {
    const int64_t w = im.width, h = im.height;
    const bool whole_texels = wx == 0 && wy == 0;
    const bool over = is_default(q.src, q.dst);
    const int32_t sf = q.src == 0 && q.dst == 0 ? F_SRC_ALPHA : q.src;
    const int32_t df = q.src == 0 && q.dst == 0 ? F_ONE_MINUS_SRC_ALPHA : q.dst;
    const uint32_t cr = q.color & 255u, cg = (q.color >> 8) & 255u, cb = (q.color >> 16) & 255u, ca = q.color >> 24;
    const auto lx = static_cast<int32_t>(wx), ly = static_cast<int32_t>(wy);
    for (int64_t row = r0; row <= r1; ++row, j += dj) {
        const uint8_t* ra = im.rgba + static_cast<size_t>(std::clamp<int64_t>(j, 0, h - 1)) * static_cast<size_t>(w);
        const uint8_t* rb = im.rgba + static_cast<size_t>(std::clamp<int64_t>(j + 1, 0, h - 1)) * static_cast<size_t>(w);
        uint32_t* px = target.pixels + static_cast<size_t>(row) * target.width;
        int64_t i = i_first;
        for (int64_t col = c0; col <= c1; ++col, i += di) {
            int64_t i0 = std::clamp<int64_t>(i, 0, w - 1);
            int32_t a = ra[i0];
            if (!whole_texels) {
                int64_t i1 = std::clamp<int64_t>(i + 1, 0, w - 1);
                a = lerp8(lerp8(ra[i0], ra[i1], lx), lerp8(rb[i0], rb[i1], lx), ly);
            }
            uint32_t ta = mul255(static_cast<uint32_t>(a), ca);
            if (over) {
                if (ta != 0) px[col] = blend_over(px[col], cr, cg, cb, ta);
            } else {
                Rgba src{{cr, cg, cb, ta}};
                px[col] = blend_general(px[col], src, sf, df);
            }
        }
    }
}

// A quad whose edges are upright and whose image is neither scaled nor turned
// on screen (most sprites): every pixel samples the image with the same
// weights, a texel further along per pixel and per row. Four-byte texels,
// and coverage bytes (glyphs).
bool draw_upright(const ComposeTarget& target, const ComposeQuad& q, const QuadSetup& st, int64_t row0,
                  int64_t row1) {
    const ComposeImage* im = q.image;
    if (im == nullptr || (im->bpp != 4 && im->bpp != 1)) return false;
    auto near = [](double v, double to) { return std::fabs(v - to) < 1e-3; };
    bool unit_s = near(std::fabs(st.sdx), 256.0) && near(st.sdy, 0.0);
    bool unit_t = near(std::fabs(st.tdy), 256.0) && near(st.tdx, 0.0);
    if (!unit_s || !unit_t) return false;
    int64_t c0 = 0, c1 = 0, r0 = 0, r1 = 0;
    if (!upright_box(target, st, row0, row1, c0, c1, r0, r1)) return false;
    if (c0 > c1 || r0 > r1) return true;
    const int64_t w = im->width, h = im->height;
    const int64_t di = st.sdx > 0 ? 1 : -1, dj = st.tdy > 0 ? 1 : -1;
    double s_first = st.s0 + st.sdx * (static_cast<double>(c0) + 0.5) + st.sdy * (static_cast<double>(r0) + 0.5);
    double t_first = st.t0 + st.tdx * (static_cast<double>(c0) + 0.5) + st.tdy * (static_cast<double>(r0) + 0.5);
    bool nearest = q.filter == COMPOSE_NEAREST;
    int64_t si = static_cast<int64_t>(std::floor(nearest ? s_first : s_first - 127.5));
    int64_t ti = static_cast<int64_t>(std::floor(nearest ? t_first : t_first - 127.5));
    int64_t i_first = si >> 8, j = ti >> 8;
    auto wx = static_cast<uint32_t>(nearest ? 0 : si & 255), wy = static_cast<uint32_t>(nearest ? 0 : ti & 255);
    bool white = q.color == 0xffffffffu;
    bool over = is_default(q.src, q.dst);
    int32_t sf = q.src == 0 && q.dst == 0 ? F_SRC_ALPHA : q.src;
    int32_t df = q.src == 0 && q.dst == 0 ? F_ONE_MINUS_SRC_ALPHA : q.dst;
    uint32_t cr = q.color & 255u, cg = (q.color >> 8) & 255u, cb = (q.color >> 16) & 255u, ca = q.color >> 24;
    if (im->bpp == 1) {
        draw_upright_coverage(target, *im, c0, c1, r0, r1, i_first, j, di, dj, wx, wy, q);
        return true;
    }
    const size_t stride = static_cast<size_t>(w) * 4;
    // Runs serve the plain case: the default pair, white, left to right.
    const ComposeRuns* table = white && over && di == 1 ? im->runs : nullptr;
    const bool whole_texels = wx == 0 && wy == 0;
    const __m128i wxs = _mm_set_epi16(static_cast<int16_t>(wx), static_cast<int16_t>(wx), static_cast<int16_t>(wx),
                                      static_cast<int16_t>(wx), static_cast<int16_t>(256 - wx),
                                      static_cast<int16_t>(256 - wx), static_cast<int16_t>(256 - wx),
                                      static_cast<int16_t>(256 - wx));
    const __m128i wys = _mm_set_epi16(static_cast<int16_t>(wy), static_cast<int16_t>(wy), static_cast<int16_t>(wy),
                                      static_cast<int16_t>(wy), static_cast<int16_t>(256 - wy),
                                      static_cast<int16_t>(256 - wy), static_cast<int16_t>(256 - wy),
                                      static_cast<int16_t>(256 - wy));
    const __m128i wl = _mm_set1_epi16(static_cast<int16_t>(256 - wx)), wh = _mm_set1_epi16(static_cast<int16_t>(wx));
    const __m128i yl = _mm_set1_epi16(static_cast<int16_t>(256 - wy)), yh = _mm_set1_epi16(static_cast<int16_t>(wy));
    // On whole pixels with the image's texels all inside it: the rows of its
    // premultiplied copy blended straight onto the target's.
    if (table != nullptr && whole_texels && table->premultiplied != nullptr && i_first >= 0 &&
        i_first + (c1 - c0) < w && j >= 0 && j < h && j + dj * (r1 - r0) >= 0 && j + dj * (r1 - r0) < h) {
        for (int64_t row = r0; row <= r1; ++row, j += dj)
            over_premultiplied(target.pixels + static_cast<size_t>(row) * target.width + c0,
                               table->premultiplied + static_cast<size_t>(j) * static_cast<size_t>(w) + i_first,
                               c1 - c0 + 1);
        return true;
    }
    for (int64_t row = r0; row <= r1; ++row, j += dj) {
        const uint8_t* ra = im->rgba + static_cast<size_t>(std::clamp<int64_t>(j, 0, h - 1)) * stride;
        const uint8_t* rb_row = im->rgba + static_cast<size_t>(std::clamp<int64_t>(j + 1, 0, h - 1)) * stride;
        uint32_t* px = target.pixels + static_cast<size_t>(row) * target.width;
        int64_t i = i_first;
        int64_t col = c0;
        if (table != nullptr) {
            // Whole runs at a time: transparent ones skipped, opaque ones of
            // one colour filled (filtering equal texels gives the texel).
            int64_t jb = std::clamp<int64_t>(j, -1, h - 1);
            const Run* run = table->runs + table->first[jb + 1];
            const Run* stop = table->runs + table->first[jb + 2];
            while (col <= c1) {
                int64_t ib = std::clamp<int64_t>(i, -1, w - 1);
                while (run < stop && run->end <= ib) ++run;
                if (run == stop) break;
                // Columns ahead that stay in this run (beyond the image's
                // last block every block repeats it).
                int64_t left = (run->end >= w ? c1 - col + 1 : run->end - ib);
                if (ib < 0 && i < -1) left = 1;
                left = std::min(left, c1 - col + 1);
                if (run->kind == BLOCK_CLEAR) {
                    col += left;
                    i += left;
                    continue;
                }
                if (run->kind == BLOCK_SOLID) {
                    uint32_t t = run->texel;
                    uint32_t out = 0xff000000u | ((t & 0xffu) << 16) | (t & 0xff00u) | ((t >> 16) & 0xffu);
                    std::fill(px + col, px + col + left, out);
                    col += left;
                    i += left;
                    continue;
                }
                if (whole_texels) {
                    // On whole pixels the filter gives each pixel its own
                    // texel: no blend of neighbours to compute.
                    for (int64_t k = 0; k < left; ++k, ++col, ++i) {
                        uint32_t t = load_texel(ra, std::clamp<int64_t>(i, 0, w - 1));
                        if ((t >> 24) != 0) px[col] = over_lanes(px[col], t & 0x00ff00ffu, (t >> 8) & 0x00ff00ffu);
                    }
                    continue;
                }
                for (int64_t k = 0; k < left; ++k, ++col, ++i) {
                    if (k + 1 < left && i >= 0 && i + 2 < w) {
                        filter_over_pair_sse(px + col, ra, rb_row, i, wl, wh, yl, yh);
                        ++k, ++col, ++i;
                        continue;
                    }
                    int64_t i0 = i, i1 = i + 1;
                    if (i0 < 0 || i1 >= w) {
                        i0 = std::clamp<int64_t>(i0, 0, w - 1);
                        i1 = std::clamp<int64_t>(i1, 0, w - 1);
                    }
                    px[col] = filter_over_sse(px[col], load_texel(ra, i0), load_texel(ra, i1), load_texel(rb_row, i0),
                                              load_texel(rb_row, i1), wxs, wys);
                }
            }
            continue;
        }
        for (; col <= c1; ++col, i += di) {
            int64_t i0 = i, i1 = i + 1;
            if (i0 < 0 || i1 >= w) {
                i0 = std::clamp<int64_t>(i0, 0, w - 1);
                i1 = std::clamp<int64_t>(i1, 0, w - 1);
            }
            uint32_t p00 = load_texel(ra, i0), p10 = load_texel(ra, i1);
            uint32_t p01 = load_texel(rb_row, i0), p11 = load_texel(rb_row, i1);
            if (over && ((p00 | p10 | p01 | p11) >> 24) == 0) continue;
            uint32_t lrb = 0, lga = 0;
            if (p00 == p10 && p00 == p01 && p00 == p11) {
                // Filtering equal texels gives the texel itself.
                lrb = p00 & 0x00ff00ffu;
                lga = (p00 >> 8) & 0x00ff00ffu;
            } else {
                filter_lanes(p00, p10, p01, p11, wx, wy, lrb, lga);
            }
            if (white && over) {
                if ((lga >> 16) != 0) px[col] = over_lanes(px[col], lrb, lga);
                continue;
            }
            uint32_t tr = lrb & 0xffu, tb = lrb >> 16, tg = lga & 0xffu, ta = lga >> 16;
            if (!white) {
                tr = mul255(tr, cr);
                tg = mul255(tg, cg);
                tb = mul255(tb, cb);
                ta = mul255(ta, ca);
            }
            if (over) {
                if (ta != 0) px[col] = blend_over(px[col], tr, tg, tb, ta);
            } else {
                Rgba src{{tr, tg, tb, ta}};
                px[col] = blend_general(px[col], src, sf, df);
            }
        }
    }
    return true;
}

// An untextured, unrotated quad of the default pair covering whole pixels
// opaquely: a plain fill.
void fill_rows(const ComposeTarget& target, int64_t x0, int64_t x1, int64_t y0, int64_t y1, uint32_t pixel) {
    if (x1 < x0 || y1 < y0) return;
    pixman_fill(target.pixels, static_cast<int>(target.width), 32, static_cast<int>(x0), static_cast<int>(y0),
                static_cast<int>(x1 - x0 + 1), static_cast<int>(y1 - y0 + 1), pixel);
}

void draw_quad(const ComposeTarget& target, const ComposeQuad& q, int64_t row0, int64_t row1) {
    // Most quads of a band's walk lie in other bands.
    float lo = std::min(std::min(q.y[0], q.y[1]), std::min(q.y[2], q.y[3]));
    float hi = std::max(std::max(q.y[0], q.y[1]), std::max(q.y[2], q.y[3]));
    if (hi < static_cast<float>(row0) - 1.0f || lo > static_cast<float>(row1) + 1.0f) return;
    QuadSetup st = setup(q);
    if (st.empty || draw_upright(target, q, st, row0, row1)) return;
    int64_t r0 = std::max(row0, floor_div(st.ymin - 128, 256));
    int64_t r1 = std::min(row1 - 1, floor_div(st.ymax - 128, 256) + 1);
    uint32_t cr = q.color & 255u, cg = (q.color >> 8) & 255u, cb = (q.color >> 16) & 255u, ca = q.color >> 24;
    bool over = is_default(q.src, q.dst);
    int32_t sf = q.src == 0 && q.dst == 0 ? F_SRC_ALPHA : q.src;
    int32_t df = q.src == 0 && q.dst == 0 ? F_ONE_MINUS_SRC_ALPHA : q.dst;
    const int64_t width = target.width;
    if (q.image == nullptr) {
        if (over && ca == 0) return;
        if (draw_upright_plain(target, st, row0, row1, q.color, over, sf, df)) return;
        uint32_t solid = pack_pixel(cr, cg, cb);
        for (int64_t row = r0; row <= r1; ++row) {
            int64_t first = 0, last = 0;
            if (!row_span(st, row, width, first, last)) continue;
            uint32_t* px = target.pixels + static_cast<size_t>(row) * target.width;
            if (over && ca == 255) {
                fill_rows(target, first, last, row, row, solid);
                continue;
            }
            Rgba s{{cr, cg, cb, ca}};
            for (int64_t i = first; i <= last; ++i)
                px[i] = over ? blend_over(px[i], cr, cg, cb, ca) : blend_general(px[i], s, sf, df);
        }
        return;
    }
    const ComposeImage& im = *q.image;
    bool white = q.color == 0xffffffffu;
    for (int64_t row = r0; row <= r1; ++row) {
        int64_t first = 0, last = 0;
        if (!row_span(st, row, width, first, last)) continue;
        uint32_t* px = target.pixels + static_cast<size_t>(row) * target.width;
        double yc = static_cast<double>(row) + 0.5;
        double xc = static_cast<double>(first) + 0.5;
        double s_first = st.s0 + st.sdx * xc + st.sdy * yc;
        double t_first = st.t0 + st.tdx * xc + st.tdy * yc;
        for (int64_t i = first; i <= last; ++i) {
            auto along = static_cast<double>(i - first);
            double s = s_first + st.sdx * along, t = t_first + st.tdx * along;
            uint32_t tx[4];
            sample(im, q.filter, s, t, tx);
            if (!white) {
                tx[0] = mul255(tx[0], cr);
                tx[1] = mul255(tx[1], cg);
                tx[2] = mul255(tx[2], cb);
                tx[3] = mul255(tx[3], ca);
            }
            if (over) {
                if (tx[3] != 0) px[i] = blend_over(px[i], tx[0], tx[1], tx[2], tx[3]);
            } else {
                Rgba src{{tx[0], tx[1], tx[2], tx[3]}};
                px[i] = blend_general(px[i], src, sf, df);
            }
        }
    }
}
}  // namespace

bool compose_blend_supported(int32_t src, int32_t dst) {
    if (src == 0 && dst == 0) return true;
    return known_factor(src) && known_factor(dst) && src != 0 && dst != 0;
}

bool compose_quad_supported(const ComposeQuad& q) {
    // Within what single-precision arithmetic leaves of a parallelogram
    // (both halves then interpolate the same plane to far below a level).
    auto parallel = [](const float* a, double slack) {
        double d = static_cast<double>(a[0]) + a[2] - (static_cast<double>(a[1]) + a[3]);
        double scale = std::fabs(a[0]) + std::fabs(a[1]) + std::fabs(a[2]) + std::fabs(a[3]);
        return std::fabs(d) <= scale * 1e-5 + slack;
    };
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(q.x[k]) || !std::isfinite(q.y[k]) || std::fabs(q.x[k]) > 1e6f || std::fabs(q.y[k]) > 1e6f)
            return false;
    if (!parallel(q.x, 1.0 / 256) || !parallel(q.y, 1.0 / 256)) return false;
    if (q.image != nullptr) {
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(q.s[k]) || !std::isfinite(q.t[k]) || std::fabs(q.s[k]) > 1e4f || std::fabs(q.t[k]) > 1e4f)
                return false;
        if (!parallel(q.s, 1e-6) || !parallel(q.t, 1e-6)) return false;
        if (q.image->width == 0 || q.image->height == 0 || q.image->rgba == nullptr) return false;
        if (q.image->bpp != 1 && q.image->bpp != 3 && q.image->bpp != 4) return false;
    }
    return compose_blend_supported(q.src, q.dst);
}

void compose_band(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, uint32_t count,
                  uint32_t row0, uint32_t row1) {
    if (row1 > target.height) row1 = target.height;
    if (row0 >= row1 || target.width == 0) return;
    pixman_fill(target.pixels, static_cast<int>(target.width), 32, 0, static_cast<int>(row0),
                static_cast<int>(target.width), static_cast<int>(row1 - row0), clear);
    for (uint32_t k = 0; k < count; ++k) draw_quad(target, quads[k], row0, row1);
}

void compose_band_of(const ComposeTarget& target, uint32_t clear, const ComposeQuad* quads, const uint32_t* order,
                     uint32_t n, uint32_t row0, uint32_t row1) {
    if (row1 > target.height) row1 = target.height;
    if (row0 >= row1 || target.width == 0) return;
    pixman_fill(target.pixels, static_cast<int>(target.width), 32, 0, static_cast<int>(row0),
                static_cast<int>(target.width), static_cast<int>(row1 - row0), clear);
    for (uint32_t k = 0; k < n; ++k) draw_quad(target, quads[order[k]], row0, row1);
}

const ComposeRuns* compose_runs_for(const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (rgba == nullptr || width == 0 || height == 0 || uint64_t{width} * height > RUN_TABLE_MAX_TEXELS) return nullptr;
    for (ComposeRuns* r : run_tables)
        if (r != nullptr && r->rgba == rgba && r->width == width && r->height == height) {
            r->frame_used = run_frame;
            return r;
        }
    // A table this frame's quads name stays.
    for (uint32_t tries = 0; tries < RUN_TABLES; ++tries) {
        uint32_t slot = next_run_table++ % RUN_TABLES;
        ComposeRuns*& victim = run_tables[slot];
        if (victim != nullptr && victim->frame_used == run_frame) continue;
        ComposeRuns* made = build_runs(rgba, width, height);
        if (made == nullptr) return nullptr;
        made->frame_used = run_frame;
        free_runs(victim);
        victim = made;
        return made;
    }
    return nullptr;
}

void compose_forget_runs(const uint8_t* rgba) {
    for (ComposeRuns*& r : run_tables)
        if (r != nullptr && r->rgba == rgba) {
            free_runs(r);
            r = nullptr;
        }
}

void compose_end_frame() { ++run_frame; }
