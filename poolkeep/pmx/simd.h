/* What the vector forms of the primitives build on, per host processor.
 *
 * x86-64: SSE2 is the baseline every vector form can count on; AVX2 forms are compiled
 * with a target attribute and chosen per call when the processor reports AVX2. Other
 * processors get the portable fallback inside each vector form (same steps, plain C),
 * which is where a NEON path would go. The tests also build the primitives with
 * PMX_BASELINE_ONLY (SSE2 forms only) and PMX_PORTABLE (the fallback), so every path
 * runs on a host that has AVX2. */
#ifndef POOLKEEP_PMX_SIMD_H
#define POOLKEEP_PMX_SIMD_H

#include <string.h>

#include <exec/types.h>

#if defined(__x86_64__) && defined(__SSE2__) && !defined(PMX_PORTABLE)
#define PMX_X86 1
#include <immintrin.h>
#define PMX_AVX2 __attribute__((target("avx2")))
#ifdef PMX_BASELINE_ONLY
static inline bool pmx_has_avx2(void) { return false; }
#else
static inline bool pmx_has_avx2(void) { return __builtin_cpu_supports("avx2"); }
#endif
#else
#define PMX_X86 0
#endif

/* Word access at any alignment. */
static inline ULONG pmx_load_be32(const UBYTE *p)
{
    return ((ULONG)p[0] << 24) | ((ULONG)p[1] << 16) | ((ULONG)p[2] << 8) | (ULONG)p[3];
}
static inline void pmx_store_be32(UBYTE *p, ULONG value)
{
    p[0] = (UBYTE)(value >> 24);
    p[1] = (UBYTE)(value >> 16);
    p[2] = (UBYTE)(value >> 8);
    p[3] = (UBYTE)value;
}
static inline ULONG pmx_load32(const UBYTE *p)
{
    ULONG word;
    memcpy(&word, p, sizeof word);
    return word;
}
static inline void pmx_store32(UBYTE *p, ULONG word) { memcpy(p, &word, sizeof word); }

static inline ULONG pmx_misalignment(const void *p, ULONG alignment)
{
    return (ULONG)((IPTR)p & (alignment - 1));
}

#endif
