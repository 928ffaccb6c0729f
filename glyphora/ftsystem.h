/* What the engine asks of FreeType's system layer (ftsystem.cpp) beyond the functions
 * FreeType itself calls. */
#ifndef GLYPHORA_FTSYSTEM_H
#define GLYPHORA_FTSYSTEM_H

#include <exec/types.h>

/* How many of FreeType's allocations the pool has refused so far. FreeType carries on
 * past some refusals (a table it could not load is left out of a face), so a caller
 * that compares this before and after a FreeType call knows whether the call's result
 * may lack something that memory would have given. */
ULONG FreeTypeAllocationsRefused(void);

#endif
