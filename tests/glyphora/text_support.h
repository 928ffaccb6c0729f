/* What the drawing tests share: an engine over the fixture's DejaVu faces with fonts
 * opened and texts drawn through it, bitmaps with a background worth keeping, and the
 * reference: a text drawn straight from FreeType (load, render mono, place by the pen
 * arithmetic of the library's layout), independent of the library's own code. */
#ifndef TESTS_GLYPHORA_TEXT_SUPPORT_H
#define TESTS_GLYPHORA_TEXT_SUPPORT_H

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include <cybergraphx/cybergraphics.h>
#include <exec/exec.h>
#include <hostos/graphics.h>
#include <hostos/hostos.h>
#include <libraries/glyphora2.h>

#include "engine_support.h"
#include "font.h"
#include "render.h"
#include "render_support.h"

inline bool Everywhere(LONG, LONG) { return true; }

/* Where the two pixel arrays first differ, as "x,y", or "" when they are the same. */
inline std::string FirstDifference(const struct BitMap *bitMap, const std::vector<UBYTE> &got,
                                   const std::vector<UBYTE> &want)
{
    ULONG bytesPerPixel = GetCyberMapAttr(const_cast<struct BitMap *>(bitMap), CYBRMATR_BPPIX);
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return std::to_string(i % bitMap->BytesPerRow / bytesPerPixel) + "," +
                   std::to_string(i / bitMap->BytesPerRow);
    return "";
}

/* The fixture's face file of a family and weight. */
inline std::string DejaVuFile(const char *family, ULONG weight = 400)
{
    bool bold = weight >= 600;
    const char *name = strcmp(family, "DejaVu Serif") == 0 ? (bold ? "DejaVuSerif-Bold.ttf" : "DejaVuSerif.ttf")
                                                           : (bold ? "DejaVuSans-Bold.ttf" : "DejaVuSans.ttf");
    return std::string(HostGetAssign("Fonts")) + "/" + name;
}

/* An engine over two DejaVu families, regular and bold each. */
class ReferenceText;

class TextTest : public EngineTest {
  protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        std::string database;
        for (const char *family : {"DejaVu Sans", "DejaVu Serif"}) {
            database += std::string("FAMILY \"") + family + "\"\n";
            for (ULONG weight : {400u, 700u})
                database += "FILE \"" + DejaVuFile(family, weight) + "\" WEIGHT " + std::to_string(weight) +
                            " STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n";
        }
        SetUpEngine(database);
    }
    void TearDown() override
    {
        for (FontHandle *font : fonts_)
            Engine_CloseFont(engine, font);
        fonts_.clear();
        EngineTest::TearDown();
    }

    /* A font, closed after the test. */
    FontHandle *OpenTestFont(const char *family, ULONG size, ULONG color, ULONG encoding = 4, ULONG weight = 400)
    {
        const char *families[] = {family, nullptr};
        struct TagItem tags[] = {{GLRA_FamilyTable, (IPTR)families}, {GLRA_Size, size},   {GLRA_Weight, weight},
                                 {GLRA_Encoding, encoding},          {GLRA_Color, color}, {TAG_DONE, 0}};
        FontHandle *font = Engine_OpenFont(engine, tags);
        if (font != nullptr)
            fonts_.push_back(font);
        return font;
    }
    ULONG DrawText(struct RastPort *rp, FontHandle *font, const void *string, ULONG count = 0)
    {
        return Engine_Text(engine, font, rp, static_cast<CONST_STRPTR>(string), count);
    }

    /* Draws ISO 8859-1 text at the RastPort's pen and compares the whole bitmap with what
     * it held before plus the reference's ink at every visible pixel (bitmap coordinates;
     * the RastPort's first pixel lies at originX, originY of the bitmap). "" when they
     * agree, else the first pixel that differs. */
    std::string DrawMatchesReference(struct RastPort *rp, FontHandle *font, const ReferenceText &reference,
                                     const char *text, const std::vector<UBYTE> &pixel, LONG originX = 0,
                                     LONG originY = 0, const std::function<bool(LONG, LONG)> &visible = Everywhere);

  private:
    std::vector<FontHandle *> fonts_;
};

/* A text straight from FreeType: every ink pixel, in RastPort coordinates, for the pen at
 * (x0, y0). The face is set to the size as the library sets it (pixel width, height
 * following), glyphs load with the default flags and render in mono, the pen moves by the
 * kerning of each pair before the glyph and by the advance (16.16 taken to 26.6) after it;
 * whole pixels are the 26.6 pen shifted right by 6. */
class ReferenceText {
  public:
    ReferenceText(const std::string &file, ULONG size)
    {
        if (FT_Init_FreeType(&library_) != 0 || FT_New_Face(library_, file.c_str(), 0, &face_) != 0 ||
            FT_Set_Pixel_Sizes(face_, size, 0) != 0)
            ADD_FAILURE() << "FreeType cannot open " << file;
    }
    ~ReferenceText()
    {
        if (face_ != nullptr)
            FT_Done_Face(face_);
        FT_Done_FreeType(library_);
    }
    ReferenceText(const ReferenceText &) = delete;
    ReferenceText &operator=(const ReferenceText &) = delete;

    void Ink(const std::vector<ULONG> &codePoints, LONG x0, LONG y0, const std::function<void(LONG, LONG)> &ink) const
    {
        QUAD penX = 0, penY = 0;
        FT_UInt previous = 0;
        for (ULONG codePoint : codePoints) {
            FT_UInt index = FT_Get_Char_Index(face_, codePoint);
            if (FT_HAS_KERNING(face_) && previous != 0 && index != 0) {
                FT_Vector delta;
                FT_Get_Kerning(face_, previous, index, FT_KERNING_DEFAULT, &delta);
                penX += delta.x;
            }
            previous = index;
            FT_Glyph glyph;
            if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0 || FT_Get_Glyph(face_->glyph, &glyph) != 0)
                continue;
            QUAD advanceX = glyph->advance.x >> 10, advanceY = glyph->advance.y >> 10;
            if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_MONO, nullptr, 1) == 0) {
                auto *bitmapGlyph = reinterpret_cast<FT_BitmapGlyph>(glyph);
                const FT_Bitmap &bitmap = bitmapGlyph->bitmap;
                LONG px = (LONG)(penX >> 6), py = (LONG)(penY >> 6);
                for (unsigned r = 0; r < bitmap.rows; ++r)
                    for (unsigned j = 0; j < bitmap.width; ++j)
                        if (bitmap.buffer[r * bitmap.pitch + (j >> 3)] & (0x80 >> (j & 7)))
                            ink(x0 + bitmapGlyph->left + px + (LONG)j, y0 - bitmapGlyph->top + py + (LONG)r);
            }
            FT_Done_Glyph(glyph);
            penX += advanceX;
            penY += advanceY;
        }
    }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

/* ISO 8859-1 bytes as code points. */
inline std::vector<ULONG> Latin1CodePoints(const char *text)
{
    std::vector<ULONG> codePoints;
    for (const char *c = text; *c; ++c)
        codePoints.push_back((UBYTE)*c);
    return codePoints;
}

/* A bitmap whose every byte is a pattern of its offset, so that a changed pixel shows. */
inline struct BitMap *PatternedBitMap(ULONG width, ULONG height, ULONG pixelFormat)
{
    struct BitMap *bitMap = HostAllocChunkyBitMap(width, height, pixelFormat, 0);
    for (ULONG i = 0; bitMap != nullptr && i < bitMap->BytesPerRow * height; ++i)
        bitMap->Planes[0][i] = (UBYTE)(i * 13 + 5);
    return bitMap;
}

inline std::vector<UBYTE> PixelsOf(const struct BitMap *bitMap)
{
    return std::vector<UBYTE>(bitMap->Planes[0], bitMap->Planes[0] + (size_t)bitMap->BytesPerRow * bitMap->Rows);
}

/* What a bitmap should hold after drawing: `before`, with the pixel bytes stored at every
 * reference ink pixel that lies inside the bitmap and for which visible(x, y) holds
 * (bitmap coordinates). */
inline std::vector<UBYTE> ExpectedPixels(const struct BitMap *bitMap, std::vector<UBYTE> before,
                                         const ReferenceText &reference, const std::vector<ULONG> &codePoints, LONG x0,
                                         LONG y0, LONG originX, LONG originY, const std::vector<UBYTE> &pixel,
                                         const std::function<bool(LONG, LONG)> &visible)
{
    const LONG width = (LONG)GetCyberMapAttr(const_cast<struct BitMap *>(bitMap), CYBRMATR_WIDTH);
    const LONG height = (LONG)bitMap->Rows;
    reference.Ink(codePoints, x0, y0, [&](LONG x, LONG y) {
        x += originX, y += originY;
        if (x >= 0 && x < width && y >= 0 && y < height && visible(x, y))
            memcpy(&before[(size_t)y * bitMap->BytesPerRow + (size_t)x * pixel.size()], pixel.data(), pixel.size());
    });
    return before;
}

inline std::string TextTest::DrawMatchesReference(struct RastPort *rp, FontHandle *font, const ReferenceText &reference,
                                                  const char *text, const std::vector<UBYTE> &pixel, LONG originX,
                                                  LONG originY, const std::function<bool(LONG, LONG)> &visible)
{
    std::vector<UBYTE> before = PixelsOf(rp->BitMap);
    if (DrawText(rp, font, text) != 1)
        return "nothing drawn";
    std::vector<UBYTE> want = ExpectedPixels(rp->BitMap, before, reference, Latin1CodePoints(text), rp->cp_x, rp->cp_y,
                                             originX, originY, pixel, visible);
    return FirstDifference(rp->BitMap, PixelsOf(rp->BitMap), want);
}

#endif
