/* XTEA of the pmx primitives: 64-bit blocks, 128-bit keys, 32 cycles, every word read
 * and written most-significant byte first. The run forms are electronic codebook over
 * length / 64 blocks, the length counted in bits. The key is read in place each cycle
 * and never kept. */
#include "pmx.h"
#include "simd.h"

namespace {

enum : ULONG {
    XTEA_DELTA = 0x9E3779B9,
    XTEA_CYCLES = 32,
    XTEA_DECIPHER_SUM = 0xC6EF3720, /* 32 * delta modulo 2^32 */
    BLOCK_BYTES = 8,
    BLOCK_BITS = 64,
};

ULONG key_word(const UBYTE *key, ULONG index) { return pmx_load_be32(key + 4 * index); }

/* Both words are read before either is written, so input and output may coincide. */
inline void encipher_block(const UBYTE *input, UBYTE *output, const UBYTE *key)
{
    ULONG y = pmx_load_be32(input), z = pmx_load_be32(input + 4), sum = 0;
    for (ULONG cycle = 0; cycle < XTEA_CYCLES; cycle++) {
        y += (((z << 4) ^ (z >> 5)) + z) ^ (sum + key_word(key, sum & 3));
        sum += XTEA_DELTA;
        z += (((y << 4) ^ (y >> 5)) + y) ^ (sum + key_word(key, (sum >> 11) & 3));
    }
    pmx_store_be32(output, y);
    pmx_store_be32(output + 4, z);
}

inline void decipher_block(const UBYTE *input, UBYTE *output, const UBYTE *key)
{
    ULONG y = pmx_load_be32(input), z = pmx_load_be32(input + 4), sum = XTEA_DECIPHER_SUM;
    for (ULONG cycle = 0; cycle < XTEA_CYCLES; cycle++) {
        z -= (((y << 4) ^ (y >> 5)) + y) ^ (sum + key_word(key, (sum >> 11) & 3));
        sum -= XTEA_DELTA;
        y -= (((z << 4) ^ (z >> 5)) + z) ^ (sum + key_word(key, sum & 3));
    }
    pmx_store_be32(output, y);
    pmx_store_be32(output + 4, z);
}

} // namespace

void tea_encipher(const void *input, void *output, const void *key)
{
    encipher_block(static_cast<const UBYTE *>(input), static_cast<UBYTE *>(output), static_cast<const UBYTE *>(key));
}

void tea_decipher(const void *input, void *output, const void *key)
{
    decipher_block(static_cast<const UBYTE *>(input), static_cast<UBYTE *>(output), static_cast<const UBYTE *>(key));
}

void tea_encipher_wrp(const void *source, void *destination, ULONG lengthInBits, const void *key)
{
    const UBYTE *s = static_cast<const UBYTE *>(source);
    UBYTE *d = static_cast<UBYTE *>(destination);
    for (ULONG count = lengthInBits / BLOCK_BITS; count; count--, s += BLOCK_BYTES, d += BLOCK_BYTES)
        encipher_block(s, d, static_cast<const UBYTE *>(key));
}

void tea_decipher_wrp(const void *source, void *destination, ULONG lengthInBits, const void *key)
{
    const UBYTE *s = static_cast<const UBYTE *>(source);
    UBYTE *d = static_cast<UBYTE *>(destination);
    for (ULONG count = lengthInBits / BLOCK_BITS; count; count--, s += BLOCK_BYTES, d += BLOCK_BYTES)
        decipher_block(s, d, static_cast<const UBYTE *>(key));
}
