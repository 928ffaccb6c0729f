/* The character decoders of the text engine: one object per open font that turns the
 * program's string, in the encoding set with GLRA_Encoding, into Unicode code points,
 * one character per NextChar call.
 *
 * A string is an array of units (bytes, 16-bit or 32-bit units, by encoding) that a unit
 * of value 0 ends. NextChar advances the cursor past what it consumed; at the terminating
 * unit it returns 0 and leaves the cursor on that unit, so a pass that asks for more
 * characters than the string holds keeps getting 0 and never reads beyond it. Units are
 * read byte by byte, so a string needs no alignment. Undecodable input is skipped inside
 * the call; nothing is ever reported.
 *
 * A pass over a string is one Reset followed by NextChar calls from its first unit on;
 * Reset re-arms the byte-order-mark handling of the UTF-16 and UTF-32 decoders. */
#ifndef GLYPHORA_CODECS_H
#define GLYPHORA_CODECS_H

#include <exec/types.h>

#include "pool.h"

class TextCodec : public PooledObject {
  public:
    virtual ~TextCodec() {}
    virtual ULONG NextChar(CONST_STRPTR *cursor);
    virtual void Reset();
};

/* ISO 8859-1: every byte is its own code point. */
class Latin1Codec : public TextCodec {
  public:
    ULONG NextChar(CONST_STRPTR *cursor) override;
};

/* The 256 entries of the codepage file ("ENV:ttfcodepage"), read through the engine
 * context's table, which lives as long as the context. */
class CodepageFileCodec : public TextCodec {
  public:
    explicit CodepageFileCodec(const UWORD *codepageTable) : codepageTable(codepageTable) {}
    ULONG NextChar(CONST_STRPTR *cursor) override;

  private:
    const UWORD *codepageTable;
};

/* The font's own table of 256 code points. A font without one decodes ISO 8859-1. */
class TableCodec : public TextCodec {
  public:
    explicit TableCodec(const UWORD *table) : table(table) {}
    ULONG NextChar(CONST_STRPTR *cursor) override;

  private:
    const UWORD *table;
};

enum : ULONG {
    ISO8859_FIRST_PART = 2,
    ISO8859_LAST_PART = 11,
    ISO8859_PART_COUNT = ISO8859_LAST_PART - ISO8859_FIRST_PART + 1,
};
/* Iso8859Tables[part - 2][byte - 0x80]: bytes below 0x80 are their own code points. */
extern const UWORD Iso8859Tables[ISO8859_PART_COUNT][128];

template <ULONG Part> class Iso8859Codec : public TextCodec {
    static_assert(Part >= ISO8859_FIRST_PART && Part <= ISO8859_LAST_PART, "a part with a built-in table");

  public:
    ULONG NextChar(CONST_STRPTR *cursor) override;
};
typedef Iso8859Codec<2> Iso8859_2Codec;
typedef Iso8859Codec<3> Iso8859_3Codec;
typedef Iso8859Codec<4> Iso8859_4Codec;
typedef Iso8859Codec<5> Iso8859_5Codec;
typedef Iso8859Codec<6> Iso8859_6Codec;
typedef Iso8859Codec<7> Iso8859_7Codec;
typedef Iso8859Codec<8> Iso8859_8Codec;
typedef Iso8859Codec<9> Iso8859_9Codec;
typedef Iso8859Codec<10> Iso8859_10Codec;
typedef Iso8859Codec<11> Iso8859_11Codec;

/* UTF-8 with the forms of one to six bytes of ISO/IEC 10646, nothing substituted: a
 * stray continuation byte, 0xFE, 0xFF, an over-long form and a form with a bad following
 * byte yield no character. A lead byte swallows the bytes its form needs whatever they
 * are, but never the terminating zero. No byte-order-mark handling. */
class Utf8Codec : public TextCodec {
  public:
    ULONG NextChar(CONST_STRPTR *cursor) override;
};

/* UTF-16 and UTF-32 in a fixed byte order. One byte-order mark at the start of a pass is
 * skipped; one anywhere else is U+FEFF. Surrogate pairs are not combined. */
template <int UnitSize, bool BigEndian> class FixedOrderCodec : public TextCodec {
  public:
    ULONG NextChar(CONST_STRPTR *cursor) override;
    void Reset() override { skipBom = 1; }

  private:
    UWORD skipBom = 1; /* armed until the first NextChar of a pass */
};
typedef FixedOrderCodec<2, true> Utf16BECodec;
typedef FixedOrderCodec<2, false> Utf16LECodec;
typedef FixedOrderCodec<4, true> Utf32BECodec;
typedef FixedOrderCodec<4, false> Utf32LECodec;

/* UTF-16 and UTF-32 whose byte order the first unit of a pass decides: a mark as stored
 * (big-endian) or byte-reversed is skipped and sets the order; without a mark the string
 * is big-endian. Surrogate pairs are not combined. */
template <int UnitSize> class DetectingCodec : public TextCodec {
  public:
    ULONG NextChar(CONST_STRPTR *cursor) override;
    void Reset() override
    {
        bomPending = 1;
        swapBytes = 0;
    }

  private:
    UWORD bomPending = 1;
    UWORD swapBytes = 0;
};
typedef DetectingCodec<2> Utf16Codec;
typedef DetectingCodec<4> Utf32Codec;

/* The decoder templates are instantiated once, in codecs.cpp. */
extern template class Iso8859Codec<2>;
extern template class Iso8859Codec<3>;
extern template class Iso8859Codec<4>;
extern template class Iso8859Codec<5>;
extern template class Iso8859Codec<6>;
extern template class Iso8859Codec<7>;
extern template class Iso8859Codec<8>;
extern template class Iso8859Codec<9>;
extern template class Iso8859Codec<10>;
extern template class Iso8859Codec<11>;
extern template class FixedOrderCodec<2, true>;
extern template class FixedOrderCodec<2, false>;
extern template class FixedOrderCodec<4, true>;
extern template class FixedOrderCodec<4, false>;
extern template class DetectingCodec<2>;
extern template class DetectingCodec<4>;

/* The decoder for an encoding number (the IANA MIBenum of the set, but 14 for
 * ISO 8859-11; 0 the codepage file's table when there is one, else ISO 8859-1; -1 the
 * font's own table). *listed becomes FALSE for a number the engine does not know, which
 * decodes ISO 8859-1. NULL when the pool has no room for the object. */
TextCodec *MakeTextCodec(LONG encoding, const UWORD *codepageTable, const UWORD *fontTable, BOOL *listed);

#endif
