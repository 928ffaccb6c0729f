/* random.library: its value vector, the call counter and the refusal switch. */
#include <gtest/gtest.h>

#include <set>

#include <exec/libcall.h>
#include <hostos/hostos.h>

namespace {

ULONG NextRandom(struct Library *base) { return LibCall<ULONG (*)(struct Library *)>(base, LIB_USERDEF)(base); }

TEST(RandomLibrary, OpensAtVersionOneAndCountsEveryValue)
{
    struct Library *base = OpenLibrary("random.library", 1);
    ASSERT_NE(base, nullptr);
    EXPECT_GE(base->lib_Version, 1);
    UQUAD before = HostRandomCallCount();
    std::set<ULONG> values;
    for (int i = 0; i < 64; ++i)
        values.insert(NextRandom(base));
    EXPECT_EQ(HostRandomCallCount() - before, 64u);
    /* 64 draws of 32 bits collide with a chance of about 2^-20. */
    EXPECT_GE(values.size(), 63u);
    CloseLibrary(base);
}

TEST(RandomLibrary, RefusalSwitchMakesTheOpenFail)
{
    HostRefuseLibrary("random.library", TRUE);
    EXPECT_EQ(OpenLibrary("random.library", 1), nullptr);
    HostRefuseLibrary("random.library", FALSE);
    struct Library *base = OpenLibrary("random.library", 1);
    EXPECT_NE(base, nullptr);
    CloseLibrary(base);
}

} // namespace
