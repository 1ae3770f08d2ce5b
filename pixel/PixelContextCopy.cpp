// Rectangle copies between contexts: block copies for equal pixel sizes, conversion through the
// logical colour otherwise.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include <unistd.h>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "pixel/PixelContext.h"
#include "pixel/detail/PixelAccess.h"
#include "pixel/detail/RegionOps.h"

namespace kuv {
namespace pixel {

namespace {

using detail::CopyPlan;
using detail::CopyTerm;
using detail::finite;
using PixelFormat = PixelContext::PixelFormat;
typedef detail::CopyRowFn::Fn RowFn;

float clampTo(float v, int32 bound) {
    return v < 0 ? 0 : (v > bound ? float(bound) : v);
}

// Rows i = 0, 1, ... while i < size.y.
int32 rowCount(float sizeY) {
    return sizeY > 0 ? static_cast<int32>(std::ceil(sizeY)) : 0;
}

constexpr bool kLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// 4 to 2 bytes on the pixel word: byte k of the rgba is bits 8k..8k+7, so the fields of
// encode_rgb16 are shifts and masks of the word, a loop the compiler vectorises well (written
// through encode_rgb16 it takes twice the instructions). Green keeps five bits at bit 6 (the
// library's encoding) or six at bit 5 (an SDL RGB565 surface: encodeLayout16 on that layout).
// The bulk tests hold the word loops to the per-pixel encodings.
template <bool Exchange, bool Six = false>
inline __attribute__((always_inline)) void encodeRow32to16(const uint8* s, uint8* d, int32 n) {
    constexpr int kGreen = Six ? 6 : 5;
    for (int32 j = 0; j < n; ++j) {
        const uint32 w = detail::load<uint32>(s + 4 * j);
        const uint32 first = (w >> 3) & 0x1f, third = (w >> 19) & 0x1f;
        const uint32 second = (w >> (16 - kGreen)) & ((1u << kGreen) - 1);
        const uint32 red = Exchange ? third : first, blue = Exchange ? first : third;
        detail::store<uint16>(d + 2 * j,
                              static_cast<uint16>(red << 11 | second << (11 - kGreen) | blue));
    }
}

// 2 to 4 bytes on the pixel word: decode_rgb16 with alpha 255, red and blue in place, in
// shifts and masks for the same reason.
template <bool Exchange>
inline __attribute__((always_inline)) void decodeRow16to32(const uint8* s, uint8* d, int32 n) {
    for (int32 j = 0; j < n; ++j) {
        const uint32 v = detail::load<uint16>(s + 2 * j);
        const uint32 red = (v >> 11) << 3, green = ((v >> 5) & 0x3f) << 2, blue = (v & 0x1f) << 3;
        const uint32 first = Exchange ? blue : red, third = Exchange ? red : blue;
        detail::store<uint32>(d + 4 * j, first | green << 8 | third << 16 | 0xff000000u);
    }
}

// The decoding for 2-byte memory whose layout is exactly red 5 bits at 11, green 6 at 5, blue 5
// at 0 (an SDL RGB565 surface): decodeLayout16 on that layout, each channel widened by repeating
// its top bits, alpha 255.
template <bool Exchange>
inline __attribute__((always_inline)) void decodeRow565to32(const uint8* s, uint8* d, int32 n) {
    for (int32 j = 0; j < n; ++j) {
        const uint32 v = detail::load<uint16>(s + 2 * j);
        const uint32 r = v >> 11, g = (v >> 5) & 0x3f, b = v & 0x1f;
        const uint32 red = r << 3 | r >> 2, green = g << 2 | g >> 4, blue = b << 3 | b >> 2;
        const uint32 first = Exchange ? blue : red, third = Exchange ? red : blue;
        detail::store<uint32>(d + 4 * j, first | green << 8 | third << 16 | 0xff000000u);
    }
}

// The word loops are built twice, for the baseline and for AVX2, and picked once per copy by
// what the processor offers (the CopyRect32to16 benchmark shows what 256-bit vectors gain).
#if KUV_HAVE_AVX2_PATHS
// 4 to 2 bytes sixteen pixels at a time: the fields of the word loop in 32-bit lanes, packed
// to 16 bits (every value fits) and put back in pixel order; the rest by the word loop. Green
// keeps five bits at bit 6 (the library's encoding) or six at bit 5 (RGB565).
template <bool Exchange, bool Six>
__attribute__((target("avx2"))) void encodeWide(const uint8* s, uint8* d, int32 n) {
    const __m256i five = _mm256_set1_epi32(0x1f), green = _mm256_set1_epi32(Six ? 0x3f : 0x1f);
    int32 j = 0;
    for (; j + 16 <= n; j += 16) {
        __m256i out[2];
        for (int h = 0; h < 2; ++h) {
            const __m256i w =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * j + 32 * h));
            const __m256i first = _mm256_and_si256(_mm256_srli_epi32(w, 3), five);
            const __m256i second = _mm256_and_si256(_mm256_srli_epi32(w, Six ? 10 : 11), green);
            const __m256i third = _mm256_and_si256(_mm256_srli_epi32(w, 19), five);
            const __m256i red = Exchange ? third : first, blue = Exchange ? first : third;
            out[h] = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(red, 11), _mm256_slli_epi32(second, Six ? 5 : 6)),
                blue);
        }
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(out[0], out[1]), 0xd8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 2 * j), packed);
    }
    encodeRow32to16<Exchange, Six>(s + 4 * j, d + 2 * j, n - j);
}

template <bool Exchange>
__attribute__((target("avx2"))) void encodeRow32to16Avx2(const uint8* s, uint8* d, int32 n) {
    encodeWide<Exchange, false>(s, d, n);
}
template <bool Exchange>
__attribute__((target("avx2"))) void decodeRow16to32Avx2(const uint8* s, uint8* d, int32 n) {
    decodeRow16to32<Exchange>(s, d, n);
}
template <bool Exchange>
__attribute__((target("avx2"))) void encodeRow32to565Avx2(const uint8* s, uint8* d, int32 n) {
    encodeWide<Exchange, true>(s, d, n);
}
template <bool Exchange>
__attribute__((target("avx2"))) void decodeRow565to32Avx2(const uint8* s, uint8* d, int32 n) {
    decodeRow565to32<Exchange>(s, d, n);
}
#endif

// The 565 loops as row functions of a copy, in the build it chose.
template <bool Exchange, bool Wide>
void encodeRow565(const CopyPlan&, const PixelContext&, const uint8* s, const PixelContext&,
                  uint8* d, int32 n) {
#if KUV_HAVE_AVX2_PATHS
    if constexpr (Wide) return encodeRow32to565Avx2<Exchange>(s, d, n);
#endif
    encodeRow32to16<Exchange, true>(s, d, n);
}

template <bool Exchange, bool Wide>
void decodeRow565(const CopyPlan&, const PixelContext&, const uint8* s, const PixelContext&,
                  uint8* d, int32 n) {
#if KUV_HAVE_AVX2_PATHS
    if constexpr (Wide) return decodeRow565to32Avx2<Exchange>(s, d, n);
#endif
    decodeRow565to32<Exchange>(s, d, n);
}

// The word loops in the build the copy chose once, before its rows.
template <bool Exchange, bool Wide> void encodeRow(const uint8* s, uint8* d, int32 n) {
#if KUV_HAVE_AVX2_PATHS
    if constexpr (Wide) return encodeRow32to16Avx2<Exchange>(s, d, n);
#endif
    encodeRow32to16<Exchange>(s, d, n);
}

template <bool Exchange, bool Wide> void decodeRow(const uint8* s, uint8* d, int32 n) {
#if KUV_HAVE_AVX2_PATHS
    if constexpr (Wide) return decodeRow16to32Avx2<Exchange>(s, d, n);
#endif
    decodeRow16to32<Exchange>(s, d, n);
}

// One row pixel by pixel, the plainly correct path every word loop is held to. Red and blue are
// exchanged when exactly one side stores them exchanged, so the colour passes through in
// logical order; a memory of a layout of its own converts through the logical colour of each
// pixel.
template <class In, class Out, bool Exchange>
void perPixelRow(const PixelContext& src, const uint8* s, const PixelContext& dst, uint8* d,
                 int32 n) {
    const In in{src};
    const Out out{dst};
    for (int32 j = 0; j < n; ++j, s += In::kSize, d += Out::kSize) {
        if constexpr (In::kOwnLayout || Out::kOwnLayout) {
            out.store(d, out.encode(
                             detail::toPixelOrder(dst, detail::toLogicalOrder(src, in.decode(s)))));
        } else {
            rgba c = in.decode(s);
            if constexpr (Exchange) c = c.swappedRB();
            out.store(d, out.encode(c));
        }
    }
}

template <class In, class Out, bool Exchange>
void perPixelRowFn(const CopyPlan&, const PixelContext& src, const uint8* s,
                   const PixelContext& dst, uint8* d, int32 n) {
    perPixelRow<In, Out, Exchange>(src, s, dst, d, n);
}

// One row of the converting copy: the word loops of the library's own 4 and 2 bytes, the
// per-pixel path for the others that have no plan.
template <class In, class Out, bool Exchange, bool Wide>
void convertRow(const CopyPlan&, const PixelContext& src, const uint8* s, const PixelContext& dst,
                uint8* d, int32 n) {
    using detail::Pixel16;
    using detail::Pixel32;
    if constexpr (kLittleEndian && std::is_same_v<In, Pixel32> && std::is_same_v<Out, Pixel16>) {
        encodeRow<Exchange, Wide>(s, d, n);
    } else if constexpr (kLittleEndian && std::is_same_v<In, Pixel16> &&
                         std::is_same_v<Out, Pixel32>) {
        decodeRow<Exchange, Wide>(s, d, n);
    } else {
        perPixelRow<In, Out, Exchange>(src, s, dst, d, n);
    }
}

// Any pair of 2- and 4-byte layouts as one word loop: every output channel is a term of the
// source word (see CopyPlan). The shift counts and masks are held in locals, which the stores
// cannot alias, so the compiler keeps them in registers and vectorises the loop.
template <int InSize, int OutSize, bool Mul>
inline __attribute__((always_inline)) void plannedLoop(const CopyPlan& p, const uint8* s, uint8* d,
                                                       int32 n) {
    uint32 shift[4], mask[4], mul[4], post[4], place[4];
    for (int k = 0; k < 4; ++k) {
        shift[k] = p.term[k].shift, mask[k] = p.term[k].mask, mul[k] = p.term[k].mul;
        post[k] = p.term[k].post, place[k] = p.term[k].place;
    }
    const uint32 fill = p.fill;
    for (int32 j = 0; j < n; ++j) {
        const uint32 w =
            InSize == 4 ? detail::load<uint32>(s + 4 * j) : uint32(detail::load<uint16>(s + 2 * j));
        uint32 out = fill;
        for (int k = 0; k < 4; ++k) {
            uint32 x = (w >> shift[k]) & mask[k];
            if constexpr (Mul) x = (x * mul[k]) >> post[k];
            out |= x << place[k];
        }
        if constexpr (OutSize == 4)
            detail::store<uint32>(d + 4 * j, out);
        else
            detail::store<uint16>(d + 2 * j, static_cast<uint16>(out));
    }
}

#if KUV_HAVE_AVX2_PATHS
template <int InSize, int OutSize, bool Mul>
__attribute__((target("avx2"))) void plannedLoopAvx2(const CopyPlan& p, const uint8* s, uint8* d,
                                                     int32 n) {
    plannedLoop<InSize, OutSize, Mul>(p, s, d, n);
}
#endif

template <int InSize, int OutSize, bool Mul, bool Wide>
void plannedRow(const CopyPlan& p, const PixelContext&, const uint8* s, const PixelContext&,
                uint8* d, int32 n) {
#if KUV_HAVE_AVX2_PATHS
    if constexpr (Wide) return plannedLoopAvx2<InSize, OutSize, Mul>(p, s, d, n);
#endif
    plannedLoop<InSize, OutSize, Mul>(p, s, d, n);
}

// A logical channel of a source word as eight bits: ((w >> shift) & mask) * mul >> post, or a
// constant where the source has no such channel.
struct SourceChannel {
    bool constant;
    uint32 value, shift, mask, mul, post;
};

// n stored bits widened as decodeLayout16 widens them, as a multiply and a shift: repeating the
// top bits is x * (2^n + 1) >> (2n - 8) for n from 4 to 8; below that x * 255 / (2^n - 1)
// (x * 4663 >> 7 for three bits, exact on 0..7).
void widening(int n, uint32& mul, uint32& post) {
    switch (n) {
    case 1:
        mul = 255, post = 0;
        break;
    case 2:
        mul = 85, post = 0;
        break;
    case 3:
        mul = 4663, post = 7;
        break;
    default:
        mul = (1u << n) + 1, post = uint32(2 * n - 8);
        break;
    }
}

// The byte of the library's 4-byte order that holds logical channel k (red and blue exchanged
// for a bgr memory); also the stored place of the library's 16-bit encoding.
int plainPlace(const PixelContext& c, int k) {
    return c.pixel_bgr && (k == 0 || k == 2) ? 2 - k : k;
}

// Layouts the word loop takes: every shift inside the word and no channel wider than a byte
// (other values stay on the per-pixel path).
bool plannable(const PixelContext& c) {
    const PixelFormat f = detail::formatOf(c);
    if (f != PixelFormat::layout16 && f != PixelFormat::layout32) return true;
    for (int k = 0; k < 4; ++k) {
        if (c.pixel_layout.shift[k] >= 32) return false;
        if (f == PixelFormat::layout16 && c.pixel_layout.bits[k] > 8) return false;
    }
    return true;
}

bool sourceChannels(const PixelContext& c, SourceChannel out[4]) {
    const detail::Layout& l = c.pixel_layout;
    switch (detail::formatOf(c)) {
    case PixelFormat::rgb32:
    case PixelFormat::layout32:
        for (int k = 0; k < 4; ++k) {
            const int byte = c.pixel_layout.own ? detail::byteOf(l, k) : plainPlace(c, k);
            out[k] = SourceChannel{false, 0, uint32(8 * byte), 0xff, 1, 0};
        }
        return true;
    case PixelFormat::rgb16: {
        // decode_rgb16's fields in stored order.
        static constexpr SourceChannel kStored[3] = {
            {false, 0, 11, 0x1f, 8, 0}, {false, 0, 5, 0x3f, 4, 0}, {false, 0, 0, 0x1f, 8, 0}};
        for (int k = 0; k < 3; ++k) out[k] = kStored[plainPlace(c, k)];
        out[3] = SourceChannel{true, 255, 0, 0, 1, 0};
        return true;
    }
    case PixelFormat::layout16:
        for (int k = 0; k < 4; ++k) {
            const int n = l.bits[k];
            if (n == 0) {
                out[k] = SourceChannel{true, k == 3 ? 255u : 0u, 0, 0, 1, 0};
                continue;
            }
            uint32 mul, post;
            widening(n, mul, post);
            out[k] = SourceChannel{false, 0, l.shift[k], (1u << n) - 1, mul, post};
        }
        return true;
    default:
        return false;
    }
}

// Where the destination keeps each logical channel: its width and lowest bit in the word.
struct DestChannel {
    int k, bits, place;
};

int destChannels(const PixelContext& c, DestChannel out[4]) {
    const detail::Layout& l = c.pixel_layout;
    int count = 0;
    switch (detail::formatOf(c)) {
    case PixelFormat::rgb32:
        for (int i = 0; i < 4; ++i) out[count++] = DestChannel{plainPlace(c, i), 8, 8 * i};
        return count;
    case PixelFormat::layout32: {
        // Bytes are written in channel order, so a later channel on the same byte wins; a byte
        // no channel names is 0.
        int writer[4] = {-1, -1, -1, -1};
        for (int k = 0; k < 4; ++k) writer[detail::byteOf(l, k)] = k;
        for (int i = 0; i < 4; ++i)
            if (writer[i] >= 0) out[count++] = DestChannel{writer[i], 8, 8 * i};
        return count;
    }
    case PixelFormat::rgb16: {
        static constexpr int kPlace[3] = {11, 6, 0};
        for (int k = 0; k < 3; ++k) out[count++] = DestChannel{k, 5, kPlace[plainPlace(c, k)]};
        return count;
    }
    case PixelFormat::layout16:
        for (int k = 0; k < 4; ++k)
            if (l.bits[k] != 0) out[count++] = DestChannel{k, l.bits[k], l.shift[k]};
        return count;
    default:
        return -1;
    }
}

// The word loop's terms for copying src into dst; false where a side has no word form.
bool planFor(const PixelContext& src, const PixelContext& dst, CopyPlan& plan) {
    SourceChannel in[4];
    DestChannel out[4];
    if (!plannable(src) || !plannable(dst) || !sourceChannels(src, in)) return false;
    const int count = destChannels(dst, out);
    if (count < 0) return false;
    plan = CopyPlan{};
    for (int t = 0; t < count; ++t) {
        const SourceChannel& c = in[out[t].k];
        const uint32 drop = uint32(8 - out[t].bits); // the channel's top bits are kept
        const uint32 place = uint32(out[t].place);
        if (c.constant) {
            plan.fill |= (c.value >> drop) << place;
            continue;
        }
        CopyTerm term{c.shift, c.mask, c.mul, c.post + drop, place};
        if (c.mul == 1 && c.post == 0) // a whole byte: the top bits straight from the word
            term = CopyTerm{c.shift + drop, c.mask >> drop, 1, 0, place};
        if (term.shift >= 32) term = CopyTerm{0, 0, 1, 0, 0}; // above the word: no bits
        plan.term[t] = term;
        plan.mul = plan.mul || term.mul != 1 || term.post != 0;
    }
    return true;
}

template <int InSize, int OutSize> RowFn pickPlanned(bool mul, bool wide) {
    if (mul)
        return wide ? plannedRow<InSize, OutSize, true, true>
                    : plannedRow<InSize, OutSize, true, false>;
    return wide ? plannedRow<InSize, OutSize, false, true>
                : plannedRow<InSize, OutSize, false, false>;
}

// A side of 3-byte pixels: they read as opaque black and take nothing (RGBAt, SetPixel).
template <bool Exchange>
void convertRowAnySize(const CopyPlan&, const PixelContext& src, const uint8* s,
                       const PixelContext& dst, uint8* d, int32 n) {
    const intptr_t sstep = src.pixel_size, dstep = dst.pixel_size;
    for (int32 j = 0; j < n; ++j, s += sstep, d += dstep) {
        rgba c = src.RGBAt(s);
        if constexpr (Exchange) c = c.swappedRB();
        dst.SetPixel(d, c);
    }
}

// The size of the last-level cache, asked once per process; a common size when the system
// does not say.
size_t lastLevelCache() {
    static const size_t size = [] {
        long v = sysconf(_SC_LEVEL3_CACHE_SIZE);
        if (v <= 0) v = sysconf(_SC_LEVEL2_CACHE_SIZE);
        return v > 0 ? size_t(v) : size_t(8) << 20;
    }();
    return size;
}

// Copies a block. One whose bytes read and written fill more than half the last-level cache
// cannot stay there: one memcpy, which sends such a copy past the cache with streaming stores
// (the CopyRect32Square benchmarks at 2048 against memcpy). A smaller one goes in pieces of
// 64 KiB, which keep the destination in the cache for whoever reads it next. Overlapping
// blocks (a context copied onto itself) take one memmove.
void copyBlock(uint8* d, const uint8* s, size_t n) {
    constexpr size_t kPiece = size_t(64) << 10;
    const uintptr_t a = reinterpret_cast<uintptr_t>(d), b = reinterpret_cast<uintptr_t>(s);
    if (a < b + n && b < a + n) {
        std::memmove(d, s, n);
        return;
    }
    if (n > lastLevelCache() / 4) {
        std::memcpy(d, s, n);
        return;
    }
    for (size_t done = 0; done < n; done += kPiece)
        std::memcpy(d + done, s + done, n - done < kPiece ? n - done : kPiece);
}

template <class In, class Out> RowFn pick(bool exchange, bool wide) {
    if (exchange) return wide ? convertRow<In, Out, true, true> : convertRow<In, Out, true, false>;
    return wide ? convertRow<In, Out, false, true> : convertRow<In, Out, false, false>;
}

// 2-byte memory of exactly the RGB565 layout, without alpha bits.
bool is565(const PixelContext& c) {
    const PixelContext::ChannelLayout& l = c.pixel_layout;
    return detail::formatOf(c) == detail::PixelFormat::layout16 && l.shift[0] == 11 &&
           l.bits[0] == 5 && l.shift[1] == 5 && l.bits[1] == 6 && l.shift[2] == 0 &&
           l.bits[2] == 5 && l.bits[3] == 0;
}

// The library's 4-byte order, red first or exchanged.
bool isPlain32(const PixelContext& c) {
    return detail::formatOf(c) == detail::PixelFormat::rgb32;
}

template <template <bool, bool> class Row> RowFn pick565(bool exchange, bool wide) {
    if (exchange) return wide ? Row<true, true>::fn : Row<true, false>::fn;
    return wide ? Row<false, true>::fn : Row<false, false>::fn;
}

template <bool Exchange, bool Wide> struct Encode565 {
    static constexpr RowFn fn = encodeRow565<Exchange, Wide>;
};
template <bool Exchange, bool Wide> struct Decode565 {
    static constexpr RowFn fn = decodeRow565<Exchange, Wide>;
};

// The row loop of a copy, chosen once with its plan: the two formats, the exchange, the loops'
// build. A copy does not validate: the formats are those of the descriptions as they stand.
detail::CopyRowFn pickRow(const PixelContext& src, const PixelContext& dst) {
    const bool exchange = src.pixel_bgr != dst.pixel_bgr;
    const bool wide = detail::hasAvx2();
    const CopyPlan none{};
    // A 565 side converts through the logical colour, which is the word loop's exchange.
    if (kLittleEndian && isPlain32(src) && is565(dst))
        return {pick565<Encode565>(src.pixel_bgr, wide), none};
    if (kLittleEndian && is565(src) && isPlain32(dst))
        return {pick565<Decode565>(dst.pixel_bgr, wide), none};
    const PixelFormat from = detail::formatOf(src), to = detail::formatOf(dst);
    const bool plainPair = (from == PixelFormat::rgb32 && to == PixelFormat::rgb16) ||
                           (from == PixelFormat::rgb16 && to == PixelFormat::rgb32);
    CopyPlan plan;
    if (kLittleEndian && !plainPair && planFor(src, dst, plan)) {
        const bool in4 = src.pixel_size == 4, out4 = dst.pixel_size == 4;
        if (in4)
            return {out4 ? pickPlanned<4, 4>(plan.mul, wide) : pickPlanned<4, 2>(plan.mul, wide),
                    plan};
        return {out4 ? pickPlanned<2, 4>(plan.mul, wide) : pickPlanned<2, 2>(plan.mul, wide), plan};
    }
    RowFn row = exchange ? convertRowAnySize<true> : convertRowAnySize<false>;
    detail::withPixelFormat(from, src, [&](auto in) {
        detail::withPixelFormat(
            to, dst, [&](auto out) { row = pick<decltype(in), decltype(out)>(exchange, wide); });
    });
    return {row, none};
}

} // namespace

detail::CopyRowFn detail::copyRowFor(const PixelContext& src, const PixelContext& dst) {
    return pickRow(src, dst);
}

detail::CopyRowFn detail::perPixelCopyRowFor(const PixelContext& src, const PixelContext& dst) {
    const bool exchange = src.pixel_bgr != dst.pixel_bgr;
    RowFn row = exchange ? convertRowAnySize<true> : convertRowAnySize<false>;
    detail::withPixelFormat(detail::formatOf(src), src, [&](auto in) {
        detail::withPixelFormat(detail::formatOf(dst), dst, [&](auto out) {
            using In = decltype(in);
            using Out = decltype(out);
            row = exchange ? perPixelRowFn<In, Out, true> : perPixelRowFn<In, Out, false>;
        });
    });
    return {row, CopyPlan{}};
}

void PixelContext::CopyRect(Point from, Point to, Point size, PixelContext* src) {
    if (src == nullptr || !finite(from) || !finite(to) || std::isnan(size.x) || std::isnan(size.y))
        return;
    if (!describesMemory() || !src->describesMemory()) return;
    from.x = clampTo(from.x, src->pixel_w);
    from.y = clampTo(from.y, src->pixel_h);
    to.x = clampTo(to.x, pixel_w);
    to.y = clampTo(to.y, pixel_h);
    size.x = std::fmin(size.x, std::fmin(pixel_w - to.x, src->pixel_w - from.x));
    size.y = std::fmin(size.y, std::fmin(pixel_h - to.y, src->pixel_h - from.y));
    if (src->pixel_size == pixel_size)
        CopyRectIdenticalColorSpace(from, to, size, src);
    else
        CopyRectAnyColorSpace(from, to, size, src);
}

void PixelContext::CopyRectIdenticalColorSpace(Point from, Point to, Point size,
                                               PixelContext* src) {
    if (src == nullptr || !describesMemory() || !src->describesMemory()) return;
    if (!finite(from) || !finite(to) || !(size.x >= 1) || !(size.y > 0)) return;
    if (from.x < 0 || from.y < 0 || to.x < 0 || to.y < 0) return;
    const int32 fx = static_cast<int32>(from.x), fy = static_cast<int32>(from.y);
    const int32 rows = rowCount(size.y);
    const int32 w = static_cast<int32>(std::fmin(size.x, 1e9f));
    const intptr_t spitch = src->bytesPerRow();
    const intptr_t dpitch = bytesPerRow();

    if (pixel_offscreen) {
        const int32 tx = static_cast<int32>(to.x), ty = static_cast<int32>(to.y);
        // Called directly, the arguments may not have been clamped: stay inside both memories.
        if (fx + int64(w) > src->pixel_w || fy + int64(rows) > src->pixel_h ||
            tx + int64(w) > pixel_w || ty + int64(rows) > pixel_h || src->pixel_size != pixel_size)
            return;
        const uint8* s = detail::pixelAddress(*src, fx, fy);
        uint8* d = detail::pixelAddress(*this, tx, ty);
        const size_t bytes = size_t(w) * pixel_size;
        if (spitch == dpitch && size_t(spitch) == bytes) {
            // Whole rows of equal pitch: one block.
            copyBlock(d, s, bytes * rows);
            return;
        }
        for (int32 i = 0; i < rows; ++i, s += spitch, d += dpitch) std::memmove(d, s, bytes);
        return;
    }

    // Window destination: through the clip list, in memory coordinates.
    if (src->pixel_size != pixel_size) return;
    const int64 x0 = int64(to.x) + window_bounds.left, y0 = int64(to.y) + window_bounds.top;
    const int64 dx = fx - x0, dy = fy - y0; // destination to source
    const int64 x1 = x0 + w - 1, y1 = y0 + rows - 1;
    for (int32 k = 0; k < clip_list_count; ++k) {
        clipping_rect r;
        if (!clipInMemory(k, r)) continue;
        int64 left = std::max<int64>(r.left, x0), right = std::min<int64>(r.right, x1);
        int64 top = std::max<int64>(r.top, y0), bottom = std::min<int64>(r.bottom, y1);
        // The source side stays inside its memory whatever the clip list says.
        left = std::max<int64>(left, -dx), top = std::max<int64>(top, -dy);
        right = std::min<int64>(right, src->pixel_w - 1 - dx);
        bottom = std::min<int64>(bottom, src->pixel_h - 1 - dy);
        if (left > right || top > bottom) continue;
        const size_t bytes = size_t(right - left + 1) * pixel_size;
        const uint8* s = detail::pixelAddress(*src, int32(left + dx), int32(top + dy));
        uint8* d = detail::pixelAddress(*this, int32(left), int32(top));
        for (int64 y = top; y <= bottom; ++y, s += spitch, d += dpitch) std::memmove(d, s, bytes);
    }
}

void PixelContext::CopyRectAnyColorSpace(Point from, Point to, Point size, PixelContext* src) {
    if (src == nullptr || !describesMemory() || !src->describesMemory()) return;
    if (!finite(from) || !finite(to) || !(size.x > 0) || !(size.y > 0)) return;
    if (from.x < 0 || from.y < 0 || to.x < 0 || to.y < 0) return;
    const int32 fx = static_cast<int32>(from.x), fy = static_cast<int32>(from.y);
    const int32 tx = static_cast<int32>(to.x), ty = static_cast<int32>(to.y);
    const int32 rows = rowCount(size.y);
    const int32 cols = static_cast<int32>(std::ceil(std::fmin(size.x, 1e9f))); // j < size.x
    if (fx + int64(cols) > src->pixel_w || fy + int64(rows) > src->pixel_h ||
        tx + int64(cols) > pixel_w || ty + int64(rows) > pixel_h)
        return;
    const detail::CopyRowFn row = pickRow(*src, *this);
    const intptr_t spitch = src->bytesPerRow();
    const intptr_t dpitch = bytesPerRow();
    const uint8* s = detail::pixelAddress(*src, fx, fy);
    uint8* d = detail::pixelAddress(*this, tx, ty);
    for (int32 i = 0; i < rows; ++i, s += spitch, d += dpitch) row(*src, s, *this, d, cols);
}

} // namespace pixel
} // namespace kuv
