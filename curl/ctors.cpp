/* Constructor and destructor runs: the sort of the prioritised table, the runs of its
 * constructors at an instance's start and of its destructors at its end, and the plain
 * lists. The comparison is unsigned, so every constructor (0 and up) comes before every
 * destructor (negative), and the marker (-1, the largest) comes last. */
#include "ctors.h"
#include "library.h"

CURL_HIDDEN struct CtdtEntry *CtdtCursor;
CURL_HIDDEN struct CtdtEntry *CtdtEnd;

int compare_ctdt_pri(const struct CtdtEntry *a, const struct CtdtEntry *b)
{
    const ULONG left = (ULONG)a->priority, right = (ULONG)b->priority;
    return left < right ? -1 : left > right ? 1 : 0;
}

/* Insertion sort: stable and in place, and it moves nothing in a table that is sorted
 * already. Each instance sorts its own copy of the table. */
struct CtdtEntry *sort_ctdt(struct CtdtEntry **end)
{
    struct CtdtEntry *start = CtdtTable, *stop = CtdtTable + CtdtTableCount;
    for (struct CtdtEntry *next = start + 1; next < stop; ++next) {
        if (compare_ctdt_pri(next - 1, next) <= 0)
            continue;
        const struct CtdtEntry moving = *next;
        struct CtdtEntry *hole = next;
        while (hole > start && compare_ctdt_pri(hole - 1, &moving) > 0) {
            *hole = *(hole - 1);
            --hole;
        }
        *hole = moving;
    }
    *end = stop;
    return start;
}

void call_func_list(const IPTR *list, ULONG words)
{
    for (ULONG i = 0; i < words && list[i] != FUNC_LIST_END; ++i)
        if (list[i] != CTDT_MARKER)
            reinterpret_cast<CtdtFunction>(list[i])();
}

ULONG run_constructors(void)
{
    for (CtdtCursor = sort_ctdt(&CtdtEnd); CtdtCursor < CtdtEnd; ++CtdtCursor)
        if (CtdtCursor->priority >= 0 && reinterpret_cast<CtdtFunction>(CtdtCursor->function)() != 0)
            return 0;
    call_func_list(CtorsList, CtorsListCount);
    return 1;
}

void run_destructors(void)
{
    if (CtdtCursor == CtdtEnd)
        call_func_list(DtorsList, DtorsListCount);
    for (CtdtCursor = CtdtTable; CtdtCursor < CtdtEnd; ++CtdtCursor)
        if (CtdtCursor->priority < 0 && CtdtCursor->function != CTDT_MARKER)
            reinterpret_cast<CtdtFunction>(CtdtCursor->function)();
}
