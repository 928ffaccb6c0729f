/* Font handles: open and close, the attribute tags with their defaults and limits, the
 * decoder of a font, and the validation of handles against the list of open fonts. */
#include <exec/semaphores.h>
#include <utility/utility.h>

#include "engine.h"
#include "faces.h"
#include "font.h"

namespace {

CONST_STRPTR const DefaultFamilies[] = {"default", NULL};

/* The tags a font takes as attributes, at the open and later. */
bool IsSetTag(Tag tag) { return tag >= GLRA_Encoding && tag <= GLRA_BackColor; }
/* The metric tags of GLR_GetAttrs (answered as ULONGs). */
bool IsMetricTag(Tag tag) { return tag >= GLRA_Ascender && tag <= GLRA_Height; }

/* Compares the whole host word, so a value with bits above the low 32 is above the limit
 * however its low half reads. */
ULONG Limited(IPTR value, ULONG limit) { return value > limit ? limit : (ULONG)value; }

/* Walks a tag list (its control tags apply) and counts the items that take(item) took. */
template <typename Take> ULONG CountTakenTags(struct TagItem *tags, Take take)
{
    ULONG taken = 0;
    struct TagItem *state = tags;
    while (struct TagItem *item = NextTagItem(&state))
        if (take(item))
            ++taken;
    return taken;
}

} // namespace

FontHandle::FontHandle(struct Task *opener, SizedFace *sizedFace)
    : opener(opener), sizedFace(sizedFace), encoding(0), codec(NULL), codecTable(NULL), color(0),
      backColor(FONT_DEFAULT_BACK_COLOR), layoutHook(NULL), glyphCache(this)
{
}

/* The glyph cache goes with the font (its destructor runs after this one). */
FontHandle::~FontHandle() { delete codec; }

BOOL FontIsValid(EngineContext *engine, const FontHandle *font)
{
    if (font == NULL)
        return FALSE;
    ObtainSemaphoreShared(&engine->openFontsLock);
    const BOOL listed = ListContains(&engine->openFonts, font) != 0;
    ReleaseSemaphore(&engine->openFontsLock);
    return listed;
}

FontHandle *Engine_OpenFont(EngineContext *engine, struct TagItem *tags)
{
    auto *families = reinterpret_cast<CONST_STRPTR *>(GetTagData(GLRA_FamilyTable, (IPTR)DefaultFamilies, tags));
    const ULONG weight = Limited(GetTagData(GLRA_Weight, FONT_DEFAULT_WEIGHT, tags), FONT_MAX_WEIGHT);
    const LONG italic = GetTagData(GLRA_Italic, 0, tags) != 0 ? 1 : 0;
    const ULONG size = Limited(GetTagData(GLRA_Size, FONT_DEFAULT_SIZE, tags), FONT_MAX_SIZE);

    UWORD syntheticItalic = 0; /* the font makes no use of it */
    FaceEntry *face = MatchFace(&engine->database, families, (LONG)weight, italic, &syntheticItalic);
    if (face == NULL)
        return NULL;
    SizedFace *sizedFace = ObtainSizedFace(face, (LONG)size);
    if (sizedFace == NULL)
        return NULL;
    auto *font = new FontHandle(FindTask(NULL), sizedFace);
    if (font == NULL)
        return NULL;
    FontSetEncoding(font, 0);
    if (font->codec == NULL) {
        delete font;
        return NULL;
    }
    ObtainSemaphore(&engine->openFontsLock);
    const BOOL listed = ListAddTail(&engine->openFonts, font, 0);
    ReleaseSemaphore(&engine->openFontsLock);
    /* An unlisted handle would be refused by every call, its close included. */
    if (!listed) {
        delete font;
        return NULL;
    }
    /* Only a listed font takes attributes. */
    Engine_SetAttrs(engine, font, tags);
    return font;
}

/* Only the opener closes a font; anyone else's close changes nothing. */
void Engine_CloseFont(EngineContext *engine, FontHandle *font)
{
    if (font == NULL)
        return;
    ObtainSemaphore(&engine->openFontsLock);
    if (ListContains(&engine->openFonts, font) && font->opener == FindTask(NULL)) {
        ListRemove(&engine->openFonts, font);
        delete font;
    }
    ReleaseSemaphore(&engine->openFontsLock);
}

/* Every set tag counts, whatever FontSetAttr made of it. */
ULONG Engine_SetAttrs(EngineContext *engine, FontHandle *font, struct TagItem *tags)
{
    if (!FontIsValid(engine, font))
        return 0;
    return CountTakenTags(tags, [font](struct TagItem *item) {
        if (!IsSetTag(item->ti_Tag))
            return false;
        FontSetAttr(font, item->ti_Tag, item->ti_Data);
        return true;
    });
}

ULONG Engine_GetAttrs(EngineContext *engine, FontHandle *font, struct TagItem *tags)
{
    if (!FontIsValid(engine, font))
        return 0;
    return CountTakenTags(tags, [font](struct TagItem *item) {
        if (item->ti_Tag == GLRA_LayoutHook)
            *reinterpret_cast<IPTR *>(item->ti_Data) = FontGetAttr(font, item->ti_Tag);
        else if (IsMetricTag(item->ti_Tag))
            *reinterpret_cast<ULONG *>(item->ti_Data) = (ULONG)FontGetAttr(font, item->ti_Tag);
        else
            return false;
        return true;
    });
}

ULONG Engine_GetEngineAttrs(EngineContext *engine, struct TagItem *tags)
{
    return CountTakenTags(tags, [engine](struct TagItem *item) {
        if (item->ti_Tag != GLRA_FamilyList)
            return false;
        *reinterpret_cast<IPTR *>(item->ti_Data) = (IPTR)engine->familyNames;
        return true;
    });
}

BOOL FontSetAttr(FontHandle *font, Tag tag, IPTR value)
{
    switch (tag) {
    case GLRA_Encoding:
        return FontSetEncoding(font, (LONG)value);
    case GLRA_LayoutHook:
        font->layoutHook = reinterpret_cast<struct Hook *>(value);
        return TRUE;
    case GLRA_Color:
        font->color = (ULONG)value;
        return TRUE;
    case GLRA_BackColor:
        font->backColor = (ULONG)value;
        return TRUE;
    default:
        return FALSE;
    }
}

IPTR FontGetAttr(FontHandle *font, Tag tag)
{
    switch (tag) {
    case GLRA_LayoutHook:
        return (IPTR)font->layoutHook;
    case GLRA_Color:
        return font->color;
    default:
        return SizedFaceMetric(font->sizedFace, tag);
    }
}

/* The new decoder is made before the old one goes, so a font whose new decoder cannot
 * be had keeps decoding as before. Every call makes a fresh decoder, which also re-arms
 * the byte-order-mark handling. */
BOOL FontSetEncoding(FontHandle *font, LONG encoding)
{
    BOOL listed = FALSE;
    const EngineContext *engine = EngineOfDatabase(font->sizedFace->faceEntry->family->database);
    TextCodec *codec = MakeTextCodec(encoding, engine->codepageTable, font->codecTable, &listed);
    if (codec == NULL)
        return FALSE;
    delete font->codec;
    font->codec = codec;
    font->encoding = encoding;
    return listed;
}
