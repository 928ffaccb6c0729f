/* Test fixtures of the text engine: a global pool made and deleted around each test,
 * and the platform's count of live system memory. */
#ifndef TESTS_GLYPHORA_POOL_SUPPORT_H
#define TESTS_GLYPHORA_POOL_SUPPORT_H

#include <gtest/gtest.h>
#include <hostos/hostos.h>

#include "pool.h"

inline UQUAD LiveSystemBlocks()
{
    struct HostMemStats stats;
    HostGetMemStats(&stats);
    return stats.blocksLive;
}

inline UQUAD LiveSystemBytes()
{
    struct HostMemStats stats;
    HostGetMemStats(&stats);
    return stats.bytesLive;
}

class GlobalPoolTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(GlobalPool.pool, nullptr);
        GlobalPoolSetup(TRUE);
        ASSERT_NE(GlobalPool.pool, nullptr);
    }
    void TearDown() override
    {
        HostFailAllocationAfter(-1);
        GlobalPoolSetup(FALSE);
    }
};

#endif
