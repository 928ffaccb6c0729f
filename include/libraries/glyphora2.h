/* glyphora2.library: what programs need to open fonts, measure text and draw it.
 *
 * A program opens a font with a tag list (family names, pixel size, weight, style),
 * measures text with GLR_TextExtent and draws it with GLR_Text into a RastPort at the
 * pen position, which stays where it was. A font handle is valid from GLR_OpenFont until
 * its opener closes it; every call refuses handles the library did not hand out or that
 * were closed.
 *
 * Result words of GLR_GetAttrs and GLR_GetEngineAttrs: the data of each tag points to
 * the word that receives the answer. The answers that are addresses (GLRA_LayoutHook,
 * GLRA_FamilyList) take a whole host word (IPTR); every other answer a ULONG.
 *
 * Encoding numbers of GLRA_Encoding (IANA MIBenum values, except 14):
 *   0 the "ENV:ttfcodepage" table when there is one, else ISO 8859-1
 *   4 ISO 8859-1, 5..13 ISO 8859-2..10, 14 ISO 8859-11, 106 UTF-8,
 *   1013 UTF-16BE, 1014 UTF-16LE, 1015 UTF-16 (byte-order mark), 1017 UTF-32 (mark),
 *   1018 UTF-32BE, 1019 UTF-32LE; any other number decodes ISO 8859-1.
 * Strings end with a unit of value 0 (a byte, a 16-bit or a 32-bit unit); a count of 0
 * stands for the whole string. */
#ifndef LIBRARIES_GLYPHORA2_H
#define LIBRARIES_GLYPHORA2_H

#include <exec/types.h>
#include <utility/hooks.h>
#include <utility/tagitem.h>

/* Tags of GLR_OpenFont (read once, when the font is opened). */
#define GLRA_Italic      0x8EDA0001u /* non-zero: an italic face (an upright one when the family has none) */
#define GLRA_FamilyTable 0x8EDA0002u /* NULL-terminated array of family names, tried in order; default {"default"} */
#define GLRA_Size        0x8EDA0003u /* pixel size, default 14; above 2047 (unsigned) means 2047 */
#define GLRA_Weight      0x8EDA0004u /* weight, default 400; above 999 (unsigned) means 999 */
/* Tags of GLR_OpenFont and GLR_SetAttrs. */
#define GLRA_Encoding   0x8EDA0008u /* encoding number (above), default 0 */
#define GLRA_LayoutHook 0x8EDA0009u /* struct Hook *: sees every layout; also answered by GLR_GetAttrs */
#define GLRA_Color      0x8EDA000Au /* text colour 0x00RRGGBB, default 0 */
#define GLRA_BackColor  0x8EDA000Bu /* second colour 0x00RRGGBB, default 0x00FFFFFF; stored only */
/* Tags of GLR_GetAttrs: metrics of the font's face at its size, in whole pixels. */
#define GLRA_Ascender  0x8EDA000Eu /* above the baseline, a part pixel counted whole */
#define GLRA_Descender 0x8EDA000Fu /* below the baseline as a positive number, a part pixel counted whole */
#define GLRA_EmHeight  0x8EDA0010u /* nominal pixel size */
#define GLRA_Height    0x8EDA0011u /* line height, a part pixel counted whole */
/* What the layout asks of a font: 0x40 when its face carries kerning data. Not answered
 * by GLR_GetAttrs. */
#define GLRA_Kerning 0x8EDA0012u
/* Tag of GLR_GetEngineAttrs: the NULL-terminated array of the database's family names
 * (aliases not included), or NULL when it lists none. */
#define GLRA_FamilyList 0x8EDA0013u

/* One laid-out character, as the layout hook sees it; 26.6 fixed point. */
struct GlyphRecord {
    ULONG codePoint; /* as decoded; 0 when no glyph was obtained for it */
    LONG kerningX;   /* kerning against the previous character's glyph */
    LONG advanceX;
    LONG advanceY; /* positive moves the pen down */
};

/* The extent of a text drawn with its pen at (x0, y0), y0 on the baseline, in pixels:
 * it covers the columns x0 - left to x0 + right - 1 and the rows y0 - above to
 * y0 + below - 1; the pen after it would stand at (x0 + advanceX, y0 + advanceY). */
struct TextExtentRecord {
    LONG advanceX;
    LONG advanceY;
    LONG above;
    LONG below;
    LONG left;
    LONG right;
};

#ifdef __cplusplus
static_assert(sizeof(struct GlyphRecord) == 16, "four 32-bit words, handed to the layout hook");
static_assert(sizeof(struct TextExtentRecord) == 24, "six 32-bit words");
#endif

/* The layout hook is called as CallHookPkt(hook, records, count): the object is the
 * array of GlyphRecords (one more, zeroed, follows the last), the message is the number
 * of characters itself. It may change any record; its result is ignored. */

/* A font handle: only ever passed back to the library. */
struct FontHandle;
struct RastPort;

/* ---- Call helpers of the library's vectors: below this line ---- */

/* Vector offsets: the four standard vectors (-6 to -24), then the native entries. */
enum {
    LVO_GLR_OpenFont = -30,
    LVO_GLR_CloseFont = -36,
    LVO_GLR_TextExtent = -42,
    LVO_GLR_Text = -48,
    LVO_GLR_SetAttrs = -54,
    LVO_GLR_SetAttr = -60,
    LVO_GLR_GetAttrs = -66,
    LVO_GLR_GetAttr = -72,
    LVO_GLR_Reserved1 = -78,
    LVO_GLR_Reserved2 = -84,
    LVO_GLR_Reserved3 = -90,
    LVO_GLR_GetEngineAttrs = -96,
    LVO_GLR_GetEngineAttr = -102,
};

#ifdef __cplusplus
#include <exec/libcall.h>

/* Calls through an opened base: glyphora2::GLR_OpenFont(base, tags) and so on. Every
 * entry takes the base first, then its own arguments. */
namespace glyphora2 {

inline struct FontHandle *GLR_OpenFont(struct Library *base, struct TagItem *tags)
{
    return LibCall<struct FontHandle *(*)(struct Library *, struct TagItem *)>(base, LVO_GLR_OpenFont)(base, tags);
}
inline void GLR_CloseFont(struct Library *base, struct FontHandle *font)
{
    LibCall<void (*)(struct Library *, struct FontHandle *)>(base, LVO_GLR_CloseFont)(base, font);
}
/* Leaves the record as it was when the font is not valid or nothing can be measured. */
inline void GLR_TextExtent(struct Library *base, struct FontHandle *font, struct TextExtentRecord *extent,
                           CONST_STRPTR string, ULONG count)
{
    LibCall<void (*)(struct Library *, struct FontHandle *, struct TextExtentRecord *, CONST_STRPTR, ULONG)>(
        base, LVO_GLR_TextExtent)(base, font, extent, string, count);
}
/* Non-zero when the text was drawn. */
inline ULONG GLR_Text(struct Library *base, struct RastPort *rastPort, struct FontHandle *font, CONST_STRPTR string,
                      ULONG count)
{
    return LibCall<ULONG (*)(struct Library *, struct RastPort *, struct FontHandle *, CONST_STRPTR, ULONG)>(
        base, LVO_GLR_Text)(base, rastPort, font, string, count);
}
/* The number of tags applied. */
inline ULONG GLR_SetAttrs(struct Library *base, struct FontHandle *font, struct TagItem *tags)
{
    return LibCall<ULONG (*)(struct Library *, struct FontHandle *, struct TagItem *)>(base, LVO_GLR_SetAttrs)(
        base, font, tags);
}
/* The value passed in, whether or not the tag was applied. */
inline IPTR GLR_SetAttr(struct Library *base, struct FontHandle *font, Tag tag, IPTR value)
{
    return LibCall<IPTR (*)(struct Library *, struct FontHandle *, Tag, IPTR)>(base, LVO_GLR_SetAttr)(base, font, tag,
                                                                                                      value);
}
/* The number of tags answered; the words of the others are left as they were. */
inline ULONG GLR_GetAttrs(struct Library *base, struct FontHandle *font, struct TagItem *tags)
{
    return LibCall<ULONG (*)(struct Library *, struct FontHandle *, struct TagItem *)>(base, LVO_GLR_GetAttrs)(
        base, font, tags);
}
/* The answer, or 0 when the tag is not answered. */
inline IPTR GLR_GetAttr(struct Library *base, struct FontHandle *font, Tag tag)
{
    return LibCall<IPTR (*)(struct Library *, struct FontHandle *, Tag)>(base, LVO_GLR_GetAttr)(base, font, tag);
}
inline ULONG GLR_GetEngineAttrs(struct Library *base, struct TagItem *tags)
{
    return LibCall<ULONG (*)(struct Library *, struct TagItem *)>(base, LVO_GLR_GetEngineAttrs)(base, tags);
}
inline IPTR GLR_GetEngineAttr(struct Library *base, Tag tag)
{
    return LibCall<IPTR (*)(struct Library *, Tag)>(base, LVO_GLR_GetEngineAttr)(base, tag);
}

} // namespace glyphora2
#endif

#endif
