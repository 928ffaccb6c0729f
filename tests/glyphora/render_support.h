/* What the drawing tests share: the six drawn formats with the bytes each stores for the
 * colour 0x00FF8040, and a RastPort without layer on a bitmap with its pen placed. */
#ifndef TESTS_GLYPHORA_RENDER_SUPPORT_H
#define TESTS_GLYPHORA_RENDER_SUPPORT_H

#include <vector>

#include <cybergraphx/cybergraphics.h>
#include <graphics/rastport.h>

struct FormatCase {
    ULONG pixelFormat;
    std::vector<UBYTE> pixel; /* of the colour 0x00FF8040, in memory order */
};

inline const FormatCase kDrawnFormats[] = {
    {PIXFMT_RGB16, {0xFC, 0x08}},
    {PIXFMT_RGB16PC, {0x08, 0xFC}},
    {PIXFMT_RGB24, {0xFF, 0x80, 0x40}},
    {PIXFMT_BGR24, {0x40, 0x80, 0xFF}},
    {PIXFMT_ARGB32, {0x00, 0xFF, 0x80, 0x40}},
    {PIXFMT_BGRA32, {0x40, 0x80, 0xFF, 0x00}},
};

struct RastPortOn {
    struct RastPort rp;
    RastPortOn(struct BitMap *bitMap, WORD x, WORD y)
    {
        InitRastPort(&rp);
        rp.BitMap = bitMap;
        Move(&rp, x, y);
    }
};

#endif
