/* Doubly linked lists with head and tail sentinels folded into the list header. */
#include <string.h>

#include "internal.h"

extern "C" {

void NewList(struct List *list)
{
    // The header doubles as two overlapping nodes: lh_Tail is the null ln_Succ of the tail
    // sentinel, and lh_Head the ln_Succ of the head sentinel. Walks therefore stop at a null
    // ln_Succ, not at a null node.
    list->lh_Head = reinterpret_cast<struct Node *>(&list->lh_Tail);
    list->lh_Tail = nullptr;
    list->lh_TailPred = reinterpret_cast<struct Node *>(list);
}

void NewMinList(struct MinList *list) { NewList(reinterpret_cast<struct List *>(list)); }

void AddHead(struct List *list, struct Node *node)
{
    struct Node *first = list->lh_Head;
    node->ln_Succ = first;
    node->ln_Pred = reinterpret_cast<struct Node *>(&list->lh_Head);
    // In an empty list first is the tail sentinel, so this sets lh_TailPred without a special
    // case.
    first->ln_Pred = node;
    list->lh_Head = node;
}

void AddTail(struct List *list, struct Node *node)
{
    struct Node *last = list->lh_TailPred;
    node->ln_Succ = reinterpret_cast<struct Node *>(&list->lh_Tail);
    node->ln_Pred = last;
    last->ln_Succ = node;
    list->lh_TailPred = node;
}

// Needs no list, as the sentinels stand in for missing neighbours. The node keeps its old links,
// so removing it twice would damage the list.
void Remove(struct Node *node)
{
    node->ln_Pred->ln_Succ = node->ln_Succ;
    node->ln_Succ->ln_Pred = node->ln_Pred;
}

struct Node *RemHead(struct List *list)
{
    // Without this test an empty list would have its sentinel unlinked and returned.
    if (IsListEmpty(list))
        return nullptr;
    struct Node *node = list->lh_Head;
    Remove(node);
    return node;
}

struct Node *RemTail(struct List *list)
{
    if (IsListEmpty(list))
        return nullptr;
    struct Node *node = list->lh_TailPred;
    Remove(node);
    return node;
}

/* Behind every node of its own priority or higher, so equal priorities keep their order. */
void Enqueue(struct List *list, struct Node *node)
{
    struct Node *at = list->lh_Head;
    // The sentinel test comes first because the sentinel has no ln_Pri. Adding 0 to 5, 0, -5 stops
    // at -5.
    while (at->ln_Succ != nullptr && at->ln_Pri >= node->ln_Pri)
        at = at->ln_Succ;
    node->ln_Succ = at;
    node->ln_Pred = at->ln_Pred;
    at->ln_Pred->ln_Succ = node;
    at->ln_Pred = node;
}

// Returns the first match, case-sensitively. It takes no lock, so callers must keep the list
// stable.
struct Node *FindName(struct List *list, CONST_STRPTR name)
{
    if (name == nullptr)
        return nullptr;
    for (struct Node *node = list->lh_Head; node->ln_Succ != nullptr; node = node->ln_Succ)
        if (node->ln_Name != nullptr && strcmp(node->ln_Name, name) == 0)
            return node;
    return nullptr;
}

} // extern "C"
