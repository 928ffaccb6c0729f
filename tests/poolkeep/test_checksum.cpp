// The checksum primitives: Adler-32 sums started at 0 and the simple word sum, scalar
// against vector forms at every alignment, with guard pages around the buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "pmx_test_support.h"
#include "pmx/pmx.h"

namespace {

// Compares two checksum routines and their vector forms with hand-worked values, with each other
// and, for Adler, with zlib. The lengths built here feed both guard-page sweeps: a dense run from
// 0 to 200, clusters at larger sizes, among them 5552, the most bytes zlib sums before it has to
// reduce modulo 65521, and one long run of 100000. The Adler sweep goes through
// for_every_placement(), while the simple sum loops for itself because its end placement needs a
// length rounded down to whole units.
std::vector<ULONG> adler_lengths()
{
    std::vector<ULONG> lengths;
    for (ULONG n = 0; n <= 200; n++)
        lengths.push_back(n);
    for (ULONG n = 3839; n <= 3857; n++)
        lengths.push_back(n);
    for (ULONG n = 5551; n <= 5553; n++)
        lengths.push_back(n);
    for (ULONG n = 7680; n <= 7697; n++)
        lengths.push_back(n);
    lengths.push_back(100000);
    return lengths;
}

// Both placements against the guards, for every start alignment and length.
template <typename Check>
void for_every_placement(GuardedMemory &memory, const std::vector<ULONG> &lengths, Check check)
{
    for (ULONG length : lengths)
        for (size_t alignment = 0; alignment < 16; alignment++) {
            check(memory.near_start(alignment), length);
            check(memory.near_end(alignment, length), length);
        }
}

ULONG zlib_adler_from_zero(const void *p, ULONG n)
{
    // The customary start value is 1; passing 0 clears both halves of the running sum, as the
    // tested routines do. For a null pointer zlib returns 1 whatever the start value, so p must be
    // a real address even when n is 0.
    return static_cast<ULONG>(adler32(0, static_cast<const Bytef *>(p), n));
}

TEST(Adler32Checksum, EmptyBufferIsZeroInBothForms)
{
    EXPECT_EQ(adler32_checksum(nullptr, 0), 0u);
    EXPECT_EQ(adler32_checksum_vec(nullptr, 0), 0u);
}

TEST(Adler32Checksum, SumsStartAtZero)
{
    // The low half runs 1, 3, 6 and the high half adds those up as 1, 4, 10. A start at 1 would
    // give 7 and 13 instead.
    const unsigned char bytes[] = {1, 2, 3};
    EXPECT_EQ(adler32_checksum(bytes, 3), 10u * 65536 + 6);
    EXPECT_EQ(adler32_checksum_vec(bytes, 3), 10u * 65536 + 6);
}

TEST(Adler32Checksum, BlockBoundaryOfAll255DoesNotOverflow)
{
    std::vector<unsigned char> bytes(5553, 255);
    for (ULONG n : {5552u, 5553u}) {
        ULONG s1 = 0, s2 = 0;
        // Reducing after every byte makes this reference independent of block size. Left
        // unreduced, s2 would reach 255 * 5552 * 5553 / 2 = 3930857640 after 5552 bytes, which
        // still fits in 32 bits.
        for (ULONG i = 0; i < n; i++) {
            s1 = (s1 + 255) % 65521;
            s2 = (s2 + s1) % 65521;
        }
        EXPECT_EQ(adler32_checksum(bytes.data(), n), (s2 << 16) | s1) << n;
        EXPECT_EQ(adler32_checksum_vec(bytes.data(), n), (s2 << 16) | s1) << n;
    }
}

TEST(Adler32Checksum, VectorFormMatchesScalarAtEveryAlignmentAndLengthInsideGuards)
{
    const std::vector<ULONG> lengths = adler_lengths();
    // The 32 spare bytes leave room for the largest start offset, 15, ahead of the longest run.
    GuardedMemory memory(100000 + 32);
    for (unsigned pattern = 0; pattern < 2; pattern++) {
        if (pattern == 0)
            fill_random(memory.begin(), memory.size(), 1);
        else
            memset(memory.begin(), 255, memory.size());
        // A failed ASSERT returns from this lambda only, so the sweep carries on with the
        // remaining placements.
        for_every_placement(memory, lengths, [&](const unsigned char *p, ULONG n) {
            const ULONG scalar = adler32_checksum(p, n);
            ASSERT_EQ(adler32_checksum_vec(p, n), scalar) << "length " << n << " alignment " << ((uintptr_t)p & 15);
            ASSERT_EQ(scalar, zlib_adler_from_zero(p, n)) << "length " << n;
        });
    }
}

TEST(SimpleChecksum, BelowOneUnitIsOneWhateverTheBytes)
{
    unsigned char bytes[16];
    memset(bytes, 0xA5, sizeof bytes);
    for (ULONG n = 0; n < 16; n++) {
        EXPECT_EQ(simple_checksum(bytes, n), 1u);
        EXPECT_EQ(simple_checksum_vec(bytes, n), 1u);
    }
    // With 15 bytes there is no whole 16-byte unit, so the null pointer must not be read and the
    // start value 1 comes back.
    EXPECT_EQ(simple_checksum(nullptr, 15), 1u);
    EXPECT_EQ(simple_checksum_vec(nullptr, 15), 1u);
}

TEST(SimpleChecksum, WordsAreReadBigEndian)
{
    // Four words with the set bytes in different positions, so a wrong byte order shows: the total
    // is 0x81020315, whereas little-endian reading would turn the second word into 0x10000000.
    const unsigned char unit[16] = {0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x80, 0, 0, 0};
    const ULONG expected = 1 + 0x01020304u + 0x10u + 0x80000000u;
    EXPECT_EQ(simple_checksum(unit, 16), expected);
    EXPECT_EQ(simple_checksum_vec(unit, 16), expected);
}

TEST(SimpleChecksum, SixteenBytesOf255WrapModulo2To32)
{
    unsigned char bytes[16];
    memset(bytes, 255, sizeof bytes);
    // Each of the four words is -1 modulo 2^32, so the sum is 1 - 4 = -3.
    EXPECT_EQ(simple_checksum(bytes, 16), 0xFFFFFFFDu);
    EXPECT_EQ(simple_checksum_vec(bytes, 16), 0xFFFFFFFDu);
}

TEST(SimpleChecksum, BytesAfterTheLastWholeUnitDoNotCount)
{
    unsigned char bytes[31];
    fill_random(bytes, sizeof bytes, 7);
    const ULONG scalar = simple_checksum(bytes, 31), vector = simple_checksum_vec(bytes, 31);
    EXPECT_EQ(scalar, vector);
    // The flips add up from one pass to the next, and the sum must still equal the one taken
    // before the first flip.
    for (size_t i = 16; i < 31; i++) {
        bytes[i] ^= 0xFF;
        EXPECT_EQ(simple_checksum(bytes, 31), scalar) << i;
        EXPECT_EQ(simple_checksum_vec(bytes, 31), scalar) << i;
    }
}

// The simple forms read only whole units: placed against the guard after it, the
// buffer's trailing bytes may lie in the guard, as they are never read.
TEST(SimpleChecksum, VectorFormMatchesScalarAtEveryAlignmentAndLengthInsideGuards)
{
    const std::vector<ULONG> lengths = adler_lengths();
    GuardedMemory memory(100000 + 32);
    fill_random(memory.begin(), memory.size(), 3);
    for (ULONG length : lengths)
        for (size_t alignment = 0; alignment < 16; alignment++) {
            // For length 31 this is 16: the buffer is placed as if 16 bytes long, yet 31 is passed
            // below.
            const ULONG whole = length / 16 * 16;
            const unsigned char *starts[] = {memory.near_start(alignment), memory.near_end(alignment, whole)};
            for (const unsigned char *p : starts) {
                ASSERT_EQ(simple_checksum_vec(p, length), simple_checksum(p, length))
                    << "length " << length << " alignment " << alignment;
            }
        }
}

} // namespace
