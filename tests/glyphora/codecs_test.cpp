/* The character decoders: one table of byte strings and code points per kind of decoder,
 * byte-order marks across passes, the encoding numbers, and the ISO 8859 tables against
 * the published mappings. Every string sits in a buffer of its exact size, so the
 * sanitizer build catches a decoder that reads past the terminating unit. */
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "codec_support.h"
#include "codecs.h"
#include "iso8859_published.h"
#include "pool_support.h"

namespace {

/* "C3 A9" and the terminating unit of the encoding. */
std::vector<char> StringOf(const char *hex, int unitSize)
{
    std::vector<char> bytes;
    for (const char *p = hex; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        bytes.push_back(char(std::stoul(std::string(p, 2), nullptr, 16)));
        p += 2;
    }
    bytes.insert(bytes.end(), unitSize, '\0');
    bytes.shrink_to_fit();
    return bytes;
}

/* One pass: Reset (unless told not to), then NextChar up to the 0. The 0 must leave the
 * cursor on the terminating unit, and a further call must give 0 again and stay there. */
std::vector<ULONG> DecodePass(TextCodec *codec, const std::vector<char> &string, int unitSize, bool reset = true)
{
    if (reset)
        codec->Reset();
    std::vector<ULONG> chars;
    CONST_STRPTR cursor = string.data();
    for (ULONG c; (c = codec->NextChar(&cursor)) != 0;) {
        chars.push_back(c);
        if (chars.size() > string.size()) {
            ADD_FAILURE() << "more characters than bytes";
            break;
        }
    }
    CONST_STRPTR terminator = string.data() + string.size() - unitSize;
    EXPECT_EQ(cursor, terminator) << "the 0 leaves the cursor on the terminating unit";
    EXPECT_EQ(codec->NextChar(&cursor), 0u);
    EXPECT_EQ(cursor, terminator);
    return chars;
}

struct DecodeCase {
    LONG encoding;
    const char *bytes;
    std::vector<ULONG> chars;
};

class CodecTest : public GlobalPoolTest {
  protected:
    TextCodec *Make(LONG encoding, const UWORD *codepage = nullptr, const UWORD *fontTable = nullptr)
    {
        BOOL listed;
        TextCodec *codec = MakeTextCodec(encoding, codepage, fontTable, &listed);
        EXPECT_NE(codec, nullptr);
        return codec;
    }

    void RunCases(const std::vector<DecodeCase> &cases)
    {
        for (const DecodeCase &c : cases) {
            SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", bytes \"" << c.bytes << "\"");
            TextCodec *codec = Make(c.encoding);
            ASSERT_NE(codec, nullptr);
            int unitSize = UnitSizeOf(c.encoding);
            EXPECT_EQ(DecodePass(codec, StringOf(c.bytes, unitSize), unitSize), c.chars);
            delete codec;
        }
    }
};

TEST_F(CodecTest, AnEmptyStringEndsAtOnceInEveryDecoder)
{
    std::vector<DecodeCase> cases;
    for (LONG encoding : ListedEncodings)
        cases.push_back({encoding, "", {}});
    RunCases(cases);
}

TEST_F(CodecTest, SingleByteDecoders)
{
    RunCases({
        {4, "41 E9 7F 80 FF", {0x41, 0xE9, 0x7F, 0x80, 0xFF}},
        {0, "41 E9", {0x41, 0xE9}}, /* no codepage file: ISO 8859-1 */
        {3, "41 E9", {0x41, 0xE9}}, /* unlisted numbers decode ISO 8859-1 */
        {1016, "41 E9", {0x41, 0xE9}},
        {-1, "41 E9", {0x41, 0xE9}}, /* a font without a table of its own */
        {10, "A4 C1 41", {0xA4, 0x391, 0x41}},
        {11, "E0 FA DF BF FF", {0x5D0, 0x5EA, 0x2017, 0xBF, 0xFF}},
        {6, "A5 41", {0xA5, 0x41}},
        {9, "C7 C0", {0x627, 0xC0}},
        {14, "A0 A1 DB", {0xA0, 0xE01, 0xDB}},
    });
}

TEST_F(CodecTest, Utf8)
{
    RunCases({
        {106, "41 7F", {0x41, 0x7F}},
        {106, "C3 A9", {0xE9}},
        {106, "DF BF", {0x7FF}},
        {106, "E2 82 AC", {0x20AC}},
        {106, "EF BF BF", {0xFFFF}},
        {106, "ED A0 80", {0xD800}}, /* surrogate values are returned */
        {106, "F0 9F 98 80", {0x1F600}},
        {106, "F0 A0 80 80", {0x20000}},
        {106, "F4 90 80 80", {0x110000}}, /* beyond U+10FFFF, as it is */
        {106, "F8 88 80 80 80", {0x200000}},
        {106, "FC 84 80 80 80 80", {0x4000000}},
        {106, "FD BF BF BF BF BF", {0x7FFFFFFF}},
        {106, "EF BB BF 41", {0xFEFF, 0x41}}, /* no byte-order-mark handling */
        /* over-long forms yield nothing and decoding goes on after them */
        {106, "C0 80 41", {0x41}},
        {106, "C1 BF 41", {0x41}},
        {106, "E0 80 80 42", {0x42}},
        {106, "F0 8F BF BF 43", {0x43}},
        {106, "F8 87 BF BF BF 44", {0x44}},
        {106, "FC 83 BF BF BF BF 45", {0x45}},
        /* stray continuation bytes, FE and FF are dropped */
        {106, "80 41 BF", {0x41}},
        {106, "FE FF 43", {0x43}},
        /* a lead swallows the bytes its form needs, even ordinary characters */
        {106, "C3 41 42", {0x42}},
        {106, "E2 41 82 AC 43", {0x43}},
        /* but never the terminating zero */
        {106, "C3", {}},
        {106, "41 E2 82", {0x41}},
        {106, "FD BF BF BF BF", {}},
    });
}

TEST_F(CodecTest, FixedOrderUtf16AndUtf32)
{
    RunCases({
        {1013, "FE FF 00 41", {0x41}},
        {1013, "00 41 FE FF 00 42", {0x41, 0xFEFF, 0x42}}, /* a mark after the start is U+FEFF */
        {1013, "FE FF FE FF 00 41", {0xFEFF, 0x41}},       /* one mark per pass is skipped */
        {1013, "D8 3D DE 00", {0xD83D, 0xDE00}},           /* surrogates are not combined */
        {1013, "FE FF", {}},
        {1013, "FF FE 00 41", {0xFFFE, 0x41}}, /* the other order's mark is a character */
        {1014, "FF FE 41 00", {0x41}},
        {1014, "41 00 3D D8 00 DE", {0x41, 0xD83D, 0xDE00}},
        {1014, "FF FE", {}},
        {1018, "00 00 FE FF 00 01 F6 00", {0x1F600}},
        {1018, "00 11 00 00 FF FF FF FF", {0x110000, 0xFFFFFFFF}},
        {1019, "FF FE 00 00 00 F6 01 00", {0x1F600}},
        {1019, "41 00 00 00 FF FE 00 00", {0x41, 0xFEFF}},
        {1019, "FF FE 00 00", {}},
    });
}

TEST_F(CodecTest, ByteOrderDetectingUtf16AndUtf32)
{
    RunCases({
        {1015, "FF FE 41 00", {0x41}},
        {1015, "FE FF 00 41", {0x41}},
        {1015, "00 41 00 42", {0x41, 0x42}}, /* no mark: big-endian */
        {1015, "FF FE 41 00 FF FE 42 00", {0x41, 0xFEFF, 0x42}},
        {1015, "FF FE 3D D8 00 DE", {0xD83D, 0xDE00}},
        {1015, "FF FE", {}},
        {1015, "FE FF", {}},
        {1017, "FF FE 00 00 41 00 00 00", {0x41}},
        {1017, "00 00 FE FF 00 00 00 41", {0x41}},
        {1017, "00 00 00 41 00 01 F6 00", {0x41, 0x1F600}},
        {1017, "FF FE 00 00", {}},
    });
}

/* A mark is skipped in every pass that begins with Reset, and read as U+FEFF by a pass
 * that does not. */
TEST_F(CodecTest, ResetArmsTheByteOrderMarkForEachPass)
{
    const DecodeCase cases[] = {
        {1013, "FE FF 00 41", {}},
        {1014, "FF FE 41 00", {}},
        {1015, "FF FE 41 00", {}},
        {1015, "FE FF 00 41", {}},
        {1017, "FF FE 00 00 41 00 00 00", {}},
        {1018, "00 00 FE FF 00 00 00 41", {}},
        {1019, "FF FE 00 00 41 00 00 00", {}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding << ", bytes \"" << c.bytes << "\"");
        TextCodec *codec = Make(c.encoding);
        ASSERT_NE(codec, nullptr);
        int unitSize = UnitSizeOf(c.encoding);
        std::vector<char> string = StringOf(c.bytes, unitSize);
        EXPECT_EQ(DecodePass(codec, string, unitSize), std::vector<ULONG>{0x41});
        EXPECT_EQ(DecodePass(codec, string, unitSize), std::vector<ULONG>{0x41});
        EXPECT_EQ(DecodePass(codec, string, unitSize, false), (std::vector<ULONG>{0xFEFF, 0x41}));
        delete codec;
    }
}

/* What the layout does: a counting pass up to the 0, then a pass of that many calls, or
 * of more calls than the string holds, which then only give 0. */
TEST_F(CodecTest, CountingAndLayoutPassesSeeTheSameCharacters)
{
    const DecodeCase cases[] = {
        {1015, "FF FE 41 00 42 00 43 00", {0x41, 0x42, 0x43}},
        {1014, "FF FE 41 00 42 00", {0x41, 0x42}},
        {106, "EF BB BF C3 A9 41", {0xFEFF, 0xE9, 0x41}},
        {1017, "FF FE 00 00 41 00 00 00", {0x41}},
    };
    for (const DecodeCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding);
        TextCodec *codec = Make(c.encoding);
        ASSERT_NE(codec, nullptr);
        int unitSize = UnitSizeOf(c.encoding);
        std::vector<char> string = StringOf(c.bytes, unitSize);
        std::vector<ULONG> counted = DecodePass(codec, string, unitSize);
        EXPECT_EQ(counted, c.chars);
        codec->Reset();
        CONST_STRPTR cursor = string.data();
        std::vector<ULONG> laidOut;
        for (size_t i = 0; i < counted.size() + 3; i++)
            laidOut.push_back(codec->NextChar(&cursor));
        counted.insert(counted.end(), 3, 0);
        EXPECT_EQ(laidOut, counted);
        EXPECT_EQ(cursor, string.data() + string.size() - unitSize);
        delete codec;
    }
}

/* Byte 0 ends the string even where a table maps it to a character: a table from a file
 * can never make a pass run past the string. */
TEST_F(CodecTest, TableDecodersMapEveryByteButTheTerminator)
{
    UWORD table[256];
    for (int byte = 0; byte < 256; byte++)
        table[byte] = UWORD(0x2500 + byte);
    table[0] = 0x263A;
    std::vector<char> all;
    for (int byte = 1; byte < 256; byte++)
        all.push_back(char(byte));
    all.push_back('\0');
    std::vector<ULONG> expected;
    for (int byte = 1; byte < 256; byte++)
        expected.push_back(0x2500 + byte);

    TextCodec *codecs[] = {Make(0, table), Make(-1, nullptr, table)};
    EXPECT_EQ(typeid(*codecs[0]), typeid(CodepageFileCodec));
    EXPECT_EQ(typeid(*codecs[1]), typeid(TableCodec));
    for (TextCodec *codec : codecs) {
        EXPECT_EQ(DecodePass(codec, all, 1), expected);
        delete codec;
    }
}

/* The class each number makes, whether the number counts as listed, and that deleting
 * through the base gives the pool back exactly what it handed out. */
TEST_F(CodecTest, EncodingNumbersChooseTheDecoderClass)
{
    static const UWORD codepage[256] = {};
    struct {
        LONG encoding;
        const UWORD *codepage;
        const std::type_info &type;
        BOOL listed;
    } cases[] = {
        // clang-format off
        {0, nullptr, typeid(Latin1Codec), TRUE},
        {0, codepage, typeid(CodepageFileCodec), TRUE},
        {4, codepage, typeid(Latin1Codec), TRUE},
        {5, nullptr, typeid(Iso8859_2Codec), TRUE},
        {6, nullptr, typeid(Iso8859_3Codec), TRUE},
        {7, nullptr, typeid(Iso8859_4Codec), TRUE},
        {8, nullptr, typeid(Iso8859_5Codec), TRUE},
        {9, nullptr, typeid(Iso8859_6Codec), TRUE},
        {10, nullptr, typeid(Iso8859_7Codec), TRUE},
        {11, nullptr, typeid(Iso8859_8Codec), TRUE},
        {12, nullptr, typeid(Iso8859_9Codec), TRUE},
        {13, nullptr, typeid(Iso8859_10Codec), TRUE},
        {14, nullptr, typeid(Iso8859_11Codec), TRUE},
        {106, nullptr, typeid(Utf8Codec), TRUE},
        {1013, nullptr, typeid(Utf16BECodec), TRUE},
        {1014, nullptr, typeid(Utf16LECodec), TRUE},
        {1015, nullptr, typeid(Utf16Codec), TRUE},
        {1017, nullptr, typeid(Utf32Codec), TRUE},
        {1018, nullptr, typeid(Utf32BECodec), TRUE},
        {1019, nullptr, typeid(Utf32LECodec), TRUE},
        {-1, nullptr, typeid(TableCodec), TRUE},
        {1, nullptr, typeid(Latin1Codec), FALSE},
        {3, nullptr, typeid(Latin1Codec), FALSE},
        {15, nullptr, typeid(Latin1Codec), FALSE},
        {1016, nullptr, typeid(Latin1Codec), FALSE},
        {1020, nullptr, typeid(Latin1Codec), FALSE},
        {-2, codepage, typeid(Latin1Codec), FALSE},
        // clang-format on
    };
    UQUAD blocks = LiveSystemBlocks();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "encoding " << c.encoding);
        BOOL listed = 7;
        TextCodec *codec = MakeTextCodec(c.encoding, c.codepage, nullptr, &listed);
        ASSERT_NE(codec, nullptr);
        EXPECT_EQ(typeid(*codec), c.type);
        EXPECT_EQ(listed, c.listed);
        delete codec;
        EXPECT_EQ(LiveSystemBlocks(), blocks);
    }
}

TEST_F(CodecTest, NoRoomForTheDecoderGivesNull)
{
    BOOL listed;
    for (LONG encoding : {0, 106, 1015, 3}) {
        HostFailAllocationAfter(0);
        EXPECT_EQ(MakeTextCodec(encoding, nullptr, nullptr, &listed), nullptr) << encoding;
    }
}

/* "A1-A3 C0": the bytes of a list of single bytes and ranges. */
std::set<int> ByteSet(const char *list)
{
    std::set<int> bytes;
    for (const char *p = list; *p != '\0';) {
        if (*p == ' ') {
            p++;
            continue;
        }
        int first = int(std::stoul(std::string(p, 2), nullptr, 16));
        int last = first;
        p += 2;
        if (*p == '-') {
            last = int(std::stoul(std::string(p + 1, 2), nullptr, 16));
            p += 3;
        }
        for (int byte = first; byte <= last; byte++)
            bytes.insert(byte);
    }
    return bytes;
}

/* The bytes each part leaves undefined decode to themselves. 8859-7 also loses the three
 * characters its 2003 edition added, which the published mapping has. */
TEST_F(CodecTest, Iso8859TablesFollowThePublishedMappings)
{
    const std::set<int> edition2003Additions = ByteSet("A4 A5 AA");
    const std::set<int> itself[ISO8859_PART_COUNT] = {
        ByteSet(""),
        ByteSet("A5 AE BE C3 D0 E3 F0"),
        ByteSet(""),
        ByteSet(""),
        ByteSet("A1-A3 A5-AB AE-BA BC-BE C0 DB-DF F3-FF"),
        ByteSet("A4 A5 AA AE D2 FF"),
        ByteSet("A1 BF-DE FB FC FF"),
        ByteSet(""),
        ByteSet(""),
        ByteSet("DB-DE FC-FF"),
    };
    for (ULONG part = ISO8859_FIRST_PART; part <= ISO8859_LAST_PART; part++) {
        SCOPED_TRACE(testing::Message() << "ISO 8859-" << part);
        const std::set<int> &undefined = itself[part - ISO8859_FIRST_PART];
        const long *published = PublishedIso8859[part - ISO8859_FIRST_PART];
        TextCodec *codec = Make(LONG(part) + 3); /* 8859-2 is encoding 5 */
        ASSERT_NE(codec, nullptr);
        std::vector<char> all;
        for (int byte = 1; byte < 256; byte++)
            all.push_back(char(byte));
        all.push_back('\0');
        std::vector<ULONG> chars = DecodePass(codec, all, 1);
        ASSERT_EQ(chars.size(), 255u);
        for (int byte = 1; byte < 0x80; byte++)
            EXPECT_EQ(chars[byte - 1], ULONG(byte));
        for (int byte = 0x80; byte < 0x100; byte++) {
            long mapped = published[byte - 0x80];
            bool left = undefined.count(byte) != 0;
            bool added = part == 7 && edition2003Additions.count(byte) != 0;
            EXPECT_EQ(mapped < 0, left && !added)
                << "byte " << std::hex << byte << " undefined in the published mapping";
            EXPECT_EQ(chars[byte - 1], left ? ULONG(byte) : ULONG(mapped)) << "byte " << std::hex << byte;
        }
        delete codec;
    }
}

} // namespace
