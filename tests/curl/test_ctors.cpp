/* The constructor and destructor runs over a table of the test's own, laid out as the
 * runtime's: the unsigned sort, the order of the runs, a failing constructor, a run that
 * never began, and the plain lists. */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "ctors.h"

namespace {

std::vector<int> calls;
int failAt = 0; /* the priority whose constructor fails, 0: none */

template <int Priority>
int record(void)
{
    calls.push_back(Priority);
    return Priority == failAt ? 1 : 0;
}

/* The runtime's table, in section order, with the second entry of each equal pair told
 * apart by 1000 in what it records. */
const struct CtdtEntry kSectionOrder[] = {
    {CTDT_MARKER, -1},
    {(IPTR)record<118>, 118},
    {(IPTR)record<-109>, -109},
    {(IPTR)record<98>, 98},
    {(IPTR)record<-99>, -99},
    {(IPTR)record<58>, 58},
    {(IPTR)record<68>, 68},
    {(IPTR)record<-69>, -69},
    {(IPTR)record<1068>, 68},
    {(IPTR)record<-1069>, -69},
};

std::vector<int> plainCalls;
int plain(void)
{
    plainCalls.push_back(1);
    return 0;
}

} // namespace

struct CtdtEntry CtdtTable[std::size(kSectionOrder)];
const ULONG CtdtTableCount = std::size(kSectionOrder);
const IPTR CtorsList[] = {CTDT_MARKER};
const ULONG CtorsListCount = 1;
const IPTR DtorsList[] = {(IPTR)plain, CTDT_MARKER};
const ULONG DtorsListCount = 2;

namespace {

class CtorRuns : public ::testing::Test {
  protected:
    void SetUp() override
    {
        std::copy(std::begin(kSectionOrder), std::end(kSectionOrder), CtdtTable);
        CtdtCursor = CtdtEnd = nullptr;
        calls.clear();
        plainCalls.clear();
        failAt = 0;
    }
};

TEST_F(CtorRuns, ConstructorsRunAscendingAndDestructorsFromTheMostNegativeNeverTheMarker)
{
    EXPECT_EQ(run_constructors(), 1u);
    EXPECT_EQ(calls, (std::vector<int>{58, 68, 1068, 98, 118}));
    EXPECT_EQ(CtdtCursor, CtdtEnd);
    calls.clear();
    run_destructors();
    EXPECT_EQ(calls, (std::vector<int>{-109, -99, -69, -1069}));
    EXPECT_EQ(plainCalls.size(), 1u); /* a completed run also runs the plain list */
}

TEST_F(CtorRuns, AFailingConstructorStopsTheRunAndEveryDestructorRunsAfterIt)
{
    failAt = 98;
    EXPECT_EQ(run_constructors(), 0u);
    EXPECT_EQ(calls, (std::vector<int>{58, 68, 1068, 98}));
    EXPECT_EQ(CtdtCursor->priority, 98);
    calls.clear();
    run_destructors();
    EXPECT_EQ(calls, (std::vector<int>{-109, -99, -69, -1069}));
    EXPECT_TRUE(plainCalls.empty());
}

TEST_F(CtorRuns, ARunThatNeverBeganCallsNoDestructor)
{
    run_destructors();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(plainCalls.size(), 1u); /* only the plain list, here with one function */
}

TEST_F(CtorRuns, SortingTheSortedTableAgainMovesNothing)
{
    struct CtdtEntry *end = nullptr;
    EXPECT_EQ(sort_ctdt(&end), CtdtTable);
    EXPECT_EQ(end, CtdtTable + CtdtTableCount);
    const std::vector<LONG> expected{58, 68, 68, 98, 118, -109, -99, -69, -69, -1};
    std::vector<CtdtEntry> once(CtdtTable, CtdtTable + CtdtTableCount);
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(once[i].priority, expected[i]);
    EXPECT_EQ(once[1].function, (IPTR)record<68>); /* equal priorities keep section order */
    EXPECT_EQ(once[7].function, (IPTR)record<-69>);
    sort_ctdt(&end);
    for (size_t i = 0; i < once.size(); ++i)
        EXPECT_EQ(CtdtTable[i].function, once[i].function);
}

TEST_F(CtorRuns, ThePriorityComparisonIsUnsigned)
{
    const struct CtdtEntry low{0, 5}, high{0, 118}, negative{0, -109}, marker{CTDT_MARKER, -1};
    EXPECT_EQ(compare_ctdt_pri(&low, &high), -1);
    EXPECT_EQ(compare_ctdt_pri(&high, &negative), -1);
    EXPECT_EQ(compare_ctdt_pri(&marker, &negative), 1);
    EXPECT_EQ(compare_ctdt_pri(&low, &low), 0);
}

TEST_F(CtorRuns, APlainListSkipsMarkersAndStopsAtZeroOrItsEnd)
{
    const IPTR list[] = {CTDT_MARKER, (IPTR)plain, FUNC_LIST_END, (IPTR)plain};
    call_func_list(list, 4);
    EXPECT_EQ(plainCalls.size(), 1u);
    call_func_list(list, 1);
    EXPECT_EQ(plainCalls.size(), 1u);
}

} // namespace
