/* The engine context of glyphora2.library and its font database.
 *
 * One EngineContext per library: the FreeType library, the list of open fonts, the font
 * database read from "ENV:glyphora2.database", the codepage table of "ENV:ttfcodepage"
 * and the family names programs may ask for. Everything below the context lives in the
 * global pool and goes with it at expunge; no record of the database is freed singly.
 *
 * The database is written only while it is read, within the first open; afterwards its
 * families and faces are only walked, under the database lock (faces.h). */
#ifndef GLYPHORA_ENGINE_H
#define GLYPHORA_ENGINE_H

#include <ft2build.h>
#include FT_FREETYPE_H

#include <dos/rdargs.h>
#include <exec/semaphores.h>

#include "list.h"
#include "pool.h"

struct FontHandle;
struct FamilyEntry;
struct FaceEntry;
struct SizedFace;

enum : ULONG {
    DATABASE_LINE_SIZE = 256, /* a line of up to 255 characters and its NUL */
    DATABASE_ARG_COUNT = 6,   /* the items of the longest template */
    CODEPAGE_ENTRIES = 256,
    CODEPAGE_FILE_SIZE = CODEPAGE_ENTRIES * 2, /* big-endian 16-bit code points */
};

struct FontDatabase {
    PooledList<FamilyEntry> families; /* FAMILY and ALIAS entries, newest first */
    /* The database semaphore: exclusive while the file is read, while a sized face is
     * looked up or made and around every FreeType call on a face; shared while faces
     * are matched. */
    struct SignalSemaphore lock;
    struct RDArgs *rdArgs; /* the parser, only while the file is read */
    char lineBuffer[DATABASE_LINE_SIZE];
    IPTR args[DATABASE_ARG_COUNT]; /* ReadArgs results: strings, or addresses of LONGs */
    ULONG familyCount;             /* FAMILY entries listed; aliases are not counted */
};

struct FamilyEntry : PooledObject {
    PooledList<FaceEntry> faces; /* in file order; empty for an alias */
    FontDatabase *database;
    BOOL isAlias;         /* an ALIAS entry, whether or not a family stands behind it */
    FamilyEntry *aliasOf; /* NULL for a FAMILY entry, and for an alias read before any */
    STRPTR name;
};

struct FaceEntry : PooledObject {
    PooledList<SizedFace> sizedFaces; /* keyed by pixel size */
    FamilyEntry *family;
    STRPTR path; /* the font file, opened as this path and nothing else */
    LONG italic; /* 1 when the style is "italic", whatever its case */
    LONG weight;
    LONG range1; /* stored, not used */
    LONG range2; /* stored, not used */
    UWORD fixed; /* low 16 bits of FIXED; stored, not used */
};

struct EngineContext : PooledObject {
    EngineContext();
    ~EngineContext();

    FT_Library ftLibrary;                 /* NULL until FT_Init_FreeType succeeds */
    PooledList<FontHandle> openFonts;     /* the fonts handed out, each once */
    struct SignalSemaphore openFontsLock; /* guards openFonts */
    FontDatabase database;
    UWORD *codepageTable; /* 256 code points in host order, or NULL */
    STRPTR *familyNames;  /* NULL-terminated family names, or NULL */
};

/* Starts FreeType, reads the database and the codepage, lists the family names. FALSE
 * when FreeType cannot be started or lacks a module it needs, or when memory runs short
 * for any of it; missing or bad files only leave the engine empty. */
BOOL EngineSetup(EngineContext *engine);

/* Reads the database file at path into an empty database; any failure leaves what was
 * read so far. FALSE when memory ran short for a line or for the file itself. */
BOOL ReadDatabase(FontDatabase *database, CONST_STRPTR path);
/* Tries the line in lineBuffer against one template; TRUE when ReadArgs accepted it
 * (the caller then runs FreeArgs). */
BOOL ParseDatabaseLine(FontDatabase *database, CONST_STRPTR argTemplate);
/* Appends a face made from the args of an accepted FILE line to the family; FALSE when
 * there is no memory for it. */
BOOL AddFaceEntry(FamilyEntry *family, const IPTR *args);
/* The first 512 bytes of the file as the codepage table; a shorter or missing file, or
 * no memory, leaves codepageTable NULL. FALSE only when memory ran short. */
BOOL LoadCodepageFile(EngineContext *engine, CONST_STRPTR path);
/* The names of the FAMILY entries, newest first, NULL-terminated; NULL when the database
 * has none or there is no memory (then FALSE). */
BOOL BuildFamilyNameArray(FontDatabase *database, STRPTR **where);

/* The context whose database this is: the database is embedded in it. */
EngineContext *EngineOfDatabase(FontDatabase *database);

#endif
