/* The pmx primitives of poolkeep.library and the container that picks their variants.
 *
 * Every primitive with a choice comes as a scalar form and a vector form (`_vec`) that
 * gives the same result for every input, length and alignment. The container keeps the
 * current choice per primitive in `PmxContainer` and offers one dispatcher (`*_pmx`) per
 * primitive; `LIB_SetupPMX` decides from the processor and a mask which forms are in use.
 * The primitives keep no state and report no errors. */
#ifndef POOLKEEP_PMX_PMX_H
#define POOLKEEP_PMX_PMX_H

#include <exec/types.h>

/* Checksums (module checksum). Lengths are byte counts. */
ULONG adler32_checksum(const void *buffer, ULONG length);     /* Adler-32 sums, both started at 0 */
ULONG adler32_checksum_vec(const void *buffer, ULONG length);
ULONG simple_checksum(const void *buffer, ULONG length);      /* 1 + sum of the big-endian words of whole 16-byte units */
ULONG simple_checksum_vec(const void *buffer, ULONG length);

/* XTEA, 32 cycles, big-endian words (module encrypt). Blocks are 8 bytes, keys 16 bytes;
 * input and output may be the same memory. The run forms take their length in bits and
 * process length / 64 blocks. */
void tea_encipher(const void *input, void *output, const void *key);
void tea_decipher(const void *input, void *output, const void *key);
void tea_encipher_wrp(const void *source, void *destination, ULONG lengthInBits, const void *key);
void tea_decipher_wrp(const void *source, void *destination, ULONG lengthInBits, const void *key);

/* Copies (module memcpy): the ranges must not overlap; the result is the destination. */
APTR memcpy_system(APTR destination, const void *source, ULONG length);
APTR memcpy_vec(APTR destination, const void *source, ULONG length);

/* Fills (module memset): only the low 8 bits of the value are stored. */
APTR memset_scalar(APTR destination, LONG value, ULONG length);
APTR memset_vec(APTR destination, LONG value, ULONG length);

/* The compressor's work area on this host: LZO1X-1 keeps 16384 dictionary entries of
 * one native pointer each, so 64-bit builds need 128 KiB, not 64 KiB. */
enum : ULONG { PMX_COMPRESS_WORKSIZE = 16384 * sizeof(void *) };

/* Capability bit 0: the vector forms are in use. No other bit is ever set. */
enum : ULONG { PMX_CAP_VECTOR = 0x00000001 };

typedef ULONG (*PmxChecksumFunc)(const void *buffer, ULONG length);
typedef APTR (*PmxCopyFunc)(APTR destination, const void *source, ULONG length);
typedef APTR (*PmxFillFunc)(APTR destination, LONG value, ULONG length);
typedef void (*PmxCipherFunc)(const void *source, void *destination, ULONG lengthInBits, const void *key);

/* The four rewritable slots; they hold the scalar forms until the first set-up. */
struct PmxTable {
    PmxChecksumFunc complexChecksum; /* slot 0: adler32_checksum[_vec] */
    PmxChecksumFunc simpleChecksum;  /* slot 1: simple_checksum[_vec] */
    PmxCopyFunc copy;                /* slot 2: memcpy_system / memcpy_vec */
    PmxFillFunc fill;                /* slot 3: memset_scalar / memset_vec */
};
extern struct PmxTable PmxContainer;
/* The cipher has one variant: encipher, then decipher. Never rewritten. */
extern const PmxCipherFunc PmxCipherPair[2];

/* Dispatchers: each passes its arguments unchanged to the current target. */
ULONG checksum_pmx(const void *buffer, ULONG length);
ULONG simple_checksum_pmx(const void *buffer, ULONG length);
/* LZO1X-1 compression; *destinationLength receives the compressed size. The destination
 * needs room for length + length / 16 + 64 + 3 bytes in the worst case. */
LONG compress_pmx(const void *source, ULONG sourceLength, void *destination, ULONG *destinationLength,
                  APTR workArea);
/* LZO1X decompression, bounds-checked: *destinationLength holds the room of the
 * destination on entry and the produced length on return. Results: 0 the input was
 * consumed exactly, -4 the stream runs past the input, -8 input is left after the end
 * marker; damaged streams give the other LZO codes (-1, -5, -6) and never a write
 * outside the destination. The work area is not used. */
LONG decompress_pmx(const void *source, ULONG sourceLength, void *destination, ULONG *destinationLength,
                    APTR workArea);
void encrypt_pmx(const void *source, void *destination, ULONG lengthInBits, const void *key);
void decrypt_pmx(const void *source, void *destination, ULONG lengthInBits, const void *key);
APTR memcpy_pmx(APTR destination, const void *source, ULONG length);
APTR memset_pmx(APTR destination, LONG value, ULONG length);

/* Set-up and query. The name appears only in the set-up message; only bit 0 of the mask
 * counts. Returns the new capability word. */
ULONG LIB_SetupPMX(CONST_STRPTR name, ULONG mask);
ULONG LIB_QueryPMX(void);

void checksum_pmx_setup(ULONG capabilities);
void memcpy_pmx_setup(ULONG capabilities);
void memset_pmx_setup(ULONG capabilities);
void compress_pmx_setup(ULONG capabilities);
void encrypt_pmx_setup(ULONG capabilities);

#endif
