/* The frame of glyphora2.library: the library base and the pointer to it through which
 * code without a base argument reaches the engine context. */
#ifndef GLYPHORA_LIBRARY_H
#define GLYPHORA_LIBRARY_H

#include <exec/libraries.h>

struct EngineContext;

/* One base for every task. */
struct GlrBase {
    struct Library libNode;
    BPTR segList;          /* handed back by the final expunge */
    UWORD initialised;     /* non-zero once InitResources has succeeded */
    EngineContext *engine; /* NULL before the first successful open */
};

/* Set by the first open's InitResources; the engine context is GlrLibBase->engine. */
extern struct GlrBase *GlrLibBase;

#endif
