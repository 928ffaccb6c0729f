/* The glyph cache of a font: one entry per glyph index that a layout asked for, holding
 * a private copy of the glyph's one-bit bitmap, its place relative to the pen and its
 * advance, so that FreeType renders each glyph of a font once.
 *
 * Entries are never evicted and never change once listed; they, their bitmap copies and
 * their list nodes go back to the global pool when their font is deleted. A miss that
 * runs short of memory (here or inside FreeType) keeps nothing, so a later request with
 * memory back loads the glyph afresh.
 *
 * Bitmaps as the cache keeps them: rows from top to bottom, `pitch` (always positive)
 * bytes each, one bit a pixel with the most significant bit of a byte leftmost; a set
 * bit is ink. Whatever row order, depth or padding FreeType delivered, the copy is in
 * this form. A bitmap without a single set bit (FreeType renders a space as a blank
 * 1x1 bitmap) is kept as no bitmap at all: the geometry is copied, `bitmap` stays NULL,
 * so the layout treats it as a blank glyph at the pen. */
#ifndef GLYPHORA_GLYPHCACHE_H
#define GLYPHORA_GLYPHCACHE_H

#include <exec/types.h>

#include "list.h"
#include "pool.h"

struct FontHandle;
struct FT_GlyphRec_;       /* FreeType's FT_Glyph points to one */
struct FT_BitmapGlyphRec_; /* FreeType's FT_BitmapGlyph points to one */

struct GlyphCacheEntry : PooledObject {
    GlyphCacheEntry();
    ~GlyphCacheEntry();
    GlyphCacheEntry(const GlyphCacheEntry &) = delete;
    GlyphCacheEntry &operator=(const GlyphCacheEntry &) = delete;

    UBYTE *bitmap;   /* rows x pitch bytes (a pooled vector block), or NULL */
    LONG bitmapLeft; /* pixels from the pen to the bitmap's first column */
    LONG bitmapTop;  /* pixels from the baseline up to the bitmap's first row */
    LONG rows;
    LONG width;    /* pixels */
    LONG pitch;    /* bytes per row */
    LONG advanceX; /* 16.16 */
    LONG advanceY; /* 16.16 */
};

struct GlyphCache {
    explicit GlyphCache(FontHandle *owner) : owner(owner), memoryShortMisses(0) {}
    ~GlyphCache(); /* frees every entry and node */
    GlyphCache(const GlyphCache &) = delete;
    GlyphCache &operator=(const GlyphCache &) = delete;

    PooledList<GlyphCacheEntry> entries; /* keyed by glyph index, in order of creation */
    FontHandle *owner;                   /* reaches the font's sized face */
    /* Misses so far that gave NULL for want of memory rather than for want of a glyph:
     * a layout that sees it grow knows its text lacks a glyph it should have. */
    ULONG memoryShortMisses;
};

/* The cache's entry for a glyph index (0, the face's missing-glyph shape, included),
 * loading and rendering it on a miss; NULL when the glyph cannot be loaded or memory
 * runs short (which also counts in memoryShortMisses). A hit makes no FreeType call and
 * takes no lock. The caller borrows the entry for the rest of its call. */
GlyphCacheEntry *ObtainGlyph(GlyphCache *cache, ULONG glyphIndex);

/* Fill an entry from a FreeType bitmap glyph (geometry, advance, the bitmap copy), or
 * from an unconverted glyph (its advance only). FALSE when the copy has no room. */
BOOL GlyphEntryFromBitmap(GlyphCacheEntry *entry, const FT_BitmapGlyphRec_ *bitmapGlyph);
BOOL GlyphEntryAdvanceOnly(GlyphCacheEntry *entry, const FT_GlyphRec_ *glyph);

/* Integrity walk: NULL when the cache is sound, else what is wrong. */
const char *GlyphCacheCheck(const GlyphCache *cache);

#endif
