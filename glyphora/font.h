/* Font handles: opening and closing fonts, their attributes, the replacement of a
 * font's decoder, and the validation of handles against the engine's list of open fonts.
 *
 * A font is used by one task at a time: its fields, its decoder and its glyph cache have
 * no lock. Only the list of open fonts is guarded (the context's openFontsLock). */
#ifndef GLYPHORA_FONT_H
#define GLYPHORA_FONT_H

#include <exec/tasks.h>
#include <utility/hooks.h>
#include <utility/tagitem.h>
#include <libraries/glyphora2.h>

#include "codecs.h"
#include "glyphcache.h"
#include "pool.h"

struct EngineContext;
struct SizedFace;

enum : ULONG {
    FONT_DEFAULT_SIZE = 14,
    FONT_MAX_SIZE = 2047,
    FONT_DEFAULT_WEIGHT = 400,
    FONT_MAX_WEIGHT = 999,
    FONT_DEFAULT_BACK_COLOR = 0x00FFFFFF,
};

struct FontHandle : PooledObject {
    FontHandle(struct Task *opener, SizedFace *sizedFace);
    ~FontHandle();
    FontHandle(const FontHandle &) = delete;
    FontHandle &operator=(const FontHandle &) = delete;

    struct Task *opener;     /* only this task can close the font */
    SizedFace *sizedFace;    /* shared with every font of that face and size */
    LONG encoding;           /* the GLRA_Encoding number last set */
    TextCodec *codec;        /* owned; a listed font always has one */
    const UWORD *codecTable; /* the table of encoding -1; nothing sets it */
    ULONG color;             /* 0x00RRGGBB */
    ULONG backColor;         /* stored only */
    struct Hook *layoutHook;
    GlyphCache glyphCache;
};

FontHandle *Engine_OpenFont(EngineContext *engine, struct TagItem *tags);
void Engine_CloseFont(EngineContext *engine, FontHandle *font);
/* The number of tags applied, or 0 for an invalid handle. */
ULONG Engine_SetAttrs(EngineContext *engine, FontHandle *font, struct TagItem *tags);
/* The number of tags answered, or 0 for an invalid handle, which writes nothing. The
 * data of GLRA_LayoutHook points to a host word, of the metric tags to a ULONG. */
ULONG Engine_GetAttrs(EngineContext *engine, FontHandle *font, struct TagItem *tags);
/* The data of GLRA_FamilyList points to a host word. */
ULONG Engine_GetEngineAttrs(EngineContext *engine, struct TagItem *tags);

/* TRUE when the handle is one of the open fonts. */
BOOL FontIsValid(EngineContext *engine, const FontHandle *font);

BOOL FontSetAttr(FontHandle *font, Tag tag, IPTR value);
/* GLRA_LayoutHook and GLRA_Color from the font, every other tag from the sized face. */
IPTR FontGetAttr(FontHandle *font, Tag tag);
/* A fresh decoder for the number. TRUE when the number is listed; FALSE for an unlisted
 * number (the font decodes ISO 8859-1) and when the pool has no room for the decoder,
 * in which case the font keeps the decoder and number it had. */
BOOL FontSetEncoding(FontHandle *font, LONG encoding);

#endif
