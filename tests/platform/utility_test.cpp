/* utility.library: tag walks with every control tag, lookups, and Stricmp. */
#include <gtest/gtest.h>

#include <vector>

#include <hostos/hostos.h>
#include <utility/utility.h>

namespace {

// Checks tag list walks, tag lookups and string comparison without case. Walk collects the tags
// NextTagItem returns, and the tests compare them with lists that contain control tags. The tags
// start above TAG_USER, so they do not collide with those control tags.
enum : Tag {
    kA = TAG_USER + 1,
    kB,
    kC,
    kD,
    kE,
};

std::vector<Tag> Walk(struct TagItem *list)
{
    std::vector<Tag> seen;
    // NextTagItem advances this pointer, so the caller's list pointer stays as it is.
    struct TagItem *state = list;
    while (struct TagItem *item = NextTagItem(&state))
        seen.push_back(item->ti_Tag);
    EXPECT_EQ(state, nullptr) << "the state is cleared at the end";
    EXPECT_EQ(NextTagItem(&state), nullptr) << "and stays at the end";
    return seen;
}

// Walk sees kA, drops the ignored item, jumps over both kB items, takes kC, then continues in tail
// with kD and kE.
TEST(Tags, NextTagItemFollowsEveryControlTag)
{
    struct TagItem tail[] = {{kD, 4}, {TAG_IGNORE, 0}, {kE, 5}, {TAG_DONE, 0}};
    struct TagItem list[] = {
        {kA, 1},
        {TAG_IGNORE, 99},
        {TAG_SKIP, 2}, /* skips itself and the next two */
        {kB, 2},
        {kB, 3},
        {kC, 3},
        {TAG_MORE, (IPTR)tail},
        {kA, 100}, /* never reached: TAG_MORE ends this list */
    };
    EXPECT_EQ(Walk(list), (std::vector<Tag>{kA, kC, kD, kE}));
}

TEST(Tags, EmptyAndEndingLists)
{
    struct TagItem done[] = {{TAG_DONE, 0}};
    // A TAG_MORE without a further list ends the walk like TAG_DONE.
    struct TagItem moreToNull[] = {{kA, 1}, {TAG_MORE, 0}};
    EXPECT_TRUE(Walk(done).empty());
    EXPECT_TRUE(Walk(nullptr).empty());
    EXPECT_EQ(Walk(moreToNull), (std::vector<Tag>{kA}));
    EXPECT_EQ(NextTagItem(nullptr), nullptr);
}

TEST(Tags, FindTagItemAndGetTagDataFollowTagMore)
{
    struct TagItem tail[] = {{kC, 30}, {kA, 11}, {TAG_DONE, 0}};
    // TAG_SKIP 1 hides kB, so kA is found at index 2 and its second value in tail stays hidden.
    // TAG_MORE ends the array, which needs no TAG_DONE.
    struct TagItem list[] = {{TAG_SKIP, 1}, {kB, 99}, {kA, 10}, {TAG_MORE, (IPTR)tail}};
    EXPECT_EQ(FindTagItem(kA, list), &list[2]) << "first match wins";
    EXPECT_EQ(FindTagItem(kC, list), &tail[0]);
    EXPECT_EQ(FindTagItem(kB, list), nullptr) << "skipped items are not found";
    EXPECT_EQ(FindTagItem(kA, nullptr), nullptr);
    EXPECT_EQ(GetTagData(kC, 7, list), 30u);
    // The given default 7 comes back when the tag is missing.
    EXPECT_EQ(GetTagData(kD, 7, list), 7u);
    EXPECT_EQ(GetTagData(kD, 7, nullptr), 7u);
}

TEST(Utility, StricmpComparesLatin1WithoutCase)
{
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {
        {"dos.library", "DOS.Library", 0}, {"abc", "abd", -1}, {"abd", "ABC", 1},
        {"ab", "abc", -1},                 {"", "", 0},        {"\xC4pfel", "\xE4PFEL", 0},
        {"\xD7", "\xF7", -1}, /* the multiplication and division signs are no letters */
    };
    for (const Case &c : cases) {
        LONG result = Stricmp(c.a, c.b);
        // Reduced to -1, 0 or 1, because only the sign of the result is fixed.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    // Six characters cover the equal "FONTS:"; the seventh compares x with y.
    EXPECT_EQ(Strnicmp("FONTS:x", "fonts:y", 6), 0);
    EXPECT_LT(Strnicmp("FONTS:x", "fonts:y", 7), 0);
}

} // namespace
