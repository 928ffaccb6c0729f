/* The fill primitives: the C library's memset, and a vector fill.
 *
 * The vector fill aligns the destination with bytes to a word and words to 16 bytes,
 * writes the bulk in 32-byte units of aligned vector stores, eight units per pass, and
 * finishes with words and bytes. It reads nothing and stores nothing outside the range;
 * only the low 8 bits of the value count. */
#include "pmx.h"
#include "simd.h"

APTR memset_scalar(APTR destination, LONG value, ULONG length) { return memset(destination, value, length); }

namespace {

enum : ULONG {
    WORD_BYTES = 4,
    VECTOR_BYTES = 16,
    UNIT_BYTES = 32, /* two 16-byte vector stores */
    UNITS_PER_PASS = 8,
};

/* d is 16-byte aligned. */
inline void fill_vector(UBYTE *d, UBYTE byte)
{
#if PMX_X86
    _mm_store_si128(reinterpret_cast<__m128i *>(d), _mm_set1_epi8((char)byte));
#else
    memset(d, byte, VECTOR_BYTES);
#endif
}

/* The unit loops fill n / 32 units (a first one, the odd ones, then passes of eight) and
 * return the bytes they wrote. A pass is unrolled: a loop branch per store costs the
 * bulk a quarter of its speed. */
#if PMX_X86

ULONG fill_units_sse2(UBYTE *d, ULONG n, UBYTE byte)
{
    const ULONG units = n / UNIT_BYTES;
    const __m128i fill = _mm_set1_epi8((char)byte);
    __m128i *to = reinterpret_cast<__m128i *>(d);
    _mm_store_si128(to, fill);
    _mm_store_si128(to + 1, fill);
    to += 2;
    for (ULONG i = (units - 1) % UNITS_PER_PASS; i; i--, to += 2) {
        _mm_store_si128(to, fill);
        _mm_store_si128(to + 1, fill);
    }
    for (ULONG pass = (units - 1) / UNITS_PER_PASS; pass; pass--, to += 2 * UNITS_PER_PASS)
#pragma GCC unroll 16
        for (ULONG k = 0; k < 2 * UNITS_PER_PASS; k++)
            _mm_store_si128(to + k, fill);
    return units * UNIT_BYTES;
}

/* One 32-byte store per unit. Such a store that starts 16 bytes past a 32-byte boundary
 * splits a cache line every other time, so a 16-byte store brings the destination onto
 * one first; the half unit it leaves joins the tail. */
PMX_AVX2 ULONG fill_units_avx2(UBYTE *d, ULONG n, UBYTE byte)
{
    ULONG written = 0;
    if (pmx_misalignment(d, UNIT_BYTES)) {
        fill_vector(d, byte);
        written = VECTOR_BYTES;
    }
    const ULONG units = (n - written) / UNIT_BYTES;
    if (units == 0)
        return written;
    const __m256i fill = _mm256_set1_epi8((char)byte);
    __m256i *to = reinterpret_cast<__m256i *>(d + written);
    _mm256_store_si256(to++, fill);
    for (ULONG i = (units - 1) % UNITS_PER_PASS; i; i--)
        _mm256_store_si256(to++, fill);
    for (ULONG pass = (units - 1) / UNITS_PER_PASS; pass; pass--, to += UNITS_PER_PASS)
#pragma GCC unroll 8
        for (ULONG k = 0; k < UNITS_PER_PASS; k++)
            _mm256_store_si256(to + k, fill);
    return written + units * UNIT_BYTES;
}

#endif

ULONG fill_units(UBYTE *d, ULONG n, UBYTE byte)
{
#if PMX_X86
    return pmx_has_avx2() ? fill_units_avx2(d, n, byte) : fill_units_sse2(d, n, byte);
#else
    const ULONG units = n / UNIT_BYTES;
    for (ULONG i = 0; i < 2 * units; i++)
        fill_vector(d + i * VECTOR_BYTES, byte);
    return units * UNIT_BYTES;
#endif
}

} // namespace

APTR memset_vec(APTR destination, LONG value, ULONG length)
{
    const UBYTE byte = (UBYTE)value;
    const ULONG word = 0x01010101u * byte;
    UBYTE *d = static_cast<UBYTE *>(destination);
    ULONG n = length;
    if (n < WORD_BYTES) {
        while (n--)
            *d++ = byte;
        return destination;
    }
    for (ULONG head = (WORD_BYTES - pmx_misalignment(d, WORD_BYTES)) % WORD_BYTES; head; head--, n--)
        *d++ = byte;
    if (length >= VECTOR_BYTES) {
        for (; pmx_misalignment(d, VECTOR_BYTES) && n >= WORD_BYTES; d += 4, n -= 4)
            pmx_store32(d, word);
        if (length < 2 * VECTOR_BYTES) {
            if (n >= VECTOR_BYTES) {
                fill_vector(d, byte);
                d += VECTOR_BYTES;
                n -= VECTOR_BYTES;
            }
        } else if (n >= UNIT_BYTES) {
            /* After alignment, less than a unit is left to words and bytes alone. */
            const ULONG written = fill_units(d, n, byte);
            d += written;
            n -= written;
        }
    }
    for (; n >= WORD_BYTES; d += 4, n -= 4)
        pmx_store32(d, word);
    while (n--)
        *d++ = byte;
    return destination;
}
