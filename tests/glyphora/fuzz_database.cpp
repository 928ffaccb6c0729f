/* Fuzzes the font database reader and the codepage loader. Each input is written as
 * the file and read as the engine's set-up reads it; FUZZ_FILE=codepage loads it as the
 * codepage file instead. After a database read the lists must walk cleanly, every face
 * must belong to a FAMILY entry, the name array must hold exactly the families, and
 * matching names taken from the input must not fault. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <hostos/hostos.h>

#include "engine.h"
#include "faces.h"

namespace {

std::string envDir;
bool codepageMode;

void Require(bool holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "database fault: %s\n", what);
        abort();
    }
}

void WriteFile(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *file = fopen(path.c_str(), "wb");
    Require(file != NULL && fwrite(data, 1, size, file) == size && fclose(file) == 0, "cannot write the input");
}

void CheckDatabase(EngineContext *engine, const uint8_t *data, size_t size)
{
    FontDatabase *database = &engine->database;
    Require(ListCheck(&database->families) == NULL, "the family list is broken");
    ULONG families = 0;
    for (FamilyEntry *family : database->families) {
        Require(family->database == database && family->name != NULL, "a family entry is unset");
        Require(strlen(family->name) < DATABASE_LINE_SIZE, "a name longer than a line");
        Require(ListCheck(&family->faces) == NULL, "a face list is broken");
        for (FaceEntry *face : family->faces) {
            Require(face->family == family && family->aliasOf == NULL, "a face outside its family");
            Require(face->italic == 0 || face->italic == 1, "italic is not 0 or 1");
        }
        if (family->aliasOf == NULL && !family->faces.IsEmpty())
            families++;
    }
    Require(families <= database->familyCount, "more families with faces than counted");
    BuildFamilyNameArray(database, &engine->familyNames);
    ULONG named = 0;
    if (engine->familyNames != NULL)
        while (engine->familyNames[named] != NULL)
            named++;
    Require(named == database->familyCount, "the name array does not hold every family");
    /* Names to match: the input's first bytes up to a NUL or line feed, and each family's. */
    std::string first(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));
    first = first.substr(0, first.find('\n'));
    CONST_STRPTR names[] = {first.c_str(), "default", NULL};
    UWORD synthetic = 0;
    MatchFace(database, names, 400, (LONG)(size & 1), &synthetic);
    for (FamilyEntry *family : database->families) {
        CONST_STRPTR own[] = {family->name, NULL};
        FaceEntry *face = MatchFace(database, own, (LONG)size, 1, &synthetic);
        FamilyEntry *found = FindFamilyByName(database, family->name);
        Require(found != NULL, "a listed name is not found");
        Require(face == NULL || face->family == (found->aliasOf != NULL ? found->aliasOf : found),
                "a match outside the family the name found");
    }
}

void CheckCodepage(EngineContext *engine, const uint8_t *data, size_t size)
{
    Require((engine->codepageTable != NULL) == (size >= CODEPAGE_FILE_SIZE), "a table from a short file");
    if (engine->codepageTable != NULL)
        for (ULONG i = 0; i < CODEPAGE_ENTRIES; i++)
            Require(engine->codepageTable[i] == (data[2 * i] << 8 | data[2 * i + 1]), "an entry is not the file's");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char pattern[] = "/tmp/glyphora-fuzz-XXXXXX";
    Require(mkdtemp(pattern) != NULL, "no scratch folder");
    envDir = pattern;
    HostSetAssign("ENV", envDir.c_str());
    const char *file = getenv("FUZZ_FILE");
    codepageMode = file != NULL && strcmp(file, "codepage") == 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    GlobalPoolSetup(TRUE);
    auto *engine = new EngineContext;
    Require(engine != NULL, "no engine");
    if (codepageMode) {
        WriteFile(envDir + "/ttfcodepage", data, size);
        LoadCodepageFile(engine, "ENV:ttfcodepage");
        CheckCodepage(engine, data, size);
    } else {
        WriteFile(envDir + "/glyphora2.database", data, size);
        ReadDatabase(&engine->database, "ENV:glyphora2.database");
        CheckDatabase(engine, data, size);
    }
    delete engine;
    GlobalPoolSetup(FALSE);
    return 0;
}
