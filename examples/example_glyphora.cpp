/* Opens glyphora2.library by name and draws as a program would: one paragraph, wrapped
 * to the width of a window with GLR_TextExtent, in several sizes, weights and styles,
 * handed to the library in ISO 8859-1, UTF-8, UTF-16BE and the codepage of
 * "ENV:ttfcodepage", into an ARGB32 bitmap where a second window covers part of the
 * first. The bitmap is written as a PNG file beside the program and its path printed. */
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
    kHeight = 470,
    kMargin = 12,
    kCodepage = 0, /* "ENV:ttfcodepage" */
    kLatin1 = 4,
    kUtf8 = 106,
    kUtf16BE = 1013,
};

/* The paragraph, in ISO 8859-1. */
const char kParagraph[] = "Le na\xEFve cha\xEEn\xE9 de la fa\xE7"
                          "ade: \xBFQu\xE9 pasa, se\xF1or? "
                          "Zw\xF6lf Boxk\xE4mpfer jagen Viktor quer \xFC"
                          "ber den gro\xDF"
                          "en Sylter Deich, "
                          "while 25 \xB0"
                          "C \xB1 1 keeps the \xC5ngstr\xF6m-sized \xC6sop busy.";

struct Style {
    const char *family;
    ULONG size;
    ULONG weight;
    ULONG italic;
    ULONG encoding;
    ULONG color;
};

const Style kStyles[] = {
    {"DejaVu Sans", 11, 400, 0, kLatin1, 0x00202020},   {"DejaVu Sans", 14, 700, 0, kUtf8, 0x00A02020},
    {"DejaVu Serif", 18, 400, 0, kUtf16BE, 0x00204080}, {"DejaVu Serif", 24, 400, 1, kUtf8, 0x00206020},
    {"DejaVu Sans", 30, 700, 0, kCodepage, 0x00000000}, {"DejaVu Sans Mono", 13, 400, 0, kUtf8, 0x00603090},
};

/* One line of ISO 8859-1 text in the encoding of a style, ended as that encoding ends
 * strings. The codepage of the fixture is Windows Latin 1, which agrees with ISO 8859-1
 * on every character of the paragraph. */
std::vector<UBYTE> Encode(const std::string &latin1, ULONG encoding)
{
    std::vector<UBYTE> out;
    for (unsigned char c : latin1) {
        if (encoding == kUtf16BE) {
            out.insert(out.end(), {0, c});
        } else if (encoding == kUtf8 && c >= 0x80) {
            out.insert(out.end(), {(UBYTE)(0xC0 | c >> 6), (UBYTE)(0x80 | (c & 0x3F))});
        } else {
            out.push_back(c);
        }
    }
    out.insert(out.end(), encoding == kUtf16BE ? 2 : 1, 0);
    return out;
}

/* The paragraph cut into lines no wider than `width` at word ends. */
std::vector<std::string> Wrap(struct Library *base, struct FontHandle *font, ULONG encoding, LONG width)
{
    std::vector<std::string> lines;
    std::string text = kParagraph, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        std::string word = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::string candidate = line.empty() ? word : line + " " + word;
        struct TextExtentRecord extent = {};
        std::vector<UBYTE> encoded = Encode(candidate, encoding);
        glyphora2::GLR_TextExtent(base, font, &extent, reinterpret_cast<CONST_STRPTR>(encoded.data()), 0);
        if (!line.empty() && extent.right > width) {
            lines.push_back(line);
            line = word;
        } else {
            line = candidate;
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

void Fill(struct BitMap *bitMap, ULONG minX, ULONG minY, ULONG maxX, ULONG maxY, const char *argb)
{
    for (ULONG y = minY; y <= maxY; ++y)
        for (ULONG x = minX; x <= maxX; ++x)
            memcpy(bitMap->Planes[0] + y * bitMap->BytesPerRow + x * 4, argb, 4);
}

} // namespace

int main()
{
    struct Library *base = OpenLibrary("glyphora2.library", 0);
    if (base == nullptr) {
        fprintf(stderr, "cannot open glyphora2.library (LIBS: is %s)\n", HostGetAssign("LIBS"));
        return 1;
    }
    /* A grey screen, the paragraph's window, and a second window in front of its lower
     * right corner: the text running under it stays hidden. */
    struct BitMap *bitMap = HostAllocChunkyBitMap(kWidth, kHeight, PIXFMT_ARGB32, 0);
    Fill(bitMap, 0, 0, kWidth - 1, kHeight - 1, "\x00\xC8\xC8\xC8");
    Fill(bitMap, 8, 8, kWidth - 9, kHeight - 9, "\x00\xFF\xFF\xF4");
    Fill(bitMap, 600, 330, 880, 450, "\x00\x50\x60\x78");
    struct Layer_Info *screen = HostCreateLayerInfo(bitMap);
    struct Layer *window = HostCreateLayer(screen, 8, 8, kWidth - 9, kHeight - 9);
    HostCreateLayer(screen, 600, 330, 880, 450);

    LONG y = kMargin;
    for (const Style &style : kStyles) {
        const char *families[] = {style.family, "default", nullptr};
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families},
                                 {GLRA_Size, style.size},
                                 {GLRA_Weight, style.weight},
                                 {GLRA_Italic, style.italic},
                                 {GLRA_Encoding, style.encoding},
                                 {GLRA_Color, style.color},
                                 {TAG_DONE, 0}};
        struct FontHandle *font = glyphora2::GLR_OpenFont(base, tags);
        if (font == nullptr) {
            fprintf(stderr, "no font for %s at %lu pixels\n", style.family, (unsigned long)style.size);
            continue;
        }
        LONG lineHeight = (LONG)glyphora2::GLR_GetAttr(base, font, GLRA_Height);
        LONG ascender = (LONG)glyphora2::GLR_GetAttr(base, font, GLRA_Ascender);
        std::vector<std::string> lines = Wrap(base, font, style.encoding, kWidth - 16 - 2 * kMargin);
        ULONG drawn = 0;
        for (const std::string &line : lines) {
            std::vector<UBYTE> encoded = Encode(line, style.encoding);
            Move(window->rp, kMargin, (WORD)(y + ascender));
            drawn += glyphora2::GLR_Text(base, window->rp, font, reinterpret_cast<CONST_STRPTR>(encoded.data()), 0);
            y += lineHeight;
        }
        printf("%-16s %2lu px, weight %lu%s, encoding %4lu: %zu lines, %lu drawn\n", style.family,
               (unsigned long)style.size, (unsigned long)style.weight, style.italic ? " italic" : "",
               (unsigned long)style.encoding, lines.size(), (unsigned long)drawn);
        y += 10;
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
