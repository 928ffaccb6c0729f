/* Drawing text into RastPorts: the coverage mask, the clip-rectangle hook and the pixel
 * writers of the six chunky formats (see render.h). */
#include "render.h"

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#define MASK_LOOP_X86 1
#include <immintrin.h>
#else
#define MASK_LOOP_X86 0
#endif

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/hostos.h>

#include "font.h"
#include "glyphcache.h"

/* ---- Which form of the mask loops runs ---- */

namespace {

/* The vector level each form needs. */
ULONG LevelOfForm(MaskLoopForm form)
{
    switch (form) {
    case MASK_LOOP_SSE2:
        return HOST_VECTOR_BASE;
    case MASK_LOOP_AVX2:
        return HOST_VECTOR_AVX2;
    case MASK_LOOP_AVX512:
        return HOST_VECTOR_AVX512;
    default:
        return HOST_VECTOR_NONE;
    }
}

} // namespace

BOOL MaskLoopFormRuns(MaskLoopForm form)
{
    if (form == MASK_LOOP_PLAIN)
        return TRUE;
    return MASK_LOOP_X86 && LevelOfForm(form) != HOST_VECTOR_NONE && HostVectorLevel() >= LevelOfForm(form);
}

MaskLoopForm ChooseMaskLoopForm(void)
{
    ULONG vectorUnit = 0;
    if (NewGetSystemAttrsA(&vectorUnit, sizeof vectorUnit, SYSTEMINFOTYPE_VECTORUNIT, nullptr) == 0 || vectorUnit == 0)
        return MASK_LOOP_PLAIN;
    for (ULONG form = MASK_LOOP_AVX512; form > MASK_LOOP_PLAIN; --form)
        if (MaskLoopFormRuns((MaskLoopForm)form))
            return (MaskLoopForm)form;
    return MASK_LOOP_PLAIN;
}

/* ---- The writer's stores ---- */

namespace {

/* The 16-bit value of the RGB16 formats: five bits of red, six of green, five of blue. */
UWORD Rgb16Value(ULONG color)
{
    return (UWORD)(((color >> 8) & 0xF800) | ((color >> 5) & 0x07E0) | ((color >> 3) & 0x001F));
}

/* Each byte of a one-bit bitmap row spread into eight mask bytes, leftmost pixel first. */
struct ByteSpreadTable {
    UBYTE bytes[256][8];
    constexpr ByteSpreadTable() : bytes()
    {
        for (int value = 0; value < 256; ++value)
            for (int pixel = 0; pixel < 8; ++pixel)
                bytes[value][pixel] = (value & (0x80 >> pixel)) ? 255 : 0;
    }
};
constexpr ByteSpreadTable kByteSpread;

/* Stores the pixel wherever the mask has ink: `columns` pixels a row, `rows` rows. Eight
 * mask bytes are looked at together, so the empty stretches between glyphs cost one test
 * per eight pixels. Within a stretch with ink every pixel is stored, either to the bitmap
 * (ink) or to a scratch cell (no ink): choosing the address instead of branching keeps
 * the loop free of unpredictable jumps, and the bitmap's own pixels are still never read. */
template <size_t BytesPerPixel>
void StoreInk(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo, LONG columns, LONG rows,
              const UBYTE *pixel)
{
    UBYTE scratch[BytesPerPixel];
    for (LONG y = 0; y < rows; ++y, destination += rowStride, mask += maskModulo) {
        LONG x = 0;
        for (; x + 8 <= columns; x += 8) {
            UQUAD eight;
            memcpy(&eight, mask + x, sizeof eight);
            if (eight == 0)
                continue;
            for (LONG k = x; k < x + 8; ++k) {
                UBYTE *target = mask[k] != 0 ? destination + (size_t)k * BytesPerPixel : scratch;
                memcpy(target, pixel, BytesPerPixel);
            }
        }
        for (; x < columns; ++x)
            if (mask[x] != 0)
                memcpy(destination + (size_t)x * BytesPerPixel, pixel, BytesPerPixel);
    }
}

#if MASK_LOOP_X86
#define SSE2_TARGET   __attribute__((target("sse2")))
#define AVX2_TARGET   __attribute__((target("avx2")))
#define AVX512_TARGET __attribute__((target("avx512f,avx512bw,avx512vl")))
/* The loops that the SSE2 and AVX2 forms share: each is inlined into a function of the
 * form's instruction set, and takes the vector steps from that form's Ops. */
#define INLINED_INTO_FORM __attribute__((always_inline)) inline

/* The bit masks of the eight pixels of a byte, leftmost (0x80) first. */
constexpr long long kPixelBits = (long long)0x0102040810204080ull;

/* The vector steps of the SSE2 and AVX2 forms:
 *   InkBits(mask, count)  the ink of count (at most 64) mask bytes as bits, bit k for
 *                         byte k; no byte at or past count is read
 *   OrBits16(block, bits) sixteen bits, the top one first, as 16 mask bytes (255 for a
 *                         set bit, 0 for a clear one) ORed into the block
 *   OrBits32(block, bits) thirty-two bits so into two blocks of 16 */
struct Sse2Ops {
    SSE2_TARGET static UQUAD InkBits16(const UBYTE *mask)
    {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(mask));
        return (UQUAD)(~_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())) & 0xFFFF);
    }
    SSE2_TARGET static UQUAD InkBits(const UBYTE *mask, LONG count)
    {
        UQUAD ink = 0;
        LONG k = 0;
        for (; k + 16 <= count; k += 16)
            ink |= InkBits16(mask + k) << k;
        for (; k < count; ++k)
            ink |= (UQUAD)(mask[k] != 0) << k;
        return ink;
    }
    SSE2_TARGET static void OrSpread(UBYTE *block, __m128i spread)
    {
        const __m128i select = _mm_set1_epi64x(kPixelBits);
        auto *vector = reinterpret_cast<__m128i *>(block);
        _mm_storeu_si128(vector,
                         _mm_or_si128(_mm_loadu_si128(vector), _mm_cmpeq_epi8(_mm_and_si128(spread, select), select)));
    }
    SSE2_TARGET static void OrBits16(UBYTE *block, ULONG bits)
    {
        __m128i spread = _mm_cvtsi32_si128((int)(((bits >> 8) & 0xFF) | ((bits & 0xFF) << 8))); /* top byte first */
        spread = _mm_unpacklo_epi8(spread, spread);                                             /* each byte twice */
        spread = _mm_unpacklo_epi16(spread, spread);                                            /* four times */
        OrSpread(block, _mm_unpacklo_epi32(spread, spread));                                    /* eight times */
    }
    SSE2_TARGET static void OrBits32(UBYTE *blocks, ULONG bits)
    {
        __m128i spread = _mm_cvtsi32_si128((int)__builtin_bswap32(bits));
        spread = _mm_unpacklo_epi8(spread, spread);
        spread = _mm_unpacklo_epi16(spread, spread);
        OrSpread(blocks, _mm_unpacklo_epi32(spread, spread));
        OrSpread(blocks + 16, _mm_unpackhi_epi32(spread, spread));
    }
};

/* With AVX2 a compare takes 32 mask bytes and one byte shuffle spreads the bits. */
struct Avx2Ops {
    AVX2_TARGET static UQUAD InkBits(const UBYTE *mask, LONG count)
    {
        UQUAD ink = 0;
        LONG k = 0;
        for (; k + 32 <= count; k += 32) {
            const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask + k));
            ink |= (UQUAD)(ULONG)~_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_setzero_si256())) << k;
        }
        for (; k + 16 <= count; k += 16)
            ink |= Sse2Ops::InkBits16(mask + k) << k;
        for (; k < count; ++k)
            ink |= (UQUAD)(mask[k] != 0) << k;
        return ink;
    }
    AVX2_TARGET static void OrBits16(UBYTE *block, ULONG bits)
    {
        const __m128i fromTop = _mm_setr_epi8(1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        Sse2Ops::OrSpread(block, _mm_shuffle_epi8(_mm_cvtsi32_si128((int)bits), fromTop));
    }
    AVX2_TARGET static void OrBits32(UBYTE *blocks, ULONG bits)
    {
        const __m256i fromTop = _mm256_setr_epi8(3, 3, 3, 3, 3, 3, 3, 3, 2, 2, 2, 2, 2, 2, 2, 2, /* within each half */
                                                 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0);
        const __m256i select = _mm256_set1_epi64x(kPixelBits);
        const __m256i spread = _mm256_shuffle_epi8(_mm256_set1_epi32((int)bits), fromTop);
        const __m256i ink = _mm256_cmpeq_epi8(_mm256_and_si256(spread, select), select);
        auto *vectors = reinterpret_cast<__m128i *>(blocks);
        _mm_storeu_si128(vectors, _mm_or_si128(_mm_loadu_si128(vectors), _mm256_castsi256_si128(ink)));
        _mm_storeu_si128(vectors + 1, _mm_or_si128(_mm_loadu_si128(vectors + 1), _mm256_extracti128_si256(ink, 1)));
    }
};

/* StoreInk with the mask read 64 bytes at a time by the form's InkBits, then one store
 * for each ink pixel among them and none for the others. (AVX2's masked stores would
 * store eight 32-bit pixels at once, but on some processors one costs as much as eight
 * plain stores whatever its mask holds.) */
template <size_t BytesPerPixel, class Ops>
INLINED_INTO_FORM void StoreInkByBits(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo,
                                      LONG columns, LONG rows, const UBYTE *pixel)
{
    UBYTE value[BytesPerPixel]; /* a copy the stores cannot alias */
    memcpy(value, pixel, BytesPerPixel);
    auto store = [&value](UBYTE *pixels, UQUAD ink) {
        for (; ink != 0; ink &= ink - 1)
            memcpy(pixels + (size_t)__builtin_ctzll(ink) * BytesPerPixel, value, BytesPerPixel);
    };
    for (LONG y = 0; y < rows; ++y, destination += rowStride, mask += maskModulo) {
        LONG x = 0;
        for (; x + 64 <= columns; x += 64)
            store(destination + (size_t)x * BytesPerPixel, Ops::InkBits(mask + x, 64));
        if (x < columns)
            store(destination + (size_t)x * BytesPerPixel, Ops::InkBits(mask + x, columns - x));
    }
}

template <size_t BytesPerPixel>
SSE2_TARGET void StoreInkSse2(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo, LONG columns,
                              LONG rows, const UBYTE *pixel)
{
    StoreInkByBits<BytesPerPixel, Sse2Ops>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
}

template <size_t BytesPerPixel>
AVX2_TARGET void StoreInkAvx2(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo, LONG columns,
                              LONG rows, const UBYTE *pixel)
{
    StoreInkByBits<BytesPerPixel, Avx2Ops>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
}

/* StoreInk for the 2- and 4-byte formats with AVX-512: a byte test turns 32 mask bytes
 * into a write mask, and masked stores write the ink pixels among them; the others are
 * neither read nor written (nor are the mask bytes or pixels past the row's end). */
template <size_t BytesPerPixel>
AVX512_TARGET void StoreInkAvx512(UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo,
                                  LONG columns, LONG rows, const UBYTE *pixel)
{
    static_assert(BytesPerPixel == 2 || BytesPerPixel == 4, "whole pixels in every 32-bit lane");
    UBYTE pattern[4];
    for (size_t i = 0; i < sizeof pattern; ++i)
        pattern[i] = pixel[i % BytesPerPixel];
    int value;
    memcpy(&value, pattern, sizeof value);
    const __m512i pixels = _mm512_set1_epi32(value);
    for (LONG y = 0; y < rows; ++y, destination += rowStride, mask += maskModulo) {
        for (LONG x = 0; x < columns; x += 32) { /* 32 pixels a step */
            __mmask32 inside = columns - x >= 32 ? (__mmask32)0xFFFFFFFFu : (__mmask32)((1u << (columns - x)) - 1);
            __mmask32 ink =
                _mm256_mask_test_epi8_mask(inside, _mm256_maskz_loadu_epi8(inside, mask + x), _mm256_set1_epi8(-1));
            if (ink == 0)
                continue;
            UBYTE *target = destination + (size_t)x * BytesPerPixel;
            if constexpr (BytesPerPixel == 2) {
                _mm512_mask_storeu_epi16(target, ink, pixels);
            } else {
                _mm512_mask_storeu_epi32(target, (__mmask16)ink, pixels);
                _mm512_mask_storeu_epi32(target + 64, (__mmask16)(ink >> 16), pixels);
            }
        }
    }
}
#endif

/* StoreInk in the form asked for; the AVX-512 form has no 3-byte stores and takes the
 * AVX2 one there, which every processor with AVX-512 runs. */
template <size_t BytesPerPixel>
void StoreInkForm(MaskLoopForm form, UBYTE *destination, size_t rowStride, const UBYTE *mask, size_t maskModulo,
                  LONG columns, LONG rows, const UBYTE *pixel)
{
#if MASK_LOOP_X86
    switch (form) {
    case MASK_LOOP_AVX512:
        if constexpr (BytesPerPixel != 3) {
            StoreInkAvx512<BytesPerPixel>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
            return;
        }
        [[fallthrough]];
    case MASK_LOOP_AVX2:
        StoreInkAvx2<BytesPerPixel>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
        return;
    case MASK_LOOP_SSE2:
        StoreInkSse2<BytesPerPixel>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
        return;
    default:
        break;
    }
#else
    (void)form;
#endif
    StoreInk<BytesPerPixel>(destination, rowStride, mask, maskModulo, columns, rows, pixel);
}

} // namespace

/* ---- The glyphs' expansion into the mask ---- */

namespace {

/* The part of a glyph bitmap that lies inside the mask: rows [firstRow, endRow) and
 * pixels [firstColumn, endColumn) of each row, whose bytes are stride apart. */
struct BitmapCut {
    QUAD firstColumn, endColumn, firstRow, endRow, stride;
};

bool CutBitmapToMask(const struct CoverageMask *mask, LONG column, LONG row, LONG width, LONG rows, LONG pitch,
                     BitmapCut *cut)
{
    if (width <= 0 || rows <= 0 || pitch == 0)
        return false;
    cut->stride = pitch < 0 ? -(QUAD)pitch : pitch;
    QUAD pixels = width > cut->stride * 8 ? cut->stride * 8 : width; /* a row holds no more pixels than bits */
    cut->firstColumn = column < 0 ? -(QUAD)column : 0;
    cut->endColumn = (QUAD)column + pixels > mask->width ? (QUAD)mask->width - column : pixels;
    cut->firstRow = row < 0 ? -(QUAD)row : 0;
    cut->endRow = (QUAD)row + rows > mask->height ? (QUAD)mask->height - row : rows;
    return cut->firstColumn < cut->endColumn && cut->firstRow < cut->endRow;
}

/* The bitmap's row r, counted from the top: a negative pitch stores the bottom row first. */
const UBYTE *BitmapRow(const UBYTE *bitmap, LONG rows, LONG pitch, QUAD r, QUAD stride)
{
    return bitmap + (pitch > 0 ? r : rows - 1 - r) * stride;
}

void ExpandRowsPlain(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG rows, LONG pitch,
                     const BitmapCut &cut)
{
    for (QUAD r = cut.firstRow; r < cut.endRow; ++r) {
        const UBYTE *source = BitmapRow(bitmap, rows, pitch, r, cut.stride);
        UBYTE *maskRow = mask->bytes + (size_t)(row + r) * (size_t)mask->modulo;
        QUAD j = cut.firstColumn;
        for (; j < cut.endColumn && (j & 7) != 0; ++j) /* up to the first whole byte */
            if (source[j >> 3] & (0x80 >> (j & 7)))
                maskRow[column + j] = 255;
        for (; j < cut.endColumn; j += 8) { /* a byte at a time: eight mask bytes at once */
            QUAD pixels = cut.endColumn - j < 8 ? cut.endColumn - j : 8;
            UBYTE bits = (UBYTE)(source[j >> 3] & (0xFF00 >> pixels));
            if (bits == 0)
                continue;
            if (column + j + 8 <= mask->width) { /* the eight bytes lie in this mask row */
                UQUAD ink, spread;
                memcpy(&ink, maskRow + column + j, sizeof ink);
                memcpy(&spread, kByteSpread.bytes[bits], sizeof spread);
                ink |= spread;
                memcpy(maskRow + column + j, &ink, sizeof ink);
            } else {
                for (QUAD k = 0; k < pixels; ++k)
                    if (bits & (0x80 >> k))
                        maskRow[column + j + k] = 255;
            }
        }
    }
}

#if MASK_LOOP_X86
/* The vector forms below take bitmaps whose rows start inside the mask and hold at most
 * 64 pixels (8 bytes): a row's bits fit one machine word. */
bool FitsOneWordARow(const BitmapCut &cut) { return cut.firstColumn == 0 && cut.stride <= 8; }

/* A bitmap row's first stride (at most 8) bytes as one word, its leftmost pixel in the
 * top bit (rows of one or two bytes, the common ones, without a loop), and the top
 * `pixels` bits of a word. */
inline UQUAD RowBits(const UBYTE *source, QUAD stride)
{
    if (stride == 2) {
        UWORD word;
        memcpy(&word, source, sizeof word);
        return (UQUAD)__builtin_bswap16(word) << 48;
    }
    if (stride == 1)
        return (UQUAD)source[0] << 56;
    UQUAD bits = 0;
    for (QUAD k = 0; k < stride; ++k)
        bits |= (UQUAD)source[k] << (56 - 8 * k);
    return bits;
}
inline UQUAD TopBits(QUAD pixels) { return pixels >= 64 ? ~(UQUAD)0 : ~(~(UQUAD)0 >> pixels); }

/* The SSE2 and AVX2 forms OR each row's ink into the mask row in blocks of 16 bytes on a
 * grid from the row's first byte, which every glyph of the row keeps to: where the glyph
 * before wrote a block a moment ago, the read is of that same block, which the
 * processor hands over from its store queue at once, whereas a read across two earlier
 * writes would wait for both to reach the cache. The blocks reach past the glyph into
 * mask bytes around it and write those back as they were read, but never past the
 * mask's last byte: a glyph whose last block would reach beyond it takes the plain form. */
QUAD BlocksARow(LONG column, const BitmapCut &cut) { return ((column & 15) + cut.endColumn + 15) >> 4; }

bool BlocksInsideMask(const struct CoverageMask *mask, LONG column, LONG row, const BitmapCut &cut, QUAD blocks)
{
    /* A row's blocks start inside it, and the last row's end last. */
    const QUAD end = (row + cut.endRow - 1) * (QUAD)mask->modulo + (column & ~15) + blocks * 16;
    return end <= (mask->height - 1) * (QUAD)mask->modulo + mask->width;
}

/* The rows of a glyph, each ORed into Blocks blocks (1 to 5, rows of up to 64 pixels) in
 * the form's vector steps. */
template <class Ops, int Blocks>
INLINED_INTO_FORM void ExpandRowsInBlocks(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap,
                                          LONG rows, LONG pitch, const BitmapCut &cut)
{
    const UQUAD inside = TopBits(cut.endColumn);
    const unsigned shift = (unsigned)(column & 15);
    const QUAD stride = cut.stride;
    const ptrdiff_t step = pitch > 0 ? (ptrdiff_t)stride : -(ptrdiff_t)stride;
    const UBYTE *source = BitmapRow(bitmap, rows, pitch, cut.firstRow, stride);
    const size_t modulo = (size_t)mask->modulo;
    UBYTE *block = mask->bytes + (size_t)(row + cut.firstRow) * modulo + (column & ~15);
    for (QUAD left = cut.endRow - cut.firstRow; left > 0; --left, block += modulo, source += step) {
        const UQUAD bits = RowBits(source, stride) & inside;
        const UQUAD high = bits >> shift; /* the first four blocks' bits, then the fifth's */
        if constexpr (Blocks == 1) {
            Ops::OrBits16(block, (ULONG)(high >> 48));
        } else {
            Ops::OrBits32(block, (ULONG)(high >> 32));
            if constexpr (Blocks == 3)
                Ops::OrBits16(block + 32, (ULONG)(high >> 16) & 0xFFFF);
            if constexpr (Blocks >= 4)
                Ops::OrBits32(block + 32, (ULONG)high);
            if constexpr (Blocks == 5)
                Ops::OrBits16(block + 64, (ULONG)(((bits << (63 - shift)) << 1) >> 48));
        }
    }
}

typedef void ExpandRowsFunction(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG rows,
                                LONG pitch, const BitmapCut &cut);

template <int Blocks>
SSE2_TARGET void ExpandRowsSse2(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG rows,
                                LONG pitch, const BitmapCut &cut)
{
    ExpandRowsInBlocks<Sse2Ops, Blocks>(mask, column, row, bitmap, rows, pitch, cut);
}
template <int Blocks>
AVX2_TARGET void ExpandRowsAvx2(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG rows,
                                LONG pitch, const BitmapCut &cut)
{
    ExpandRowsInBlocks<Avx2Ops, Blocks>(mask, column, row, bitmap, rows, pitch, cut);
}

/* By the number of blocks a row takes. */
ExpandRowsFunction *const kExpandRowsSse2[] = {ExpandRowsSse2<1>, ExpandRowsSse2<2>, ExpandRowsSse2<3>,
                                               ExpandRowsSse2<4>, ExpandRowsSse2<5>};
ExpandRowsFunction *const kExpandRowsAvx2[] = {ExpandRowsAvx2<1>, ExpandRowsAvx2<2>, ExpandRowsAvx2<3>,
                                               ExpandRowsAvx2<4>, ExpandRowsAvx2<5>};

/* Each byte with its bits in the opposite order: the leftmost pixel of a bitmap byte
 * becomes bit 0, the lane of the first mask byte of a store. */
struct BitReverseTable {
    UBYTE bytes[256];
    constexpr BitReverseTable() : bytes()
    {
        for (int value = 0; value < 256; ++value)
            for (int bit = 0; bit < 8; ++bit)
                if (value & (1 << bit))
                    bytes[value] |= (UBYTE)(0x80 >> bit);
    }
};
constexpr BitReverseTable kBitReverse;

/* ExpandRowsPlain with AVX-512 for a bitmap whose rows start inside the mask and hold at
 * most Pixels pixels: a row's bits become the byte mask of a store, which writes 255
 * where they are set and touches nothing else, so no mask byte is read back (reading
 * what the glyph before wrote a moment ago would stall). The narrowest store that holds
 * the row is the quickest. */
template <int Pixels>
AVX512_TARGET void ExpandRowsAvx512(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap,
                                    LONG rows, LONG pitch, const BitmapCut &cut)
{
    static_assert(Pixels == 16 || Pixels == 32 || Pixels == 64, "one store a row");
    const UQUAD inside = cut.endColumn >= 64 ? ~(UQUAD)0 : ((UQUAD)1 << cut.endColumn) - 1;
    const QUAD stride = cut.stride;
    const ptrdiff_t step = pitch > 0 ? (ptrdiff_t)stride : -(ptrdiff_t)stride;
    const UBYTE *source = BitmapRow(bitmap, rows, pitch, cut.firstRow, stride);
    UBYTE *maskRow = mask->bytes + (size_t)(row + cut.firstRow) * (size_t)mask->modulo + column;
    const size_t modulo = (size_t)mask->modulo;
    for (QUAD r = cut.firstRow; r < cut.endRow; ++r, maskRow += modulo, source += step) {
        UQUAD bits = kBitReverse.bytes[source[0]];
        for (QUAD k = 1; k < stride; ++k)
            bits |= (UQUAD)kBitReverse.bytes[source[k]] << (8 * k);
        bits &= inside;
        if constexpr (Pixels == 16)
            _mm_mask_storeu_epi8(maskRow, (__mmask16)bits, _mm_set1_epi8(-1));
        else if constexpr (Pixels == 32)
            _mm256_mask_storeu_epi8(maskRow, (__mmask32)bits, _mm256_set1_epi8(-1));
        else
            _mm512_mask_storeu_epi8(maskRow, (__mmask64)bits, _mm512_set1_epi8(-1));
    }
}
#endif

/* ExpandMonoBitmapForm, inlined into the loop over a text's glyphs. */
__attribute__((always_inline)) inline void ExpandGlyph(MaskLoopForm form, const struct CoverageMask *mask, LONG column,
                                                       LONG row, const UBYTE *bitmap, LONG width, LONG rows, LONG pitch)
{
    BitmapCut cut;
    if (bitmap == nullptr || !CutBitmapToMask(mask, column, row, width, rows, pitch, &cut))
        return;
#if MASK_LOOP_X86
    if (form != MASK_LOOP_PLAIN && FitsOneWordARow(cut)) {
        if (form == MASK_LOOP_AVX512) {
            if (cut.endColumn <= 16)
                ExpandRowsAvx512<16>(mask, column, row, bitmap, rows, pitch, cut);
            else if (cut.endColumn <= 32)
                ExpandRowsAvx512<32>(mask, column, row, bitmap, rows, pitch, cut);
            else
                ExpandRowsAvx512<64>(mask, column, row, bitmap, rows, pitch, cut);
            return;
        }
        const QUAD blocks = BlocksARow(column, cut);
        if (BlocksInsideMask(mask, column, row, cut, blocks)) {
            (form == MASK_LOOP_AVX2 ? kExpandRowsAvx2 : kExpandRowsSse2)[blocks - 1](mask, column, row, bitmap, rows,
                                                                                     pitch, cut);
            return;
        }
    }
#else
    (void)form;
#endif
    ExpandRowsPlain(mask, column, row, bitmap, rows, pitch, cut);
}

} // namespace

void ExpandMonoBitmapForm(MaskLoopForm form, const struct CoverageMask *mask, LONG column, LONG row,
                          const UBYTE *bitmap, LONG width, LONG rows, LONG pitch)
{
    ExpandGlyph(form, mask, column, row, bitmap, width, rows, pitch);
}

void ExpandMonoBitmap(const struct CoverageMask *mask, LONG column, LONG row, const UBYTE *bitmap, LONG width,
                      LONG rows, LONG pitch)
{
    ExpandMonoBitmapForm(ChooseMaskLoopForm(), mask, column, row, bitmap, width, rows, pitch);
}

ULONG PixelBytesForColor(ULONG pixelFormat, ULONG color, UBYTE bytes[4])
{
    UBYTE a = (UBYTE)(color >> 24), r = (UBYTE)(color >> 16), g = (UBYTE)(color >> 8), b = (UBYTE)color;
    UWORD v = Rgb16Value(color);
    switch (pixelFormat) {
    case PIXFMT_RGB16:
        bytes[0] = (UBYTE)(v >> 8), bytes[1] = (UBYTE)v;
        return 2;
    case PIXFMT_RGB16PC:
        bytes[0] = (UBYTE)v, bytes[1] = (UBYTE)(v >> 8);
        return 2;
    case PIXFMT_RGB24:
        bytes[0] = r, bytes[1] = g, bytes[2] = b;
        return 3;
    case PIXFMT_BGR24:
        bytes[0] = b, bytes[1] = g, bytes[2] = r;
        return 3;
    case PIXFMT_ARGB32:
        bytes[0] = a, bytes[1] = r, bytes[2] = g, bytes[3] = b;
        return 4;
    case PIXFMT_BGRA32:
        bytes[0] = b, bytes[1] = g, bytes[2] = r, bytes[3] = a;
        return 4;
    default:
        return 0;
    }
}

LONG WriteMaskedPixels(struct RastPort *rastPort, const struct CoverageMask *mask, const struct Rectangle *bounds,
                       LONG offsetX, LONG offsetY, ULONG pixelFormat, ULONG color)
{
    return WriteMaskedPixelsForm(ChooseMaskLoopForm(), rastPort, mask, bounds, offsetX, offsetY, pixelFormat, color);
}

LONG WriteMaskedPixelsForm(MaskLoopForm form, struct RastPort *rastPort, const struct CoverageMask *mask,
                           const struct Rectangle *bounds, LONG offsetX, LONG offsetY, ULONG pixelFormat, ULONG color)
{
    UBYTE pixel[4];
    ULONG bytesPerPixel = PixelBytesForColor(pixelFormat, color, pixel);
    if (bytesPerPixel == 0)
        return 0;

    ULONG bytesPerRow = 0;
    APTR baseAddress = nullptr;
    const struct TagItem tags[] = {
        {LBMI_BYTESPERROW, (IPTR)&bytesPerRow},
        {LBMI_BASEADDRESS, (IPTR)&baseAddress},
        {TAG_DONE, 0},
    };
    APTR handle = LockBitMapTagList(rastPort->BitMap, tags);
    if (handle == nullptr)
        return 0;
    size_t rowStride = bytesPerPixel == 3 ? bytesPerRow : bytesPerRow / bytesPerPixel * bytesPerPixel;

    /* The mask position of the bounds' first pixel, with the pen read again; then the
     * bounds cut down to what the mask covers. */
    QUAD minX = bounds->MinX, minY = bounds->MinY, maxX = bounds->MaxX, maxY = bounds->MaxY;
    QUAD maskColumn = (QUAD)offsetX - rastPort->cp_x + mask->left;
    QUAD maskRow = (QUAD)offsetY - rastPort->cp_y + mask->above;
    if (maskColumn < 0)
        minX -= maskColumn, maskColumn = 0;
    if (maskRow < 0)
        minY -= maskRow, maskRow = 0;
    if (maxX - minX + 1 > mask->width - maskColumn)
        maxX = minX + mask->width - maskColumn - 1;
    if (maxY - minY + 1 > mask->height - maskRow)
        maxY = minY + mask->height - maskRow - 1;

    if (minX <= maxX && minY <= maxY) {
        UBYTE *destination =
            static_cast<UBYTE *>(baseAddress) + (size_t)minY * rowStride + (size_t)minX * bytesPerPixel;
        const UBYTE *source = mask->bytes + (size_t)maskRow * (size_t)mask->modulo + (size_t)maskColumn;
        LONG columns = (LONG)(maxX - minX + 1), rows = (LONG)(maxY - minY + 1);
        const size_t maskModulo = (size_t)mask->modulo;
        switch (bytesPerPixel) {
        case 2:
            StoreInkForm<2>(form, destination, rowStride, source, maskModulo, columns, rows, pixel);
            break;
        case 3:
            StoreInkForm<3>(form, destination, rowStride, source, maskModulo, columns, rows, pixel);
            break;
        default:
            StoreInkForm<4>(form, destination, rowStride, source, maskModulo, columns, rows, pixel);
            break;
        }
    }
    UnLockBitMap(handle);
    return 1;
}

/* ---- The renderers ---- */

namespace {

constexpr QUAD kCoordinateMax = 32767; /* RastPort coordinates are 16-bit */

CoverageMask MaskOf(const TextRenderer *renderer)
{
    return {renderer->mask,       renderer->maskWidth,   renderer->maskHeight,
            renderer->maskModulo, renderer->extent.left, renderer->extent.above};
}

/* The part of the RastPort that can be visible, in its coordinates: its bitmap, within
 * its layer when it has one, and never beyond the 16-bit coordinates. */
struct Area {
    QUAD minX, minY, maxX, maxY;
};

Area RastPortArea(struct RastPort *rastPort)
{
    Area area = {0, 0, (QUAD)GetCyberMapAttr(rastPort->BitMap, CYBRMATR_WIDTH) - 1,
                 (QUAD)GetCyberMapAttr(rastPort->BitMap, CYBRMATR_HEIGHT) - 1};
    if (rastPort->Layer != nullptr) {
        const struct Rectangle &bounds = rastPort->Layer->bounds;
        area.minX = (bounds.MinX > 0 ? bounds.MinX : 0) - (QUAD)bounds.MinX;
        area.minY = (bounds.MinY > 0 ? bounds.MinY : 0) - (QUAD)bounds.MinY;
        area.maxX = (bounds.MaxX < area.maxX ? bounds.MaxX : area.maxX) - (QUAD)bounds.MinX;
        area.maxY = (bounds.MaxY < area.maxY ? bounds.MaxY : area.maxY) - (QUAD)bounds.MinY;
    }
    area.maxX = area.maxX < kCoordinateMax ? area.maxX : kCoordinateMax;
    area.maxY = area.maxY < kCoordinateMax ? area.maxY : kCoordinateMax;
    return area;
}

/* Cuts the extent, around the pen (x0, y0), to the area, so that the mask holds only what
 * can be visible and every position in it fits in 16 bits. The mask keeps its geometry:
 * column 0 is x0 - left, row 0 is y0 - above. An area the text misses leaves an extent
 * of no width or no height. */
void CutExtentToArea(struct TextExtentRecord *extent, LONG x0, LONG y0, const Area &area)
{
    if ((QUAD)x0 - extent->left < area.minX)
        extent->left = (LONG)(x0 - area.minX);
    if ((QUAD)x0 + extent->right - 1 > area.maxX)
        extent->right = (LONG)(area.maxX + 1 - x0);
    if ((QUAD)y0 - extent->above < area.minY)
        extent->above = (LONG)(y0 - area.minY);
    if ((QUAD)y0 + extent->below - 1 > area.maxY)
        extent->below = (LONG)(area.maxY + 1 - y0);
}

IPTR ClipRectHookEntry(void)
{
    auto *hook = reinterpret_cast<struct Hook *>(REG_A0);
    auto *rastPort = reinterpret_cast<struct RastPort *>(REG_A2);
    auto *message = reinterpret_cast<struct ClipRectHookMessage *>(REG_A1);
    return ClipRectHook(hook, rastPort, message);
}

} // namespace

const struct EmulLibEntry ClipRectGate = {TRAP_LIB, 0, ClipRectHookEntry};

ULONG ClipRectHook(struct Hook *hook, struct RastPort *rastPort, struct ClipRectHookMessage *message)
{
    auto *renderer = static_cast<TextRenderer *>(hook->h_Data);
    return renderer->WritePixels(rastPort, &message->Bounds, message->OffsetX, message->OffsetY);
}

BOOL AllocMask(TextRenderer *renderer)
{
    renderer->maskWidth = renderer->extent.left + renderer->extent.right;
    renderer->maskHeight = renderer->extent.above + renderer->extent.below;
    renderer->maskModulo = renderer->maskWidth;
    UQUAD size = (UQUAD)renderer->maskWidth * (UQUAD)renderer->maskHeight;
    if (size > 0xFFFFFFFFu)
        return FALSE;
    renderer->mask = static_cast<UBYTE *>(PoolAllocVec((ULONG)size));
    if (renderer->mask == nullptr)
        return FALSE;
    memset(renderer->mask, 0, (size_t)size);
    return TRUE;
}

void DrawGlyphsToMask(TextRenderer *renderer)
{
    const CoverageMask mask = MaskOf(renderer);
    const MaskLoopForm form = ChooseMaskLoopForm();
    WalkPen(renderer, [&](ULONG, const GlyphCacheEntry *glyph, LONG px, LONG py) {
        if (glyph == nullptr || glyph->bitmap == nullptr)
            return;
        QUAD column = (QUAD)mask.left + glyph->bitmapLeft + px, row = (QUAD)mask.above - glyph->bitmapTop + py;
        /* Glyphs beside the mask (the text was cut to the coordinates) are skipped here,
         * where their position still fits in a word; ExpandMonoBitmap cuts the others. */
        if (column >= mask.width || row >= mask.height || column + glyph->width <= 0 || row + glyph->rows <= 0)
            return;
        ExpandGlyph(form, &mask, (LONG)column, (LONG)row, glyph->bitmap, glyph->width, glyph->rows, glyph->pitch);
    });
}

void FreeMask(TextRenderer *renderer)
{
    if (renderer->mask != nullptr)
        PoolFreeVec(renderer->mask);
    renderer->mask = nullptr;
}

ULONG MeasuringRenderer::Render(struct RastPort *rastPort)
{
    struct Hook clipHook;
    memset(&clipHook, 0, sizeof clipHook);
    clipHook.h_Entry = (APTR)&ClipRectGate;
    clipHook.h_Data = this;

    if (!LayoutGlyphs(this))
        return 0;
    CallLayoutHook(this);
    ComputeExtent(this);

    const LONG x0 = rastPort->cp_x, y0 = rastPort->cp_y;
    CutExtentToArea(&extent, x0, y0, RastPortArea(rastPort));
    if (extent.left + (QUAD)extent.right <= 0 || extent.above + (QUAD)extent.below <= 0)
        return 1; /* no pixel to draw: nothing to allocate or write */
    if (!AllocMask(this))
        return 0;
    DrawGlyphsToMask(this);

    const struct Rectangle textRectangle = {(WORD)(x0 - extent.left), (WORD)(y0 - extent.above),
                                            (WORD)(x0 + extent.right - 1), (WORD)(y0 + extent.below - 1)};
    DoHookClipRects(&clipHook, rastPort, &textRectangle);
    FreeMask(this);
    return 1;
}

template <ULONG PixelFormat>
ULONG PixelFormatRenderer<PixelFormat>::WritePixels(struct RastPort *rastPort, const struct Rectangle *bounds,
                                                    LONG offsetX, LONG offsetY)
{
    CoverageMask mask = MaskOf(this);
    ULONG color = (ULONG)FontGetAttr(font, GLRA_Color);
    return (ULONG)WriteMaskedPixels(rastPort, &mask, bounds, offsetX, offsetY, PixelFormat, color);
}

template class PixelFormatRenderer<PIXFMT_RGB16>;
template class PixelFormatRenderer<PIXFMT_RGB16PC>;
template class PixelFormatRenderer<PIXFMT_RGB24>;
template class PixelFormatRenderer<PIXFMT_BGR24>;
template class PixelFormatRenderer<PIXFMT_ARGB32>;
template class PixelFormatRenderer<PIXFMT_BGRA32>;

/* ---- GLR_Text ---- */

namespace {

/* A renderer for the bitmap's format, or NULL (no memory, or a format nobody draws). */
TextRenderer *NewRendererFor(ULONG pixelFormat)
{
    switch (pixelFormat) {
    case PIXFMT_RGB16:
        return new RendererRGB16;
    case PIXFMT_RGB16PC:
        return new RendererRGB16PC;
    case PIXFMT_RGB24:
        return new RendererRGB24;
    case PIXFMT_BGR24:
        return new RendererBGR24;
    case PIXFMT_ARGB32:
        return new RendererARGB32;
    case PIXFMT_BGRA32:
        return new RendererBGRA32;
    default:
        return nullptr;
    }
}

} // namespace

ULONG Engine_Text(EngineContext *engine, FontHandle *font, struct RastPort *rastPort, CONST_STRPTR string, ULONG count)
{
    if (string == nullptr || rastPort == nullptr || !FontIsValid(engine, font))
        return 0;
    ULONG pixelFormat = GetCyberMapAttr(rastPort->BitMap, CYBRMATR_PIXFMT);
    UBYTE unused[4];
    if (PixelBytesForColor(pixelFormat, 0, unused) == 0) {
        NewRawDoFmt("GLYPHORA2: Unsupported pixel mode %lu.\n", RAWFMTFUNC_SERIAL, nullptr, pixelFormat);
        return 0;
    }
    TextRenderer *renderer = NewRendererFor(pixelFormat);
    if (renderer == nullptr)
        return 0;
    ULONG result = PrepareLayout(renderer, font, string, count) ? renderer->Render(rastPort) : 0;
    delete renderer;
    return result;
}
