/* Drawing text: the colour layouts of the six formats
 * with every other pixel kept, the formats it refuses, clipping by overlapping windows,
 * the pen left where it was, golden images against FreeType used directly, and bad input
 * (pens at the ends of the coordinates, the largest size, texts beyond 16 bits, layout
 * hooks with absurd advances, a lock that fails). */
#include <random>

#include "debug_capture.h"
#include "text_support.h"

namespace {

TEST_F(TextTest, SixFormatsStoreTheirBytesAtTheInkAndKeepEveryOtherPixel)
{
    const char *text = "Wafer & jolt, kiva!";
    FontHandle *font = OpenTestFont("DejaVu Sans", 17, 0x00FF8040);
    ASSERT_NE(font, nullptr);
    ReferenceText reference(DejaVuFile("DejaVu Sans", 400), 17);
    for (const FormatCase &format : kDrawnFormats) {
        SCOPED_TRACE(format.pixelFormat);
        struct BitMap *bitMap = PatternedBitMap(200, 30, format.pixelFormat);
        RastPortOn port(bitMap, 4, 21);
        std::vector<UBYTE> before = PixelsOf(bitMap);
        EXPECT_EQ(DrawMatchesReference(&port.rp, font, reference, text, format.pixel), "");
        EXPECT_NE(PixelsOf(bitMap), before) << "the text has ink";
        EXPECT_EQ(port.rp.cp_x, 4) << "the pen stays";
        EXPECT_EQ(port.rp.cp_y, 21);
        EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
        HostFreeBitMap(bitMap);
    }
}

TEST_F(TextTest, OtherFormatsAreReportedAndLeftAlone)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 14, 0x00FFFFFF);
    ASSERT_NE(font, nullptr);
    for (ULONG format : {0u, 1u, 2u, 3u, 4u, 6u, 8u, 13u}) {
        struct BitMap *bitMap = PatternedBitMap(60, 20, format);
        RastPortOn port(bitMap, 2, 15);
        std::vector<UBYTE> before = PixelsOf(bitMap);
        DebugCapture capture;
        EXPECT_EQ(DrawText(&port.rp, font, "Hello"), 0u) << format;
        EXPECT_EQ(capture.Text(), "GLYPHORA2: Unsupported pixel mode " + std::to_string(format) + ".\n");
        EXPECT_EQ(PixelsOf(bitMap), before);
        HostFreeBitMap(bitMap);
    }
}

TEST_F(TextTest, RefusesWhatItCannotDraw)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 14, 0);
    ASSERT_NE(font, nullptr);
    struct BitMap *bitMap = PatternedBitMap(60, 20, PIXFMT_ARGB32);
    RastPortOn port(bitMap, 2, 15);
    std::vector<UBYTE> before = PixelsOf(bitMap);
    EXPECT_EQ(DrawText(&port.rp, nullptr, "x"), 0u);
    EXPECT_EQ(DrawText(&port.rp, reinterpret_cast<FontHandle *>(&port), "x"), 0u) << "a foreign handle";
    EXPECT_EQ(DrawText(&port.rp, font, nullptr), 0u);
    EXPECT_EQ(DrawText(nullptr, font, "x"), 0u);
    EXPECT_EQ(DrawText(&port.rp, font, "   "), 1u) << "spaces are drawn as nothing";
    EXPECT_EQ(DrawText(&port.rp, font, ""), 1u);
    Engine_CloseFont(engine, font);
    EXPECT_EQ(DrawText(&port.rp, font, "x"), 0u) << "a closed handle";
    EXPECT_EQ(PixelsOf(bitMap), before);
    HostFreeBitMap(bitMap);
}

TEST_F(TextTest, TwoCallsDrawOverTheSamePlace)
{
    FontHandle *font = OpenTestFont("DejaVu Serif", 22, 0x00102030);
    ASSERT_NE(font, nullptr);
    struct BitMap *once = PatternedBitMap(160, 32, PIXFMT_BGR24), *twice = PatternedBitMap(160, 32, PIXFMT_BGR24);
    RastPortOn first(once, 3, 24), second(twice, 3, 24);
    ASSERT_EQ(DrawText(&first.rp, font, "Quartz"), 1u);
    ASSERT_EQ(DrawText(&second.rp, font, "Quartz"), 1u);
    ASSERT_EQ(DrawText(&second.rp, font, "Quartz"), 1u);
    EXPECT_EQ(PixelsOf(once), PixelsOf(twice));
    HostFreeBitMap(once);
    HostFreeBitMap(twice);
}

/* A window of the screen with text under a second window in front of part of it. */
TEST_F(TextTest, OverlappingWindowsHideWhatTheyCover)
{
    const char *text = "Sphinx of black quartz";
    FontHandle *font = OpenTestFont("DejaVu Sans", 20, 0x00FF8040);
    ASSERT_NE(font, nullptr);
    ReferenceText reference(DejaVuFile("DejaVu Sans", 400), 20);
    struct BitMap *bitMap = PatternedBitMap(320, 120, PIXFMT_ARGB32);
    struct Layer_Info *screen = HostCreateLayerInfo(bitMap);
    struct Layer *back = HostCreateLayer(screen, 20, 10, 299, 109);
    struct Layer *front = HostCreateLayer(screen, 100, 30, 180, 60);
    ASSERT_TRUE(back && front);

    /* Pen at (10, 40) of the back window: bitmap (30, 50), the text runs under the front
     * window and out of the back window's right edge... */
    Move(back->rp, 10, 40);
    auto visible = [&](LONG x, LONG y) {
        return x >= 20 && x <= 299 && y >= 10 && y <= 109 && !(x >= 100 && x <= 180 && y >= 30 && y <= 60);
    };
    EXPECT_EQ(DrawMatchesReference(back->rp, font, reference, text, {0x00, 0xFF, 0x80, 0x40}, 20, 10, visible), "");

    /* ...and text wholly under the front window draws nothing, takes no lock, and
     * counts as drawn. */
    std::vector<UBYTE> drawn = PixelsOf(bitMap);
    ULONG taken = 0, takenAfter = 0;
    HostGetBitMapLockCounts(bitMap, &taken, nullptr);
    Move(back->rp, 85, 40);
    ASSERT_EQ(DrawText(back->rp, font, "ii"), 1u);
    HostGetBitMapLockCounts(bitMap, &takenAfter, nullptr);
    EXPECT_EQ(takenAfter, taken);
    EXPECT_EQ(PixelsOf(bitMap), drawn);
    HostDeleteLayerInfo(screen);
    EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
    HostFreeBitMap(bitMap);
}

TEST_F(TextTest, AFailedLockLeavesOnlyItsPartUnwritten)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 30, 0x00FFFFFF);
    ASSERT_NE(font, nullptr);
    ReferenceText reference(DejaVuFile("DejaVu Sans", 400), 30);
    struct BitMap *bitMap = PatternedBitMap(200, 50, PIXFMT_RGB24);
    struct Layer_Info *screen = HostCreateLayerInfo(bitMap);
    struct Layer *back = HostCreateLayer(screen, 0, 0, 199, 49);
    struct Layer *bar = HostCreateLayer(screen, 90, 0, 110, 49); /* splits the back window in two */
    ASSERT_TRUE(back && bar);
    std::vector<UBYTE> before = PixelsOf(bitMap);
    const char *text = "MMMMMMMMM";
    Move(back->rp, 5, 40);
    HostFailBitMapLockAfter(bitMap, 0);
    ASSERT_EQ(DrawText(back->rp, font, text), 1u) << "a part left unwritten still counts as drawn";

    std::vector<UBYTE> got = PixelsOf(bitMap);
    auto left = [](LONG x, LONG) { return x < 90; };
    auto right = [](LONG x, LONG) { return x > 110; };
    std::vector<UBYTE> leftOnly =
        ExpectedPixels(bitMap, before, reference, Latin1CodePoints(text), 5, 40, 0, 0, {0xFF, 0xFF, 0xFF}, left);
    std::vector<UBYTE> rightOnly =
        ExpectedPixels(bitMap, before, reference, Latin1CodePoints(text), 5, 40, 0, 0, {0xFF, 0xFF, 0xFF}, right);
    EXPECT_NE(leftOnly, before);
    EXPECT_NE(rightOnly, before);
    EXPECT_TRUE(got == leftOnly || got == rightOnly) << "one part written, the other left as it was";
    ULONG held = 1;
    HostGetBitMapLockCounts(bitMap, nullptr, &held);
    EXPECT_EQ(held, 0u);
    HostDeleteLayerInfo(screen);
    HostFreeBitMap(bitMap);
}

/* ---- Golden images ---- */

struct GoldenCase {
    const char *family;
    ULONG size;
    const char *text; /* ISO 8859-1 */
};

TEST_F(TextTest, GoldenImagesMatchFreeTypeDrawnDirectly)
{
    const GoldenCase cases[] = {
        {"DejaVu Sans", 9, "Hamburgefonstiv 0123456789"},
        {"DejaVu Sans", 14, "AVATAR To Wa Ty, fj\xE6 \xC5ngstr\xF6m"},
        {"DejaVu Serif", 23, "Yoked WAVY \xBFQu\xE9? {[|]}"},
        {"DejaVu Sans", 40, "gjpqy AV"},
        {"DejaVu Serif", 61, "\xC6sop"},
    };
    for (const GoldenCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.family << " " << c.size << " \"" << c.text << "\"");
        FontHandle *font = OpenTestFont(c.family, c.size, 0x00000000);
        ASSERT_NE(font, nullptr);
        ReferenceText reference(DejaVuFile(c.family, 400), c.size);
        const ULONG width = 40 + c.size * (ULONG)strlen(c.text), height = c.size * 2;
        struct BitMap *drawn = HostAllocChunkyBitMap(width, height, PIXFMT_ARGB32, 0);
        struct BitMap *expected = HostAllocChunkyBitMap(width, height, PIXFMT_ARGB32, 0);
        memset(drawn->Planes[0], 0xFF, drawn->BytesPerRow * height);
        std::vector<UBYTE> white = PixelsOf(drawn);
        const WORD x0 = 3, y0 = (WORD)(c.size * 3 / 2);
        RastPortOn port(drawn, x0, y0);
        EXPECT_EQ(DrawText(&port.rp, font, c.text), 1u);
        std::vector<UBYTE> want =
            ExpectedPixels(drawn, white, reference, Latin1CodePoints(c.text), x0, y0, 0, 0, {0, 0, 0, 0}, Everywhere);
        memcpy(expected->Planes[0], want.data(), want.size());
        std::string where = FirstDifference(drawn, PixelsOf(drawn), want);
        EXPECT_NE(want, white);
        EXPECT_EQ(where, "") << "first difference";
        if (!where.empty()) {
            std::string path = testing::TempDir() + "golden_" + std::to_string(c.size) + "_drawn_expected.png";
            const struct BitMap *pair[] = {drawn, expected};
            HostWriteBitMapsPNG(pair, 2, path.c_str());
            ADD_FAILURE() << "drawn (left) and expected (right): " << path;
        }
        HostFreeBitMap(drawn);
        HostFreeBitMap(expected);
    }
}

/* ---- Bad input ---- */

/* Pens all over the coordinate range, a window partly off the bitmap, random strings:
 * nothing outside the bitmap or the window changes, and what the window shows is what
 * FreeType draws there. */
TEST_F(TextTest, NoPenPositionWritesOutsideTheWindowOrTheBitMap)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 26, 0x00FF8040);
    ASSERT_NE(font, nullptr);
    ReferenceText reference(DejaVuFile("DejaVu Sans", 400), 26);
    struct BitMap *bitMap = PatternedBitMap(120, 80, PIXFMT_ARGB32);
    struct Layer_Info *screen = HostCreateLayerInfo(bitMap);
    struct Layer *window = HostCreateLayer(screen, -30, 10, 90, 200); /* off the left and bottom edges */
    ASSERT_NE(window, nullptr);
    std::mt19937 random(2047);
    const WORD pens[] = {-32768, -32767, -20000, -100, -40, -1, 0, 1, 20, 60, 119, 150, 32000, 32766, 32767};
    for (WORD x : pens)
        for (WORD y : pens) {
            char text[12];
            for (char &c : text)
                c = (char)(random() % 255 + 1);
            text[sizeof text - 1] = 0;
            Move(window->rp, x, y);
            auto visible = [](LONG bx, LONG by) { return bx <= 90 && by >= 10; };
            ASSERT_EQ(
                DrawMatchesReference(window->rp, font, reference, text, {0x00, 0xFF, 0x80, 0x40}, -30, 10, visible), "")
                << "pen " << x << "," << y;
        }
    EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
    HostDeleteLayerInfo(screen);
    HostFreeBitMap(bitMap);
}

/* At size 2047 a few characters are far wider than 32767 pixels: the part of the text
 * inside the 16-bit coordinates is drawn where it belongs and the rest is cut off, so the
 * bitmap shows exactly what FreeType draws at those places. */
TEST_F(TextTest, TextBeyondTheSixteenBitRangeIsCutAtItsEnds)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 2047, 0x00FFFFFF);
    ASSERT_NE(font, nullptr);
    ReferenceText reference(DejaVuFile("DejaVu Sans", 400), 2047);
    const char *text = "MWMWMWMWMWMWMWMWMWMW"; /* about 38,000 pixels wide */
    struct BitMap *bitMap = PatternedBitMap(600, 400, PIXFMT_RGB16);
    struct Case {
        WORD x, y;
    } const cases[] = {{-32768, 300}, {-20000, 1800}, {0, 1500}};
    for (const Case &c : cases) {
        RastPortOn port(bitMap, c.x, c.y);
        EXPECT_EQ(DrawMatchesReference(&port.rp, font, reference, text, {0xFF, 0xFF}), "")
            << "pen " << c.x << "," << c.y;
    }
    EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
    HostFreeBitMap(bitMap);
}

/* A layout hook may leave any advances behind; whatever it does, drawing stays inside the
 * bitmap and returns. */
IPTR AbsurdAdvances(struct Hook *hook, APTR object, APTR message)
{
    auto *records = static_cast<struct GlyphRecord *>(object);
    ULONG count = (ULONG)(IPTR)message;
    ULONG step = (ULONG)(IPTR)hook->h_Data; /* negated as an unsigned word: the minimum stays itself */
    for (ULONG i = 0; i < count; ++i) {
        records[i].advanceX = (LONG)(i % 3 == 1 ? 0u - step : step);
        records[i].advanceY = (LONG)(step / 2);
        records[i].kerningX = (LONG)(0u - step);
    }
    return 0;
}

TEST_F(TextTest, LayoutHooksWithAbsurdAdvancesStayInside)
{
    FontHandle *font = OpenTestFont("DejaVu Sans", 12, 0x00FFFFFF);
    ASSERT_NE(font, nullptr);
    struct BitMap *bitMap = PatternedBitMap(100, 60, PIXFMT_BGRA32);
    RastPortOn port(bitMap, 50, 30);
    for (LONG step : {0x40, 0x10000, 0x3FFFFFFF, 0x7FFFFFFF, (LONG)0x80000000}) {
        struct Hook hook = {};
        hook.h_Entry = (APTR)AbsurdAdvances;
        hook.h_Data = (APTR)(IPTR)(ULONG)step;
        ASSERT_EQ(FontSetAttr(font, GLRA_LayoutHook, (IPTR)&hook), TRUE);
        DrawText(&port.rp, font, "Hook me, hook me not");
        EXPECT_TRUE(HostBitMapGuardsIntact(bitMap)) << step;
    }
    FontSetAttr(font, GLRA_LayoutHook, 0);
    HostFreeBitMap(bitMap);
}

} // namespace
