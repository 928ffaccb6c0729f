/* Face matching over a database of DejaVu faces, sized faces shared by size, the
 * fallback charmaps, the metrics, and face files that are missing or bad. */
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <libraries/glyphora2.h>

#include "engine_support.h"
#include "faces.h"

namespace {

// Closes every FILE record built here: the leading blank parts it from the STYLE word and the
// newline ends the record, so records can be joined with plain + and the next keyword starts on a
// line of its own.
const std::string kFaceArgs = " RANGE1 0 RANGE2 0 FIXED 0\n";

// The weight goes into the record as given, so a test can list faces at -1 or 1399. The file name
// is not quoted; names with blanks are written out by hand with quotes, as in the bad file test.
std::string FaceLine(const std::string &file, int weight, const char *style)
{
    return "FILE Fonts:" + file + " WEIGHT " + std::to_string(weight) + " STYLE " + style + kFaceArgs;
}

// Takes a host path, not a Fonts: or ENV: one. A file that cannot be opened gives an empty string
// rather than an error, so a caller that cuts or patches the bytes should check the size first.
std::string ReadHostFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

using FaceMatching = EngineTest;

TEST_F(FaceMatching, NamesWeightsAndStyles)
{
    // The order of the records matters. An ALIAS belongs to the family before it, so Sans stands
    // for the five DejaVu Sans faces, while the last line gives the name "DejaVu Sans" to the Mono
    // family. Hollow has no FILE at all. The odd weights sit at the distance bound: seen from 400,
    // 1399 is 999 away and 1400 is 1000 away.
    SetUpEngine(
        "FAMILY \"DejaVu Sans\"\n" + FaceLine("DejaVuSans.ttf", 400, "regular") +
        FaceLine("DejaVuSans-Bold.ttf", 700, "regular") + FaceLine("DejaVuSans-Oblique.ttf", 400, "italic") +
        FaceLine("DejaVuSans-BoldOblique.ttf", 700, "italic") + FaceLine("DejaVuSans-ExtraLight.ttf", 200, "regular") +
        "ALIAS Sans\n"
        "FAMILY Hollow\n"
        "FAMILY Light\n" +
        FaceLine("DejaVuSans-ExtraLight.ttf", 100, "regular") + FaceLine("DejaVuSans-Bold.ttf", 700, "regular") +
        FaceLine("DejaVuSans.ttf", 1399, "regular") + FaceLine("DejaVuSans.ttf", -1, "italic") + "FAMILY Far\n" +
        FaceLine("DejaVuSans.ttf", 1400, "regular") + "FAMILY Slanted\n" +
        FaceLine("DejaVuSans-Oblique.ttf", 400, "italic") + "FAMILY Mono\n" +
        FaceLine("DejaVuSansMono.ttf", 400, "regular") + "ALIAS \"DejaVu Sans\"\n");
    struct Case {
        std::vector<const char *> names;
        LONG weight;
        LONG italic;
        const char *file; /* nullptr: no match */
        UWORD synthetic;  /* the flag after the call, from 7 */
    } cases[] = {
        {{"DejaVu Sans"}, 400, 0, "DejaVuSansMono.ttf", 7}, /* the later alias of that name wins */
        {{"Sans"}, 400, 0, "DejaVuSans.ttf", 7},
        {{"sans"}, 650, 0, "DejaVuSans-Bold.ttf", 7},
        {{"SANS"}, 300, 0, "DejaVuSans.ttf", 7}, /* 400 and 200 tie: the first in the file */
        {{"Sans"}, 250, 0, "DejaVuSans-ExtraLight.ttf", 7},
        {{"Sans"}, 200, 1, "DejaVuSans-Oblique.ttf", 7}, /* italic faces only: 400 beats 700 */
        {{"Sans"}, 999, 1, "DejaVuSans-BoldOblique.ttf", 7},
        {{"Serif", "Sans"}, 400, 0, "DejaVuSans.ttf", 7},
        {{"Hollow", "Sans"}, 400, 0, nullptr, 7}, /* the first name found decides */
        {{"Nothing"}, 400, 0, nullptr, 7},
        {{}, 400, 0, nullptr, 7},
        {{"Light"}, 400, 0, "DejaVuSans-ExtraLight.ttf", 7}, /* 100 and 700 tie: the first */
        {{"Light"}, 999, 0, "DejaVuSans-Bold.ttf", 7},       /* 700 is 299 away, 1399 is 400 */
        {{"Light"}, 1500, 0, "DejaVuSans.ttf", 7},
        /* The italic face of weight -1 is never near: an upright one, marked synthetic. */
        {{"Light"}, 0, 1, "DejaVuSans-ExtraLight.ttf", 1},
        {{"Far"}, 400, 0, nullptr, 7}, /* distance 1000 is not within the bound */
        {{"Far"}, 401, 1, "DejaVuSans.ttf", 1},
        {{"Slanted"}, 400, 0, "DejaVuSans-Oblique.ttf", 7}, /* upright wished: the flag stays */
        {{"Mono"}, 400, 1, "DejaVuSansMono.ttf", 1},
    };
    for (const Case &c : cases) {
        // The cases list names without an end mark; the null added here ends the array for
        // MatchFace. The case without names thus passes an array that holds the null alone, which
        // is not the same as the null array tried after the loop.
        std::vector<CONST_STRPTR> names(c.names.begin(), c.names.end());
        names.push_back(nullptr);
        // 7 is neither of the values 0 and 1, so a flag that was left alone can be told from one
        // that was written.
        UWORD synthetic = 7;
        FaceEntry *face = MatchFace(&engine->database, names.data(), c.weight, c.italic, &synthetic);
        const std::string what = std::string(c.names.empty() ? "(none)" : c.names[0]) + " " + std::to_string(c.weight);
        // A case without a match still goes on to the flag check below: a failed match must leave
        // the caller's flag at 7.
        if (c.file == nullptr) {
            EXPECT_EQ(face, nullptr) << what;
        } else {
            // An assertion, since the path is read through the pointer next.
            ASSERT_NE(face, nullptr) << what;
            EXPECT_EQ(std::string(face->path), std::string("Fonts:") + c.file) << what;
        }
        // For Far at 401 italic the upright face is 1400 - 401 = 999 away, just inside the bound,
        // and the flag becomes 1. At 400 upright the distance is 1000, nothing matches and the
        // flag stays 7.
        EXPECT_EQ(synthetic, c.synthetic) << what;
    }
    UWORD synthetic = 0;
    EXPECT_EQ(MatchFace(&engine->database, nullptr, 400, 0, &synthetic), nullptr) << "no name array";
}

TEST_F(FaceMatching, AnAliasBeforeAnyFamilyFindsNoFace)
{
    SetUpEngine("ALIAS Sans\nFAMILY Other\n" + FaceLine("DejaVuSans.ttf", 400, "regular"));
    // Other has a usable face, so a null result shows that the alias counts as a name found even
    // though it leads to no family: the search ends there and does not go on to the second name.
    CONST_STRPTR names[] = {"Sans", "Other", nullptr};
    UWORD synthetic = 0;
    EXPECT_EQ(MatchFace(&engine->database, names, 400, 0, &synthetic), nullptr);
}

class SizedFaces : public EngineTest {
  protected:
    // Call it only after SetUpEngine, since it searches the engine's database. It asks for 400
    // upright, the weight of every record in the tests of this fixture, so the family name alone
    // picks the face. The synthetic flag is dropped, and an unknown family gives null.
    FaceEntry *Face(const char *family)
    {
        CONST_STRPTR names[] = {family, nullptr};
        UWORD synthetic = 0;
        return MatchFace(&engine->database, names, 400, 0, &synthetic);
    }
};

TEST_F(SizedFaces, OneSizedFacePerFaceAndSize)
{
    SetUpEngine("FAMILY Sans\n" + FaceLine("DejaVuSans.ttf", 400, "regular") + "FAMILY Serif\n" +
                FaceLine("DejaVuSerif.ttf", 400, "regular"));
    FaceEntry *sans = Face("Sans");
    ASSERT_NE(sans, nullptr);
    SizedFace *first = ObtainSizedFace(sans, 14);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->refCount, 1u);
    EXPECT_EQ(first->faceEntry, sans);
    EXPECT_EQ(first->pixelSize, 14);
    EXPECT_TRUE(first->emptyList.IsEmpty());
    // The second request for the same face and size gives the same object and raises its count
    // from 1 to 2 instead of opening the file again.
    EXPECT_EQ(ObtainSizedFace(sans, 14), first);
    EXPECT_EQ(first->refCount, 2u);
    SizedFace *larger = ObtainSizedFace(sans, 15);
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger, first);
    // Read after the size 15 face was made: the 14 must still stand, so setting one size must not
    // change the FreeType face that serves another.
    EXPECT_EQ(SizedFaceMetric(first, GLRA_EmHeight), 14u);
    EXPECT_EQ(SizedFaceMetric(larger, GLRA_EmHeight), 15u);
    SizedFace *serif = ObtainSizedFace(Face("Serif"), 14);
    ASSERT_NE(serif, nullptr);
    // Size 14 is in use for both families, so the size alone must not be the key; each face entry
    // keeps its own list.
    EXPECT_NE(serif->face, first->face);
    EXPECT_EQ(ListCheck(&sans->sizedFaces), nullptr);
}

/* Each allocation of a new sized face refused in turn: what is handed out is listed and
 * whole (kerning data included); what ran short is not kept, so the next request, with
 * memory back, makes the face afresh. */
TEST_F(SizedFaces, ASizedFaceThatRanShortOfMemoryIsNeitherKeptNorHandedOut)
{
    SetUpEngine("FAMILY Sans\n" + FaceLine("DejaVuSans.ttf", 400, "regular"));
    FaceEntry *sans = Face("Sans");
    ASSERT_NE(sans, nullptr);
    // Point is the number of allocations let through before one is refused. It grows by one each
    // round, and the loop ends at the first request that finishes without a refusal, so the number
    // of allocations need not be known here.
    for (LONG point = 0;; point++) {
        const LONG size = 10 + point; /* a size no request had before */
        struct HostMemStats before, after;
        HostGetMemStats(&before);
        HostCountPooledAllocations(TRUE);
        HostFailAllocationAfter(point);
        SizedFace *sized = ObtainSizedFace(sans, size);
        // The refusal is lifted before anything else runs: the second request below must find
        // memory, and the expectations may allocate as well.
        HostFailAllocationAfter(-1);
        HostCountPooledAllocations(FALSE);
        HostGetMemStats(&after);
        // The failure counter runs on from round to round, so only its change across this one
        // request tells whether an allocation was refused.
        const bool refused = after.failures != before.failures;
        if (sized != nullptr) {
            EXPECT_FALSE(refused) << "allocation " << point << " refused, yet the sized face is handed out";
            EXPECT_EQ(ListFindByKey(&sans->sizedFaces, size), sized) << "allocation " << point;
        } else {
            // Null is right only when memory was refused; a null without a refusal fails here.
            EXPECT_TRUE(refused);
            EXPECT_EQ(ListFindByKey(&sans->sizedFaces, size), nullptr) << "allocation " << point;
            // Same size as the failed request, so a half-made face left in the list would come
            // back now. The result replaces the null, and the metric checks below then cover both
            // branches.
            sized = ObtainSizedFace(sans, size);
            ASSERT_NE(sized, nullptr) << "allocation " << point << " refused, and no sized face with memory back";
        }
        // A face can open and work without its kerning table, so losing that table to a refused
        // allocation would not show in the pointer. This value would reveal it.
        EXPECT_EQ(SizedFaceMetric(sized, GLRA_Kerning), 0x40u) << "allocation " << point;
        EXPECT_EQ(SizedFaceMetric(sized, GLRA_EmHeight), (ULONG)size) << "allocation " << point;
        if (!refused) {
            // Guards against a loop that proves nothing: the end must come after points 0 to 20
            // were each refused. If the refusals did not reach the allocations, the first round
            // would already end here.
            EXPECT_GT(point, 20) << "the sized face, its FreeType face and its node";
            break;
        }
    }
    EXPECT_EQ(ListCheck(&sans->sizedFaces), nullptr);
}

TEST_F(SizedFaces, FaceCallsAnswerAsFreeTypeDoes)
{
    SetUpEngine("FAMILY Sans\n" + FaceLine("DejaVuSans.ttf", 400, "regular") + "FAMILY Mono\n" +
                FaceLine("DejaVuSansMono.ttf", 400, "regular"));
    SizedFace *sans = ObtainSizedFace(Face("Sans"), 20);
    ASSERT_NE(sans, nullptr);
    const FT_UInt a = SizedFaceCharIndex(sans, 'A'), v = SizedFaceCharIndex(sans, 'V');
    // Index 0 is FreeType's missing glyph, so a real character must give something else.
    EXPECT_NE(a, 0u);
    EXPECT_NE(v, 0u);
    EXPECT_EQ(SizedFaceCharIndex(sans, 0x10FFFD), 0u) << "no glyph for a private-use code point";
    FT_Glyph glyph = SizedFaceLoadGlyph(sans, a);
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->format, FT_GLYPH_FORMAT_OUTLINE);
    EXPECT_GT(glyph->advance.x, 0);
    // The loaded glyph belongs to the caller and has to be given back with FT_Done_Glyph.
    FT_Done_Glyph(glyph);
    EXPECT_EQ(SizedFaceLoadGlyph(sans, 0xFFFFu), nullptr) << "an index beyond the face's glyphs";

    EXPECT_EQ(SizedFaceMetric(sans, GLRA_Kerning), 0x40u) << "DejaVu Sans has kerning data";
    // Filled with 99 so that an answer that leaves a field alone shows: y must come back as 0, not
    // merely stay as it was.
    FT_Vector kerning = {99, 99};
    SizedFaceKerning(sans, a, v, &kerning);
    EXPECT_LT(kerning.x, 0) << "A and V move together";
    EXPECT_EQ(kerning.y, 0);
    // The vector still holds the negative x of the pair A and V, so a pair without kerning has to
    // write its 0.
    SizedFaceKerning(sans, a, a, &kerning);
    EXPECT_EQ(kerning.x, 0);
    EXPECT_EQ(SizedFaceMetric(sans, GLRA_Color), 0u) << "not a metric";

    // FreeType gives these in 1/64 pixel. Adding 63 before the shift by 6 rounds up, and the
    // descender, negative in FreeType, is turned round to a positive depth first.
    const FT_Size_Metrics &m = sans->face->size->metrics;
    EXPECT_EQ(SizedFaceMetric(sans, GLRA_Ascender), (ULONG)((m.ascender + 63) >> 6));
    EXPECT_EQ(SizedFaceMetric(sans, GLRA_Descender), (ULONG)((63 - m.descender) >> 6));
    EXPECT_EQ(SizedFaceMetric(sans, GLRA_Height), (ULONG)((m.height + 63) >> 6));
    SizedFace *mono = ObtainSizedFace(Face("Mono"), 20);
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(FT_IS_FIXED_WIDTH(mono->face));
}

/* A space has an outline without contours; FreeType's monochrome rendering makes a
 * blank 1x1 bitmap of it rather than none. The glyph cache keeps a bitmap without ink as
 * no bitmap, so a space adds its advance and nothing else. */
TEST_F(SizedFaces, ASpaceIsAnOutlineWithoutInk)
{
    SetUpEngine("FAMILY Sans\n" + FaceLine("DejaVuSans.ttf", 400, "regular"));
    SizedFace *sans = ObtainSizedFace(Face("Sans"), 14);
    ASSERT_NE(sans, nullptr);
    // The plain space, the no-break space and the em space.
    for (ULONG space : {0x20u, 0xA0u, 0x2003u}) {
        FT_Glyph glyph = SizedFaceLoadGlyph(sans, SizedFaceCharIndex(sans, space));
        ASSERT_NE(glyph, nullptr) << space;
        // Checked before the cast below, which is valid only for an outline glyph.
        ASSERT_EQ(glyph->format, FT_GLYPH_FORMAT_OUTLINE);
        EXPECT_EQ(reinterpret_cast<FT_OutlineGlyph>(glyph)->outline.n_contours, 0) << space;
        EXPECT_GT(glyph->advance.x, 0) << space;
        // The last argument makes FreeType free the outline and put the bitmap glyph in its place,
        // so the one FT_Done_Glyph at the end of the round is enough.
        ASSERT_EQ(FT_Glyph_To_Bitmap(&glyph, FT_RENDER_MODE_MONO, nullptr, 1), 0);
        const FT_Bitmap &bitmap = reinterpret_cast<FT_BitmapGlyph>(glyph)->bitmap;
        EXPECT_LE(bitmap.rows * bitmap.width, 1u) << space;
        // Walks whole rows by pitch, padding bytes included; a bitmap of no rows passes without a
        // look at the buffer.
        for (unsigned row = 0; row < bitmap.rows; row++)
            for (unsigned byte = 0; byte < (unsigned)bitmap.pitch; byte++)
                EXPECT_EQ(bitmap.buffer[row * bitmap.pitch + byte], 0) << "no ink";
        FT_Done_Glyph(glyph);
    }
}

TEST_F(SizedFaces, MetricsCountAPartPixelAsAWholeOne)
{
    SetUpEngine("FAMILY Sans\n" + FaceLine("DejaVuSans.ttf", 400, "regular"));
    SizedFace *sans = ObtainSizedFace(Face("Sans"), 14);
    ASSERT_NE(sans, nullptr);
    // Not const on purpose: the cases write their values straight into FreeType's metrics for this
    // face. That works because SizedFaceMetric reads them at the call and keeps no copy from the
    // time the face was made.
    FT_Size_Metrics &m = sans->face->size->metrics;
    // Whole pixels are multiples of 64: 640 is exactly 10, while 641 gives (641 + 63) >> 6 = 11.
    // For the descender, -320 gives (63 + 320) >> 6 = 5 and -321 gives 384 >> 6 = 6.
    struct Case {
        ULONG tag;
        FT_Pos value;
        ULONG pixels;
    } cases[] = {
        {GLRA_Ascender, 640, 10},  {GLRA_Ascender, 641, 11},  {GLRA_Ascender, 0, 0},   {GLRA_Descender, -340, 6},
        {GLRA_Descender, -320, 5}, {GLRA_Descender, -321, 6}, {GLRA_Height, 1088, 17}, {GLRA_Height, 1025, 17},
    };
    for (const Case &c : cases) {
        (c.tag == GLRA_Ascender ? m.ascender : c.tag == GLRA_Descender ? m.descender : m.height) = c.value;
        EXPECT_EQ(SizedFaceMetric(sans, c.tag), c.pixels) << std::hex << c.tag << std::dec << " " << c.value;
    }
}

/* Face files that cannot serve: the request fails cleanly, nothing is listed, and a
 * later request tries again. */
TEST_F(SizedFaces, MissingOrBadFilesGiveNoSizedFace)
{
    const std::string font = ReadHostFile(FontsPath("DejaVuSans.ttf"));
    // The patches and cuts below count on a real font of good length; an unreadable file would
    // come back empty and end the test here.
    ASSERT_GT(font.size(), 100000u);
    std::string scrambled = font;
    // Starts at 12, behind the header, so the signature and the table count stay good and only the
    // directory records, 16 bytes each, turn to nonsense.
    for (size_t i = 12; i < 400; i++)
        scrambled[i] = (char)(scrambled[i] * 31 + 7);
    std::string badOffsets = font;
    // A directory record holds tag, checksum, offset and length, four bytes each, so the offset is
    // at 8 within it. The loop patches ten records, with i going 20, 36 and so on up to 164, and
    // writes a big-endian offset far beyond the file.
    for (size_t i = 12 + 8; i < 12 + 16 * 10; i += 16) /* every table starts past the end */
        memcpy(&badOffsets[i], "\x7f\xff\xff\xf0", 4);
    struct Case {
        const char *what;
        std::string contents;
    } cases[] = {
        {"an empty file", ""},
        {"the first 1000 bytes", font.substr(0, 1000)},
        {"a scrambled table directory", scrambled},
        {"tables past the end", badOffsets},
        {"text", "FAMILY Sans\n"},
    };
    std::string database;
    for (const Case &c : cases) {
        // The same words serve as file name, family name and failure label. They contain blanks,
        // hence the quotes in the record below.
        const std::string name = std::string(c.what) + ".ttf";
        // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
        // before the engine asks for the file.
        std::ofstream(envDir + "/" + name, std::ios::binary) << c.contents;
        database += "FAMILY \"" + std::string(c.what) + "\"\nFILE \"ENV:" + name + "\" WEIGHT 400 STYLE r" + kFaceArgs;
    }
    // No such file exists yet; it is written at the end of the test.
    database += "FAMILY Missing\nFILE ENV:later.ttf WEIGHT 400 STYLE r" + kFaceArgs;
    database += "FAMILY Outside\nFILE Fonts:../env/glyphora2.database WEIGHT 400 STYLE r" + kFaceArgs;
    database += "FAMILY Folder\nFILE ENV: WEIGHT 400 STYLE r" + kFaceArgs;
    SetUpEngine(database);
    for (const Case &c : cases) {
        FaceEntry *face = Face(c.what);
        // The entry exists although its file is bad, as the match looks at the database alone. The
        // null from the next call therefore comes from the font file and not from a failed match.
        ASSERT_NE(face, nullptr) << c.what;
        EXPECT_EQ(ObtainSizedFace(face, 14), nullptr) << c.what;
        EXPECT_TRUE(face->sizedFaces.IsEmpty()) << c.what;
    }
    EXPECT_EQ(ObtainSizedFace(Face("Outside"), 14), nullptr);
    EXPECT_EQ(ObtainSizedFace(Face("Folder"), 14), nullptr);
    FaceEntry *later = Face("Missing");
    EXPECT_EQ(ObtainSizedFace(later, 14), nullptr);
    // The same entry is asked again once the file is there, so a failure must not be remembered in
    // the entry.
    std::ofstream(envDir + "/later.ttf", std::ios::binary) << font;
    EXPECT_NE(ObtainSizedFace(later, 14), nullptr) << "the next request tries again";
}

/* A face cut short past the tables FreeType reads at open opens; its glyphs then load
 * or fail one by one, and nothing reads beyond the file. */
TEST_F(SizedFaces, AFaceCutShortLoadsWhatItHas)
{
    const std::string font = ReadHostFile(FontsPath("DejaVuSans.ttf"));
    std::ofstream(envDir + "/short.ttf", std::ios::binary) << font.substr(0, font.size() - 1000);
    SetUpEngine("FAMILY Short\nFILE ENV:short.ttf WEIGHT 400 STYLE r" + kFaceArgs);
    SizedFace *sized = ObtainSizedFace(Face("Short"), 14);
    if (sized == nullptr)
        return; /* refusing it at open is as good */
    // The glyph count comes from the tables at hand, so it can include glyphs whose data was cut
    // off. Every fifth one keeps the run short, and a null glyph is an accepted answer.
    for (FT_Long index = 0; index < sized->face->num_glyphs; index += 5) {
        FT_Glyph glyph = SizedFaceLoadGlyph(sized, (FT_UInt)index);
        if (glyph != nullptr)
            FT_Done_Glyph(glyph);
    }
}

/* DejaVu Sans with its charmap records rewritten to the given (platform, encoding)
 * pairs, in order; the subtables stay as they are. */
std::string WithCharmaps(const std::string &font, const std::vector<std::pair<int, int>> &ids)
{
    // Font files are big-endian. The casts to UBYTE matter where char is signed: a byte 0xFF would
    // otherwise widen to -1 and spoil the other bits.
    auto be16 = [&](size_t at) { return (UBYTE)font[at] << 8 | (UBYTE)font[at + 1]; };
    auto be32 = [&](size_t at) { return (ULONG)be16(at) << 16 | (ULONG)be16(at + 2); };
    std::string patched = font;
    const int tables = be16(4);
    for (int t = 0; t < tables; t++) {
        // The directory starts behind the 12-byte header with 16 bytes for each table, so table 2
        // has its record at 44.
        const size_t record = 12 + 16 * (size_t)t;
        if (font.compare(record, 4, "cmap") != 0)
            continue;
        const size_t cmap = be32(record + 8);
        // With fewer records than pairs, the last pairs would be left out without a word and the
        // case would test something else.
        EXPECT_GE(be16(cmap + 2), (int)ids.size());
        for (size_t i = 0; i < (size_t)be16(cmap + 2); i++) {
            // Records beyond the given pairs repeat the last one, so none of the font's own ids
            // survives to be picked instead.
            std::pair<int, int> id = i < ids.size() ? ids[i] : ids.back();
            // Behind the 4-byte table header each record takes 8 bytes: platform, encoding and the
            // subtable offset. Only the first four bytes are rewritten, so every record still
            // leads to its old subtable.
            const size_t at = cmap + 4 + 8 * i;
            patched[at] = (char)(id.first >> 8), patched[at + 1] = (char)id.first;
            patched[at + 2] = (char)(id.second >> 8), patched[at + 3] = (char)id.second;
        }
    }
    return patched;
}

TEST_F(SizedFaces, FallbackCharmapsWhenTheFaceHasNoUnicodeOne)
{
    const std::string font = ReadHostFile(FontsPath("DejaVuSans.ttf"));
    // In the first case a roman record comes before the symbol one, yet symbol is expected, so the
    // choice goes by kind and not by order. Pairs with platform 7 stand for charmaps the engine
    // does not take, and a face with nothing else must not open.
    struct Case {
        const char *what;
        std::vector<std::pair<int, int>> ids;
        bool opens;
        int platform, encoding; /* of the charmap in use */
    } cases[] = {
        {"symbol and roman", {{1, 0}, {3, 0}, {1, 0}}, true, 3, 0},
        {"roman only", {{1, 0}, {7, 7}, {7, 7}}, true, 1, 0},
        {"neither", {{7, 7}, {7, 8}, {7, 9}}, false, 0, 0},
        {"unicode", {{3, 1}, {1, 0}, {3, 0}}, true, 3, 1},
    };
    std::string database;
    for (const Case &c : cases) {
        std::ofstream(envDir + "/" + c.what + ".ttf", std::ios::binary) << WithCharmaps(font, c.ids);
        database +=
            "FAMILY \"" + std::string(c.what) + "\"\nFILE \"ENV:" + c.what + ".ttf\" WEIGHT 400 STYLE r" + kFaceArgs;
    }
    SetUpEngine(database);
    for (const Case &c : cases) {
        SizedFace *sized = ObtainSizedFace(Face(c.what), 14);
        if (!c.opens) {
            EXPECT_EQ(sized, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(sized, nullptr) << c.what;
        // Checked before the ids are read through it.
        ASSERT_NE(sized->face->charmap, nullptr) << c.what;
        EXPECT_EQ(sized->face->charmap->platform_id, c.platform) << c.what;
        EXPECT_EQ(sized->face->charmap->encoding_id, c.encoding) << c.what;
    }
}

} // namespace
