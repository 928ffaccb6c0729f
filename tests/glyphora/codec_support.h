/* What the decoder tests and the decoder fuzz target share: every encoding number that
 * the engine lists, and the size of a string unit in each. */
#ifndef TESTS_GLYPHORA_CODEC_SUPPORT_H
#define TESTS_GLYPHORA_CODEC_SUPPORT_H

#include <exec/types.h>

const LONG ListedEncodings[] = {0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 106, 1013, 1014, 1015, 1017, 1018, 1019, -1};

inline int UnitSizeOf(LONG encoding)
{
    if (encoding >= 1013 && encoding <= 1015)
        return 2;
    if (encoding >= 1017 && encoding <= 1019)
        return 4;
    return 1;
}

#endif
