/* What tests of the glyphora2.library file share: its name, the fixture's families, and
 * the removal of the library whatever state a test left it in. */
#ifndef TESTS_GLYPHORA_GLYPHORA_SUPPORT_H
#define TESTS_GLYPHORA_GLYPHORA_SUPPORT_H

#include <exec/exec.h>

#include "library_support.h"

#define GLYPHORA_NAME "glyphora2.library"

/* The fixture database's DejaVu Sans, by its alias. */
static CONST_STRPTR SansFamily[] = {"Sans", NULL};

/* Closes what is still open and expunges the library, so its file is unloaded. */
inline void ExpungeGlyphora()
{
    struct Library *base = LibraryInSystemList(GLYPHORA_NAME);
    if (base == nullptr)
        return;
    while (base->lib_OpenCnt > 0)
        CloseLibrary(base);
    if ((base = LibraryInSystemList(GLYPHORA_NAME)) != nullptr)
        RemLibrary(base);
}

#endif
