/* System attributes, exec's version and the host counters. */
#include <gtest/gtest.h>

#include <hostos/hostos.h>

namespace {

// Checks system attributes, exec's version and the host's counters, with each override undone at
// the end of its test because the state is shared. QueryVectorUnit fills its variable with a
// pattern first, so an answer that was never written cannot pass for 0 or 1.
ULONG QueryVectorUnit()
{
    ULONG value = 0xEEEEEEEEu;
    EXPECT_EQ(NewGetSystemAttrsA(&value, sizeof value, SYSTEMINFOTYPE_VECTORUNIT, nullptr), 4u);
    return value;
}

TEST(System, ExecBaseIsLibraryVersion51ByDefaultAndSettable)
{
    EXPECT_STREQ(SysBase->LibNode.lib_Node.ln_Name, "exec.library");
    EXPECT_EQ(SysBase->LibNode.lib_Version, 51);
    EXPECT_EQ(SysBase->LibNode.lib_Revision, 0);
    HostSetExecVersion(50, 60);
    EXPECT_EQ(SysBase->LibNode.lib_Version, 50);
    EXPECT_EQ(SysBase->LibNode.lib_Revision, 60);
    HostSetExecVersion(51, 0);
}

TEST(System, VectorUnitAnswersFromTheHostUnlessOverridden)
{
    EXPECT_EQ(QueryVectorUnit(), (ULONG)HostHasVectorUnit());
#if defined(__x86_64__) || defined(__aarch64__)
    EXPECT_TRUE(HostHasVectorUnit()) << "SSE2 and NEON belong to these architectures";
#endif
    HostSetVectorUnit(0);
    EXPECT_EQ(QueryVectorUnit(), 0u);
    HostSetVectorUnit(1);
    EXPECT_EQ(QueryVectorUnit(), 1u);
    HostSetVectorUnit(-1);
    EXPECT_EQ(QueryVectorUnit(), (ULONG)HostHasVectorUnit());
}

TEST(System, VectorLevelIsTheProcessorsAndCapsOnlyDownwards)
{
    const ULONG level = HostVectorLevel();
    EXPECT_EQ(level >= HOST_VECTOR_BASE, (bool)HostHasVectorUnit());
    // The last round goes one past the highest level. The expected result is the smaller of cap
    // and level, so a cap above the processor's level changes nothing.
    for (LONG cap = HOST_VECTOR_NONE; cap <= HOST_VECTOR_AVX512 + 1; ++cap) {
        HostCapVectorLevel(cap);
        EXPECT_EQ(HostVectorLevel(), (ULONG)cap < level ? (ULONG)cap : level) << "cap " << cap;
    }
    HostCapVectorLevel(-1);
    EXPECT_EQ(HostVectorLevel(), level);
}

TEST(System, UnknownAttributesHaveNoSizeAndWriteNothing)
{
    // The pattern must still be there afterwards, which shows that an unknown attribute leaves the
    // buffer alone.
    ULONG value = 0x12345678u;
    EXPECT_EQ(NewGetSystemAttrsA(&value, sizeof value, 9999, nullptr), 0u);
    EXPECT_EQ(value, 0x12345678u);
}

TEST(System, CountersMoveWithTheHost)
{
    FindTask(nullptr);
    UWORD elapsedBefore = SysBase->Elapsed;
    ULONG dispatchesBefore = SysBase->DispCount;
    for (int i = 0; i < 5; ++i) {
        struct timespec pause = {0, 3000000};
        nanosleep(&pause, nullptr); /* each sleep is a voluntary switch */
    }
    AvailMem(MEMF_ANY);
    // Only a change is asked of this 16-bit field, not a direction, unlike the dispatch count,
    // which must rise.
    EXPECT_NE(SysBase->Elapsed, elapsedBefore);
    EXPECT_GT(SysBase->DispCount, dispatchesBefore);
    EXPECT_LE(SysBase->IdleCount, SysBase->DispCount);
}

} // namespace
