/* Text layout and extent: the renderer's life, the layout pass with kerning, the layout
 * hook, the extent, and GLR_TextExtent's implementation. */
#include <string.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <utility/utility.h>

#include "faces.h"
#include "font.h"
#include "glyphcache.h"
#include "layout.h"

// Turns a string into two parallel arrays, one record and one borrowed cache entry per character,
// and reduces them to a single extent around the starting pen. PrepareLayout must come first,
// since the later passes trust its count, arrays and starting maxima. LayoutGlyphs then fills both
// arrays, the hook may alter the records in place, and ComputeExtent walks the pen over what is
// left. The passes share the renderer and the font's decoder, which is reset before each reading
// of the string.
enum : LONG {
    EXTENT_START = -1000000000, /* below any candidate: the running maxima start here */
};

// AllocLayoutArrays tests only the record array against 32 bits and relies on this for the pointer
// array.
static_assert(sizeof(struct GlyphRecord) >= sizeof(GlyphCacheEntry *),
              "the record array is the larger of the two, so its size bounds both");

TextRenderer::TextRenderer()
    : string(NULL), extent(), maskWidth(0), maskHeight(0), maskModulo(0), mask(NULL), font(NULL), count(0),
      glyphs(NULL), records(NULL)
{
}

TextRenderer::~TextRenderer() { FreeLayoutArrays(this); }

ULONG TextRenderer::Render(struct RastPort *) { return 0; }

struct TextExtentRecord *TextRenderer::Measure() { return NULL; }

ULONG TextRenderer::WritePixels(struct RastPort *, const struct Rectangle *, LONG, LONG) { return 0; }

struct TextExtentRecord *MeasuringRenderer::Measure()
{
    if (!LayoutGlyphs(this))
        return NULL;
    CallLayoutHook(this);
    ComputeExtent(this);
    return &extent;
}

BOOL PrepareLayout(TextRenderer *renderer, FontHandle *font, CONST_STRPTR string, ULONG count)
{
    renderer->font = font;
    renderer->string = string;
    renderer->count = count;
    struct TextExtentRecord &extent = renderer->extent;
    extent.advanceX = extent.advanceY = 0;
    // Zero would be a wrong start because a side can be negative: a lone glyph whose bitmap begins
    // 2 pixels right of the pen has left = -2.
    extent.above = extent.below = extent.left = extent.right = EXTENT_START;
    if (count == 0)
        renderer->count = CountChars(renderer, string);
    return AllocLayoutArrays(renderer);
}

ULONG CountChars(TextRenderer *renderer, CONST_STRPTR string)
{
    TextCodec *codec = renderer->font->codec;
    codec->Reset();
    ULONG count = 0;
    // Stops at the first code point 0, whereas a count given by the caller lets the layout go on
    // past one.
    for (CONST_STRPTR cursor = string; codec->NextChar(&cursor) != 0;)
        ++count;
    return count;
}

BOOL AllocLayoutArrays(TextRenderer *renderer)
{
    // Widened before the addition: a count of 0xFFFFFFFF would wrap to 0 elements in 32 bits and
    // pass the size test.
    const UQUAD elements = (UQUAD)renderer->count + 1;
    if (elements * sizeof(struct GlyphRecord) > 0xFFFFFFFFu)
        return FALSE;
    const ULONG recordBytes = (ULONG)(elements * sizeof(struct GlyphRecord));
    const ULONG glyphBytes = (ULONG)(elements * sizeof(GlyphCacheEntry *));
    renderer->records = static_cast<struct GlyphRecord *>(PoolAllocVec(recordBytes));
    if (renderer->records == NULL)
        return FALSE;
    renderer->glyphs = static_cast<GlyphCacheEntry **>(PoolAllocVec(glyphBytes));
    if (renderer->glyphs == NULL) {
        PoolFreeVec(renderer->records);
        renderer->records = NULL;
        return FALSE;
    }
    // The layout writes only the first count elements, so the extra record at the end gets its
    // zeros here.
    memset(renderer->records, 0, recordBytes);
    memset(renderer->glyphs, 0, glyphBytes);
    return TRUE;
}

void FreeLayoutArrays(TextRenderer *renderer)
{
    if (renderer->records != NULL) {
        PoolFreeVec(renderer->records);
        renderer->records = NULL;
    }
    if (renderer->glyphs != NULL) {
        PoolFreeVec(renderer->glyphs);
        renderer->glyphs = NULL;
    }
}

/* Exactly `count` characters, code points 0 included: the decoder keeps answering 0 at
 * the end of the string without reading past it. */
BOOL LayoutGlyphs(TextRenderer *renderer)
{
    FontHandle *font = renderer->font;
    const ULONG memoryShortBefore = font->glyphCache.memoryShortMisses;
    SizedFace *sizedFace = font->sizedFace;
    TextCodec *codec = font->codec;
    codec->Reset();
    CONST_STRPTR cursor = renderer->string;
    const bool kerning = (FontGetAttr(font, GLRA_Kerning) & 0xFFFF) != 0;

    /* The database semaphore, which every FreeType call on the face needs, is held over
     * the whole pass: the character index and kerning are asked for under it, and the
     * glyph cache only nests it on a miss, instead of taking and giving it twice a
     * character. */
    struct SignalSemaphore *databaseLock = SizedFaceLock(sizedFace);
    ObtainSemaphore(databaseLock);
    ULONG previousIndex = 0;
    for (ULONG i = 0; i < renderer->count; ++i) {
        struct GlyphRecord &record = renderer->records[i];
        const ULONG codePoint = codec->NextChar(&cursor);
        const ULONG index = SizedFaceCharIndexLocked(sizedFace, codePoint);
        record.kerningX = 0;
        if (kerning && previousIndex != 0 && index != 0) {
            FT_Vector kern;
            SizedFaceKerningLocked(sizedFace, previousIndex, index, &kern);
            record.kerningX = (LONG)kern.x;
        }
        GlyphCacheEntry *entry = ObtainGlyph(&font->glyphCache, index);
        renderer->glyphs[i] = entry;
        record.codePoint = entry != NULL ? codePoint : 0;
        record.advanceX = entry != NULL ? entry->advanceX >> 10 : 0;
        record.advanceY = entry != NULL ? entry->advanceY >> 10 : 0;
        /* An unmapped character (index 0) has no kerning with its neighbours. */
        previousIndex = index;
    }
    ReleaseSemaphore(databaseLock);
    return font->glyphCache.memoryShortMisses == memoryShortBefore;
}

/* The hook gets the character count itself as its message. */
void CallLayoutHook(TextRenderer *renderer)
{
    if (struct Hook *hook = renderer->font->layoutHook)
        CallHookPkt(hook, renderer->records, (APTR)(IPTR)renderer->count);
}

void ComputeExtent(TextRenderer *renderer)
{
    struct TextExtentRecord &extent = renderer->extent;
    // With no characters the walk visits nothing, and the sides would keep EXTENT_START.
    if (renderer->count == 0) {
        extent = TextExtentRecord();
        return;
    }
    const struct GlyphRecord *records = renderer->records;
    const PenPosition end = WalkPen(renderer, [&](ULONG i, const GlyphCacheEntry *glyph, LONG px, LONG py) {
        LONG left, right, above, below;
        if (glyph != NULL && glyph->bitmap != NULL) {
            // Each side is a distance outward from the start, so one maximum serves all four. With
            // bitmapLeft 1, width 8, bitmapTop 10, rows 12 and the pen at 20,0: left -21, right
            // 29, above 10, below 2.
            left = -(glyph->bitmapLeft + px);
            right = glyph->bitmapLeft + glyph->width + px;
            above = glyph->bitmapTop - py;
            below = glyph->rows - glyph->bitmapTop + py;
        } else {
            /* A blank glyph or none: the pen's own place, and its advance for the width. */
            left = -px;
            // Taken from the record, not the cache entry, so an advance changed by the hook
            // counts.
            right = px + (records[i].advanceX >> 6);
            above = -py;
            below = py;
        }
        extent.left = left > extent.left ? left : extent.left;
        extent.right = right > extent.right ? right : extent.right;
        extent.above = above > extent.above ? above : extent.above;
        extent.below = below > extent.below ? below : extent.below;
    });
    // Rounded once, after the sum: two advances of 96 (1.5 pixels) give 192 >> 6 = 3, not 1 + 1.
    extent.advanceX = end.x >> 6;
    extent.advanceY = end.y >> 6;
}

void Engine_TextExtent(EngineContext *engine, FontHandle *font, struct TextExtentRecord *extent, CONST_STRPTR string,
                       ULONG count)
{
    if (font == NULL || !FontIsValid(engine, font) || string == NULL || extent == NULL)
        return;
    TextRenderer *renderer = new MeasuringRenderer;
    if (renderer == NULL)
        return;
    if (PrepareLayout(renderer, font, string, count))
        if (const struct TextExtentRecord *measured = renderer->Measure())
            *extent = *measured;
    delete renderer;
}
