/* Face matching over the font database and the sized faces opened through FreeType,
 * with the four face calls the layout, the glyph cache and the attribute query make. */
#include "faces.h"

#include <libraries/glyphora2.h>
#include <utility/utility.h>

#include "ftsystem.h"

namespace {

enum : ULONG {
    WEIGHT_DISTANCE_BOUND = 1000, /* a face is chosen only within 999 of the wanted weight */
};

/* Whole pixels from 26.6, a part pixel counted as a whole one. */
LONG CeilPixels(FT_Pos value) { return (LONG)((value + 63) >> 6); }

/* Holds the database semaphore exclusively for one FreeType call on a sized face. */
class FaceCall {
  public:
    // The semaphore nests, so a task that already holds it exclusively passes straight through. A
    // task holding it only shared must not make a FaceCall: exec does not turn a shared hold into
    // an exclusive one, and the task would wait for itself.
    explicit FaceCall(const SizedFace *sizedFace) : lock_(SizedFaceLock(sizedFace)) { ObtainSemaphore(lock_); }
    ~FaceCall() { ReleaseSemaphore(lock_); }
    FaceCall(const FaceCall &) = delete;
    FaceCall &operator=(const FaceCall &) = delete;

  private:
    struct SignalSemaphore *lock_;
};

// The result alone cannot tell a missing charmap from one FreeType refused to set, so found
// reports whether the pair was there at all. The first match decides; later charmaps of the same
// pair are not tried.
BOOL SelectCharmapOf(FT_Face face, FT_UShort platform, FT_UShort encoding, BOOL *found)
{
    for (FT_Int i = 0; i < face->num_charmaps; i++) {
        FT_CharMap charmap = face->charmaps[i];
        if (charmap->platform_id == platform && charmap->encoding_id == encoding) {
            *found = TRUE;
            return FT_Set_Charmap(face, charmap) == 0;
        }
    }
    *found = FALSE;
    return FALSE;
}

} // namespace

// The count starts at 0 because OpenSizedFace adds the first reference once the face is fully set
// up.
SizedFace::SizedFace(FaceEntry *faceEntry, LONG pixelSize)
    : faceEntry(faceEntry), face(NULL), refCount(0), pixelSize(pixelSize)
{
}

struct SignalSemaphore *SizedFaceLock(const SizedFace *sizedFace)
{
    return &sizedFace->faceEntry->family->database->lock;
}

FamilyEntry *FindFamilyByName(FontDatabase *database, CONST_STRPTR name)
{
    // New entries stand at the front, so when a name occurs twice in the database the later one
    // hides the earlier.
    for (FamilyEntry *family : database->families)
        if (Stricmp(family->name, name) == 0)
            return family;
    return NULL;
}

FamilyEntry *FindFamily(FontDatabase *database, CONST_STRPTR const *names)
{
    if (names == NULL)
        return NULL;
    for (; *names != NULL; names++) {
        FamilyEntry *family = FindFamilyByName(database, *names);
        if (family != NULL)
            return family;
    }
    return NULL;
}

/* Weights compare as unsigned 32-bit values, so a negative weight is never near. */
FaceEntry *PickFaceByWeight(const PooledList<FaceEntry> *faces, LONG weight, LONG italic)
{
    // The comparison below is strict, so a distance of 999 is accepted and 1000 is not. It also
    // settles ties: with faces of 400 and 700 and a wish of 550, both are 150 away and the one
    // listed first stays.
    ULONG bestDistance = WEIGHT_DISTANCE_BOUND;
    FaceEntry *best = NULL;
    for (FaceEntry *face : *faces) {
        if (face->italic != italic)
            continue;
        const ULONG have = (ULONG)face->weight, want = (ULONG)weight;
        const ULONG distance = have > want ? have - want : want - have;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = face;
        }
    }
    return best;
}

FaceEntry *MatchFace(FontDatabase *database, CONST_STRPTR const *names, LONG weight, LONG italic,
                     UWORD *syntheticItalic)
{
    ObtainSemaphoreShared(&database->lock);
    FaceEntry *face = NULL;
    FamilyEntry *family = FindFamily(database, names);
    if (family != NULL) {
        // An alias with no family behind it keeps its own empty face list, so both picks fail and
        // the result is NULL, even if a later name in the table would have matched.
        if (family->aliasOf != NULL)
            family = family->aliasOf;
        // Style goes before weight: for an italic wish at 400, an italic face of 900 wins over an
        // upright one of 400. The upright faces are searched only when no italic one is within the
        // bound.
        if (italic != 0) {
            face = PickFaceByWeight(&family->faces, weight, 1);
            if (face == NULL) {
                face = PickFaceByWeight(&family->faces, weight, 0);
                if (face != NULL)
                    *syntheticItalic = 1;
            }
        } else {
            face = PickFaceByWeight(&family->faces, weight, 0);
            if (face == NULL)
                face = PickFaceByWeight(&family->faces, weight, 1);
        }
    }
    // The face may be used after the release because database records are not freed singly.
    ReleaseSemaphore(&database->lock);
    return face;
}

SizedFace *ObtainSizedFace(FaceEntry *faceEntry, LONG pixelSize)
{
    struct SignalSemaphore *lock = &faceEntry->family->database->lock;
    // One exclusive hold spans the search, the opening and the listing. Otherwise two tasks could
    // both miss the same size and each open its own face.
    ObtainSemaphore(lock);
    SizedFace *sizedFace = ListFindByKey(&faceEntry->sizedFaces, pixelSize);
    if (sizedFace != NULL) {
        sizedFace->refCount++;
    } else {
        sizedFace = new SizedFace(faceEntry, pixelSize);
        if (sizedFace != NULL) {
            /* An unlisted sized face would never be found again nor closed. */
            if (!OpenSizedFace(sizedFace, faceEntry->path)) {
                delete sizedFace;
                sizedFace = NULL;
            } else if (!ListAddTail(&faceEntry->sizedFaces, sizedFace, pixelSize)) {
                // Here the open has succeeded, so the FreeType face must be closed before its
                // record goes. In the branch above, OpenSizedFace has already closed it.
                FT_Done_Face(sizedFace->face);
                delete sizedFace;
                sizedFace = NULL;
            }
        }
    }
    ReleaseSemaphore(lock);
    return sizedFace;
}

/* FreeType opens a face without the tables it had no memory for (kerning, metrics), so
 * a face set up while memory was refused is closed again: kept, it would serve every
 * later font of its size with what is missing. */
BOOL OpenSizedFace(SizedFace *sizedFace, CONST_STRPTR path)
{
    EngineContext *engine = EngineOfDatabase(sizedFace->faceEntry->family->database);
    // The count is taken before the first FreeType call and compared after the last. If it goes
    // from 3 to 4 in between, the face is given up although every call reported success.
    const ULONG refusedBefore = FreeTypeAllocationsRefused();
    if (FT_New_Face(engine->ftLibrary, path, 0, &sizedFace->face) != 0) {
        sizedFace->face = NULL;
        return FALSE;
    }
    // The order matters: the refusal count is read last so that it also covers what the charmap
    // and size calls allocate. A height of 0 makes FreeType use the width for both.
    if (EnsureCharmap(sizedFace) && FT_Set_Pixel_Sizes(sizedFace->face, (FT_UInt)sizedFace->pixelSize, 0) == 0 &&
        FreeTypeAllocationsRefused() == refusedBefore) {
        sizedFace->refCount++;
        return TRUE;
    }
    FT_Done_Face(sizedFace->face);
    sizedFace->face = NULL;
    return FALSE;
}

BOOL EnsureCharmap(SizedFace *sizedFace)
{
    // FreeType selects a Unicode charmap by itself when it opens a face that has one, so the
    // fallback serves only faces without.
    if (sizedFace->face->charmap != NULL)
        return TRUE;
    return SelectFallbackCharmap(sizedFace);
}

BOOL SelectFallbackCharmap(SizedFace *sizedFace)
{
    BOOL found;
    BOOL selected = SelectCharmapOf(sizedFace->face, 3, 0, &found);
    // A Symbol charmap that is present but refused ends the search with FALSE; Apple Roman is
    // tried only when there is no Symbol charmap.
    if (found)
        return selected;
    return SelectCharmapOf(sizedFace->face, 1, 0, &found);
}

FT_UInt SizedFaceCharIndexLocked(SizedFace *sizedFace, ULONG codePoint)
{
    return FT_Get_Char_Index(sizedFace->face, codePoint);
}

FT_UInt SizedFaceCharIndex(SizedFace *sizedFace, ULONG codePoint)
{
    FaceCall call(sizedFace);
    return SizedFaceCharIndexLocked(sizedFace, codePoint);
}

FT_Glyph SizedFaceLoadGlyph(SizedFace *sizedFace, FT_UInt glyphIndex)
{
    FaceCall call(sizedFace);
    FT_Glyph glyph = NULL;
    // The glyph slot belongs to the face and the next load overwrites it, so the glyph is copied
    // out under the same hold as the load.
    if (FT_Load_Glyph(sizedFace->face, glyphIndex, FT_LOAD_DEFAULT) != 0 ||
        FT_Get_Glyph(sizedFace->face->glyph, &glyph) != 0)
        return NULL;
    return glyph;
}

void SizedFaceKerningLocked(SizedFace *sizedFace, FT_UInt left, FT_UInt right, FT_Vector *kerning)
{
    // In this mode the distances are scaled and fitted to whole pixels but still given in 26.6, so
    // 128 means two pixels.
    FT_Get_Kerning(sizedFace->face, left, right, FT_KERNING_DEFAULT, kerning);
}

void SizedFaceKerning(SizedFace *sizedFace, FT_UInt left, FT_UInt right, FT_Vector *kerning)
{
    FaceCall call(sizedFace);
    SizedFaceKerningLocked(sizedFace, left, right, kerning);
}

ULONG SizedFaceMetric(SizedFace *sizedFace, ULONG tag)
{
    FaceCall call(sizedFace);
    const FT_Size_Metrics &metrics = sizedFace->face->size->metrics;
    switch (tag) {
    case GLRA_Ascender:
        return (ULONG)CeilPixels(metrics.ascender);
    case GLRA_Descender:
        // FreeType gives the descender as negative below the baseline, so it is negated before
        // rounding: -200 becomes 200, and (200 + 63) >> 6 gives 4 pixels.
        return (ULONG)CeilPixels(-metrics.descender);
    case GLRA_EmHeight:
        return metrics.y_ppem;
    case GLRA_Height:
        return (ULONG)CeilPixels(metrics.height);
    case GLRA_Kerning:
        return (ULONG)(sizedFace->face->face_flags & FT_FACE_FLAG_KERNING);
    // FontGetAttr hands on every tag it does not answer itself, so tags that are no metric can
    // arrive here.
    default:
        return 0;
    }
}
