/* Constructor and destructor runs of an instance: the prioritised table and the two
 * plain lists that the runtime fills (runtime.cpp), and the runs over them. */
#ifndef CURL_CTORS_H
#define CURL_CTORS_H

#include <exec/types.h>

typedef int (*CtdtFunction)(void);

/* A table entry: a priority of 0 or more (signed) marks a constructor, a negative one a
 * destructor, unless the function word is CTDT_MARKER. */
struct CtdtEntry {
    IPTR function;
    LONG priority;
};

#define CTDT_MARKER (~(IPTR)0)
/* Plain lists: a word CTDT_MARKER is skipped, a word 0 ends the list. */
#define FUNC_LIST_END ((IPTR)0)

/* What the runtime provides: the table, its number of entries, and the two lists with
 * their lengths in words. */
extern struct CtdtEntry CtdtTable[];
extern const ULONG CtdtTableCount;
extern const IPTR CtorsList[];
extern const ULONG CtorsListCount;
extern const IPTR DtorsList[];
extern const ULONG DtorsListCount;

/* Per-instance run state, 0 in a fresh instance: the entry being run and the end of the
 * table. run_destructors tells a completed run (cursor at the end) from a stopped one. */
extern struct CtdtEntry *CtdtCursor;
extern struct CtdtEntry *CtdtEnd;

int compare_ctdt_pri(const struct CtdtEntry *a, const struct CtdtEntry *b);
/* Sorts the table in place, stably, by unsigned priority; stores its end, returns it. */
struct CtdtEntry *sort_ctdt(struct CtdtEntry **end);
void call_func_list(const IPTR *list, ULONG words);
/* 1 when every constructor returned 0; 0 when one failed (the cursor stays on it). */
ULONG run_constructors(void);
void run_destructors(void);

#endif
