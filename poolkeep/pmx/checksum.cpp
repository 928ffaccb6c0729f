/* The two checksums of the pmx primitives, scalar and vector forms.
 *
 * Adler-32 here starts both sums at 0 (the published one starts s1 at 1), so an empty
 * buffer sums to 0. The simple checksum is 1 plus the sum of the big-endian words of
 * the buffer's whole 16-byte units; trailing bytes do not count. */
#include "pmx.h"
#include "simd.h"

namespace {

enum : ULONG {
    ADLER_MODULUS = 65521, /* largest prime below 65536 */
    /* Largest run of bytes after which s2 still fits in 32 bits when both sums start
     * below the modulus and every byte is 255: 255n(n+1)/2 + (n+1)(65520) < 2^32. */
    ADLER_SCALAR_BLOCK = 5552,
    /* The vector form reduces once per chunk of at most this many aligned bytes. It is
     * the largest multiple of 16 that keeps s2 below 2^31 - 1 from one reduction to the
     * next (at most 2,132,215,920), so signed 32-bit lane sums never saturate. */
    ADLER_VECTOR_CHUNK = 3840,
    UNIT = 16, /* bytes per vector, and per unit of the simple checksum */
};

void adler_bytes(const UBYTE *p, ULONG length, ULONG &s1, ULONG &s2)
{
    while (length--) {
        s1 += *p++;
        s2 += s1;
    }
}

ULONG adler_result(ULONG s1, ULONG s2)
{
    return ((s2 % ADLER_MODULUS) << 16) | (s1 % ADLER_MODULUS);
}

ULONG simple_unit(const UBYTE *p)
{
    return pmx_load_be32(p) + pmx_load_be32(p + 4) + pmx_load_be32(p + 8) + pmx_load_be32(p + 12);
}

#if PMX_X86

ULONG hsum_epi32(__m128i v)
{
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return (ULONG)_mm_cvtsi128_si32(v);
}

/* One chunk of `vectors` aligned 16-byte vectors. Per vector V with the sums S1, S2
 * before it: S2 += 16 * S1 + (16 V[0] + 15 V[1] + ... + V[15]) and S1 += V[0] + ... +
 * V[15]. The lanes collect the byte sums, the weighted sums and the running byte sums
 * before each vector; the chunk's own start value of s1 enters s2 once per vector. */
void adler_chunk_sse2(const UBYTE *p, ULONG vectors, ULONG &s1, ULONG &s2)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsFront = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsBack = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    __m128i byteSums = zero, before = zero, weighted = zero;
    for (ULONG i = 0; i < vectors; i++, p += UNIT) {
        const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(p));
        before = _mm_add_epi32(before, byteSums);
        byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(v, zero));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), weightsFront));
        weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), weightsBack));
    }
    s2 += vectors * UNIT * s1 + UNIT * hsum_epi32(before) + hsum_epi32(weighted);
    s1 += hsum_epi32(byteSums);
}

PMX_AVX2 ULONG hsum_epi32_avx2(__m256i v)
{
    return hsum_epi32(_mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

/* The same over 32 bytes per step; an odd last vector goes through the 16-byte form. */
PMX_AVX2 void adler_chunk_avx2(const UBYTE *p, ULONG vectors, ULONG &s1, ULONG &s2)
{
    enum : ULONG { STEP = 32 };
    const ULONG steps = vectors / 2;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16,
                                             15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    __m256i byteSums = zero, before = zero, weighted = zero;
    for (ULONG i = 0; i < steps; i++, p += STEP) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
        before = _mm256_add_epi32(before, byteSums);
        byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(v, zero));
        weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
    }
    s2 += steps * STEP * s1 + STEP * hsum_epi32_avx2(before) + hsum_epi32_avx2(weighted);
    s1 += hsum_epi32_avx2(byteSums);
    if (vectors & 1)
        adler_chunk_sse2(p, 1, s1, s2);
}

/* Big-endian words of a vector as host words: swap the bytes of each 16-bit half, then
 * the halves of each word. */
__m128i byteswap32_sse2(__m128i v)
{
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_shufflehi_epi16(v, _MM_SHUFFLE(2, 3, 0, 1));
}

__m128i load_unit_sse2(const UBYTE *p)
{
    return byteswap32_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

/* Units are read at their own addresses (unaligned loads of exactly 16 bytes), so
 * nothing outside them is touched whatever the buffer's alignment. */
ULONG simple_sum_sse2(const UBYTE *p, ULONG units)
{
    __m128i acc = load_unit_sse2(p);
    p += UNIT;
    ULONG rest = units - 1;
    for (ULONG i = rest % 8; i; i--, p += UNIT)
        acc = _mm_add_epi32(acc, load_unit_sse2(p));
    __m128i acc1 = _mm_setzero_si128();
    for (ULONG pass = rest / 8; pass; pass--, p += 8 * UNIT) {
        acc = _mm_add_epi32(acc, _mm_add_epi32(load_unit_sse2(p), load_unit_sse2(p + 16)));
        acc1 = _mm_add_epi32(acc1, _mm_add_epi32(load_unit_sse2(p + 32), load_unit_sse2(p + 48)));
        acc = _mm_add_epi32(acc, _mm_add_epi32(load_unit_sse2(p + 64), load_unit_sse2(p + 80)));
        acc1 = _mm_add_epi32(acc1, _mm_add_epi32(load_unit_sse2(p + 96), load_unit_sse2(p + 112)));
    }
    return hsum_epi32(_mm_add_epi32(acc, acc1));
}

PMX_AVX2 __m256i load_units_avx2(const UBYTE *p)
{
    const __m256i swap = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0, 7, 6,
                                          5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), swap);
}

/* Two units per load; an odd first unit is taken alone, so loads stay inside the units. */
PMX_AVX2 ULONG simple_sum_avx2(const UBYTE *p, ULONG units)
{
    __m256i acc0 = _mm256_setzero_si256(), acc1 = acc0, acc2 = acc0, acc3 = acc0;
    if (units & 1) {
        acc0 = _mm256_castsi128_si256(load_unit_sse2(p));
        acc0 = _mm256_inserti128_si256(acc0, _mm_setzero_si128(), 1);
        p += UNIT;
    }
    ULONG pairs = units / 2;
    for (ULONG i = pairs % 4; i; i--, p += 2 * UNIT)
        acc0 = _mm256_add_epi32(acc0, load_units_avx2(p));
    for (ULONG pass = pairs / 4; pass; pass--, p += 8 * UNIT) {
        acc0 = _mm256_add_epi32(acc0, load_units_avx2(p));
        acc1 = _mm256_add_epi32(acc1, load_units_avx2(p + 32));
        acc2 = _mm256_add_epi32(acc2, load_units_avx2(p + 64));
        acc3 = _mm256_add_epi32(acc3, load_units_avx2(p + 96));
    }
    return hsum_epi32_avx2(_mm256_add_epi32(_mm256_add_epi32(acc0, acc1), _mm256_add_epi32(acc2, acc3)));
}

#endif

void adler_chunk(const UBYTE *p, ULONG vectors, ULONG &s1, ULONG &s2)
{
#if PMX_X86
    if (pmx_has_avx2())
        adler_chunk_avx2(p, vectors, s1, s2);
    else
        adler_chunk_sse2(p, vectors, s1, s2);
#else
    /* Portable stand-in for a vector unit: the same per-vector recurrence. */
    for (ULONG i = 0; i < vectors; i++, p += UNIT) {
        ULONG bytes = 0, weightedSum = 0;
        for (ULONG k = 0; k < UNIT; k++) {
            bytes += p[k];
            weightedSum += (UNIT - k) * p[k];
        }
        s2 += weightedSum + UNIT * s1;
        s1 += bytes;
    }
#endif
}

ULONG simple_sum(const UBYTE *p, ULONG units)
{
#if PMX_X86
    return pmx_has_avx2() ? simple_sum_avx2(p, units) : simple_sum_sse2(p, units);
#else
    ULONG sum = 0;
    for (; units; units--, p += UNIT)
        sum += simple_unit(p);
    return sum;
#endif
}

} // namespace

ULONG adler32_checksum(const void *buffer, ULONG length)
{
    const UBYTE *p = static_cast<const UBYTE *>(buffer);
    ULONG s1 = 0, s2 = 0;
    while (length) {
        ULONG block = length < ADLER_SCALAR_BLOCK ? length : ADLER_SCALAR_BLOCK;
        length -= block;
        for (; block >= 16; block -= 16, p += 16) {
            for (int k = 0; k < 16; k++) {
                s1 += p[k];
                s2 += s1;
            }
        }
        adler_bytes(p, block, s1, s2);
        p += block;
        s1 %= ADLER_MODULUS;
        s2 %= ADLER_MODULUS;
    }
    return (s2 << 16) | s1;
}

ULONG adler32_checksum_vec(const void *buffer, ULONG length)
{
    const UBYTE *p = static_cast<const UBYTE *>(buffer);
    ULONG s1 = 0, s2 = 0;
    if (length < UNIT) {
        adler_bytes(p, length, s1, s2);
        return adler_result(s1, s2);
    }
    /* Head up to the next 16-byte boundary; at most 15 bytes, so no reduction needed. */
    const ULONG head = (UNIT - pmx_misalignment(p, UNIT)) % UNIT;
    adler_bytes(p, head, s1, s2);
    p += head;
    length -= head;
    while (length >= UNIT) {
        const ULONG whole = length - length % UNIT;
        const ULONG chunk = whole < ADLER_VECTOR_CHUNK ? whole : ADLER_VECTOR_CHUNK;
        adler_chunk(p, chunk / UNIT, s1, s2);
        s1 %= ADLER_MODULUS;
        s2 %= ADLER_MODULUS;
        p += chunk;
        length -= chunk;
    }
    adler_bytes(p, length, s1, s2);
    return adler_result(s1, s2);
}

ULONG simple_checksum(const void *buffer, ULONG length)
{
    const UBYTE *p = static_cast<const UBYTE *>(buffer);
    const ULONG units = length / UNIT;
    if (units == 0)
        return 1;
    ULONG sum = simple_unit(p);
    p += UNIT;
    const ULONG rest = units - 1;
    for (ULONG i = rest % 4; i; i--, p += UNIT)
        sum += simple_unit(p);
    for (ULONG pass = rest / 4; pass; pass--, p += 4 * UNIT)
        sum += simple_unit(p) + simple_unit(p + 16) + simple_unit(p + 32) + simple_unit(p + 48);
    return 1 + sum;
}

ULONG simple_checksum_vec(const void *buffer, ULONG length)
{
    const ULONG units = length / UNIT;
    if (units == 0)
        return 1;
    return 1 + simple_sum(static_cast<const UBYTE *>(buffer), units);
}
