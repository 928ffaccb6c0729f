// The copy and fill primitives: every pair of alignments, the lengths around each step
// of the vector forms, guard pages on both sides and canary bytes next to the range.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <exec/exec.h>

#include "pmx_test_support.h"
#include "pmx/pmx.h"

// The exec copies as this test binary sees them: they record which one was asked for and
// copy as exec would. memcpy_system's calls bind to these at link time.
namespace {
// Runs the copy and fill functions over ranges at both ends of guarded memory and compares the
// results byte for byte. For memcpy_vec and the two memset forms, canary_window first paints the
// destination and its surroundings, then the call under test runs, then content and canaries are
// checked. For memcpy_system, the CopyMem and CopyMemQuick defined here append each request to
// ExecCopyCalls, which the test empties before each call so that the one entry left shows which
// function was chosen and with what arguments.
struct ExecCopyCall {
    bool quick;
    const void *source;
    void *destination;
    ULONG size;
};
std::vector<ExecCopyCall> ExecCopyCalls;
} // namespace

extern "C" void CopyMem(const void *source, APTR dest, ULONG size)
{
    ExecCopyCalls.push_back({false, source, dest, size});
    memmove(dest, source, size);
}

extern "C" void CopyMemQuick(const void *source, APTR dest, ULONG size)
{
    ExecCopyCalls.push_back({true, source, dest, size});
    memmove(dest, source, size);
}

namespace {

std::vector<ULONG> copy_lengths()
{
    std::vector<ULONG> lengths;
    for (ULONG n = 0; n <= 300; n++)
        lengths.push_back(n);
    // A length added here must still fit the 65600-byte blocks of the copy test with up to 15
    // bytes of alignment on top; the longest now needs 65543 + 15 = 65558.
    for (ULONG n : {511u, 512u, 513u, 1000u, 1024u, 2047u, 4000u, 65536u + 7})
        lengths.push_back(n);
    return lengths;
}

enum { CANARY = 0xC3, MARGIN = 64 };

// Destination window: the range plus up to MARGIN canary bytes on each side.
struct Window {
    unsigned char *from, *to;
};

Window canary_window(const GuardedMemory &memory, unsigned char *destination, ULONG length)
{
    Window w{destination - MARGIN, destination + length + MARGIN};
    // Clamped because painting beyond the block would hit a guard page. A destination 3 bytes
    // after begin() gets 3 canaries in front of it instead of 64.
    if (w.from < memory.begin())
        w.from = memory.begin();
    if (w.to > memory.end())
        w.to = memory.end();
    // The range itself is painted too, so a byte the call fails to write holds 0xC3 and not the
    // right value left over from an earlier round.
    memset(w.from, CANARY, w.to - w.from);
    return w;
}

// Returns the offset of the first canary outside [destination, +length) that changed, or -1.
long changed_canary(const Window &w, const unsigned char *destination, ULONG length)
{
    for (const unsigned char *p = w.from; p < w.to; p++) {
        // The range holds new data, which may itself contain 0xC3, so the caller compares it
        // separately.
        if (p >= destination && p < destination + length)
            continue;
        if (*p != CANARY)
            return p - destination;
    }
    return -1;
}

TEST(MemcpyVec, CopiesEveryLengthAtEveryAlignmentPairWithinBothRanges)
{
    const std::vector<ULONG> lengths = copy_lengths();
    GuardedMemory source(65536 + 64), destination(65536 + 64);
    fill_random(source.begin(), source.size(), 17);
    source.make_read_only(); // the copy must not write its source

    for (ULONG length : lengths)
        for (size_t sourceAlignment = 0; sourceAlignment < 16; sourceAlignment++)
            for (size_t destinationAlignment = 0; destinationAlignment < 16; destinationAlignment++) {
                // A range near the front guard page exposes accesses before it, one near the back
                // guard page accesses past it. This matters for reads above all, since canaries
                // can only show stray writes.
                const unsigned char *sources[] = {source.near_start(sourceAlignment),
                                                  source.near_end(sourceAlignment, length)};
                unsigned char *destinations[] = {destination.near_start(destinationAlignment),
                                                 destination.near_end(destinationAlignment, length)};
                for (const unsigned char *s : sources)
                    for (unsigned char *d : destinations) {
                        const Window w = canary_window(destination, d, length);
                        ASSERT_EQ(memcpy_vec(d, s, length), d);
                        ASSERT_EQ(0, memcmp(d, s, length))
                            << "length " << length << " src%16 " << sourceAlignment << " dst%16 "
                            << destinationAlignment;
                        ASSERT_EQ(changed_canary(w, d, length), -1)
                            << "length " << length << " src%16 " << sourceAlignment << " dst%16 "
                            << destinationAlignment;
                    }
            }
}

TEST(MemcpyVec, LengthZeroTouchesNothing)
{
    GuardedMemory memory(64);
    // On read-only memory even a store that writes back the same value faults, which a comparison
    // of contents would not notice.
    memory.make_read_only();
    EXPECT_EQ(memcpy_vec(memory.begin() + 3, memory.begin() + 9, 0), memory.begin() + 3);
}

// memcpy_system hands word-aligned copies to CopyMemQuick and all others to CopyMem,
// source first; the choice is made per call, a length of 0 included.
TEST(MemcpySystem, ChoosesTheExecCopyByAlignmentOfAllThreeArguments)
{
    // The arrays are aligned to 16 so that the offsets in the table alone decide how the addresses
    // are aligned.
    alignas(16) unsigned char from[64], to[64];
    // The values run from 1 to 64 and are never zero, so a byte that was not copied differs from
    // the cleared destination.
    for (int i = 0; i < 64; i++)
        from[i] = static_cast<unsigned char>(i + 1);
    // Three rows break one condition each: source offset 1, destination offset 2, length 15.
    // Offsets of 3 and 3 show that equal misalignment is not enough, length 6 that an even length
    // is not, and source offset 4 that alignment to 4 bytes is.
    struct Case {
        size_t sourceOffset, destinationOffset;
        ULONG length;
        bool quick;
    } cases[] = {
        {0, 0, 16, true}, {4, 8, 40, true}, {0, 0, 0, true},  {1, 0, 16, false},
        {0, 2, 16, false}, {0, 0, 15, false}, {3, 3, 0, false}, {4, 4, 6, false},
    };
    for (const Case &c : cases) {
        ExecCopyCalls.clear();
        memset(to, 0, sizeof to);
        EXPECT_EQ(memcpy_system(to + c.destinationOffset, from + c.sourceOffset, c.length), to + c.destinationOffset);
        ASSERT_EQ(ExecCopyCalls.size(), 1u);
        EXPECT_EQ(ExecCopyCalls[0].quick, c.quick) << c.sourceOffset << "/" << c.destinationOffset << "/" << c.length;
        EXPECT_EQ(ExecCopyCalls[0].source, from + c.sourceOffset);
        EXPECT_EQ(ExecCopyCalls[0].destination, to + c.destinationOffset);
        EXPECT_EQ(ExecCopyCalls[0].size, c.length);
        EXPECT_EQ(0, memcmp(to + c.destinationOffset, from + c.sourceOffset, c.length));
    }
}

std::vector<ULONG> fill_lengths()
{
    std::vector<ULONG> lengths;
    for (ULONG n = 0; n <= 300; n++)
        lengths.push_back(n);
    for (ULONG n : {511u, 512u, 513u, 1000u, 1024u, 2047u, 4000u})
        lengths.push_back(n);
    return lengths;
}

TEST(MemsetForms, FillExactlyTheRangeWithTheLowByteAtEveryAlignment)
{
    typedef APTR (*Fill)(APTR, LONG, ULONG);
    const Fill forms[] = {memset_vec, memset_scalar};
    const std::vector<ULONG> lengths = fill_lengths();
    // Only the low byte counts: 0x1234 must fill with 0x34 and -2 with 0xFE. No low byte here
    // equals the canary 0xC3, so an unwritten byte cannot pass by chance.
    const LONG values[] = {0, 0x5A, 0xFF, 0x1234, -2};
    GuardedMemory memory(4000 + 64);
    for (Fill fill : forms)
        for (LONG value : values)
            for (ULONG length : lengths)
                for (size_t alignment = 0; alignment < 16; alignment++) {
                    unsigned char *destinations[] = {memory.near_start(alignment), memory.near_end(alignment, length)};
                    for (unsigned char *d : destinations) {
                        const Window w = canary_window(memory, d, length);
                        ASSERT_EQ(fill(d, value, length), d);
                        for (ULONG i = 0; i < length; i++)
                            ASSERT_EQ(d[i], static_cast<unsigned char>(value))
                                << "length " << length << " alignment " << alignment << " byte " << i;
                        ASSERT_EQ(changed_canary(w, d, length), -1)
                            << "length " << length << " alignment " << alignment << " value " << value;
                    }
                }
}

TEST(MemsetVec, LengthZeroTouchesNothing)
{
    GuardedMemory memory(64);
    memory.make_read_only();
    EXPECT_EQ(memset_vec(memory.begin() + 5, 0x77, 0), memory.begin() + 5);
}

} // namespace
