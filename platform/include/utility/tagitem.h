/* Tag lists: (tag, value) pairs ended by TAG_DONE. */
#ifndef UTILITY_TAGITEM_H
#define UTILITY_TAGITEM_H

#include <exec/types.h>

typedef ULONG Tag;

struct TagItem {
    Tag ti_Tag;
    IPTR ti_Data; /* a value or an address */
};

enum {
    TAG_DONE = 0,   /* end of the list */
    TAG_END = 0,
    TAG_IGNORE = 1, /* skip this item */
    TAG_MORE = 2,   /* ti_Data is the next list; this list ends here */
    TAG_SKIP = 3,   /* skip this item and the next ti_Data items */
};

#define TAG_USER 0x80000000u

HOSTOS_EXTERN_C_BEGIN

/* Returns the next item that is not a control tag and advances the state, which starts
 * as the list address; NULL at the end. */
struct TagItem *NextTagItem(struct TagItem **tagListPtr);
/* First item with this tag, following TAG_MORE; NULL if none. */
struct TagItem *FindTagItem(Tag tagValue, const struct TagItem *tagList);
IPTR GetTagData(Tag tagValue, IPTR defaultValue, const struct TagItem *tagList);

HOSTOS_EXTERN_C_END

#endif
