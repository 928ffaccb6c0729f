/* glyphora2.library through its entries with one allocation refused at a time, at every
 * allocation point of a first open, a font open, a measure, a draw and a close, and of a
 * font opened at a new size on a library that is already set up: nothing crashes, every
 * call gives its failure result (NULL, 0, the record untouched, nothing drawn) or the
 * right one, and once memory is back the same calls give what they give on a library
 * that never ran short. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <graphics/rastport.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "glyphora_support.h"
#include "refusal_support.h"
#include "render_support.h"

namespace {

using namespace glyphora2;

/* Kerned pairs (AV, To) and a byte the fixture's codepage maps (0x80, the euro sign). */
const char Text[] = "AVATAR To \x80 quartz";
const LONG Untouched = 0x55555555;
enum { WIDTH = 360, HEIGHT = 64, BASELINE = 48 };

/* What one font does: its metrics, the extent and the pixels of the text. */
struct FontPass {
    bool opened = false;
    ULONG height = 0, ascender = 0;
    struct TextExtentRecord extent = {};
    ULONG drawn = 0;
    std::vector<UBYTE> pixels;
};

std::vector<std::string> FamilyList(struct Library *base)
{
    std::vector<std::string> names;
    auto *list = reinterpret_cast<CONST_STRPTR const *>(GLR_GetEngineAttr(base, GLRA_FamilyList));
    for (; list != nullptr && *list != nullptr; list++)
        names.push_back(*list);
    return names;
}

FontPass UseFont(struct Library *base, IPTR size)
{
    FontPass pass;
    struct TagItem tags[] = {
        {GLRA_FamilyTable, (IPTR)SansFamily}, {GLRA_Size, size}, {GLRA_Color, 0x00FF8040}, {TAG_DONE, 0}};
    struct FontHandle *font = GLR_OpenFont(base, tags);
    pass.opened = font != nullptr;
    if (font == nullptr)
        return pass;
    pass.height = (ULONG)GLR_GetAttr(base, font, GLRA_Height);
    pass.ascender = (ULONG)GLR_GetAttr(base, font, GLRA_Ascender);
    struct TextExtentRecord &e = pass.extent;
    e.advanceX = e.advanceY = e.above = e.below = e.left = e.right = Untouched;
    GLR_TextExtent(base, font, &e, (CONST_STRPTR)Text, 0);
    struct BitMap *bitMap = HostAllocChunkyBitMap(WIDTH, HEIGHT, PIXFMT_ARGB32, 0);
    if (bitMap != nullptr) {
        RastPortOn port(bitMap, 4, BASELINE);
        const size_t bytes = (size_t)bitMap->BytesPerRow * HEIGHT;
        memset(bitMap->Planes[0], 0, bytes);
        pass.drawn = GLR_Text(base, &port.rp, font, (CONST_STRPTR)Text, 0);
        pass.pixels.assign(bitMap->Planes[0], bitMap->Planes[0] + bytes);
        HostFreeBitMap(bitMap);
    }
    GLR_CloseFont(base, font);
    return pass;
}

bool SameExtent(const struct TextExtentRecord &a, const struct TextExtentRecord &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

std::string Describe(const struct TextExtentRecord &e)
{
    return "{advance " + std::to_string(e.advanceX) + "," + std::to_string(e.advanceY) + " above " +
           std::to_string(e.above) + " below " + std::to_string(e.below) + " left " + std::to_string(e.left) +
           " right " + std::to_string(e.right) + "}";
}

/* Under a refusal: each result is the failure result or the right one. */
void ExpectFailedOrRight(RefusalChild &child, const FontPass &pass, const FontPass &reference)
{
    if (!pass.opened)
        return;
    child.Expect(pass.height == reference.height && pass.ascender == reference.ascender,
                 "an opened font measures other metrics");
    const struct TextExtentRecord &e = pass.extent;
    const bool untouched = e.advanceX == Untouched && e.advanceY == Untouched && e.above == Untouched &&
                           e.below == Untouched && e.left == Untouched && e.right == Untouched;
    child.Expect(untouched || SameExtent(e, reference.extent), "the extent is neither untouched nor right");
    if (pass.drawn == 0)
        child.Expect(pass.pixels.empty() || pass.pixels == std::vector<UBYTE>(pass.pixels.size(), 0),
                     "a failed draw wrote pixels");
    else
        child.Expect(pass.drawn == 1 && pass.pixels == reference.pixels, "the text drew other pixels");
}

/* With memory back: everything as on a library that never ran short. */
void ExpectRight(RefusalChild &child, const FontPass &pass, const FontPass &reference)
{
    if (!child.Expect(pass.opened, "the font does not open with memory back"))
        return;
    child.Expect(pass.height == reference.height && pass.ascender == reference.ascender,
                 "the font measures other metrics with memory back");
    child.Expect(SameExtent(pass.extent, reference.extent),
                 "the extent with memory back is " + Describe(pass.extent) + ", not " + Describe(reference.extent));
    child.Expect(pass.drawn == 1 && pass.pixels == reference.pixels, "the text draws other pixels with memory back");
}

class GlyphoraRefusals : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
        struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
        ASSERT_NE(base, nullptr);
        families = FamilyList(base);
        small = UseFont(base, 14);
        large = UseFont(base, 40);
        CloseLibrary(base);
        ExpungeGlyphora();
        ASSERT_EQ(small.drawn, 1u);
        ASSERT_EQ(large.drawn, 1u);
        ASSERT_NE(small.pixels, std::vector<UBYTE>(small.pixels.size(), 0));
        ASSERT_EQ(families.size(), 4u);
    }
    void TearDown() override
    {
        ExpungeGlyphora();
        EXPECT_FALSE(LibraryIsLoaded(GLYPHORA_NAME));
    }

    std::vector<std::string> families;
    FontPass small, large;
};

/* The first open sets up FreeType and reads the database and the codepage: an open that
 * succeeds has all of it, and one that fails leaves nothing that keeps the next open
 * from setting everything up afresh. */
TEST_F(GlyphoraRefusals, EveryAllocationOfAFirstOpenAndItsFirstText)
{
    RefusalScenario scenario;
    scenario.underRefusal = [&](RefusalChild &child) {
        struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
        if (base == nullptr)
            return;
        child.Expect(FamilyList(base) == families, "an open library lists other families");
        ExpectFailedOrRight(child, UseFont(base, 14), small);
        CloseLibrary(base);
    };
    scenario.withMemory = [&](RefusalChild &child) {
        struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
        if (!child.Expect(base != nullptr, "the library does not open with memory back"))
            return;
        child.Expect(FamilyList(base) == families, "the library lists other families with memory back");
        ExpectRight(child, UseFont(base, 14), small);
        ExpectRight(child, UseFont(base, 40), large);
        CloseLibrary(base);
    };
    const RefusalSweep sweep = SweepRefusals(scenario);
    EXPECT_GT(sweep.points, 100u);
    EXPECT_TRUE(sweep.failures.empty()) << sweep.points << " points\n" << DescribeFailures(sweep);
}

/* A font at a size no font had before makes its sized face and loads its glyphs for the
 * first time, on a library that has long been set up. */
TEST_F(GlyphoraRefusals, EveryAllocationOfAFontAtANewSize)
{
    struct Library *base = OpenLibrary(GLYPHORA_NAME, 0);
    ASSERT_NE(base, nullptr);
    ASSERT_EQ(UseFont(base, 14).pixels, small.pixels);
    RefusalScenario scenario;
    scenario.underRefusal = [&](RefusalChild &child) { ExpectFailedOrRight(child, UseFont(base, 40), large); };
    scenario.withMemory = [&](RefusalChild &child) {
        ExpectRight(child, UseFont(base, 40), large);
        ExpectRight(child, UseFont(base, 14), small);
    };
    const RefusalSweep sweep = SweepRefusals(scenario);
    CloseLibrary(base);
    EXPECT_GT(sweep.points, 20u);
    EXPECT_TRUE(sweep.failures.empty()) << sweep.points << " points\n" << DescribeFailures(sweep);
}

} // namespace
