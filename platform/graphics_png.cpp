/* Bitmaps written as PNG files (host only), for looking at what a drawing call did. Every
 * pixel format is turned into 8-bit RGB; several bitmaps go side by side into one image. */
#include <stdio.h>

#include <string>
#include <vector>

#include <png.h>

#include <cybergraphx/cybergraphics.h>
#include <hostos/graphics.h>

#include "internal.h"

namespace {

enum : ULONG {
    kGapPixels = 4, /* between two bitmaps side by side */
};

enum : UBYTE {
    kGapGrey = 0x80,
};

// Widens five bits to eight by repeating the top bits in the low ones, so both ends of the range
// are reached: 0 stays 0, 16 gives 132 and 31 gives 255. A plain shift would stop at 248.
UBYTE Expand5(ULONG v) { return (UBYTE)((v << 3) | (v >> 2)); }
UBYTE Expand6(ULONG v) { return (UBYTE)((v << 2) | (v >> 4)); }

/* One pixel at p in the given format, as R, G, B. */
void PixelToRGB(ULONG pixelFormat, const UBYTE *p, UBYTE *rgb)
{
    switch (pixelFormat) {
    case PIXFMT_LUT8:
        // The palette index itself becomes the grey level; no palette is looked up.
        rgb[0] = rgb[1] = rgb[2] = p[0];
        return;
    case PIXFMT_RGB15:
    case PIXFMT_BGR15:
    case PIXFMT_RGB15PC:
    case PIXFMT_BGR15PC:
    case PIXFMT_RGB16:
    case PIXFMT_BGR16:
    case PIXFMT_RGB16PC:
    case PIXFMT_BGR16PC: {
        /* Three fields of a 16-bit word: five bits at the top, the middle five (15-bit
         * formats) or six (16-bit), five at the bottom. */
        bool sixteen = pixelFormat >= PIXFMT_RGB16;
        // This and the next line rely on the order of the PIXFMT_ numbers, which repeats every
        // four from PIXFMT_RGB15: RGB, BGR, RGB PC, BGR PC. PIXFMT_BGR16PC is 8, and 8 - 1 = 7
        // gives 7 % 4 = 3 (low byte first) and 7 % 2 = 1 (blue on top).
        bool littleEndian = (pixelFormat - PIXFMT_RGB15) % 4 >= 2;
        bool rgbOrder = (pixelFormat - PIXFMT_RGB15) % 2 == 0;
        ULONG v = littleEndian ? (ULONG)(p[0] | p[1] << 8) : (ULONG)(p[0] << 8 | p[1]);
        // For PIXFMT_RGB16 the bytes F8 00 make v = 0xF800, so top is 31, widened to 255, and the
        // other fields are 0: pure red.
        UBYTE top = Expand5((v >> (sixteen ? 11 : 10)) & 31), low = Expand5(v & 31);
        UBYTE middle = sixteen ? Expand6((v >> 5) & 63) : Expand5((v >> 5) & 31);
        rgb[0] = rgbOrder ? top : low;
        rgb[1] = middle;
        rgb[2] = rgbOrder ? low : top;
        return;
    }
    case PIXFMT_RGB24:
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        return;
    case PIXFMT_BGR24:
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        return;
    case PIXFMT_ARGB32:
        // Alpha is dropped here and in the other 32-bit formats, so transparent pixels show their
        // stored colour.
        rgb[0] = p[1], rgb[1] = p[2], rgb[2] = p[3];
        return;
    case PIXFMT_BGRA32:
        rgb[0] = p[2], rgb[1] = p[1], rgb[2] = p[0];
        return;
    default: /* PIXFMT_RGBA32 */
        rgb[0] = p[0], rgb[1] = p[1], rgb[2] = p[2];
        return;
    }
}

// Owns the file and the libpng structures, so that each early return of HostWriteBitMapsPNG
// releases just what was acquired by then. The members may be filled only in part.
struct PngFile {
    FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngFile()
    {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr)
            fclose(file);
    }
};

// Both out and rows belong to the caller, so a longjmp back into this frame skips none of their
// destructors. Each row must hold width * 3 bytes, which is what libpng reads from it.
bool WriteRows(PngFile *out, ULONG width, ULONG height, std::vector<std::vector<UBYTE>> *rows)
{
    /* libpng reports errors by longjmp; nothing with a destructor lives between here and
     * the calls below. */
    if (setjmp(png_jmpbuf(out->png)))
        return false;
    png_init_io(out->png, out->file);
    png_set_IHDR(out->png, out->info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(out->png, out->info);
    for (std::vector<UBYTE> &row : *rows)
        png_write_row(out->png, row.data());
    png_write_end(out->png, nullptr);
    return true;
}

} // namespace

extern "C" {

// Works in two passes: the first refuses null entries and measures the image, the second converts
// the pixels. The file is opened only after that, so a null bitmap leaves an existing file
// untouched.
BOOL HostWriteBitMapsPNG(const struct BitMap *const *bitMaps, ULONG count, CONST_STRPTR path)
{
    if (bitMaps == nullptr || count == 0 || path == nullptr)
        return FALSE;
    ULONG width = 0, height = 0;
    for (ULONG i = 0; i < count; ++i) {
        auto *bitMap = const_cast<struct BitMap *>(bitMaps[i]);
        if (bitMap == nullptr)
            return FALSE;
        // A gap precedes each bitmap but the first: widths 10 and 20 give 10 + 24 = 34.
        width += GetCyberMapAttr(bitMap, CYBRMATR_WIDTH) + (i > 0 ? (ULONG)kGapPixels : 0u);
        ULONG rows = GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT);
        height = rows > height ? rows : height;
    }

    // Pixels that no bitmap covers keep this grey: the gaps, and the area below bitmaps shorter
    // than the tallest.
    std::vector<std::vector<UBYTE>> rows(height, std::vector<UBYTE>((size_t)width * 3, kGapGrey));
    ULONG left = 0;
    for (ULONG i = 0; i < count; ++i) {
        auto *bitMap = const_cast<struct BitMap *>(bitMaps[i]);
        ULONG mapWidth = GetCyberMapAttr(bitMap, CYBRMATR_WIDTH), mapHeight = GetCyberMapAttr(bitMap, CYBRMATR_HEIGHT);
        ULONG pixelFormat = GetCyberMapAttr(bitMap, CYBRMATR_PIXFMT),
              bytesPerPixel = GetCyberMapAttr(bitMap, CYBRMATR_BPPIX);
        for (ULONG y = 0; y < mapHeight; ++y) {
            // Rows are stepped by BytesPerRow, not by width times pixel size, since a row may
            // carry padding.
            const UBYTE *source = bitMap->Planes[0] + (size_t)y * bitMap->BytesPerRow;
            UBYTE *target = rows[y].data() + (size_t)left * 3;
            for (ULONG x = 0; x < mapWidth; ++x)
                PixelToRGB(pixelFormat, source + (size_t)x * bytesPerPixel, target + (size_t)x * 3);
        }
        left += mapWidth + kGapPixels;
    }

    std::string hostPath;
    LONG error = 0;
    if (!ResolveAssignedPath(path, TRUE, &hostPath, &error))
        return FALSE;
    PngFile out;
    out.file = fopen(hostPath.c_str(), "wb");
    if (out.file == nullptr)
        return FALSE;
    // With no handlers given, libpng's own error handler jumps to the setjmp point in WriteRows.
    out.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (out.png == nullptr)
        return FALSE;
    out.info = png_create_info_struct(out.png);
    if (out.info == nullptr)
        return FALSE;
    return WriteRows(&out, width, height, &rows) ? TRUE : FALSE;
}

BOOL HostWriteBitMapPNG(const struct BitMap *bitMap, CONST_STRPTR path)
{
    // The address of the parameter serves as an array of one; a null bitMap is refused by the
    // callee.
    return HostWriteBitMapsPNG(&bitMap, 1, path);
}

} // extern "C"
