/* Text layout and extent: the renderer object that every measuring or drawing call
 * makes for the length of the call, the layout pass with kerning, the layout hook, the
 * extent, and the call behind GLR_TextExtent.
 *
 * A renderer is made, prepared once (PrepareLayout), used once (Measure or Render) and
 * deleted. MeasuringRenderer measures; the six pixel-format renderers derive from it,
 * inherit its Render (the drawing code, render.cpp) and give only WritePixels.
 *
 * Fixed point: the cache's advances are 16.16 and become 26.6 here (arithmetic shift
 * right by 10), pens add up in 26.6 and whole pixels are the arithmetic shift right by 6,
 * so a negative position rounds down like a positive one. */
#ifndef GLYPHORA_LAYOUT_H
#define GLYPHORA_LAYOUT_H

#include <exec/types.h>
#include <libraries/glyphora2.h>

#include "pool.h"

struct EngineContext;
struct FontHandle;
struct GlyphCacheEntry;
struct RastPort;
struct Rectangle;

class TextRenderer : public PooledObject {
  public:
    TextRenderer();
    virtual ~TextRenderer(); /* frees the layout arrays */
    TextRenderer(const TextRenderer &) = delete;
    TextRenderer &operator=(const TextRenderer &) = delete;

    /* 1 when drawn; the base draws nothing. */
    virtual ULONG Render(struct RastPort *rastPort);
    /* The extent of the prepared string; the base measures nothing (NULL). */
    virtual struct TextExtentRecord *Measure();
    /* Writes one visible part (bounds in bitmap coordinates, offsets the RastPort
     * coordinates of its first pixel) of the mask; the base writes nothing. */
    virtual ULONG WritePixels(struct RastPort *rastPort, const struct Rectangle *bounds, LONG offsetX, LONG offsetY);

    CONST_STRPTR string; /* the caller's, read during the call only */
    struct TextExtentRecord extent;
    LONG maskWidth; /* the coverage mask while a drawing call runs */
    LONG maskHeight;
    LONG maskModulo;
    UBYTE *mask;
    FontHandle *font;
    ULONG count;                 /* characters to lay out */
    GlyphCacheEntry **glyphs;    /* count + 1; borrowed from the font's cache, NULL where none */
    struct GlyphRecord *records; /* count + 1; the one after the last stays zero */
};

class MeasuringRenderer : public TextRenderer {
  public:
    ULONG Render(struct RastPort *rastPort) override;
    /* Layout, the layout hook, the extent; the address of `extent`, or NULL when memory
     * ran short for a glyph. */
    struct TextExtentRecord *Measure() override;
};

/* Stores the font, string and count (0: the whole string, counted) and allocates the
 * layout arrays. FALSE when they cannot be had. */
BOOL PrepareLayout(TextRenderer *renderer, FontHandle *font, CONST_STRPTR string, ULONG count);
/* Characters of the string before the unit that ends it, in one pass of the decoder. */
ULONG CountChars(TextRenderer *renderer, CONST_STRPTR string);
BOOL AllocLayoutArrays(TextRenderer *renderer);
void FreeLayoutArrays(TextRenderer *renderer);
/* Decodes exactly `count` characters into records and glyphs, with kerning. FALSE when
 * a glyph is missing for want of memory: the layout is not the text's then. */
BOOL LayoutGlyphs(TextRenderer *renderer);
/* The font's layout hook, when it has one, over the records. */
void CallLayoutHook(TextRenderer *renderer);
/* The extent of the records and glyphs as laid out (and as the hook left them). */
void ComputeExtent(TextRenderer *renderer);

/* A pen position in 26.6. */
struct PenPosition {
    LONG x;
    LONG y;
};

/* The walk that places glyphs: for each character in order, the kerning moves the pen,
 * then visit(index, glyph entry or NULL, px, py) sees the pen in whole pixels, then the
 * advance moves it; the result is the pen after the last character. The extent and the
 * mask both place glyphs by it: glyph i's first bitmap pixel lies bitmapLeft + px right
 * of and py - bitmapTop below the start. The 26.6 sums wrap rather than overflow. */
template <typename Visit> PenPosition WalkPen(const TextRenderer *renderer, Visit visit)
{
    ULONG penX = 0, penY = 0;
    for (ULONG i = 0; i < renderer->count; ++i) {
        const struct GlyphRecord &record = renderer->records[i];
        penX += (ULONG)record.kerningX;
        visit(i, renderer->glyphs[i], (LONG)penX >> 6, (LONG)penY >> 6);
        penX += (ULONG)record.advanceX;
        penY += (ULONG)record.advanceY;
    }
    return PenPosition{(LONG)penX, (LONG)penY};
}

/* Fills the caller's extent record; leaves it as it was for a NULL or invalid font, a
 * NULL string or record, and when memory runs out. */
void Engine_TextExtent(EngineContext *engine, FontHandle *font, struct TextExtentRecord *extent, CONST_STRPTR string,
                       ULONG count);

#endif
