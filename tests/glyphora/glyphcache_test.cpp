/* The glyph cache: its copies of FreeType bitmaps (rows stored top down or bottom up,
 * the depths the cache takes, blank and empty bitmaps, a copy the pool cannot hold), and
 * lookups through fonts of the fixture's DejaVu faces. */
#include <string.h>

#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "engine_support.h"
#include "faces.h"
#include "font.h"
#include "glyphcache.h"
#include "layout.h"

namespace {

// One FreeType bitmap and the cache entry expected from it. Each case is loaded into an
// FT_BitmapGlyphRec, GlyphEntryFromBitmap converts that, and the last two fields are compared with
// the entry's pitch and bitmap bytes.
struct BitmapCase {
    const char *name;
    unsigned char pixelMode;
    unsigned rows;
    unsigned width;
    // Bytes from one row to the next. A negative value means that the buffer begins with the
    // bottom row, so the top row is the last one stored.
    int pitch;
    std::vector<UBYTE> buffer; /* as FreeType stores it */
    // Never negative, because the copy runs top down. In these cases a mono bitmap keeps the size
    // of its pitch (-1 gives 1), while gray rows are packed to bits, so 3 pixels need 1 byte.
    LONG copiedPitch;
    std::vector<UBYTE> expected; /* top row first, one bit a pixel; empty: no bitmap */
};

// In the first gray case row 0 is 00 80 FF and a padding byte FF. Values from 0x80 up become ink,
// so the pixels are 0, 1, 1 and the byte is 0x60; had the padding counted, it would be 0x70. In
// the padding-bits case 0x7F lacks bit 7, the only pixel of a row 1 wide, so the bitmap counts as
// blank.
const BitmapCase BitmapCases[] = {
    {"mono rows top down", FT_PIXEL_MODE_MONO, 2, 9, 2, {0xC0, 0x80, 0x01, 0x00}, 2, {0xC0, 0x80, 0x01, 0x00}},
    {"mono rows bottom up (negative pitch)", FT_PIXEL_MODE_MONO, 3, 8, -1, {0x03, 0x02, 0x01}, 1, {0x01, 0x02, 0x03}},
    {"gray bytes, the darker half ink",
     FT_PIXEL_MODE_GRAY,
     2,
     3,
     4,
     {0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x90, 0x00},
     1,
     {0x60, 0x20}},
    {"gray rows bottom up", FT_PIXEL_MODE_GRAY, 2, 2, -2, {0x00, 0xFF, 0xFF, 0x00}, 1, {0x80, 0x40}},
    {"blank 1x1, as FreeType renders a space", FT_PIXEL_MODE_MONO, 1, 1, 2, {0x00, 0x00}, 2, {}},
    {"ink only in the padding bits", FT_PIXEL_MODE_MONO, 1, 1, 1, {0x7F}, 1, {}},
    {"no rows", FT_PIXEL_MODE_MONO, 0, 0, 0, {}, 0, {}},
    {"a depth the cache does not take", FT_PIXEL_MODE_LCD, 1, 3, 3, {0xFF, 0xFF, 0xFF}, 1, {}},
};

class GlyphBitmapCopy : public GlobalPoolTest {};

TEST_F(GlyphBitmapCopy, EntriesHoldTopDownOneBitCopiesOrNoBitmap)
{
    for (const BitmapCase &test : BitmapCases) {
        SCOPED_TRACE(test.name);
        // The table is const and FT_Bitmap takes a writable pointer, so each case works on its own
        // copy, which must outlive the conversion.
        std::vector<UBYTE> buffer = test.buffer;
        FT_BitmapGlyphRec glyph;
        memset(&glyph, 0, sizeof glyph);
        glyph.root.format = FT_GLYPH_FORMAT_BITMAP;
        // Advances are 16.16 fixed point. The negative one is multiplied because shifting a
        // negative value left is undefined before C++20.
        glyph.root.advance.x = -5 * 65536; /* a negative advance stays negative */
        glyph.root.advance.y = 3 << 16;
        glyph.left = -2;
        glyph.top = 7;
        glyph.bitmap.rows = test.rows;
        glyph.bitmap.width = test.width;
        glyph.bitmap.pitch = test.pitch;
        glyph.bitmap.pixel_mode = test.pixelMode;
        // data() of an empty vector need not be null, so the case without rows passes NULL
        // explicitly.
        glyph.bitmap.buffer = buffer.empty() ? NULL : buffer.data();

        auto *entry = new GlyphCacheEntry;
        ASSERT_NE(entry, nullptr);
        // A blank or empty bitmap, or one of a refused depth, still counts as success; only the
        // entry's bitmap pointer stays null.
        ASSERT_TRUE(GlyphEntryFromBitmap(entry, &glyph));
        EXPECT_EQ(entry->advanceX, -5 * 65536);
        EXPECT_EQ(entry->advanceY, 3 << 16);
        EXPECT_EQ(entry->bitmapLeft, -2);
        EXPECT_EQ(entry->bitmapTop, 7);
        EXPECT_EQ(entry->rows, (LONG)test.rows);
        EXPECT_EQ(entry->width, (LONG)test.width);
        EXPECT_EQ(entry->pitch, test.copiedPitch);
        if (test.expected.empty()) {
            EXPECT_EQ(entry->bitmap, nullptr);
        } else {
            ASSERT_NE(entry->bitmap, nullptr);
            EXPECT_EQ(std::vector<UBYTE>(entry->bitmap, entry->bitmap + test.expected.size()), test.expected);
        }
        delete entry;
    }
}

TEST_F(GlyphBitmapCopy, ACopyThePoolCannotHoldFailsWithTheGeometryFilled)
{
    /* Larger than the pool's threshold, so the copy needs a system block of its own. */
    std::vector<UBYTE> buffer((size_t)4 * GLOBAL_POOL_THRESHOLD, 0xFF);
    FT_BitmapGlyphRec glyph;
    memset(&glyph, 0, sizeof glyph);
    glyph.root.advance.x = 9 << 16;
    glyph.top = 1;
    glyph.bitmap.rows = GLOBAL_POOL_THRESHOLD;
    glyph.bitmap.width = 32;
    glyph.bitmap.pitch = 4;
    glyph.bitmap.pixel_mode = FT_PIXEL_MODE_MONO;
    glyph.bitmap.buffer = buffer.data();

    // The entry is allocated before the failure is armed, so the refused allocation is the bitmap
    // copy and not the entry itself.
    auto *entry = new GlyphCacheEntry;
    ASSERT_NE(entry, nullptr);
    HostFailAllocationAfter(0);
    EXPECT_FALSE(GlyphEntryFromBitmap(entry, &glyph));
    HostFailAllocationAfter(-1);
    // The geometry is filled although the copy failed, so a caller must go by the return value: a
    // null bitmap alone also describes a blank glyph.
    EXPECT_EQ(entry->bitmap, nullptr);
    EXPECT_EQ(entry->advanceX, 9 << 16);
    EXPECT_EQ(entry->rows, (LONG)GLOBAL_POOL_THRESHOLD);
    delete entry;
}

class FontGlyphCache : public EngineTest {
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SetUpEngine("FAMILY Sans\nFILE " + FontsPath("DejaVuSans.ttf") +
                    " WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n");
    }
    FontHandle *OpenSans(IPTR size)
    {
        static CONST_STRPTR families[] = {"Sans", NULL};
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families}, {GLRA_Size, size}, {TAG_DONE, 0}};
        return Engine_OpenFont(engine, tags);
    }
    // Counts the cached glyphs and checks the cache's structure as well. The check is an EXPECT
    // because a failing ASSERT returns without a value, which does not compile in a function that
    // returns one.
    static size_t Entries(const FontHandle *font)
    {
        size_t count = 0;
        for (GlyphCacheEntry *entry : font->glyphCache.entries) {
            (void)entry;
            ++count;
        }
        EXPECT_EQ(GlyphCacheCheck(&font->glyphCache), nullptr);
        return count;
    }
};

TEST_F(FontGlyphCache, ASecondRequestFindsTheSameEntry)
{
    FontHandle *font = OpenSans(14);
    ASSERT_NE(font, nullptr);
    const ULONG index = SizedFaceCharIndex(font->sizedFace, 'A');
    GlyphCacheEntry *first = ObtainGlyph(&font->glyphCache, index);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->bitmap, nullptr);
    EXPECT_EQ(ObtainGlyph(&font->glyphCache, index), first);
    EXPECT_EQ(Entries(font), 1u);
    Engine_CloseFont(engine, font);
}

/* FreeType renders the space as a blank 1x1 bitmap: the entry keeps its geometry and
 * advance and has no bitmap. Index 0, the missing-glyph shape, is a glyph like any other. */
TEST_F(FontGlyphCache, TheSpaceAndTheMissingGlyphAreCachedLikeOthers)
{
    FontHandle *font = OpenSans(14);
    ASSERT_NE(font, nullptr);
    GlyphCacheEntry *space = ObtainGlyph(&font->glyphCache, SizedFaceCharIndex(font->sizedFace, ' '));
    ASSERT_NE(space, nullptr);
    EXPECT_EQ(space->bitmap, nullptr);
    EXPECT_EQ(space->advanceX, 4 << 16);
    EXPECT_EQ(space->advanceY, 0);
    EXPECT_EQ(space->rows, 1);
    EXPECT_EQ(space->width, 1);

    GlyphCacheEntry *missing = ObtainGlyph(&font->glyphCache, 0);
    ASSERT_NE(missing, nullptr);
    EXPECT_NE(missing->bitmap, nullptr);
    EXPECT_GT(missing->advanceX, 0);
    EXPECT_EQ(ObtainGlyph(&font->glyphCache, 0), missing);
    EXPECT_EQ(Entries(font), 2u);
    Engine_CloseFont(engine, font);
}

TEST_F(FontGlyphCache, AGlyphThatCannotBeLoadedIsTriedAgainAndNeverCached)
{
    FontHandle *font = OpenSans(14);
    ASSERT_NE(font, nullptr);
    // Valid indexes end at num_glyphs - 1, so this one cannot be loaded. The second request would
    // reveal a failure that had been stored as an entry.
    const ULONG beyond = (ULONG)font->sizedFace->face->num_glyphs + 10;
    EXPECT_EQ(ObtainGlyph(&font->glyphCache, beyond), nullptr);
    EXPECT_EQ(ObtainGlyph(&font->glyphCache, beyond), nullptr);
    EXPECT_EQ(Entries(font), 0u);
    Engine_CloseFont(engine, font);
}

TEST_F(FontGlyphCache, TwoFontsOfOneSizedFaceKeepCopiesOfTheirOwn)
{
    FontHandle *first = OpenSans(14), *second = OpenSans(14);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both handles share the sized face, so the differing entries below show that the cache
    // belongs to the font handle.
    ASSERT_EQ(first->sizedFace, second->sizedFace);
    const ULONG index = SizedFaceCharIndex(first->sizedFace, 'g');
    GlyphCacheEntry *a = ObtainGlyph(&first->glyphCache, index), *b = ObtainGlyph(&second->glyphCache, index);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a->bitmap, b->bitmap);
    // The sizes must agree before memcmp reads that many bytes from both bitmaps.
    ASSERT_EQ(a->rows * a->pitch, b->rows * b->pitch);
    EXPECT_EQ(memcmp(a->bitmap, b->bitmap, (size_t)(a->rows * a->pitch)), 0);
    EXPECT_LT(a->bitmapTop, a->rows); /* 'g' reaches below the baseline */
    Engine_CloseFont(engine, second);
    Engine_CloseFont(engine, first);
}

/* An advance of -5.5 pixels, as a cache entry may carry one: the advances stay negative
 * through the layout (arithmetic shifts), and pixel positions round down. */
TEST_F(FontGlyphCache, NegativeAdvancesMoveThePenLeft)
{
    FontHandle *font = OpenSans(14);
    ASSERT_NE(font, nullptr);
    auto *entry = new GlyphCacheEntry;
    ASSERT_NE(entry, nullptr);
    // -327680 - 32768 = -360448, which is -5.5 in 16.16.
    entry->advanceX = -(5 << 16) - (1 << 15);
    // Listed under the glyph index of 'A', the entry is found by the layout, which then has no
    // need to render the glyph. The test does not delete it afterwards.
    ListAddTail(&font->glyphCache.entries, entry, (LONG)SizedFaceCharIndex(font->sizedFace, 'A'));

    TextRenderer *renderer = new MeasuringRenderer;
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(PrepareLayout(renderer, font, (CONST_STRPTR) "AA", 0));
    const struct TextExtentRecord *extent = renderer->Measure();
    // The record holds 1/64 pixels: -360448 / 1024 = -352, or -5.5 * 64. Two of them make -704,
    // which is the extent's -11 whole pixels.
    EXPECT_EQ(renderer->records[0].advanceX, -352);
    EXPECT_EQ(extent->advanceX, -11);
    EXPECT_EQ(extent->left, 6);   /* the second pen stands at -5.5, pixel -6 */
    EXPECT_EQ(extent->right, -6); /* the first blank reaches to -6 */
    EXPECT_EQ(extent->above, 0);
    EXPECT_EQ(extent->below, 0);
    delete renderer;
    Engine_CloseFont(engine, font);
}

} // namespace
