// LZO through the compression dispatchers: round trips, the result codes of well-formed
// input, and damaged input that must never be written past the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pmx/pmx.h"
#include "pmx_test_support.h"

namespace {

// Packs generated input with compress_pmx() and hands the stream to decompress_pmx() intact,
// extended, cut short, damaged or with too little room. For decompression the length variable has
// two roles: it enters as the room at the destination and returns as the number of bytes produced,
// so it must be set again before each call. Guarded memory makes a write past the end fault, and
// filler bytes in front reveal a write before the start.
enum : LONG { LZO_OK = 0, LZO_INPUT_OVERRUN = -4, LZO_OUTPUT_OVERRUN = -5, LZO_INPUT_NOT_CONSUMED = -8 };

// The usual LZO bound for input that does not compress: 4096 bytes need 4096 + 256 + 67 = 4419,
// and empty input still gets 67 for the end marker.
ULONG worst_case(ULONG length) { return length + length / 16 + 64 + 3; }

std::vector<unsigned char> text_like(size_t n)
{
    const std::string words[] = {"pool ", "keep ", "block ", "wall ", "tlsf ", "allocate ", "free\n"};
    // The fixed seed makes the text repeatable, and a shorter result is a prefix of a longer one.
    // The last word may be cut by the resize.
    std::mt19937 random(23);
    std::vector<unsigned char> bytes;
    while (bytes.size() < n) {
        const std::string &w = words[random() % 7];
        bytes.insert(bytes.end(), w.begin(), w.end());
    }
    bytes.resize(n);
    return bytes;
}

std::vector<unsigned char> lzo_pack(const std::vector<unsigned char> &input)
{
    std::vector<unsigned char> work(PMX_COMPRESS_WORKSIZE);
    std::vector<unsigned char> out(worst_case(input.size()));
    ULONG length = 0;
    // The length enters as 0, so the call is not told how large the output is; worst_case() has to
    // be large enough. EXPECT is used because ASSERT cannot return from a function that yields a
    // value.
    EXPECT_EQ(compress_pmx(input.data(), input.size(), out.data(), &length, work.data()), LZO_OK);
    out.resize(length);
    return out;
}

TEST(Compress, RoundTripsRestoreTheInput)
{
    const std::vector<unsigned char> inputs[] = {{},
                                                 text_like(1),
                                                 text_like(64),
                                                 text_like(4096),
                                                 random_bytes(4096, 3),
                                                 text_like(1 << 20),
                                                 std::vector<unsigned char>(100000, 0)};
    for (const auto &input : inputs) {
        const auto packed = lzo_pack(input);
        // One byte more than needed: the returned length must come from the stream and not echo
        // the room, and empty input still has a destination.
        std::vector<unsigned char> out(input.size() + 1);
        ULONG length = out.size();
        EXPECT_EQ(decompress_pmx(packed.data(), packed.size(), out.data(), &length, nullptr), LZO_OK);
        // This has to stop the test on a mismatch, as the resize and comparison below rely on the
        // length.
        ASSERT_EQ(length, input.size());
        out.resize(length);
        EXPECT_EQ(out, input);
    }
}

TEST(Compress, CompressibleInputShrinks)
{
    const auto input = text_like(4096);
    EXPECT_LT(lzo_pack(input).size(), input.size() / 2);
}

TEST(Decompress, BytesAfterTheEndMarkerGiveInputNotConsumed)
{
    const auto input = text_like(1000);
    auto packed = lzo_pack(input);
    packed.insert(packed.end(), {1, 2, 3});
    std::vector<unsigned char> out(input.size());
    ULONG length = out.size();
    // The code reports leftover input only; the output is already complete, as the next two checks
    // show.
    EXPECT_EQ(decompress_pmx(packed.data(), packed.size(), out.data(), &length, nullptr), LZO_INPUT_NOT_CONSUMED);
    EXPECT_EQ(length, input.size());
    EXPECT_EQ(out, input);
}

// Every cut of a well-formed stream runs past its input; the destination, placed against
// a guard page with canaries before it, is never written outside.
TEST(Decompress, TruncatedStreamsGiveInputOverrunAndStayInTheDestination)
{
    const auto input = text_like(3000);
    const auto packed = lzo_pack(input);
    GuardedMemory memory(input.size() + 64);
    // Cut 0 passes an empty stream, and the last cut lacks just the final byte.
    for (ULONG cut = 0; cut < packed.size(); cut++) {
        unsigned char *destination = memory.end() - input.size();
        // Refilled for each cut, so output from an earlier pass cannot hide a missing write or be
        // taken for a new one.
        memset(memory.begin(), 0xC3, memory.size());
        ULONG length = input.size();
        EXPECT_EQ(decompress_pmx(packed.data(), cut, destination, &length, nullptr), LZO_INPUT_OVERRUN) << cut;
        EXPECT_LE(length, input.size());
        for (unsigned char *p = memory.begin(); p < destination; p++)
            ASSERT_EQ(*p, 0xC3) << "cut " << cut;
    }
}

TEST(Decompress, TooSmallDestinationGivesOutputOverrunWithoutWritingPastIt)
{
    const auto input = text_like(3000);
    const auto packed = lzo_pack(input);
    GuardedMemory memory(input.size());
    // One byte short, 2999 for 3000, with the destination ending right at the guard.
    const ULONG room = input.size() - 1;
    unsigned char *destination = memory.end() - room;
    ULONG length = room;
    EXPECT_EQ(decompress_pmx(packed.data(), packed.size(), destination, &length, nullptr), LZO_OUTPUT_OVERRUN);
    EXPECT_LE(length, room);
}

TEST(Decompress, CorruptedStreamsNeverWriteOutsideTheDestination)
{
    const auto input = text_like(3000);
    const auto packed = lzo_pack(input);
    GuardedMemory memory(input.size() + 64);
    std::mt19937 random(99);
    for (int trial = 0; trial < 3000; trial++) {
        // The first 500 trials are pure noise of 1 to 400 bytes; the rest start from a valid
        // stream, which gets the decoder further before it meets the damage.
        std::vector<unsigned char> damaged = trial < 500 ? random_bytes(1 + random() % 400, trial) : packed;
        if (trial >= 500)
            for (int flips = 1 + random() % 4; flips; flips--)
                damaged[random() % damaged.size()] ^= static_cast<unsigned char>(1 + random() % 255);
        unsigned char *destination = memory.end() - input.size();
        memset(memory.begin(), 0xC3, memory.size());
        ULONG length = input.size();
        // The result code is ignored because a damaged stream may fail in different ways or even
        // decode; only the bounds matter here.
        decompress_pmx(damaged.data(), damaged.size(), destination, &length, nullptr);
        EXPECT_LE(length, input.size());
        for (unsigned char *p = memory.begin(); p < destination; p++)
            ASSERT_EQ(*p, 0xC3) << "trial " << trial;
    }
}

} // namespace
