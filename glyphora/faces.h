/* Face matching and sized faces.
 *
 * A font open picks one face of the database for its family names, weight and style
 * (MatchFace), then the face opened through FreeType at its pixel size (ObtainSizedFace).
 * One SizedFace exists per face file and pixel size; every font of that face and size
 * shares it, and it stays open until expunge.
 *
 * Every FreeType call on a face runs with the database semaphore held exclusively, so
 * no two tasks are ever inside FreeType at once. The holder may obtain it again (the
 * glyph cache calls the face calls while it holds it). */
#ifndef GLYPHORA_FACES_H
#define GLYPHORA_FACES_H

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H

#include "engine.h"

struct NoItem;

struct SizedFace : PooledObject {
    SizedFace(FaceEntry *faceEntry, LONG pixelSize);

    PooledList<NoItem> emptyList; /* made empty; nothing is ever added */
    FaceEntry *faceEntry;         /* the database face it was opened from */
    FT_Face face;                 /* NULL while not open */
    ULONG refCount;               /* 1 when made, plus 1 each time it is found again */
    LONG pixelSize;               /* the key in faceEntry->sizedFaces */
};

/* The face of the first family the names find (shared lock), nearest in weight, in the
 * wished style or else the other one; an italic wish met by an upright face sets
 * *syntheticItalic to 1 (it is never cleared here). NULL when none is within 999. */
FaceEntry *MatchFace(FontDatabase *database, CONST_STRPTR const *names, LONG weight, LONG italic,
                     UWORD *syntheticItalic);
/* The entry of the first name that is listed; later names are not tried. */
FamilyEntry *FindFamily(FontDatabase *database, CONST_STRPTR const *names);
/* The newest FAMILY or ALIAS entry of that name, compared without regard to case. */
FamilyEntry *FindFamilyByName(FontDatabase *database, CONST_STRPTR name);
/* The face of that italic value (0 or 1) nearest to the weight, the first of equals. */
FaceEntry *PickFaceByWeight(const PooledList<FaceEntry> *faces, LONG weight, LONG italic);

/* The face at the pixel size, opened by the first request and shared by every later one;
 * NULL when the face cannot be opened, has no usable charmap or refuses the size, or when
 * memory runs short while it is set up (nothing is kept then: the next request tries
 * again). */
SizedFace *ObtainSizedFace(FaceEntry *faceEntry, LONG pixelSize);
/* Opens a new sized face's FreeType face from path; the caller holds the lock. */
BOOL OpenSizedFace(SizedFace *sizedFace, CONST_STRPTR path);
BOOL EnsureCharmap(SizedFace *sizedFace);
/* Selects the first Microsoft Symbol (3, 0) or else Apple Roman (1, 0) charmap. */
BOOL SelectFallbackCharmap(SizedFace *sizedFace);

/* The database semaphore that guards the sized face's FreeType face. */
struct SignalSemaphore *SizedFaceLock(const SizedFace *sizedFace);

/* The four calls the rest of the engine makes on a face, each one FreeType call under
 * the database semaphore held exclusively. */
FT_UInt SizedFaceCharIndex(SizedFace *sizedFace, ULONG codePoint);     /* 0: no glyph */
FT_Glyph SizedFaceLoadGlyph(SizedFace *sizedFace, FT_UInt glyphIndex); /* the caller's, or NULL */
void SizedFaceKerning(SizedFace *sizedFace, FT_UInt left, FT_UInt right, FT_Vector *kerning); /* 26.6 */
/* The same two, for a caller that holds the database semaphore exclusively already (the
 * layout pass holds it over its whole string). */
FT_UInt SizedFaceCharIndexLocked(SizedFace *sizedFace, ULONG codePoint);
void SizedFaceKerningLocked(SizedFace *sizedFace, FT_UInt left, FT_UInt right, FT_Vector *kerning);
/* GLRA_Ascender, GLRA_Descender, GLRA_Height in whole pixels (a part pixel counted),
 * GLRA_EmHeight, GLRA_Kerning (0x40 with kerning data); 0 for any other tag. */
ULONG SizedFaceMetric(SizedFace *sizedFace, ULONG tag);

#endif
