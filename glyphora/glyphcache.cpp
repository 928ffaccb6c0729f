/* The glyph cache: lookup by glyph index, and on a miss the load, the conversion to a
 * one-bit bitmap and the private copy of it, all under the font database semaphore. */
#include <string.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "faces.h"
#include "font.h"
#include "ftsystem.h"
#include "glyphcache.h"

GlyphCacheEntry::GlyphCacheEntry()
    : bitmap(NULL), bitmapLeft(0), bitmapTop(0), rows(0), width(0), pitch(0), advanceX(0), advanceY(0)
{
}

GlyphCacheEntry::~GlyphCacheEntry()
{
    if (bitmap != NULL)
        PoolFreeVec(bitmap);
}

GlyphCache::~GlyphCache()
{
    for (GlyphCacheEntry *entry : entries)
        delete entry;
    ListRemoveAll(&entries);
}

namespace {

/* The address of the top row: a negative pitch means FreeType stored the rows bottom up,
 * with the buffer at the bottom row. */
const UBYTE *TopRow(const FT_Bitmap &source)
{
    if (source.pitch >= 0)
        return source.buffer;
    return source.buffer + (size_t)(-(ptrdiff_t)source.pitch) * (source.rows - 1);
}

/* Whether pixel x of a source row is ink, in the depths the cache takes. */
bool SourcePixel(const FT_Bitmap &source, const UBYTE *row, ULONG x)
{
    if (source.pixel_mode == FT_PIXEL_MODE_MONO)
        return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
    return row[x] >= 0x80; /* FT_PIXEL_MODE_GRAY: the darker half is ink */
}

/* A one-bit row is tested a byte at a time, its padding bits left out. */
bool HasInk(const FT_Bitmap &source)
{
    const bool mono = source.pixel_mode == FT_PIXEL_MODE_MONO;
    const ULONG fullBytes = source.width / 8, lastBits = source.width % 8;
    const UBYTE lastMask = (UBYTE)(0xFF00 >> lastBits);
    const UBYTE *row = TopRow(source);
    for (ULONG y = 0; y < source.rows; ++y, row += source.pitch) {
        if (!mono) {
            for (ULONG x = 0; x < source.width; ++x)
                if (SourcePixel(source, row, x))
                    return true;
            continue;
        }
        for (ULONG b = 0; b < fullBytes; ++b)
            if (row[b] != 0)
                return true;
        if (lastBits != 0 && (row[fullBytes] & lastMask) != 0)
            return true;
    }
    return false;
}

/* The source as rows x pitch bytes, top row first, one bit a pixel. */
void CopyAsMono(const FT_Bitmap &source, UBYTE *copy, ULONG pitch)
{
    const UBYTE *row = TopRow(source);
    for (ULONG y = 0; y < source.rows; ++y, row += source.pitch, copy += pitch) {
        if (source.pixel_mode == FT_PIXEL_MODE_MONO) {
            memcpy(copy, row, pitch);
            continue;
        }
        memset(copy, 0, pitch);
        for (ULONG x = 0; x < source.width; ++x)
            if (SourcePixel(source, row, x))
                copy[x >> 3] |= (UBYTE)(0x80 >> (x & 7));
    }
}

} // namespace

BOOL GlyphEntryAdvanceOnly(GlyphCacheEntry *entry, const FT_GlyphRec_ *glyph)
{
    entry->advanceX = (LONG)glyph->advance.x;
    entry->advanceY = (LONG)glyph->advance.y;
    return TRUE;
}

/* An empty bitmap, one without ink, and one of a depth the cache does not take (a
 * colour or sub-pixel bitmap) keep their geometry and get no copy: the layout treats
 * them as blank glyphs. */
BOOL GlyphEntryFromBitmap(GlyphCacheEntry *entry, const FT_BitmapGlyphRec_ *bitmapGlyph)
{
    GlyphEntryAdvanceOnly(entry, &bitmapGlyph->root);
    const FT_Bitmap &source = bitmapGlyph->bitmap;
    entry->bitmapLeft = bitmapGlyph->left;
    entry->bitmapTop = bitmapGlyph->top;
    entry->rows = (LONG)source.rows;
    entry->width = (LONG)source.width;
    const bool mono = source.pixel_mode == FT_PIXEL_MODE_MONO;
    entry->pitch = mono ? (LONG)(source.pitch < 0 ? -source.pitch : source.pitch) : (LONG)((source.width + 7) / 8);
    if (source.rows == 0 || source.pitch == 0 || source.buffer == NULL)
        return TRUE;
    if (!mono && source.pixel_mode != FT_PIXEL_MODE_GRAY)
        return TRUE;
    if (!HasInk(source))
        return TRUE;
    const ULONG size = (ULONG)entry->rows * (ULONG)entry->pitch;
    auto *copy = static_cast<UBYTE *>(PoolAllocVec(size));
    if (copy == NULL)
        return FALSE;
    CopyAsMono(source, copy, (ULONG)entry->pitch);
    entry->bitmap = copy;
    return TRUE;
}

GlyphCacheEntry *ObtainGlyph(GlyphCache *cache, ULONG glyphIndex)
{
    if (GlyphCacheEntry *cached = ListFindByKey(&cache->entries, (LONG)glyphIndex))
        return cached;

    SizedFace *sizedFace = cache->owner->sizedFace;
    struct SignalSemaphore *databaseLock = SizedFaceLock(sizedFace);
    ObtainSemaphore(databaseLock);
    const ULONG refusedBefore = FreeTypeAllocationsRefused();
    GlyphCacheEntry *result = NULL;
    FT_Glyph glyph = SizedFaceLoadGlyph(sizedFace, glyphIndex);
    if (glyph != NULL) {
        if (auto *entry = new GlyphCacheEntry) {
            BOOL filled;
            if (FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_MONO, NULL, 1) == 0)
                filled = GlyphEntryFromBitmap(entry, reinterpret_cast<FT_BitmapGlyph>(glyph));
            else
                filled = GlyphEntryAdvanceOnly(entry, glyph);
            /* Whatever FreeType made while it was refused memory (a conversion that
             * failed, say) is no answer to keep. An entry without a node is not handed
             * out either: nothing would ever free it. */
            if (filled && FreeTypeAllocationsRefused() == refusedBefore &&
                ListAddTail(&cache->entries, entry, (LONG)glyphIndex))
                result = entry;
            else
                delete entry;
        }
        FT_Done_Glyph(glyph);
    }
    /* Once a glyph was loaded, only memory can have kept it from becoming an entry. */
    if (result == NULL && (glyph != NULL || FreeTypeAllocationsRefused() != refusedBefore))
        ++cache->memoryShortMisses;
    ReleaseSemaphore(databaseLock);
    return result;
}

const char *GlyphCacheCheck(const GlyphCache *cache)
{
    if (const char *broken = ListCheck(&cache->entries))
        return broken;
    for (const ListNode<GlyphCacheEntry> *node = cache->entries.head.succ; node->succ != NULL; node = node->succ) {
        const GlyphCacheEntry *entry = node->item;
        if (ListFindByKey(&cache->entries, node->key) != entry)
            return "two entries share a glyph index";
        if (entry->bitmap == NULL)
            continue;
        if (entry->rows <= 0 || entry->pitch <= 0 || entry->width <= 0)
            return "an entry with a bitmap has no rows, pitch or width";
        if ((ULONG)entry->width > (ULONG)entry->pitch * 8)
            return "an entry's width does not fit its pitch";
    }
    return NULL;
}
