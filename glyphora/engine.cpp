/* The engine context and the font database: set-up at the first open, the database file
 * read line by line through ReadArgs templates, the codepage file, and the array of
 * family names. Nothing here reports on the debug channel: a missing or bad file only
 * leaves the engine with less in it. */
#include "engine.h"

#include <string.h>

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
FamilyEntry *AddFamilyEntry(FontDatabase *database, FamilyEntry *aliasOf)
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
    family->aliasOf = aliasOf;
    family->name = name;
    ListAddHead(&database->families, family, (LONG)(IPTR)family);
    return family;
}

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
    ReadDatabase(&engine->database, DatabasePath);
    LoadCodepageFile(engine, CodepagePath);
    BuildFamilyNameArray(&engine->database, &engine->familyNames);
    return TRUE;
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

void AddFaceEntry(FamilyEntry *family, const IPTR *args)
{
    STRPTR path = CopyToPool(reinterpret_cast<CONST_STRPTR>(args[FACE_ARG_FILE]));
    if (path == NULL)
        return;
    auto *face = new FaceEntry;
    if (face == NULL) {
        PoolFreeVec(path);
        return;
    }
    face->family = family;
    face->path = path;
    face->italic = Stricmp(reinterpret_cast<CONST_STRPTR>(args[FACE_ARG_STYLE]), "italic") == 0 ? 1 : 0;
    face->weight = NumberArg(args, FACE_ARG_WEIGHT);
    face->range1 = NumberArg(args, FACE_ARG_RANGE1);
    face->range2 = NumberArg(args, FACE_ARG_RANGE2);
    face->fixed = (UWORD)NumberArg(args, FACE_ARG_FIXED);
    ListAddTail(&family->faces, face, (LONG)(IPTR)face);
}

/* Lines of more than 255 characters come in pieces, each tried as a line of its own. */
void ReadDatabase(FontDatabase *database, CONST_STRPTR path)
{
    database->rdArgs = static_cast<struct RDArgs *>(AllocDosObject(DOS_RDARGS, NULL));
    if (database->rdArgs == NULL)
        return;
    BPTR file = Open(path, MODE_OLDFILE);
    if (file == 0) {
        FreeDosObject(DOS_RDARGS, database->rdArgs);
        database->rdArgs = NULL;
        return;
    }
    ObtainSemaphore(&database->lock);
    FamilyEntry *current = NULL;
    while (FGets(file, database->lineBuffer, DATABASE_LINE_SIZE) != NULL) {
        if (ParseDatabaseLine(database, FamilyTemplate)) {
            current = AddFamilyEntry(database, NULL);
            if (current != NULL)
                database->familyCount++;
        } else if (ParseDatabaseLine(database, AliasTemplate)) {
            AddFamilyEntry(database, current);
        } else if (ParseDatabaseLine(database, FaceTemplate)) {
            if (current != NULL)
                AddFaceEntry(current, database->args);
        } else {
            continue; /* no template takes the line */
        }
        FreeArgs(database->rdArgs);
    }
    ReleaseSemaphore(&database->lock);
    Close(file);
    FreeDosObject(DOS_RDARGS, database->rdArgs);
    database->rdArgs = NULL;
}

void LoadCodepageFile(EngineContext *engine, CONST_STRPTR path)
{
    BPTR file = Open(path, MODE_OLDFILE);
    if (file == 0)
        return;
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
}

void BuildFamilyNameArray(FontDatabase *database, STRPTR **where)
{
    *where = NULL;
    if (database->familyCount == 0)
        return;
    auto *names = static_cast<STRPTR *>(PoolAllocVec((database->familyCount + 1) * (ULONG)sizeof(STRPTR)));
    if (names == NULL)
        return;
    /* An alias read before any FAMILY line has no family either, but it is older than
     * every family and so comes after familyCount of them. */
    ULONG count = 0;
    for (FamilyEntry *family : database->families) {
        if (count == database->familyCount)
            break;
        if (family->aliasOf == NULL)
            names[count++] = family->name;
    }
    names[count] = NULL;
    *where = names;
}
