/* Fuzzes the character decoders. FUZZ_ENCODING names the encoding number to decode;
 * without it the first input byte picks one. Each input becomes a string of whole units
 * and the terminating unit, in a buffer of its exact size so that the sanitizers see any
 * read past it, and is decoded as the layout does: a counting pass up to the 0, then a
 * pass of more calls than that. Both passes begin with Reset and must give the same
 * characters, and the 0 must leave the cursor on a terminating unit inside the string. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "codec_support.h"
#include "codecs.h"

namespace {

LONG chosenEncoding;
bool encodingFromInput = true;
UWORD table[256];

void Require(bool holds, const char *what)
{
    if (!holds) {
        fprintf(stderr, "decoder fault: %s\n", what);
        abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    GlobalPoolSetup(TRUE);
    /* A table that maps byte 0 to a character: it must still end the string. */
    for (int byte = 0; byte < 256; byte++)
        table[byte] = UWORD(0x3000 + byte);
    if (const char *number = getenv("FUZZ_ENCODING")) {
        chosenEncoding = LONG(strtol(number, NULL, 10));
        encodingFromInput = false;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    LONG encoding = chosenEncoding;
    if (encodingFromInput) {
        if (size == 0)
            return 0;
        /* one value past the listed numbers stands for an unlisted one */
        const size_t choices = sizeof(ListedEncodings) / sizeof(ListedEncodings[0]) + 1;
        encoding = data[0] % choices < choices - 1 ? ListedEncodings[data[0] % choices] : 3;
        data++;
        size--;
    }
    /* Whole units: a last partial unit is filled up with zero bytes. */
    int unitSize = UnitSizeOf(encoding);
    size_t units = (size + unitSize - 1) / unitSize;
    size_t length = (units + 1) * unitSize;
    char *string = new char[length];
    memcpy(string, data, size);
    memset(string + size, 0, length - size);

    BOOL listed;
    TextCodec *codec = MakeTextCodec(encoding, table, table, &listed);
    Require(codec != NULL, "no decoder");

    std::vector<ULONG> counted;
    codec->Reset();
    CONST_STRPTR cursor = string;
    for (ULONG c; (c = codec->NextChar(&cursor)) != 0;) {
        counted.push_back(c);
        Require(counted.size() <= units, "more characters than units");
    }
    size_t stop = size_t(cursor - string);
    Require(stop % unitSize == 0 && stop + unitSize <= length, "the cursor left the string or its units");
    for (int i = 0; i < unitSize; i++)
        Require(string[stop + i] == 0, "the 0 came before a terminating unit");

    codec->Reset();
    cursor = string;
    for (size_t i = 0; i < counted.size() + 2; i++) {
        ULONG c = codec->NextChar(&cursor);
        Require(c == (i < counted.size() ? counted[i] : 0), "the second pass differs from the first");
    }
    Require(size_t(cursor - string) == stop, "the second pass stopped elsewhere");

    delete codec;
    delete[] string;
    return 0;
}
