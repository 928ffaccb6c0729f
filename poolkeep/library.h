/* The frame of poolkeep.library: what its two modules share. `library` holds the loader's
 * records and the standard vectors; `functions` holds the tag-list calls and the hooks of
 * the product built on the frame. */
#ifndef POOLKEEP_LIBRARY_H
#define POOLKEEP_LIBRARY_H

#include <utility/tagitem.h>

#include "base.h"

/* The name the set-up of the primitive container is given by the frame. */
#define FRAME_MODULE_NAME "LibraryTemplate.o"

BOOL LIB_Create(struct PoolkeepBase *base);
BOOL LIB_Dispose(struct PoolkeepBase *base);

/* Native entries of the function table: the base first, then the tag list. */
void LIB_QueryA(struct PoolkeepBase *base, struct TagItem *tags);
void LIB_SetA(struct PoolkeepBase *base, struct TagItem *tags);

/* Hooks of the product. The tag hooks return non-zero for a tag they handled. */
BOOL OrvaneLib_Create(struct PoolkeepBase *base);
BOOL OrvaneLib_Dispose(struct PoolkeepBase *base);
ULONG OrvaneLib_HandleQueryTagItem(struct PoolkeepBase *base, struct TagItem *item);
ULONG OrvaneLib_HandleSetTagItem(struct PoolkeepBase *base, struct TagItem *item);

#endif
