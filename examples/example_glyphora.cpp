/* Opens glyphora2.library by name and draws a paragraph, as a program would: the same
 * words in several sizes, in the regular and the bold weight and an italic, given in
 * ISO 8859-1, UTF-8 and UTF-16BE, into a window of an ARGB32 bitmap partly covered by a
 * second window. The bitmap is written as a PNG file beside the program; its path is
 * printed. */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

namespace {

enum : ULONG {
    kWidth = 900,
    kHeight = 620,
    kLatin1 = 4,
    kUtf8 = 106,
    kUtf16BE = 1013,
};

/* The paragraph in the three encodings. */
const char kLatin1Text[] = "Voix ambigu\xEB d'un c\x9Cur qui, au z\xE9phyr, pr\xE9"
                           "f\xE8re les jattes de kiwis.";
const char kUtf8Text[] = "Zw\xC3\xB6lf Boxk\xC3\xA4mpfer jagen Viktor quer \xC3\xBC"
                         "ber den gro\xC3\x9F"
                         "en Sylter Deich.";
std::vector<UBYTE> Utf16BE(const char *ascii)
{
    std::vector<UBYTE> units;
    for (const char *c = ascii; *c; ++c)
        units.insert(units.end(), {0, (UBYTE)*c});
    /* "Δ = ∑" after the ASCII part: characters beyond ISO 8859-1 */
    units.insert(units.end(), {0x00, 0x20, 0x03, 0x94, 0x00, 0x20, 0x00, 0x3D, 0x00, 0x20, 0x22, 0x11, 0, 0});
    return units;
}

struct Line {
    const char *family;
    ULONG size;
    ULONG weight;
    ULONG italic;
    ULONG encoding;
    ULONG color;
};

const Line kLines[] = {
    {"DejaVu Sans", 12, 400, 0, kLatin1, 0x00202020},    {"DejaVu Sans", 16, 400, 0, kUtf8, 0x00202020},
    {"DejaVu Sans", 20, 700, 0, kLatin1, 0x00A02020},    {"DejaVu Serif", 24, 400, 0, kUtf16BE, 0x00204080},
    {"DejaVu Serif", 32, 400, 1, kUtf8, 0x00206020},     {"DejaVu Sans", 48, 700, 0, kLatin1, 0x00000000},
    {"DejaVu Sans Mono", 18, 400, 0, kUtf8, 0x00603090},
};

} // namespace

int main()
{
    struct Library *base = OpenLibrary("glyphora2.library", 0);
    if (base == nullptr) {
        fprintf(stderr, "cannot open glyphora2.library (LIBS: is %s, ENV: %s)\n", HostGetAssign("LIBS"),
                HostGetAssign("ENV") ? HostGetAssign("ENV") : "unset");
        return 1;
    }
    struct BitMap *bitMap = HostAllocChunkyBitMap(kWidth, kHeight, PIXFMT_ARGB32, 0);
    for (ULONG i = 0; i < kWidth * kHeight; ++i)
        memcpy(bitMap->Planes[0] + i * 4, "\x00\xE8\xE8\xE8", 4); /* a grey desktop */
    struct Layer_Info *screen = HostCreateLayerInfo(bitMap);
    struct Layer *window = HostCreateLayer(screen, 10, 10, kWidth - 11, kHeight - 11);
    /* The window's own background, then a second window in front of its lower right. */
    for (ULONG y = 10; y <= kHeight - 11; ++y)
        for (ULONG x = 10; x <= kWidth - 11; ++x)
            memcpy(bitMap->Planes[0] + (y * kWidth + x) * 4, "\x00\xFF\xFF\xF8", 4);
    HostCreateLayer(screen, kWidth - 220, kHeight - 140, kWidth - 41, kHeight - 31);

    const std::vector<UBYTE> utf16 = Utf16BE("Quiz: ");
    WORD y = 10;
    for (const Line &line : kLines) {
        const char *families[] = {line.family, "default", nullptr};
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families},
                                 {GLRA_Size, line.size},
                                 {GLRA_Weight, line.weight},
                                 {GLRA_Italic, line.italic},
                                 {GLRA_Encoding, line.encoding},
                                 {GLRA_Color, line.color},
                                 {TAG_DONE, 0}};
        struct FontHandle *font = glyphora2::GLR_OpenFont(base, tags);
        if (font == nullptr) {
            fprintf(stderr, "no font for %s %lu\n", line.family, (unsigned long)line.size);
            continue;
        }
        const char *text = line.encoding == kLatin1 ? kLatin1Text
                           : line.encoding == kUtf8 ? kUtf8Text
                                                    : reinterpret_cast<const char *>(utf16.data());
        ULONG height = (ULONG)glyphora2::GLR_GetAttr(base, font, GLRA_Height);
        ULONG ascender = (ULONG)glyphora2::GLR_GetAttr(base, font, GLRA_Ascender);
        Move(window->rp, 12, (WORD)(y + ascender));
        struct TextExtentRecord extent = {};
        glyphora2::GLR_TextExtent(base, font, &extent, text, 0);
        ULONG drawn = glyphora2::GLR_Text(base, window->rp, font, text, 0);
        printf("%-16s %2lu px weight %lu%s, encoding %4lu: %4ld x %3ld pixels%s\n", line.family,
               (unsigned long)line.size, (unsigned long)line.weight, line.italic ? " italic" : "",
               (unsigned long)line.encoding, (long)(extent.left + extent.right), (long)(extent.above + extent.below),
               drawn ? "" : " (not drawn)");
        y = (WORD)(y + height + 6);
        glyphora2::GLR_CloseFont(base, font);
    }

    std::string path = std::string(HostGetAssign("PROGDIR")) + "/example_glyphora.png";
    BOOL written = HostWriteBitMapPNG(bitMap, path.c_str());
    if (written)
        printf("wrote %s\n", path.c_str());
    else
        fprintf(stderr, "cannot write %s\n", path.c_str());
    HostDeleteLayerInfo(screen);
    HostFreeBitMap(bitMap);
    CloseLibrary(base);
    return written ? 0 : 1;
}
