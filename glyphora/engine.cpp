/* The engine context and the font database: set-up at the first open, the database file
 * read line by line through ReadArgs templates, the codepage file, and the array of
 * family names. Nothing here reports on the debug channel: a missing or bad file only
 * leaves the engine with less in it. */
#include "engine.h"

#include <string.h>

#include FT_MODULE_H

#include <dos/dos.h>
#include <utility/utility.h>

namespace {

const char DatabasePath[] = "ENV:glyphora2.database";
const char CodepagePath[] = "ENV:ttfcodepage";

const char FamilyTemplate[] = "FAMILY/K/A";
const char AliasTemplate[] = "ALIAS/K/A";
const char FaceTemplate[] = "FILE/K/A,WEIGHT/K/N/A,STYLE/K/A,RANGE1/K/N/A,RANGE2/K/N/A,FIXED/K/N/A";

/* The items of FaceTemplate in the args array. */
enum {
    FACE_ARG_FILE,
    FACE_ARG_WEIGHT,
    FACE_ARG_STYLE,
    FACE_ARG_RANGE1,
    FACE_ARG_RANGE2,
    FACE_ARG_FIXED,
};
static_assert(FACE_ARG_FIXED + 1 == DATABASE_ARG_COUNT, "the args array holds the longest template");

/* The family names of an engine whose database has not been read: never freed. */
STRPTR EmptyFamilyNames[1] = {NULL};

STRPTR CopyToPool(CONST_STRPTR text)
{
    const size_t size = strlen(text) + 1;
    auto *copy = static_cast<STRPTR>(PoolAllocVec((ULONG)size));
    if (copy != NULL)
        memcpy(copy, text, size);
    return copy;
}

LONG NumberArg(const IPTR *args, int item) { return *reinterpret_cast<const LONG *>(args[item]); }

/* A FAMILY or ALIAS entry named by the accepted line's value, listed at the head; NULL
 * (nothing listed) when there is no memory for it. */
FamilyEntry *AddFamilyEntry(FontDatabase *database, BOOL isAlias, FamilyEntry *aliasOf)
{
    STRPTR name = CopyToPool(reinterpret_cast<CONST_STRPTR>(database->args[0]));
    if (name == NULL)
        return NULL;
    auto *family = new FamilyEntry;
    if (family == NULL) {
        PoolFreeVec(name);
        return NULL;
    }
    family->database = database;
    family->isAlias = isAlias;
    family->aliasOf = aliasOf;
    family->name = name;
    if (!ListAddHead(&database->families, family, (LONG)(IPTR)family)) {
        PoolFreeVec(name);
        delete family;
        return NULL;
    }
    return family;
}

/* Whether a dos call that failed did so for want of memory. */
bool NoFreeStore() { return IoErr() == ERROR_NO_FREE_STORE; }

/* Each FreeType module the engine cannot do without: FT_Init_FreeType succeeds even when
 * it had no memory to add one. */
const char *const RequiredModules[] = {"sfnt", "truetype", "raster1"};

} // namespace

EngineContext::EngineContext() : ftLibrary(NULL), codepageTable(NULL), familyNames(EmptyFamilyNames)
{
    InitSemaphore(&openFontsLock);
    InitSemaphore(&database.lock);
    database.rdArgs = NULL;
    database.lineBuffer[0] = '\0';
    memset(database.args, 0, sizeof database.args);
    database.familyCount = 0;
}

/* The families, faces, sized faces, fonts and list nodes are not walked: the pool goes
 * right after the context. FT_Done_FreeType closes every face FreeType still holds. */
EngineContext::~EngineContext()
{
    if (familyNames != EmptyFamilyNames && familyNames != NULL)
        PoolFreeVec(familyNames);
    if (codepageTable != NULL)
        PoolFree(codepageTable, CODEPAGE_FILE_SIZE);
    if (ftLibrary != NULL)
        FT_Done_FreeType(ftLibrary);
}

EngineContext *EngineOfDatabase(FontDatabase *database)
{
    return reinterpret_cast<EngineContext *>(reinterpret_cast<char *>(database) - offsetof(EngineContext, database));
}

BOOL EngineSetup(EngineContext *engine)
{
    if (FT_Init_FreeType(&engine->ftLibrary) != 0) {
        engine->ftLibrary = NULL;
        return FALSE;
    }
    for (const char *name : RequiredModules)
        if (FT_Get_Module(engine->ftLibrary, name) == NULL)
            return FALSE;
    /* Files read short of memory would hold less than they say until the expunge. */
    BOOL complete = ReadDatabase(&engine->database, DatabasePath);
    complete = LoadCodepageFile(engine, CodepagePath) && complete;
    return complete && BuildFamilyNameArray(&engine->database, &engine->familyNames);
}

BOOL ParseDatabaseLine(FontDatabase *database, CONST_STRPTR argTemplate)
{
    struct RDArgs *rdArgs = database->rdArgs;
    rdArgs->RDA_Source.CS_Buffer = reinterpret_cast<UBYTE *>(database->lineBuffer);
    rdArgs->RDA_Source.CS_Length = (LONG)strlen(database->lineBuffer);
    rdArgs->RDA_Source.CS_CurChr = 0;
    rdArgs->RDA_DAList = 0;
    rdArgs->RDA_Buffer = NULL;
    rdArgs->RDA_BufSiz = 0;
    rdArgs->RDA_ExtHelp = NULL;
    rdArgs->RDA_Flags = RDAF_NOPROMPT;
    return ReadArgs(argTemplate, database->args, rdArgs) != NULL;
}

BOOL AddFaceEntry(FamilyEntry *family, const IPTR *args)
{
    STRPTR path = CopyToPool(reinterpret_cast<CONST_STRPTR>(args[FACE_ARG_FILE]));
    if (path == NULL)
        return FALSE;
    auto *face = new FaceEntry;
    if (face == NULL) {
        PoolFreeVec(path);
        return FALSE;
    }
    face->family = family;
    face->path = path;
    face->italic = Stricmp(reinterpret_cast<CONST_STRPTR>(args[FACE_ARG_STYLE]), "italic") == 0 ? 1 : 0;
    face->weight = NumberArg(args, FACE_ARG_WEIGHT);
    face->range1 = NumberArg(args, FACE_ARG_RANGE1);
    face->range2 = NumberArg(args, FACE_ARG_RANGE2);
    face->fixed = (UWORD)NumberArg(args, FACE_ARG_FIXED);
    if (!ListAddTail(&family->faces, face, (LONG)(IPTR)face)) {
        PoolFreeVec(path);
        delete face;
        return FALSE;
    }
    return TRUE;
}

/* Lines of more than 255 characters come in pieces, each tried as a line of its own.
 * A line that runs short of memory adds nothing, and the reading goes on. */
BOOL ReadDatabase(FontDatabase *database, CONST_STRPTR path)
{
    database->rdArgs = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, NULL));
    if (database->rdArgs == NULL)
        return FALSE;
    BPTR file = Open(path, MODE_OLDFILE);
    if (file == 0) {
        const bool memoryShort = NoFreeStore();
        FreeDosObject(DOS_RDARGS, database->rdArgs);
        database->rdArgs = NULL;
        return !memoryShort;
    }
    ObtainSemaphore(&database->lock);
    bool memoryShort = false;
    /* ReadArgs also refuses a line it has no memory for, which no template then takes. */
    auto accepts = [&](CONST_STRPTR argTemplate) {
        if (ParseDatabaseLine(database, argTemplate))
            return true;
        memoryShort = memoryShort || NoFreeStore();
        return false;
    };
    FamilyEntry *current = NULL;
    while (FGets(file, database->lineBuffer, DATABASE_LINE_SIZE) != NULL) {
        if (accepts(FamilyTemplate)) {
            current = AddFamilyEntry(database, FALSE, NULL);
            if (current != NULL)
                database->familyCount++;
            else
                memoryShort = true;
        } else if (accepts(AliasTemplate)) {
            if (AddFamilyEntry(database, TRUE, current) == NULL)
                memoryShort = true;
        } else if (accepts(FaceTemplate)) {
            if (current != NULL && !AddFaceEntry(current, database->args))
                memoryShort = true;
        } else {
            continue; /* no template takes the line */
        }
        FreeArgs(database->rdArgs);
    }
    ReleaseSemaphore(&database->lock);
    Close(file);
    FreeDosObject(DOS_RDARGS, database->rdArgs);
    database->rdArgs = NULL;
    return !memoryShort;
}

BOOL LoadCodepageFile(EngineContext *engine, CONST_STRPTR path)
{
    BPTR file = Open(path, MODE_OLDFILE);
    if (file == 0)
        return !NoFreeStore();
    auto *table = static_cast<UWORD *>(PoolAlloc(CODEPAGE_FILE_SIZE));
    if (table != NULL) {
        if (Read(file, table, CODEPAGE_FILE_SIZE) == CODEPAGE_FILE_SIZE) {
            const auto *bytes = reinterpret_cast<const UBYTE *>(table);
            for (ULONG i = 0; i < CODEPAGE_ENTRIES; i++)
                table[i] = (UWORD)(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            engine->codepageTable = table;
        } else {
            PoolFree(table, CODEPAGE_FILE_SIZE);
        }
    }
    Close(file);
    return table != NULL;
}

BOOL BuildFamilyNameArray(FontDatabase *database, STRPTR **where)
{
    *where = NULL;
    if (database->familyCount == 0)
        return TRUE;
    auto *names = static_cast<STRPTR *>(PoolAllocVec((database->familyCount + 1) * (ULONG)sizeof(STRPTR)));
    if (names == NULL)
        return FALSE;
    ULONG count = 0;
    for (FamilyEntry *family : database->families) {
        if (count == database->familyCount)
            break;
        if (!family->isAlias)
            names[count++] = family->name;
    }
    names[count] = NULL;
    *where = names;
    return TRUE;
}
