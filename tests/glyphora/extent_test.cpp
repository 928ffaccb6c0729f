/* Fonts, layout and extent through the library file, with the fixture's DejaVu faces:
 * the open tags with their defaults and limits, the attribute calls, handle validation,
 * and what GLR_TextExtent measures (spaces, kerning, unmapped characters, counts,
 * byte-order marks, the layout hook). */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "glyphora_support.h"
#include "pool_support.h"
#include "render_support.h"

/* Extents compare and print as a whole (found by argument lookup, so not in the
 * unnamed namespace). */
static bool operator==(const struct TextExtentRecord &a, const struct TextExtentRecord &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}
static bool operator!=(const struct TextExtentRecord &a, const struct TextExtentRecord &b) { return !(a == b); }

static std::ostream &operator<<(std::ostream &out, const struct TextExtentRecord &e)
{
    return out << "{advance " << e.advanceX << "," << e.advanceY << " above " << e.above << " below " << e.below
               << " left " << e.left << " right " << e.right << "}";
}

namespace {

using namespace glyphora2;

const LONG Untouched = 0x55555555;

/* What the layout hook saw in its last call. */
struct HookView {
    ULONG count = 0;
    std::vector<struct GlyphRecord> records; /* count + 1, the zeroed one included */
    LONG addToAdvances = 0;
};
HookView hookView;

IPTR WatchLayout(struct Hook *, APTR object, APTR message)
{
    auto *records = static_cast<struct GlyphRecord *>(object);
    hookView.count = (ULONG)(IPTR)message;
    for (ULONG i = 0; i < hookView.count; i++)
        records[i].advanceX += hookView.addToAdvances;
    hookView.records.assign(records, records + hookView.count + 1);
    return 0;
}

class GlyphoraText : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
        base = OpenLibrary(GLYPHORA_NAME, 0);
        ASSERT_NE(base, nullptr);
        hook = {};
        hook.h_Entry = (APTR)WatchLayout;
        hookView = HookView();
    }
    void TearDown() override
    {
        HostFailAllocationAfter(-1);
        for (struct FontHandle *font : fonts)
            GLR_CloseFont(base, font);
        ExpungeGlyphora();
        EXPECT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
    }

    struct FontHandle *Open(std::vector<struct TagItem> tags)
    {
        tags.push_back({TAG_DONE, 0});
        struct FontHandle *font = GLR_OpenFont(base, tags.data());
        if (font != nullptr)
            fonts.push_back(font);
        return font;
    }
    struct FontHandle *Sans(IPTR size, LONG encoding = 4)
    {
        return Open({{GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Size, size}, {GLRA_Encoding, (IPTR)encoding}});
    }
    struct TextExtentRecord Extent(struct FontHandle *font, const void *string, ULONG count = 0)
    {
        struct TextExtentRecord extent;
        extent.advanceX = extent.advanceY = extent.above = extent.below = extent.left = extent.right = Untouched;
        GLR_TextExtent(base, font, &extent, static_cast<CONST_STRPTR>(string), count);
        return extent;
    }
    /* The extent, with the hook watching the layout. */
    struct TextExtentRecord Watched(struct FontHandle *font, const void *string, ULONG count = 0)
    {
        GLR_SetAttr(base, font, GLRA_LayoutHook, (IPTR)&hook);
        struct TextExtentRecord extent = Extent(font, string, count);
        GLR_SetAttr(base, font, GLRA_LayoutHook, 0);
        return extent;
    }
    ULONG Metric(struct FontHandle *font, Tag tag) { return (ULONG)GLR_GetAttr(base, font, tag); }

    struct Library *base = nullptr;
    struct Hook hook;
    std::vector<struct FontHandle *> fonts;
};

/* ---- Opening fonts ---- */

TEST_F(GlyphoraText, NoTagsOpenTheDefaultFamilyAt14Pixels)
{
    struct FontHandle *font = GLR_OpenFont(base, nullptr);
    ASSERT_NE(font, nullptr);
    fonts.push_back(font);
    EXPECT_EQ(Metric(font, GLRA_EmHeight), 14u);
    struct TagItem none[] = {{TAG_DONE, 0}};
    struct FontHandle *same = GLR_OpenFont(base, none);
    ASSERT_NE(same, nullptr);
    fonts.push_back(same);
    EXPECT_EQ(Extent(same, "Default"), Extent(Sans(14), "Default"));
}

/* The limits apply to the whole host word: a value with any bit above the low 32 set is
 * above them, whatever its low half says (16 px and weight 400 here). */
TEST_F(GlyphoraText, SizesAndWeightsAreLimitedNotRefused)
{
    const IPTR overSizes[] = {5000, (IPTR)-1, (IPTR)0x100000010ull, (IPTR)0xFFFFFFFF00000010ull,
                              (IPTR)0x8000000000000010ull};
    for (IPTR size : overSizes)
        EXPECT_EQ(Metric(Sans(size), GLRA_EmHeight), 2047u) << std::hex << size;
    auto weighted = [&](IPTR weight) {
        return Extent(Open({{GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Size, 30}, {GLRA_Weight, weight}}), "Wide");
    };
    const struct TextExtentRecord bold = weighted(700);
    EXPECT_NE(bold, weighted(400));
    const IPTR overWeights[] = {1500, (IPTR)-1, (IPTR)0x100000190ull, (IPTR)0xFFFFFFFF00000190ull};
    for (IPTR weight : overWeights)
        EXPECT_EQ(weighted(weight), bold) << std::hex << weight; /* 999: nearest to bold */
}

TEST_F(GlyphoraText, TheFirstListedFamilyOfTheTableIsUsed)
{
    static CONST_STRPTR hollowFirst[] = {"Nowhere", "Serif", "Sans", NULL};
    static CONST_STRPTR serif[] = {"DejaVu Serif", NULL};
    static CONST_STRPTR unknown[] = {"Nowhere", NULL};
    struct FontHandle *font = Open({{GLRA_FamilyTable, (IPTR)hollowFirst}, {GLRA_Size, 30}});
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(Extent(font, "Serif"), Extent(Open({{GLRA_FamilyTable, (IPTR)serif}, {GLRA_Size, 30}}), "Serif"));
    EXPECT_NE(Extent(font, "Serif"), Extent(Sans(30), "Serif"));
    EXPECT_EQ(Open({{GLRA_FamilyTable, (IPTR)unknown}}), nullptr);
}

/* ---- Attributes and handles ---- */

TEST_F(GlyphoraText, SetAttrsCountsTheTagsItApplies)
{
    struct FontHandle *font = Sans(14);
    ASSERT_NE(font, nullptr);
    struct TagItem tags[] = {{GLRA_Encoding, 106}, {GLRA_Color, 0xFF0000}, {GLRA_Size, 20}, {TAG_DONE, 0}};
    EXPECT_EQ(GLR_SetAttrs(base, font, tags), 2u);
    EXPECT_EQ(Metric(font, GLRA_EmHeight), 14u);
    EXPECT_EQ(Extent(font, "\xC3\xA9"), Extent(Sans(14, 4), "\xE9")); /* now UTF-8 */

    /* An unlisted number still counts as applied, and decodes ISO 8859-1. */
    struct TagItem unlisted[] = {{GLRA_Encoding, 3}, {TAG_DONE, 0}};
    EXPECT_EQ(GLR_SetAttrs(base, font, unlisted), 1u);
    EXPECT_EQ(Extent(font, "\xE9"), Extent(Sans(14, 4), "\xE9"));
}

/* Encoding 0 decodes through the codepage file, which the fixture makes Windows Latin 1. */
TEST_F(GlyphoraText, EncodingZeroDecodesThroughTheCodepageFile)
{
    EXPECT_EQ(Extent(Sans(20, 0), "\x80"), Extent(Sans(20, 106), "\xE2\x82\xAC"));
}

TEST_F(GlyphoraText, ClosedAndForeignHandlesAreRefused)
{
    struct FontHandle *font = Sans(14);
    ASSERT_NE(font, nullptr);
    struct FontHandle *closed = Sans(15);
    ASSERT_NE(closed, nullptr);
    GLR_CloseFont(base, closed);
    GLR_CloseFont(base, closed); /* the second close does nothing */
    fonts.pop_back();
    struct TextExtentRecord lookalike[8] = {};

    for (struct FontHandle *bad : {(struct FontHandle *)nullptr, closed, (struct FontHandle *)lookalike}) {
        ULONG height = 0xABCD;
        struct TagItem get[] = {{GLRA_Height, (IPTR)&height}, {TAG_DONE, 0}};
        struct TagItem set[] = {{GLRA_Color, 1}, {TAG_DONE, 0}};
        EXPECT_EQ(GLR_GetAttrs(base, bad, get), 0u);
        EXPECT_EQ(height, 0xABCDu);
        EXPECT_EQ(GLR_SetAttrs(base, bad, set), 0u);
        const struct TextExtentRecord extent = Extent(bad, "text");
        EXPECT_EQ(extent.advanceX, Untouched);
        EXPECT_EQ(extent.right, Untouched);
    }
    /* Nothing to measure with or into, and nothing measured without memory. */
    GLR_TextExtent(base, font, nullptr, (CONST_STRPTR) "text", 0);
    EXPECT_EQ(Extent(font, nullptr).advanceX, Untouched);
    const std::string huge(100000, 'x');
    HostFailAllocationAfter(0);
    EXPECT_EQ(Extent(font, huge.c_str()).advanceX, Untouched);
    HostFailAllocationAfter(-1);
    EXPECT_GT(Extent(font, huge.c_str()).advanceX, 100000);
}

/* Apart from the sized face the first open makes, a font that never drew leaves nothing
 * behind: the pool's memory stays where it was. */
TEST_F(GlyphoraText, OpeningAndClosingAFontAgainAndAgainKeepsThePoolWhereItWas)
{
    GLR_CloseFont(base, Sans(33));
    fonts.clear();
    const UQUAD blocks = LiveSystemBlocks(), bytes = LiveSystemBytes();
    for (int i = 0; i < 2000; i++) { /* a leak of a few hundred bytes each needs puddles */
        struct FontHandle *font = Sans(33);
        ASSERT_NE(font, nullptr);
        GLR_CloseFont(base, font);
        fonts.clear();
    }
    EXPECT_EQ(LiveSystemBlocks(), blocks);
    EXPECT_EQ(LiveSystemBytes(), bytes);
}

/* A font's glyph cache, its entries and their bitmap copies go with the font: a program
 * that opens a font, draws a line with it and closes it again, over and over, keeps the
 * pool where the first rounds left it (the sized face and FreeType's own tables). */
TEST_F(GlyphoraText, OpeningDrawingAndClosingAgainAndAgainKeepsThePoolFlat)
{
    struct Case {
        IPTR size;
        int rounds;
    } cases[] = {{14, 2000}, {200, 200}};
    struct BitMap *bitMap = HostAllocChunkyBitMap(1200, 260, PIXFMT_ARGB32, 0);
    ASSERT_NE(bitMap, nullptr);
    RastPortOn port(bitMap, 2, 200);
    auto drawOnce = [&](IPTR size) {
        struct FontHandle *font = Sans(size);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(GLR_Text(base, &port.rp, font, (CONST_STRPTR) "Sphinx of black quartz, judge my vow", 0), 1u);
        GLR_CloseFont(base, font);
        fonts.clear();
    };
    for (const Case &c : cases) {
        for (int i = 0; i < 2; i++)
            drawOnce(c.size);
        const UQUAD blocks = LiveSystemBlocks(), bytes = LiveSystemBytes();
        for (int i = 0; i < c.rounds && !HasFatalFailure(); i++)
            drawOnce(c.size);
        EXPECT_EQ(LiveSystemBlocks(), blocks) << c.size << " px";
        EXPECT_EQ(LiveSystemBytes(), bytes) << c.size << " px";
    }
    HostFreeBitMap(bitMap);
}

struct CloseFromAnotherTask {
    struct Library *base;
    struct FontHandle *font;
};

TEST_F(GlyphoraText, OnlyTheOpenerClosesAFont)
{
    CloseFromAnotherTask other = {base, Sans(14)};
    ASSERT_NE(other.font, nullptr);
    struct Task *task = HostStartTask(
        "other closer", 0,
        [](void *data) {
            auto *other = static_cast<CloseFromAnotherTask *>(data);
            GLR_CloseFont(other->base, other->font);
        },
        &other);
    HostJoinTask(task);
    EXPECT_EQ(Metric(other.font, GLRA_EmHeight), 14u);
}

TEST_F(GlyphoraText, TheFamilyListNamesTheFamiliesNewestFirst)
{
    const auto *names = reinterpret_cast<CONST_STRPTR const *>(GLR_GetEngineAttr(base, GLRA_FamilyList));
    ASSERT_NE(names, nullptr);
    std::vector<std::string> listed;
    for (; *names != nullptr; names++)
        listed.push_back(*names);
    EXPECT_EQ(listed,
              (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Serif", "DejaVu Sans Condensed", "DejaVu Sans"}));
}

/* ---- Extent and layout ---- */

TEST_F(GlyphoraText, SpacesCoverNoRowsAndReachAsFarAsTheyAdvance)
{
    const struct TextExtentRecord extent = Extent(Sans(14), "   ");
    EXPECT_EQ(extent.advanceX, 12);
    EXPECT_EQ(extent.advanceY, 0);
    EXPECT_EQ(extent.above, 0);
    EXPECT_EQ(extent.below, 0);
    EXPECT_EQ(extent.left, 0);
    EXPECT_EQ(extent.right, 12);
}

TEST_F(GlyphoraText, TheEmptyStringMeasuresAllZero)
{
    const struct TextExtentRecord extent = Watched(Sans(14), "");
    EXPECT_EQ(extent, TextExtentRecord());
    EXPECT_EQ(hookView.count, 0u);
    ASSERT_EQ(hookView.records.size(), 1u);
    EXPECT_EQ(hookView.records[0].codePoint, 0u);
    EXPECT_EQ(hookView.records[0].advanceX, 0);
}

TEST_F(GlyphoraText, ACountTakesExactlyThatManyCharacters)
{
    struct FontHandle *font = Sans(14);
    EXPECT_EQ(Extent(font, "Hello", 3), Extent(font, "Hel"));
    EXPECT_NE(Extent(font, "Hello", 3), Extent(font, "Hello"));
    /* Past the end the decoder gives code point 0, laid out like any character. */
    Watched(font, "A", 3);
    EXPECT_EQ(hookView.count, 3u);
    ASSERT_EQ(hookView.records.size(), 4u);
    EXPECT_EQ(hookView.records[0].codePoint, (ULONG)'A');
    EXPECT_EQ(hookView.records[1].codePoint, 0u);
    EXPECT_EQ(hookView.records[3].advanceX, 0);
}

/* DejaVu Sans at 20 pixels kerns "To" by -3 pixels and "AV" by -1; the first character
 * never carries kerning, and the second glyph moves left by the pair's kerning. */
TEST_F(GlyphoraText, KerningMovesTheSecondGlyphOfAPair)
{
    struct FontHandle *font = Sans(20);
    struct Pair {
        const char *text;
        LONG kerning;
    } pairs[] = {{"To", -192}, {"AV", -64}, {"oo", 0}};
    for (const Pair &pair : pairs) {
        SCOPED_TRACE(pair.text);
        const char first[2] = {pair.text[0], 0}, second[2] = {pair.text[1], 0};
        const struct TextExtentRecord whole = Watched(font, pair.text);
        ASSERT_EQ(hookView.count, 2u);
        EXPECT_EQ(hookView.records[0].kerningX, 0);
        EXPECT_EQ(hookView.records[1].kerningX, pair.kerning);
        const struct TextExtentRecord left = Extent(font, first), right = Extent(font, second);
        EXPECT_EQ(whole.advanceX, left.advanceX + right.advanceX + pair.kerning / 64);
        EXPECT_EQ(whole.right, left.advanceX + pair.kerning / 64 + right.right);
    }
}

/* U+4E00 has no glyph in DejaVu Sans: index 0 is laid out in its place, and kerning stops
 * on both sides of it. */
TEST_F(GlyphoraText, AnUnmappedCharacterTakesTheMissingGlyphWithoutKerning)
{
    struct FontHandle *font = Sans(20, 106);
    const char *text = "T\xE4\xB8\x80o";
    const struct TextExtentRecord extent = Watched(font, text);
    ASSERT_EQ(hookView.count, 3u);
    EXPECT_EQ(hookView.records[1].codePoint, 0x4E00u);
    EXPECT_GT(hookView.records[1].advanceX, 0);
    EXPECT_EQ(hookView.records[1].kerningX, 0);
    EXPECT_EQ(hookView.records[2].kerningX, 0);
    EXPECT_EQ(extent.advanceX,
              Extent(font, "T").advanceX + Extent(font, "\xE4\xB8\x80").advanceX + Extent(font, "o").advanceX);
    EXPECT_GT(Extent(font, "\xE4\xB8\x80").above, 0); /* the missing-glyph box has ink */
}

/* The box of single glyphs of DejaVu Sans at 30 pixels, from their bitmaps' placement:
 * "o" starts two columns right of the pen, "j" one column left of it and reaches six rows
 * below the line, "_" lies wholly below it. */
TEST_F(GlyphoraText, ASingleGlyphsBoxFollowsItsBitmap)
{
    struct FontHandle *font = Sans(30);
    struct Case {
        const char *text;
        struct TextExtentRecord extent;
    } cases[] = {
        {"o", {18, 0, 16, 0, -2, 17}},
        {"j", {8, 0, 23, 6, 1, 6}},
        {"_", {15, 0, -4, 7, 0, 15}},
    };
    for (const Case &test : cases)
        EXPECT_EQ(Extent(font, test.text), test.extent) << test.text;
}

/* Strings with a byte-order mark: counted and laid out the same, the mark in neither
 * pass, so they measure as the plain text does. */
TEST_F(GlyphoraText, ByteOrderMarksAreSkippedWhenCountingAndLayingOut)
{
    struct Case {
        const char *what;
        LONG encoding;
        std::vector<UBYTE> bytes;
    } cases[] = {
        {"UTF-16, mark little-endian", 1015, {0xFF, 0xFE, 'A', 0, 'V', 0, 0, 0}},
        {"UTF-16, mark big-endian", 1015, {0xFE, 0xFF, 0, 'A', 0, 'V', 0, 0}},
        {"UTF-16LE with a mark", 1014, {0xFF, 0xFE, 'A', 0, 'V', 0, 0, 0}},
        {"UTF-16BE with a mark", 1013, {0xFE, 0xFF, 0, 'A', 0, 'V', 0, 0}},
        {"UTF-32, mark little-endian", 1017, {0xFF, 0xFE, 0, 0, 'A', 0, 0, 0, 'V', 0, 0, 0, 0, 0, 0, 0}},
        {"UTF-32BE with a mark", 1018, {0, 0, 0xFE, 0xFF, 0, 0, 0, 'A', 0, 0, 0, 'V', 0, 0, 0, 0}},
    };
    const struct TextExtentRecord plain = Extent(Sans(20), "AV");
    for (const Case &test : cases) {
        SCOPED_TRACE(test.what);
        struct FontHandle *font = Sans(20, test.encoding);
        EXPECT_EQ(Watched(font, test.bytes.data()), plain);
        ASSERT_EQ(hookView.count, 2u);
        EXPECT_EQ(hookView.records[0].codePoint, (ULONG)'A');
        EXPECT_EQ(hookView.records[1].codePoint, (ULONG)'V');
        EXPECT_EQ(Extent(font, test.bytes.data(), 2), plain);
    }
}

TEST_F(GlyphoraText, ALayoutHookAddingAPixelToEveryAdvanceWidensTheText)
{
    struct FontHandle *font = Sans(20);
    const struct TextExtentRecord plain = Extent(font, "Hello");
    hookView.addToAdvances = 64;
    const struct TextExtentRecord widened = Watched(font, "Hello");
    EXPECT_EQ(widened.advanceX, plain.advanceX + 5);
    EXPECT_EQ(widened.right, plain.right + 4); /* the last glyph moved by four pixels */
    EXPECT_EQ(widened.left, plain.left);
    EXPECT_EQ(widened.above, plain.above);
    EXPECT_EQ(widened.below, plain.below);
    /* The records are made anew for every call: the hook's change does not stay. */
    EXPECT_EQ(Extent(font, "Hello"), plain);
}

} // namespace
