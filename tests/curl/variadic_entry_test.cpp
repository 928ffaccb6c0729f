/* The entry and exit code of the functions with variable arguments, around a function
 * of the test's own: every argument reaches it where the caller put it (integers,
 * pointers, 64-bit values, doubles, long doubles, long lists on the stack), the result
 * comes back whole, the switch brackets the call, and entries nest. */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace {

/* The test's switch: a current data base per thread and the frames the entry keeps. */
thread_local void *current = nullptr;
void *const kInstance = reinterpret_cast<void *>(0x1234560);
struct Frame {
    void *returnAddress;
    void *saved;
};
std::vector<Frame> frames;
int enters = 0, leaves = 0;
bool noInstance = false; /* entry_enter refuses, as through the shared base */
int refusals = 0;

std::vector<std::string> seen;   /* every argument as the function read it */
std::vector<void *> seenCurrent; /* the current data base during each call */

} // namespace

extern "C" {

int entry_enter(void *returnAddress)
{
    ++enters;
    if (noInstance)
        return 0;
    frames.push_back({returnAddress, current});
    current = kInstance;
    return 1;
}

void *entry_leave(void)
{
    ++leaves;
    Frame frame = frames.back();
    frames.pop_back();
    current = frame.saved;
    return frame.returnAddress;
}

unsigned __int128 fake_entry(const char *types, ...);

unsigned __int128 fake_refused(void)
{
    ++refusals;
    return ((unsigned __int128)0x5EF05ED0ull << 64) | 0xDEC11AEDull;
}

/* Reads its variable arguments as `types` says: l long, i int, p pointer, d double,
 * L long double, n a nested call through the entry. Returns a 128-bit value, so the
 * entry must give back both result registers. */
unsigned __int128 fake_variadic(const char *types, ...)
{
    seenCurrent.push_back(current);
    va_list args;
    va_start(args, types);
    char text[64];
    for (const char *type = types; *type; ++type) {
        switch (*type) {
        case 'l':
            snprintf(text, sizeof text, "l%ld", va_arg(args, long));
            break;
        case 'i':
            snprintf(text, sizeof text, "i%d", va_arg(args, int));
            break;
        case 'p':
            snprintf(text, sizeof text, "p%p", va_arg(args, void *));
            break;
        case 'd':
            snprintf(text, sizeof text, "d%.17g", va_arg(args, double));
            break;
        case 'L':
            snprintf(text, sizeof text, "L%.21Lg", va_arg(args, long double));
            break;
        case 'n':
            fake_entry("l", 7L);
            snprintf(text, sizeof text, "n");
            break;
        }
        seen.push_back(text);
    }
    va_end(args);
    return ((unsigned __int128)0x0123456789ABCDEFull << 64) | 0xFEDCBA9876543210ull;
}

} // extern "C"

namespace {

class VariadicEntry : public ::testing::Test {
  protected:
    void SetUp() override
    {
        seen.clear();
        seenCurrent.clear();
        frames.clear();
        enters = leaves = refusals = 0;
        noInstance = false;
        current = reinterpret_cast<void *>(0xCA11E5);
    }
};

TEST_F(VariadicEntry, RegisterArgumentsAndTheWholeResultPassThrough)
{
    char pointer[32];
    snprintf(pointer, sizeof pointer, "p%p", (void *)&seen);
    unsigned __int128 result = fake_entry("lpi", 0x7FFFFFFFFFFFFFFFL, (void *)&seen, -5);
    EXPECT_EQ(seen, (std::vector<std::string>{"l9223372036854775807", pointer, "i-5"}));
    EXPECT_EQ((uint64_t)(result >> 64), 0x0123456789ABCDEFull);
    EXPECT_EQ((uint64_t)result, 0xFEDCBA9876543210ull);
}

TEST_F(VariadicEntry, LongListsOnTheStackArriveInOrder)
{
    /* 2 + 60 arguments: most of them on the stack, with doubles in the vector registers
     * and long doubles in memory among them. */
    fake_entry("llllllllllddddddddddllllllllllLLllllllllllllllllllllllllllll", 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 9L,
               10L, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 11L, 12L, 13L, 14L, 15L, 16L, 17L, 18L, 19L, 20L,
               (long double)1 / 3, (long double)2 / 3, 21L, 22L, 23L, 24L, 25L, 26L, 27L, 28L, 29L, 30L, 31L, 32L, 33L,
               34L, 35L, 36L, 37L, 38L, 39L, 40L, 41L, 42L, 43L, 44L, 45L, 46L, 47L, 48L);
    ASSERT_EQ(seen.size(), 60u);
    EXPECT_EQ(seen[0], "l1");
    EXPECT_EQ(seen[9], "l10");
    EXPECT_EQ(seen[10], "d0.5");
    EXPECT_EQ(seen[19], "d9.5");
    EXPECT_EQ(seen[29], "l20");
    char third[64];
    snprintf(third, sizeof third, "L%.21Lg", (long double)1 / 3);
    EXPECT_EQ(seen[30], third);
    EXPECT_EQ(seen[59], "l48");
}

TEST_F(VariadicEntry, TheSwitchBracketsTheCallAndNests)
{
    fake_entry("lnl", 1L, 2L);
    EXPECT_EQ(enters, 2);
    EXPECT_EQ(leaves, 2);
    ASSERT_EQ(seenCurrent.size(), 2u);
    EXPECT_EQ(seenCurrent[0], kInstance);
    EXPECT_EQ(seenCurrent[1], kInstance) << "the nested entry keeps the instance";
    EXPECT_EQ(seen, (std::vector<std::string>{"l1", "l7", "n", "l2"}));
    EXPECT_EQ(current, reinterpret_cast<void *>(0xCA11E5)) << "the caller's data base is back";
    EXPECT_TRUE(frames.empty());
}

/* Without an instance the refusal answers in place of the function, and the entry
 * returns to its caller as usual, with nothing saved and nothing switched. */
TEST_F(VariadicEntry, WithoutAnInstanceTheRefusalAnswersAndTheFunctionNeverRuns)
{
    noInstance = true;
    for (int call = 0; call < 2; ++call) {
        unsigned __int128 result = fake_entry("lllllllld", 1L, 2L, 3L, 4L, 5L, 6L, 7L, 8L, 0.5);
        EXPECT_EQ((uint64_t)(result >> 64), 0x5EF05ED0ull);
        EXPECT_EQ((uint64_t)result, 0xDEC11AEDull);
    }
    EXPECT_EQ(refusals, 2);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(leaves, 0);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(current, reinterpret_cast<void *>(0xCA11E5));
    noInstance = false;
    fake_entry("l", 9L);
    EXPECT_EQ(seen, (std::vector<std::string>{"l9"})) << "the entry works again once there is an instance";
}

} // namespace
