/* The drawing steps on their own: colour layouts of the six formats, the glyph bitmaps
 * expanded into the mask, and the writer's clipping to the mask and the bitmap. */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <sanitizer/asan_interface.h>

#include <cybergraphx/cybergraphics.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>

#include "render.h"
#include "render_support.h"

namespace {

/* A mask of width x height inside a buffer whose bytes around it are all ink, so a read
 * outside the mask would show as ink and a write outside it as a changed guard. */
struct GuardedMask {
    static constexpr LONG kMargin = 16;
    std::vector<UBYTE> buffer;
    CoverageMask mask;

    GuardedMask(LONG width, LONG height, LONG left, LONG above)
        : buffer((size_t)(width + 2 * kMargin) * (height + 2 * kMargin), 255)
    {
        LONG modulo = width + 2 * kMargin;
        mask = {buffer.data() + kMargin * modulo + kMargin, width, height, modulo, left, above};
        for (LONG y = 0; y < height; ++y)
            memset(mask.bytes + y * modulo, 0, width);
    }
    UBYTE At(LONG x, LONG y) const { return mask.bytes[y * mask.modulo + x]; }
    bool GuardsIntact() const
    {
        for (LONG y = -kMargin; y < mask.height + kMargin; ++y)
            for (LONG x = -kMargin; x < mask.width + kMargin; ++x)
                if ((x < 0 || y < 0 || x >= mask.width || y >= mask.height) && mask.bytes[y * mask.modulo + x] != 255)
                    return false;
        return true;
    }
};

TEST(Render, ColourBytesOfTheSixFormats)
{
    for (const FormatCase &c : kDrawnFormats) {
        SCOPED_TRACE(c.pixelFormat);
        /* One ink pixel at (1, 0) of a 3 x 1 mask drawn with the pen at (5, 2): it lands at
         * bitmap pixel (5, 2); everything else keeps the background 0x11. */
        struct BitMap *bitMap = HostAllocChunkyBitMap(8, 4, c.pixelFormat, 0);
        ASSERT_NE(bitMap, nullptr);
        memset(bitMap->Planes[0], 0x11, bitMap->BytesPerRow * 4);
        RastPortOn port(bitMap, 5, 2);
        GuardedMask ink(3, 1, 1, 0);
        ink.mask.bytes[1] = 255;
        const struct Rectangle bounds = {4, 2, 6, 2};
        EXPECT_EQ(WriteMaskedPixels(&port.rp, &ink.mask, &bounds, 4, 2, c.pixelFormat, 0x00FF8040), 1);
        size_t bpp = c.pixel.size();
        for (size_t i = 0; i < bitMap->BytesPerRow * 4; ++i) {
            size_t inkStart = 2 * bitMap->BytesPerRow + 5 * bpp;
            UBYTE want = i >= inkStart && i < inkStart + bpp ? c.pixel[i - inkStart] : 0x11;
            ASSERT_EQ(bitMap->Planes[0][i], want) << "byte " << i;
        }
        /* The top byte of the colour is the alpha of the 32-bit formats, nothing else. */
        UBYTE withAlpha[4], without[4];
        ASSERT_EQ(PixelBytesForColor(c.pixelFormat, 0x7BFF8040, withAlpha), bpp);
        PixelBytesForColor(c.pixelFormat, 0x00FF8040, without);
        if (bpp == 4) {
            EXPECT_EQ(withAlpha[c.pixelFormat == PIXFMT_ARGB32 ? 0 : 3], 0x7B);
        } else {
            EXPECT_EQ(memcmp(withAlpha, without, bpp), 0);
        }
        EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
        HostFreeBitMap(bitMap);
    }
}

TEST(Render, OtherFormatsAreNotDrawn)
{
    for (ULONG format : {0u, 1u, 2u, 3u, 4u, 6u, 8u, 13u, 14u, 0xFFFFFFFFu}) {
        UBYTE bytes[4];
        EXPECT_EQ(PixelBytesForColor(format, 0xFFFFFF, bytes), 0u) << format;
    }
}

TEST(Render, GlyphBitsLandInTheMaskAndMerge)
{
    /* Two overlapping 10-pixel-wide glyphs, 2 bytes a row (the second byte's low bits
     * lie beyond the width). */
    const UBYTE first[] = {0xC0, 0x40, 0x81, 0x00};  /* rows: "##.......#", "#......#.." */
    const UBYTE second[] = {0x80, 0x00, 0x00, 0x40}; /* rows: "#.........", ".........#" */
    GuardedMask m(12, 3, 0, 0);
    ExpandMonoBitmap(&m.mask, 1, 0, first, 10, 2, 2);
    ExpandMonoBitmap(&m.mask, 2, 1, second, 10, 2, 2);
    const char *want[] = {".##.......#.", ".##.....#...", "...........#"};
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 12; ++x)
            EXPECT_EQ(m.At(x, y), want[y][x] == '#' ? 255 : 0) << x << "," << y;
    EXPECT_TRUE(m.GuardsIntact());

    /* A negative pitch keeps the bottom row first. */
    GuardedMask flipped(2, 2, 0, 0);
    const UBYTE bottomFirst[] = {0x40, 0x80};
    ExpandMonoBitmap(&flipped.mask, 0, 0, bottomFirst, 2, 2, -1);
    EXPECT_EQ(flipped.At(0, 0), 255);
    EXPECT_EQ(flipped.At(1, 1), 255);
    EXPECT_EQ(flipped.At(1, 0), 0);
}

TEST(Render, GlyphsPartlyOutsideTheMaskAreCut)
{
    const UBYTE block[8 * 2] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}; /* 16 x 8, all ink */
    struct Case {
        LONG column, row;
    } const cases[] = {
        {-5, -3}, {-15, 2}, {3, -7}, {6, 4}, {-100, 0}, {0, 100}, {-0x7FFFFFFF, -0x7FFFFFFF}, {0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case &c : cases) {
        GuardedMask m(10, 6, 0, 0);
        ExpandMonoBitmap(&m.mask, c.column, c.row, block, 16, 8, 2);
        EXPECT_TRUE(m.GuardsIntact()) << c.column << "," << c.row;
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 10; ++x) {
                bool inside = x >= c.column && x - (QUAD)c.column < 16 && y >= c.row && y - (QUAD)c.row < 8;
                ASSERT_EQ(m.At(x, y), inside ? 255 : 0) << c.column << "," << c.row << " at " << x << "," << y;
            }
    }
}

TEST(Render, WriterTouchesOnlyInkWithinTheMaskAndTheBounds)
{
    struct BitMap *bitMap = HostAllocChunkyBitMap(40, 20, PIXFMT_BGR24, 130); /* padded rows */
    ASSERT_NE(bitMap, nullptr);
    for (ULONG i = 0; i < 130 * 20; ++i)
        bitMap->Planes[0][i] = (UBYTE)(i * 7 + 3); /* a background worth keeping */
    std::vector<UBYTE> before(bitMap->Planes[0], bitMap->Planes[0] + 130 * 20);
    RastPortOn port(bitMap, 10, 8);
    struct RastPort &rp = port.rp;

    /* The mask covers RastPort columns 7..16 and rows 5..10; a checkerboard of ink. */
    GuardedMask m(10, 6, 3, 3);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 10; ++x)
            m.mask.bytes[y * m.mask.modulo + x] = (x + y) % 2 ? 255 : 0;
    /* Bounds far larger than the text: only the mask's part is written. */
    const struct Rectangle all = {0, 0, 39, 19};
    ASSERT_EQ(WriteMaskedPixels(&rp, &m.mask, &all, 0, 0, PIXFMT_BGR24, 0x123456), 1);
    for (LONG y = 0; y < 20; ++y)
        for (LONG x = 0; x < 40; ++x) {
            const UBYTE *p = bitMap->Planes[0] + y * 130 + x * 3;
            bool ink = x >= 7 && x <= 16 && y >= 5 && y <= 10 && (x - 7 + y - 5) % 2;
            if (ink) {
                ASSERT_EQ(p[0], 0x56);
                ASSERT_EQ(p[1], 0x34);
                ASSERT_EQ(p[2], 0x12);
            } else {
                ASSERT_EQ(memcmp(p, &before[y * 130 + x * 3], 3), 0) << x << "," << y;
            }
        }
    /* The row padding stays as it was. */
    for (LONG y = 0; y < 20; ++y)
        EXPECT_EQ(memcmp(bitMap->Planes[0] + y * 130 + 120, &before[y * 130 + 120], 10), 0);

    /* A clip rectangle wholly beside the text writes nothing; a lock that fails writes
     * nothing and says so. */
    std::vector<UBYTE> after(bitMap->Planes[0], bitMap->Planes[0] + 130 * 20);
    const struct Rectangle beside = {20, 0, 39, 19};
    EXPECT_EQ(WriteMaskedPixels(&rp, &m.mask, &beside, 20, 0, PIXFMT_BGR24, 0xFFFFFF), 1);
    HostFailBitMapLockAfter(bitMap, 0);
    EXPECT_EQ(WriteMaskedPixels(&rp, &m.mask, &all, 0, 0, PIXFMT_BGR24, 0xFFFFFF), 0);
    EXPECT_EQ(memcmp(bitMap->Planes[0], after.data(), after.size()), 0);
    ULONG taken = 0, held = 0;
    HostGetBitMapLockCounts(bitMap, &taken, &held);
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(held, 0u) << "every lock given back";
    EXPECT_TRUE(m.GuardsIntact());
    EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
    HostFreeBitMap(bitMap);
}

/* ---- Every vector form against the plain one ---- */

/* A mask of exactly width x height bytes (its modulo the width, as the renderer's) at
 * `offset` bytes into a buffer, with margins of other bytes around it. Under
 * AddressSanitizer the margins are poisoned while a form runs, so a form that reads or
 * writes a byte outside the mask, even writing back what it read, is reported. */
struct TightMask {
    static constexpr size_t kMargin = 96;
    std::vector<UBYTE> buffer;
    CoverageMask mask;

    TightMask(LONG width, LONG height, size_t offset)
        : buffer(kMargin + offset + (size_t)(width * height) + kMargin, 0x5A)
    {
        mask = {buffer.data() + kMargin + offset, width, height, width, 0, 0};
    }
    UBYTE *End() const { return mask.bytes + (size_t)(mask.width * mask.height); }
    void PoisonMargins() const
    {
        /* Poisoning goes by 8-byte granules: the bytes before the mask in its granule stay
         * open. */
        ASAN_POISON_MEMORY_REGION(buffer.data(),
                                  (size_t)((uintptr_t)mask.bytes & ~(uintptr_t)7) - (uintptr_t)buffer.data());
        ASAN_POISON_MEMORY_REGION(End(), (size_t)(buffer.data() + buffer.size() - End()));
    }
    void UnpoisonMargins() const { ASAN_UNPOISON_MEMORY_REGION(buffer.data(), buffer.size()); }
};

/* Ink in runs of 1 to 8 bytes, some of them long stretches, as glyph rows give. */
void FillWithRunsOfInk(UBYTE *bytes, size_t count, std::mt19937 &random)
{
    for (size_t i = 0; i < count;) {
        const size_t run = random() % 16 == 0 ? 40 + random() % 40 : 1 + random() % 8;
        const UBYTE value = random() % 2 ? 255 : 0;
        for (size_t k = 0; k < run && i < count; ++k)
            bytes[i++] = value;
    }
}

const char *FormName(MaskLoopForm form)
{
    return form == MASK_LOOP_SSE2 ? "SSE2" : form == MASK_LOOP_AVX2 ? "AVX2" : "AVX512";
}

class MaskLoopFormTest : public ::testing::TestWithParam<MaskLoopForm> {
  protected:
    void SetUp() override
    {
        if (!MaskLoopFormRuns(GetParam()))
            GTEST_SKIP() << "the " << FormName(GetParam()) << " form does not run on this processor";
    }
};

/* Random bitmaps of every width from 1 to 70 (rows of every length the vector blocks
 * take), with padded and unpadded rows and either pitch sign, over masks wide and narrow
 * at 32 offsets into their buffers, with ink already there: placed inside, on every edge
 * and corner and across each. */
TEST_P(MaskLoopFormTest, ExpansionSetsWhatThePlainFormSets)
{
    const struct {
        LONG width, height;
    } masks[] = {{80, 16}, {21, 4}, {5, 3}};
    std::mt19937 random(108);
    for (const auto &shape : masks)
        for (size_t offset = 0; offset < 32; ++offset)
            for (LONG width = 1; width <= 70; ++width) {
                const LONG stride = (width + 7) / 8 + (LONG)(random() % 2);
                const LONG rows = 1 + (LONG)(random() % 12);
                std::vector<UBYTE> bitmap((size_t)(stride * rows));
                for (UBYTE &byte : bitmap)
                    byte = (UBYTE)random();
                const LONG pitch = random() % 4 == 0 ? -stride : stride;
                const LONG columns[] = {0, -3, shape.width - width, shape.width - 1, (LONG)(random() % 90) - 10};
                const LONG firstRows[] = {0, -2, shape.height - rows, (LONG)(random() % 20) - 6};
                for (LONG column : columns)
                    for (LONG row : firstRows) {
                        TightMask plain(shape.width, shape.height, offset);
                        FillWithRunsOfInk(plain.mask.bytes, (size_t)(shape.width * shape.height), random);
                        TightMask vector = plain;
                        vector.mask.bytes = vector.buffer.data() + (plain.mask.bytes - plain.buffer.data());
                        ExpandMonoBitmapForm(MASK_LOOP_PLAIN, &plain.mask, column, row, bitmap.data(), width, rows,
                                             pitch);
                        vector.PoisonMargins();
                        ExpandMonoBitmapForm(GetParam(), &vector.mask, column, row, bitmap.data(), width, rows, pitch);
                        vector.UnpoisonMargins();
                        ASSERT_EQ(plain.buffer, vector.buffer)
                            << shape.width << "x" << shape.height << " mask at offset " << offset << ", width " << width
                            << " at " << column << "," << row;
                    }
            }
}

/* Every format, masks of every width from 1 to 70 at several pen columns (so every
 * alignment of pixels and rows), each written through clip rectangles that take all of
 * it, cut it on either side or in rows, reach far beyond it or miss it. */
TEST_P(MaskLoopFormTest, WriterStoresWhatThePlainFormStores)
{
    std::mt19937 random(110);
    for (const FormatCase &format : kDrawnFormats)
        for (LONG width = 1; width <= 70; ++width) {
            const LONG height = 3;
            TightMask ink(width, height, (size_t)(random() % 32));
            FillWithRunsOfInk(ink.mask.bytes, (size_t)(width * height), random);
            const WORD x0 = (WORD)(1 + width % 5), y0 = 2;
            const struct Rectangle clips[] = {
                {x0, y0, (WORD)(x0 + width - 1), y0 + height - 1},                     /* all of it */
                {(WORD)(x0 + width / 3), y0, (WORD)(x0 + width - 1), y0 + height - 1}, /* its left part cut */
                {x0, y0 + 1, (WORD)(x0 + width - 1 - width / 4), y0 + 1},              /* one row, its right end cut */
                {0, 0, (WORD)(x0 + width + 8), 7},                                     /* the whole bitmap */
                {(WORD)(x0 + width), 0, (WORD)(x0 + width + 8), 7},                    /* beside it */
            };
            for (const struct Rectangle &clip : clips) {
                std::vector<UBYTE> results[2];
                for (int i = 0; i < 2; ++i) {
                    struct BitMap *bitMap = HostAllocChunkyBitMap((ULONG)(x0 + width + 9), 8, format.pixelFormat, 0);
                    ASSERT_NE(bitMap, nullptr);
                    std::mt19937 background(width);
                    for (ULONG b = 0; b < bitMap->BytesPerRow * 8u; ++b)
                        bitMap->Planes[0][b] = (UBYTE)background();
                    RastPortOn port(bitMap, x0, y0);
                    const MaskLoopForm form = i == 0 ? MASK_LOOP_PLAIN : GetParam();
                    ink.PoisonMargins();
                    EXPECT_EQ(WriteMaskedPixelsForm(form, &port.rp, &ink.mask, &clip, clip.MinX, clip.MinY,
                                                    format.pixelFormat, 0x7BC0FFEE),
                              1);
                    ink.UnpoisonMargins();
                    results[i].assign(bitMap->Planes[0], bitMap->Planes[0] + bitMap->BytesPerRow * 8u);
                    EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
                    HostFreeBitMap(bitMap);
                }
                ASSERT_EQ(results[0], results[1])
                    << "format " << format.pixelFormat << ", width " << width << ", clip " << clip.MinX << ","
                    << clip.MinY << "-" << clip.MaxX << "," << clip.MaxY;
            }
        }
}

INSTANTIATE_TEST_SUITE_P(EveryVectorForm, MaskLoopFormTest,
                         ::testing::Values(MASK_LOOP_SSE2, MASK_LOOP_AVX2, MASK_LOOP_AVX512),
                         [](const ::testing::TestParamInfo<MaskLoopForm> &info) { return FormName(info.param); });

/* The form a text is drawn in follows the host: the plain one without a vector unit,
 * else the widest the level allows. */
TEST(Render, TheFormFollowsTheVectorUnitAndLevel)
{
    const MaskLoopForm widest = ChooseMaskLoopForm();
    EXPECT_TRUE(MaskLoopFormRuns(widest));
    EXPECT_TRUE(widest == MASK_LOOP_AVX512 || !MaskLoopFormRuns((MaskLoopForm)(widest + 1)));
    HostSetVectorUnit(0);
    EXPECT_EQ(ChooseMaskLoopForm(), MASK_LOOP_PLAIN);
    HostSetVectorUnit(-1);
    for (LONG level = HOST_VECTOR_NONE; level < (LONG)widest; ++level) {
        HostCapVectorLevel(level);
        EXPECT_EQ(ChooseMaskLoopForm(), (MaskLoopForm)level) << "level " << level;
        EXPECT_FALSE(MaskLoopFormRuns((MaskLoopForm)(level + 1)));
    }
    HostCapVectorLevel(-1);
    EXPECT_EQ(ChooseMaskLoopForm(), widest);
}

} // namespace
