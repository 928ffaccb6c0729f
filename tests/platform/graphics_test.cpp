/* Chunky bitmaps of every pixel format, their attributes and lock, the guard bytes around
 * them, the RastPort calls, PNG output and the refusal of the graphics libraries. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <png.h>

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>

namespace {

struct FormatCase {
    ULONG pixelFormat;
    ULONG bytesPerPixel;
};

// The fourteen formats with the bytes each pixel takes, from 1 for LUT8 to 4 for the 32-bit ones.
// A new format needs a row here and an entry in the pixel list of the PNG test.
const FormatCase kFormats[] = {
    {PIXFMT_LUT8, 1},  {PIXFMT_RGB15, 2},  {PIXFMT_BGR15, 2},   {PIXFMT_RGB15PC, 2}, {PIXFMT_BGR15PC, 2},
    {PIXFMT_RGB16, 2}, {PIXFMT_BGR16, 2},  {PIXFMT_RGB16PC, 2}, {PIXFMT_BGR16PC, 2}, {PIXFMT_RGB24, 3},
    {PIXFMT_BGR24, 3}, {PIXFMT_ARGB32, 4}, {PIXFMT_BGRA32, 4},  {PIXFMT_RGBA32, 4},
};

TEST(BitMaps, EveryFormatAnswersItsAttributesAndLocksToItsMemory)
{
    for (const FormatCase &format : kFormats) {
        SCOPED_TRACE(format.pixelFormat);
        // A row length of 0 leaves the choice to the allocator, which must then pack rows tightly.
        // The odd width shows any rounding: 7 pixels give rows of 7, 14, 21 or 28 bytes.
        struct BitMap *bitMap = HostAllocChunkyBitMap(7, 5, format.pixelFormat, 0);
        ASSERT_NE(bitMap, nullptr);
        EXPECT_EQ(GetCyberMapAttr(bitMap, CYBRMATR_PIXFMT), format.pixelFormat);
        EXPECT_EQ(GetCyberMapAttr(bitMap, CYBRMATR_BPPIX), format.bytesPerPixel);
        EXPECT_EQ(GetCyberMapAttr(bitMap, CYBRMATR_WIDTH), 7u);
        EXPECT_EQ(GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT), 5u);
        EXPECT_EQ(bitMap->BytesPerRow, 7 * format.bytesPerPixel);

        ULONG bytesPerRow = 0;
        APTR base = nullptr;
        // The tags carry the addresses of the two locals, so the lock writes its answers straight
        // into them. Both start at zero, which no successful lock on this bitmap may leave behind.
        const struct TagItem tags[] = {
            {LBMI_BYTESPERROW, (IPTR)&bytesPerRow}, {LBMI_BASEADDRESS, (IPTR)&base}, {TAG_DONE, 0}};
        APTR handle = LockBitMapTagList(bitMap, tags);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(bytesPerRow, bitMap->BytesPerRow);
        EXPECT_EQ(base, (APTR)bitMap->Planes[0]);
        for (ULONG i = 0; i < bytesPerRow * 5; ++i)
            ASSERT_EQ(static_cast<UBYTE *>(base)[i], 0) << "a new bitmap is cleared";
        UnLockBitMap(handle);
        HostFreeBitMap(bitMap);
    }
    // Asking a null bitmap for an attribute is allowed and answers 0.
    EXPECT_EQ(GetCyberMapAttr(nullptr, CYBRMATR_PIXFMT), 0u);
}

TEST(BitMaps, BadRequestsGetNoBitMap)
{
    // Each row breaks one rule: a zero side, a side of 32768, a format number past the last, or a
    // bad row length. For 5 pixels of ARGB32, 19 is less than the needed 20, and 22 is long enough
    // but no multiple of 4. For RGB16, 11 exceeds the needed 10 but is no multiple of 2.
    struct Case {
        ULONG width, height, pixelFormat, bytesPerRow;
    } const cases[] = {
        {0, 5, PIXFMT_ARGB32, 0}, {5, 0, PIXFMT_ARGB32, 0},  {32768, 1, PIXFMT_LUT8, 0}, {1, 32768, PIXFMT_LUT8, 0},
        {5, 5, PIXFMT_COUNT, 0},  {5, 5, PIXFMT_ARGB32, 19}, {5, 5, PIXFMT_RGB16, 11},   {5, 5, PIXFMT_ARGB32, 22},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HostAllocChunkyBitMap(c.width, c.height, c.pixelFormat, c.bytesPerRow), nullptr)
            << c.width << "x" << c.height << " format " << c.pixelFormat << " row " << c.bytesPerRow;

    // Five pixels of 3 bytes need 15, so 17 leaves two bytes of padding, which is no whole pixel
    // and still accepted.
    struct BitMap *padded = HostAllocChunkyBitMap(5, 5, PIXFMT_RGB24, 17);
    ASSERT_NE(padded, nullptr) << "3-byte rows may have any padding";
    EXPECT_EQ(padded->BytesPerRow, 17u);
    HostFreeBitMap(padded);
}

TEST(BitMaps, GuardBytesShowAWriteOutsideThePixels)
{
    // Each side gets a bitmap of its own, since a guard damaged in the first round would make the
    // second round pass without testing anything.
    for (int side : {-1, +1}) {
        struct BitMap *bitMap = HostAllocChunkyBitMap(4, 3, PIXFMT_BGRA32, 0);
        ASSERT_NE(bitMap, nullptr);
        EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
        UBYTE *pixels = bitMap->Planes[0];
        pixels[0] = pixels[4 * 4 * 3 - 1] = 0xFF; /* the first and last pixel bytes are the bitmap's */
        EXPECT_TRUE(HostBitMapGuardsIntact(bitMap));
        // The pixels take 4 * 4 * 3 = 48 bytes, numbered 0 to 47, so this hits byte -1 or byte 48,
        // the nearest ones outside. The 0 written must differ from the guard's own value, or
        // nothing would have changed.
        pixels[side < 0 ? -1 : 4 * 4 * 3] = 0;
        EXPECT_FALSE(HostBitMapGuardsIntact(bitMap));
        HostFreeBitMap(bitMap);
    }
}

TEST(BitMaps, LocksAreCountedAndCanBeMadeToFail)
{
    struct BitMap *bitMap = HostAllocChunkyBitMap(4, 4, PIXFMT_RGB16, 0);
    ASSERT_NE(bitMap, nullptr);
    ULONG bytesPerRow = 1234;
    const struct TagItem tags[] = {{LBMI_BYTESPERROW, (IPTR)&bytesPerRow}, {TAG_DONE, 0}};

    APTR outer = LockBitMapTagList(bitMap, tags);
    // Without tags the lock has nothing to fill in and still counts like any other.
    APTR inner = LockBitMapTagList(bitMap, nullptr);
    ASSERT_NE(outer, nullptr);
    ASSERT_NE(inner, nullptr) << "the holder may lock again";
    ULONG taken = 0, held = 0;
    HostGetBitMapLockCounts(bitMap, &taken, &held);
    EXPECT_EQ(taken, 2u);
    EXPECT_EQ(held, 2u);
    UnLockBitMap(inner);
    UnLockBitMap(outer);
    UnLockBitMap(nullptr);

    // The argument is the number of locks that still succeed, counted from this call: the two
    // taken earlier do not matter, the next one works and the one after it fails.
    HostFailBitMapLockAfter(bitMap, 1);
    bytesPerRow = 1234;
    APTR first = LockBitMapTagList(bitMap, tags);
    EXPECT_NE(first, nullptr);
    UnLockBitMap(first);
    // The successful lock has overwritten the marker, so it is set again to tell an untouched
    // variable from a filled one.
    bytesPerRow = 1234;
    EXPECT_EQ(LockBitMapTagList(bitMap, tags), nullptr);
    EXPECT_EQ(bytesPerRow, 1234u) << "a failed lock fills nothing";
    APTR after = LockBitMapTagList(bitMap, tags);
    EXPECT_NE(after, nullptr) << "one failure, then locks work again";
    UnLockBitMap(after);
    HostGetBitMapLockCounts(bitMap, &taken, &held);
    // Two locks before the switch and two after it make four, so the failed one is not counted as
    // taken. Held is back at 0, each successful lock having had its unlock.
    EXPECT_EQ(taken, 4u);
    EXPECT_EQ(held, 0u);
    EXPECT_EQ(LockBitMapTagList(nullptr, tags), nullptr);
    HostFreeBitMap(bitMap);
}

TEST(RastPorts, InitAndMove)
{
    struct RastPort rp;
    // Filling the structure with a pattern first makes any checked field that InitRastPort leaves
    // alone show up as nonzero.
    memset(&rp, 0x5A, sizeof rp);
    InitRastPort(&rp);
    EXPECT_EQ(rp.Layer, nullptr);
    EXPECT_EQ(rp.BitMap, nullptr);
    EXPECT_EQ(rp.cp_x, 0);
    EXPECT_EQ(rp.cp_y, 0);
    Move(&rp, -3, 32767);
    EXPECT_EQ(rp.cp_x, -3);
    EXPECT_EQ(rp.cp_y, 32767);
}

/* The pixels of a PNG file as rows of R, G, B. */
std::vector<std::vector<UBYTE>> ReadPng(const std::string &path, png_uint_32 *width, png_uint_32 *height)
{
    // An empty result stands for a file that cannot be opened or is not 8-bit RGB, so callers
    // check the row count before indexing. The width and height are written once the header has
    // been read.
    std::vector<std::vector<UBYTE>> rows;
    FILE *file = fopen(path.c_str(), "rb");
    if (file == nullptr)
        return rows;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value, which skips the reading and
    // goes on to the cleanup below.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        *width = png_get_image_width(png, info);
        *height = png_get_image_height(png, info);
        // The row buffers hold three bytes per pixel, which fits 8-bit RGB; other layouts are not
        // read at all.
        if (png_get_color_type(png, info) == PNG_COLOR_TYPE_RGB && png_get_bit_depth(png, info) == 8) {
            rows.assign(*height, std::vector<UBYTE>(*width * 3));
            for (auto &row : rows)
                png_read_row(png, row.data(), nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    fclose(file);
    return rows;
}

TEST(BitMaps, PngShowsEveryFormatSideBySide)
{
    /* One pixel of colour (0xF8, 0x84, 0x40) per format, each format a bitmap of 2 x 1
     * pixels (the second black), the LUT8 one holding the index 0x84. */
    const std::vector<UBYTE> pixelBytes[] = {
        {0x84},
        {0x7E, 0x08},
        {0x22, 0x1F},
        {0x08, 0x7E},
        {0x1F, 0x22},
        {0xFC, 0x28},
        {0x44, 0x3F},
        {0x28, 0xFC},
        {0x3F, 0x44},
        {0xF8, 0x84, 0x40},
        {0x40, 0x84, 0xF8},
        {0x00, 0xF8, 0x84, 0x40},
        {0x40, 0x84, 0xF8, 0x00},
        {0xF8, 0x84, 0x40, 0x00},
    };
    std::vector<const struct BitMap *> bitMaps;
    for (ULONG format = 0; format < PIXFMT_COUNT; ++format) {
        // The new bitmap is cleared and one pixel is copied in, so the second pixel stays black
        // without being written.
        struct BitMap *bitMap = HostAllocChunkyBitMap(2, 1, format, 0);
        ASSERT_NE(bitMap, nullptr);
        // The format number indexes the byte list, so that list must keep the order of the PIXFMT
        // values. For RGB15 the colour shrinks to 31, 16 and 8, packed as 0x7E08 and stored high
        // byte first; the PC form swaps the two bytes.
        memcpy(bitMap->Planes[0], pixelBytes[format].data(), pixelBytes[format].size());
        bitMaps.push_back(bitMap);
    }
    std::string path = testing::TempDir() + "hostos_formats.png";
    ASSERT_TRUE(HostWriteBitMapsPNG(bitMaps.data(), (ULONG)bitMaps.size(), path.c_str()));

    png_uint_32 width = 0, height = 0;
    auto rows = ReadPng(path, &width, &height);
    ASSERT_EQ(rows.size(), 1u);
    // Fourteen bitmaps of 2 pixels and thirteen gaps of 4 make 28 + 52 = 80 pixels.
    EXPECT_EQ(width, 14 * 2 + 13 * 4u);
    for (ULONG format = 0; format < PIXFMT_COUNT; ++format) {
        // A bitmap and its gap take 6 pixels of 3 bytes, so format 3 starts at byte 54.
        const UBYTE *ink = &rows[0][format * 6 * 3];
        std::vector<UBYTE> got(ink, ink + 3), black(ink + 3, ink + 6);
        // The comparisons rely on the 15-bit formats being numbered before the 16-bit ones, and
        // those before the rest. Short channels are widened by repeating their top bits: 31
        // becomes 0xFF, 16 becomes 0x84 and 8 becomes 0x42, while green as 33 of 6 bits becomes
        // 0x86.
        std::vector<UBYTE> want = format == PIXFMT_LUT8      ? std::vector<UBYTE>{0x84, 0x84, 0x84}
                                  : format <= PIXFMT_BGR15PC ? std::vector<UBYTE>{0xFF, 0x84, 0x42}
                                  : format <= PIXFMT_BGR16PC ? std::vector<UBYTE>{0xFF, 0x86, 0x42} /* 6 green bits */
                                                             : std::vector<UBYTE>{0xF8, 0x84, 0x40};
        EXPECT_EQ(got, want) << "format " << format;
        EXPECT_EQ(black, std::vector<UBYTE>(3, 0)) << "format " << format;
        // The last bitmap has no gap after it; there ink[6] would be byte 240, one past the end of
        // the row.
        if (format + 1 < PIXFMT_COUNT) {
            EXPECT_EQ(ink[6], 0x80) << "grey gap after format " << format;
        }
    }
    for (const struct BitMap *bitMap : bitMaps)
        HostFreeBitMap(const_cast<struct BitMap *>(bitMap));
    remove(path.c_str());

    struct BitMap *one = HostAllocChunkyBitMap(1, 1, PIXFMT_ARGB32, 0);
    EXPECT_FALSE(HostWriteBitMapPNG(one, "/nonexistent-folder/x.png"));
    HostFreeBitMap(one);
}

TEST(GraphicsLibraries, OpenAndRefuseLikeAnyStandIn)
{
    for (const char *name : {"graphics.library", "layers.library", "cybergraphics.library"}) {
        SCOPED_TRACE(name);
        struct Library *base = OpenLibrary(name, 50);
        ASSERT_NE(base, nullptr);
        CloseLibrary(base);
        // The refusal outlasts this call and is kept by name, so it has to be lifted again or
        // later opens of the same library would fail. Version 0 in the next open rules out a
        // version refusal as the cause.
        HostRefuseLibrary(name, TRUE);
        EXPECT_EQ(OpenLibrary(name, 0), nullptr);
        HostRefuseLibrary(name, FALSE);
        base = OpenLibrary(name, 0);
        EXPECT_NE(base, nullptr);
        CloseLibrary(base);
    }
}

} // namespace
