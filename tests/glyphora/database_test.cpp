/* The engine context's set-up: the font database read line by line, the codepage file
 * and the array of family names. */
#include <algorithm>
#include <string>
#include <vector>

#include "engine_support.h"

namespace {

/* The database as text, newest entry first: "name: path weight style, ..." for a family,
 * "name -> target" for an alias, "name ->" for an alias read before any family. */
std::string Describe(const FontDatabase &database)
{
    std::string text;
    for (FamilyEntry *family : database.families) {
        if (!text.empty())
            text += " | ";
        // The family's back pointer to its database is checked along the way, as is each printed
        // face's pointer to its family, so every described case also tests the links between the
        // entries.
        text += family->name;
        EXPECT_EQ(family->database, &database);
        // An alias prints its target and is then skipped: its own face list is not looked at. A
        // plain family must have no target.
        if (family->isAlias) {
            text += family->aliasOf != nullptr ? std::string(" -> ") + family->aliasOf->name : " ->";
            continue;
        }
        EXPECT_EQ(family->aliasOf, nullptr);
        text += ":";
        bool first = true;
        for (FaceEntry *face : family->faces) {
            EXPECT_EQ(face->family, family);
            text += first ? " " : ", ";
            first = false;
            text +=
                std::string(face->path) + " " + std::to_string(face->weight) + (face->italic ? " italic" : " upright");
            // The three numbers appear only when one of them is nonzero, which keeps the expected
            // strings short. RANGE1=7, Range2 -2 and fixed=65539 come out as "(7 -2 3)".
            if (face->range1 != 0 || face->range2 != 0 || face->fixed != 0)
                text += " (" + std::to_string(face->range1) + " " + std::to_string(face->range2) + " " +
                        std::to_string(face->fixed) + ")";
        }
    }
    return text;
}

// The array ends with a null pointer and has no separate length. A null array gives an empty
// vector, so a case without families compares equal to {}.
std::vector<std::string> FamilyNames(const EngineContext *engine)
{
    std::vector<std::string> names;
    if (engine->familyNames != nullptr)
        for (STRPTR *name = engine->familyNames; *name != nullptr; name++)
            names.push_back(*name);
    return names;
}

// Completes a FILE line with the three numeric arguments. It ends in a newline, so the text
// appended after it starts a new line.
const std::string kFaceArgs = " RANGE1 0 RANGE2 0 FIXED 0\n";

using DatabaseFile = EngineTest;

TEST_F(DatabaseFile, LinesAndTheirEffect)
{
    /* A line of 300 characters: a FILE line of 255, then an ALIAS line of 45. */
    const std::string path(207, 'p'), alias(39, 'a');
    // 5 + 207 + 43 characters make the FILE part 255 long, and 6 + 39 make the ALIAS part 45. No
    // blank separates the two, so "0ALIAS" would be a single word if the line were read whole; the
    // case depends on the cut falling exactly between them.
    const std::string longLine = "FILE " + path + " WEIGHT 1 STYLE s RANGE1 0 RANGE2 0 FIXED 0" + "ALIAS " + alias;
    EXPECT_EQ(longLine.size(), 300u);
    // Expected names list families newest first and leave aliases out, while the description shows
    // both. In the first case the FILE line for Other.ttf lacks most arguments and adds no face.
    // FIXED 65539 is expected as 3, that is 65539 - 65536, the low 16 bits, whereas 99999999999 is
    // too large for 32 bits and drops its line. The NUL case passes its length, 22, because a
    // std::string built from the bare literal would stop at the first NUL.
    struct Case {
        const char *what;
        std::string text;
        std::string described;
        std::vector<std::string> names;
    } cases[] = {
        {"the example database",
         "FAMILY Sans\n"
         "FILE Fonts:Sans.ttf WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0\n"
         "FILE=Fonts:SansBI.ttf STYLE=Italic WEIGHT=700 RANGE1=0 RANGE2=0 FIXED=0\n"
         "ALIAS Swiss\n"
         "FILE Fonts:Other.ttf WEIGHT 400\n"
         "FAMILY \"Sans Mono\"\n"
         "FILE Fonts:Mono.ttf WEIGHT 400 STYLE regular" +
             kFaceArgs,
         "Sans Mono: Fonts:Mono.ttf 400 upright | Swiss -> Sans | Sans: Fonts:Sans.ttf 400 upright, Fonts:SansBI.ttf "
         "700 italic",
         {"Sans Mono", "Sans"}},
        {"FILE lines and an alias before any family",
         "FILE a WEIGHT 400 STYLE regular" + kFaceArgs + "ALIAS Sans\nFILE b WEIGHT 400 STYLE regular" + kFaceArgs +
             "FAMILY Serif\n",
         "Serif: | Sans ->",
         {"Serif"}},
        {"two families of one name",
         "FAMILY Sans\nFILE a WEIGHT 400 STYLE regular" + kFaceArgs + "FAMILY sans\nFILE b WEIGHT 500 STYLE regular" +
             kFaceArgs,
         "sans: b 500 upright | Sans: a 400 upright",
         {"sans", "Sans"}},
        {"styles",
         "FAMILY S\n"
         "FILE a WEIGHT 1 STYLE=ITALIC" +
             kFaceArgs + "FILE b WEIGHT 2 STYLE Regular" + kFaceArgs + "FILE c WEIGHT 3 STYLE \"bold italic\"" +
             kFaceArgs + "FILE d WEIGHT 4 STYLE oblique" + kFaceArgs,
         "S: a 1 italic, b 2 upright, c 3 upright, d 4 upright",
         {"S"}},
        {"bad numbers and lines no template takes",
         "FAMILY S\n"
         "FILE a WEIGHT bold STYLE regular" +
             kFaceArgs + "FILE b WEIGHT 400 STYLE regular RANGE1 x RANGE2 0 FIXED 0\n" +
             "FILE c WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 99999999999\n" +
             "FILE d WEIGHT -7 STYLE regular" + kFaceArgs +
             "\n   \n# a comment\nFAMILY S extra\nFONT x\nFAMILY\n"
             "FILE e WEIGHT 400 STYLE regular RANGE1 0 RANGE2 0 FIXED 0 trailing\n",
         "S: d -7 upright",
         {"S"}},
        {"keywords in any order, any case, with quotes and CR LF",
         "family \"Two Words\"\r\n"
         "fixed=65539 Range2 -2 RANGE1=7 style \"x y\" Weight=+12 File=\"Fonts:With Blank.ttf\"\r\n",
         "Two Words: Fonts:With Blank.ttf 12 upright (7 -2 3)",
         {"Two Words"}},
        {"a line of 300 characters is read in two pieces",
         "FAMILY X\n" + longLine + "\n",
         alias + " -> X | X: " + path + " 1 upright",
         {"X"}},
        {"a NUL ends what is read of a line", std::string("FAMILY A\0B\nALIAS C\0 x\n", 22), "C -> A | A:", {"A"}},
    };
    for (const Case &c : cases) {
        SetUpEngine(c.text);
        EXPECT_EQ(Describe(engine->database), c.described) << c.what;
        EXPECT_EQ(FamilyNames(engine), c.names) << c.what;
        // The count covers families without aliases, so it must match the length of the name
        // array.
        EXPECT_EQ(engine->database.familyCount, c.names.size()) << c.what;
        EXPECT_EQ(engine->database.rdArgs, nullptr) << "the parser is gone after the read";
        EXPECT_EQ(ListCheck(&engine->database.families), nullptr);
        delete engine;
        // SetUpEngine overwrites the pointer and TearDown deletes whatever it holds, so a stale
        // value here would be freed twice if the loop ended early.
        engine = nullptr;
    }
}

TEST_F(DatabaseFile, NoFamiliesGiveNoNameArray)
{
    // The alias text does add an entry to the list, yet the count stays 0 and no array is made:
    // what matters is the number of families, not whether the list is empty.
    for (const char *text : {"", "ALIAS Sans\n", "FILE a WEIGHT 1 STYLE s RANGE1 0 RANGE2 0 FIXED 0\n"}) {
        SetUpEngine(text);
        EXPECT_EQ(engine->database.familyCount, 0u) << text;
        EXPECT_EQ(engine->familyNames, nullptr) << text;
        delete engine;
        engine = nullptr;
    }
    engine = new EngineContext;
    ASSERT_TRUE(EngineSetup(engine)) << "no database file at all";
    EXPECT_TRUE(engine->database.families.IsEmpty());
    EXPECT_EQ(engine->familyNames, nullptr);
    EXPECT_NE(engine->ftLibrary, nullptr);
}

/* Dropped lines still pass through ReadArgs, and FreeArgs gives their storage back: a
 * long run of them leaves no system block behind. */
TEST_F(DatabaseFile, AcceptedLinesThatAddNothingReleaseTheirArguments)
{
    std::string text;
    for (int i = 0; i < 2000; i++)
        text += "FILE Fonts:x" + std::to_string(i) + ".ttf WEIGHT 400 STYLE regular" + kFaceArgs;
    WriteEnvFile("glyphora2.database", text);
    // The context is made inside this expression and kept in the fixture's member, so TearDown
    // frees it.
    FontDatabase *database = &(engine = new EngineContext)->database;
    // Taken once the context exists, so that the difference covers the read alone. ReadDatabase is
    // called directly for the same reason: EngineSetup would add allocations that stay.
    const UQUAD before = LiveSystemBlocks();
    ReadDatabase(database, "ENV:glyphora2.database");
    EXPECT_EQ(LiveSystemBlocks(), before);
    EXPECT_TRUE(database->families.IsEmpty());
}

TEST_F(DatabaseFile, AFamilyWithoutMemoryAddsNothingAndDropsItsFaces)
{
    WriteEnvFile("glyphora2.database",
                 "FAMILY A\nFILE a WEIGHT 1 STYLE s" + kFaceArgs + "FAMILY B\nFILE b WEIGHT 1 STYLE s" + kFaceArgs);
    engine = new EngineContext;
    /* Fill the pool's puddle: its next request needs a new one. */
    HostFailAllocationAfter(0);
    // With system memory refused, this loop ends when the puddle has no room for 64 more bytes.
    while (PoolAlloc(64) != nullptr) {
    }
    /* The parser and the first line's arguments succeed; the family's name, the first
     * request for a new puddle, fails. */
    HostFailAllocationAfter(2);
    EXPECT_FALSE(ReadDatabase(&engine->database, "ENV:glyphora2.database")) << "the read ran short";
    HostFailAllocationAfter(-1);
    // The refusal costs family A alone. Its FILE line must not attach to anything, and reading
    // carries on, so B arrives with its own face.
    EXPECT_EQ(Describe(engine->database), "B: b 1 upright");
    EXPECT_EQ(engine->database.familyCount, 1u);
}

/* Each allocation of the read refused in turn: the read says it ran short, and what it
 * kept names only families in the family list, never an alias in place of a family that
 * had no memory. */
TEST_F(DatabaseFile, EveryRefusedAllocationOfTheReadIsReportedAndListsNoAliasAsAFamily)
{
    WriteEnvFile("glyphora2.database", "FAMILY A\nFAMILY B\nALIAS C\n");
    // The possible outcomes are neither family, either one, or both with the newest first. C is in
    // none of them, since it is an alias.
    const std::vector<std::vector<std::string>> kept = {{}, {"A"}, {"B"}, {"B", "A"}};
    // There is no upper bound: the loop ends with the first run in which nothing was refused.
    for (LONG point = 0;; point++) {
        engine = new EngineContext;
        struct HostMemStats before, after;
        HostGetMemStats(&before);
        // Requests served from the pool count too, so a refusal can hit a single name, entry or
        // node and not just the request for a new puddle.
        HostCountPooledAllocations(TRUE);
        HostFailAllocationAfter(point);
        const BOOL complete = ReadDatabase(&engine->database, "ENV:glyphora2.database");
        // Refusals are switched off before the name array is built, because that step has to
        // succeed for the kept families to be compared.
        HostFailAllocationAfter(-1);
        HostCountPooledAllocations(FALSE);
        HostGetMemStats(&after);
        ASSERT_TRUE(BuildFamilyNameArray(&engine->database, &engine->familyNames));
        // The names are copied into strings here, as the array belongs to the engine deleted next.
        const std::vector<std::string> names = FamilyNames(engine);
        delete engine;
        engine = nullptr;
        // An unchanged failure count means the read needed no more than "point" allocations, so
        // this run must be complete. That makes "point" the number of allocations in a full read.
        if (after.failures == before.failures) {
            EXPECT_TRUE(complete);
            EXPECT_EQ(names, (std::vector<std::string>{"B", "A"}));
            EXPECT_GT(point, 6) << "the parser, three lines' arguments, names, entries and nodes";
            break;
        }
        EXPECT_FALSE(complete) << "allocation " << point;
        // A refusal may also strike after both families are stored, for instance at the alias, so
        // the full list is acceptable even though the read reports failure.
        EXPECT_NE(std::find(kept.begin(), kept.end(), names), kept.end()) << "allocation " << point;
    }
}

TEST_F(DatabaseFile, NoParserLeavesTheDatabaseEmpty)
{
    WriteEnvFile("glyphora2.database", "FAMILY A\n");
    engine = new EngineContext;
    // Zero lets no request through, so the very first one, for the parser, is refused.
    HostFailAllocationAfter(0);
    EXPECT_FALSE(ReadDatabase(&engine->database, "ENV:glyphora2.database"));
    EXPECT_TRUE(engine->database.families.IsEmpty());
}

TEST_F(DatabaseFile, CodepageTableFromTheFirst512Bytes)
{
    std::string page;
    for (int byte = 0; byte < 256; byte++) {
        // Entry 0x80 is stored as the bytes 20 AC. Its two halves differ and neither is zero, so
        // swapped bytes or a lost high byte would show.
        const int point = byte == 0x80 ? 0x20AC : byte;
        page += (char)(point >> 8);
        page += (char)(point & 0xFF);
    }
    struct Case {
        // The sizes are 512, 600, 511 and 0 bytes: one byte short of 512 gives no table, and bytes
        // beyond 512 are ignored.
        std::string contents;
        bool table;
    } cases[] = {{page, true}, {page + std::string(88, 'x'), true}, {page.substr(0, 511), false}, {"", false}};
    for (const Case &c : cases) {
        WriteEnvFile("ttfcodepage", c.contents);
        SetUpEngine("");
        if (c.table) {
            ASSERT_NE(engine->codepageTable, nullptr) << c.contents.size();
            EXPECT_EQ(engine->codepageTable[0x41], 0x41);
            EXPECT_EQ(engine->codepageTable[0x80], 0x20AC) << "big-endian in the file, host order in the table";
            // The last entry comes from bytes 510 and 511, so it shows that the table was filled
            // to its end.
            EXPECT_EQ(engine->codepageTable[0xFF], 0xFF);
        } else {
            EXPECT_EQ(engine->codepageTable, nullptr) << c.contents.size();
        }
        delete engine;
        engine = nullptr;
    }
    // The last case left an empty file behind. Removing it tests a missing file, which is a
    // different path from a file that is too short.
    unlink((envDir + "/ttfcodepage").c_str());
    SetUpEngine("");
    EXPECT_EQ(engine->codepageTable, nullptr) << "no file";
}

TEST_F(DatabaseFile, TheFixtureDatabaseListsTheDejaVuFamilies)
{
    // SetUp pointed ENV: at the empty scratch folder; this test needs the fixture's own database
    // and codepage file instead.
    HostSetAssign("ENV", (std::string(HostGetAssign("PROGDIR")) + "/env").c_str()); /* the default */
    engine = new EngineContext;
    ASSERT_TRUE(EngineSetup(engine));
    EXPECT_EQ(FamilyNames(engine),
              (std::vector<std::string>{"DejaVu Sans Mono", "DejaVu Serif", "DejaVu Sans Condensed", "DejaVu Sans"}));
    ASSERT_NE(engine->codepageTable, nullptr);
    EXPECT_EQ(engine->codepageTable[0x80], 0x20AC) << "Windows Latin 1";
    HostSetAssign("ENV", envDir.c_str());
}

} // namespace
