/* The copy primitives: the system's copy, and a vector copy.
 *
 * The vector copy aligns the destination with byte and word steps, moves 64-byte blocks
 * with vector stores to aligned destination addresses, and finishes with 32- and 16-byte
 * vector steps, words and bytes. Every store lies inside the destination. Loads read the
 * source at its own addresses (the host's unaligned vector loads cost what aligned ones
 * do, so no realignment of the source is needed), and no load reaches outside the source
 * range at all. The hardware prefetcher follows both ranges; there are no software
 * prefetches or other cache hints. Ranges must not overlap; the copy runs front to back. */
#include <exec/exec.h>

#include "pmx.h"
#include "simd.h"

APTR memcpy_system(APTR destination, const void *source, ULONG length)
{
    if (((IPTR)destination | (IPTR)source | length) % 4 == 0)
        CopyMemQuick(source, destination, length);
    else
        CopyMem(source, destination, length);
    return destination;
}

namespace {

enum : ULONG {
    WORD_BYTES = 4,
    VECTOR_BYTES = 16,
    BLOCK_BYTES = 64, /* one pass of the main loop */
};

/* d is 16-byte aligned. */
inline void copy_vector(UBYTE *d, const UBYTE *s)
{
#if PMX_X86
    _mm_store_si128(reinterpret_cast<__m128i *>(d), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s)));
#else
    memcpy(d, s, VECTOR_BYTES);
#endif
}

/* The block loops return the bytes they moved. They work on locals: vector stores may
 * alias anything, so state kept behind a pointer would be reloaded after every store. */
#if PMX_X86

ULONG copy_blocks_sse2(UBYTE *d, const UBYTE *s, ULONG n)
{
    const ULONG blocks = n / BLOCK_BYTES;
    for (ULONG i = 0; i < blocks; i++, s += BLOCK_BYTES, d += BLOCK_BYTES) {
        const __m128i *from = reinterpret_cast<const __m128i *>(s);
        __m128i *to = reinterpret_cast<__m128i *>(d);
        const __m128i v0 = _mm_loadu_si128(from), v1 = _mm_loadu_si128(from + 1);
        const __m128i v2 = _mm_loadu_si128(from + 2), v3 = _mm_loadu_si128(from + 3);
        _mm_store_si128(to, v0);
        _mm_store_si128(to + 1, v1);
        _mm_store_si128(to + 2, v2);
        _mm_store_si128(to + 3, v3);
    }
    return blocks * BLOCK_BYTES;
}

/* A 32-byte store that starts 16 bytes past a 32-byte boundary splits a cache line
 * every other time, so this form first brings the destination onto such a boundary with
 * one 16-byte vector step, when the blocks still have something to do after it. */
PMX_AVX2 ULONG copy_blocks_avx2(UBYTE *d, const UBYTE *s, ULONG n)
{
    ULONG moved = 0;
    if (pmx_misalignment(d, 32) && n >= BLOCK_BYTES + VECTOR_BYTES) {
        copy_vector(d, s);
        moved = VECTOR_BYTES;
    }
    const ULONG blocks = (n - moved) / BLOCK_BYTES;
    const __m256i *from = reinterpret_cast<const __m256i *>(s + moved);
    __m256i *to = reinterpret_cast<__m256i *>(d + moved);
    for (ULONG i = 0; i < blocks; i++, from += 2, to += 2) {
        const __m256i v0 = _mm256_loadu_si256(from), v1 = _mm256_loadu_si256(from + 1);
        _mm256_storeu_si256(to, v0); /* 32-byte aligned unless the step above was skipped */
        _mm256_storeu_si256(to + 1, v1);
    }
    return moved + blocks * BLOCK_BYTES;
}

#endif

ULONG copy_blocks(UBYTE *d, const UBYTE *s, ULONG n)
{
#if PMX_X86
    return pmx_has_avx2() ? copy_blocks_avx2(d, s, n) : copy_blocks_sse2(d, s, n);
#else
    const ULONG blocks = n / BLOCK_BYTES;
    for (ULONG i = 0; i < 4 * blocks; i++)
        copy_vector(d + i * VECTOR_BYTES, s + i * VECTOR_BYTES);
    return blocks * BLOCK_BYTES;
#endif
}

} // namespace

APTR memcpy_vec(APTR destination, const void *source, ULONG length)
{
    UBYTE *d = static_cast<UBYTE *>(destination);
    const UBYTE *s = static_cast<const UBYTE *>(source);
    ULONG n = length;
    if (n < WORD_BYTES) {
        while (n--)
            *d++ = *s++;
        return destination;
    }
    /* Head bytes up to a word boundary of the destination (n >= 4 covers them). */
    for (ULONG head = (WORD_BYTES - pmx_misalignment(d, WORD_BYTES)) % WORD_BYTES; head; head--, n--)
        *d++ = *s++;
    if (length >= VECTOR_BYTES) {
        /* Head words up to a 16-byte boundary; then at least 1 byte is left. */
        for (; pmx_misalignment(d, VECTOR_BYTES) && n >= WORD_BYTES; d += 4, s += 4, n -= 4)
            pmx_store32(d, pmx_load32(s));
        if (n >= BLOCK_BYTES) {
            const ULONG moved = copy_blocks(d, s, n);
            d += moved;
            s += moved;
            n -= moved;
        }
        if (n >= 2 * VECTOR_BYTES) {
            copy_vector(d, s);
            copy_vector(d + VECTOR_BYTES, s + VECTOR_BYTES);
            d += 2 * VECTOR_BYTES;
            s += 2 * VECTOR_BYTES;
            n -= 2 * VECTOR_BYTES;
        }
        if (n >= VECTOR_BYTES) {
            copy_vector(d, s);
            d += VECTOR_BYTES;
            s += VECTOR_BYTES;
            n -= VECTOR_BYTES;
        }
    }
    for (; n >= WORD_BYTES; d += 4, s += 4, n -= 4)
        pmx_store32(d, pmx_load32(s));
    while (n--)
        *d++ = *s++;
    return destination;
}
