/* The character decoders and the table of encoding numbers that chooses them. Decoding
 * allocates nothing; the decoder object itself is the only allocation, made when a font's
 * encoding is set. */
#include "codecs.h"

namespace {

inline UBYTE ByteAt(CONST_STRPTR at) { return (UBYTE)*at; }

/* One unit at p, the first byte the most significant when bigEndian. */
template <int UnitSize> ULONG ReadUnit(CONST_STRPTR p, bool bigEndian)
{
    ULONG unit = 0;
    for (int i = 0; i < UnitSize; i++)
        unit |= (ULONG)ByteAt(p + i) << (bigEndian ? 8 * (UnitSize - 1 - i) : 8 * i);
    return unit;
}

template <int UnitSize> ULONG ReverseUnit(ULONG unit)
{
    return UnitSize == 2 ? (ULONG)(UWORD)(unit << 8 | unit >> 8) : __builtin_bswap32(unit);
}

/* One byte through a table of 256 code points. Byte 0 ends the string whatever the
 * table's entry 0 says, so a table can never make a pass run past the terminator. */
ULONG NextThroughTable(CONST_STRPTR *cursor, const UWORD *table)
{
    UBYTE byte = ByteAt(*cursor);
    if (byte == 0)
        return 0;
    ++*cursor;
    return table != NULL ? table[byte] : byte;
}

} // namespace

ULONG TextCodec::NextChar(CONST_STRPTR *) { return 0; }
void TextCodec::Reset() {}

ULONG Latin1Codec::NextChar(CONST_STRPTR *cursor) { return NextThroughTable(cursor, NULL); }

ULONG CodepageFileCodec::NextChar(CONST_STRPTR *cursor) { return NextThroughTable(cursor, codepageTable); }

ULONG TableCodec::NextChar(CONST_STRPTR *cursor) { return NextThroughTable(cursor, table); }

template <ULONG Part> ULONG Iso8859Codec<Part>::NextChar(CONST_STRPTR *cursor)
{
    UBYTE byte = ByteAt(*cursor);
    if (byte == 0)
        return 0;
    ++*cursor;
    return byte < 0x80 ? byte : Iso8859Tables[Part - ISO8859_FIRST_PART][byte - 0x80];
}

namespace {

/* The forms of UTF-8 by lead byte: how many bytes, how many bits the lead gives, and
 * the smallest value that needs the form (a smaller one is over-long). */
struct Utf8Form {
    int length;
    UBYTE leadMask;
    ULONG minimum;
};

Utf8Form FormOfLead(UBYTE lead)
{
    if (lead < 0xE0)
        return {2, 0x1F, 0x80};
    if (lead < 0xF0)
        return {3, 0x0F, 0x800};
    if (lead < 0xF8)
        return {4, 0x07, 0x10000};
    if (lead < 0xFC)
        return {5, 0x03, 0x200000};
    return {6, 0x01, 0x4000000};
}

} // namespace

ULONG Utf8Codec::NextChar(CONST_STRPTR *cursor)
{
    for (;;) {
        CONST_STRPTR p = *cursor;
        UBYTE lead = ByteAt(p);
        if (lead == 0)
            return 0;
        *cursor = ++p;
        if (lead < 0x80)
            return lead;
        if (lead < 0xC0 || lead >= 0xFE)
            continue; /* a continuation byte where a character should start, or FE/FF */
        Utf8Form form = FormOfLead(lead);
        ULONG value = lead & form.leadMask;
        bool wellFormed = true;
        for (int i = 1; i < form.length; i++) {
            UBYTE follow = ByteAt(p);
            if (follow == 0) {
                *cursor = p; /* the partial form is dropped; the terminator stays */
                return 0;
            }
            ++p;
            wellFormed = wellFormed && (follow & 0xC0) == 0x80;
            value = value << 6 | (follow & 0x3F);
        }
        *cursor = p;
        /* The largest value of each form fits its bits, so only the minimum needs a test. */
        if (wellFormed && value >= form.minimum)
            return value;
    }
}

template <int UnitSize, bool BigEndian> ULONG FixedOrderCodec<UnitSize, BigEndian>::NextChar(CONST_STRPTR *cursor)
{
    ULONG unit = ReadUnit<UnitSize>(*cursor, BigEndian);
    if (unit == 0xFEFF && skipBom) {
        *cursor += UnitSize;
        unit = ReadUnit<UnitSize>(*cursor, BigEndian);
    }
    skipBom = 0;
    if (unit != 0)
        *cursor += UnitSize;
    return unit;
}

template <int UnitSize> ULONG DetectingCodec<UnitSize>::NextChar(CONST_STRPTR *cursor)
{
    const ULONG reversedMark = UnitSize == 2 ? 0xFFFEu : 0xFFFE0000u;
    ULONG unit = ReadUnit<UnitSize>(*cursor, true);
    if (bomPending) {
        swapBytes = unit == reversedMark;
        if (unit == 0xFEFF || unit == reversedMark) {
            *cursor += UnitSize;
            unit = ReadUnit<UnitSize>(*cursor, true);
        }
        bomPending = 0;
    }
    if (unit == 0)
        return 0;
    *cursor += UnitSize;
    return swapBytes ? ReverseUnit<UnitSize>(unit) : unit;
}

template class Iso8859Codec<2>;
template class Iso8859Codec<3>;
template class Iso8859Codec<4>;
template class Iso8859Codec<5>;
template class Iso8859Codec<6>;
template class Iso8859Codec<7>;
template class Iso8859Codec<8>;
template class Iso8859Codec<9>;
template class Iso8859Codec<10>;
template class Iso8859Codec<11>;
template class FixedOrderCodec<2, true>;
template class FixedOrderCodec<2, false>;
template class FixedOrderCodec<4, true>;
template class FixedOrderCodec<4, false>;
template class DetectingCodec<2>;
template class DetectingCodec<4>;

namespace {

template <typename Codec> TextCodec *Make(const UWORD *) { return new Codec; }
template <typename Codec> TextCodec *MakeWithTable(const UWORD *table) { return new Codec(table); }

/* The encoding numbers: the IANA MIBenum of each set, except 14, which is ISO 8859-11
 * here, and -1 for the font's own table. What 0 makes depends on whether the codepage
 * file gave a table, so MakeTextCodec decides it before the table. */
struct EncodingEntry {
    LONG number;
    TextCodec *(*make)(const UWORD *table);
};

// clang-format off
const EncodingEntry Encodings[] = {
    {4, Make<Latin1Codec>},
    {5, Make<Iso8859_2Codec>},
    {6, Make<Iso8859_3Codec>},
    {7, Make<Iso8859_4Codec>},
    {8, Make<Iso8859_5Codec>},
    {9, Make<Iso8859_6Codec>},
    {10, Make<Iso8859_7Codec>},
    {11, Make<Iso8859_8Codec>},
    {12, Make<Iso8859_9Codec>},
    {13, Make<Iso8859_10Codec>},
    {14, Make<Iso8859_11Codec>},
    {106, Make<Utf8Codec>},
    {1013, Make<Utf16BECodec>},
    {1014, Make<Utf16LECodec>},
    {1015, Make<Utf16Codec>},
    {1017, Make<Utf32Codec>},
    {1018, Make<Utf32BECodec>},
    {1019, Make<Utf32LECodec>},
    {-1, MakeWithTable<TableCodec>},
};
// clang-format on

} // namespace

TextCodec *MakeTextCodec(LONG encoding, const UWORD *codepageTable, const UWORD *fontTable, BOOL *listed)
{
    *listed = TRUE;
    if (encoding == 0)
        return codepageTable != NULL ? static_cast<TextCodec *>(new CodepageFileCodec(codepageTable)) : new Latin1Codec;
    for (const EncodingEntry &entry : Encodings)
        if (entry.number == encoding)
            return entry.make(fontTable);
    *listed = FALSE;
    return new Latin1Codec;
}
