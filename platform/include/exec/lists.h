/* Nodes and doubly linked lists with head and tail sentinels. */
#ifndef EXEC_LISTS_H
#define EXEC_LISTS_H

#include <exec/types.h>

/* node types */
enum {
    NT_UNKNOWN = 0,
    NT_TASK = 1,
    NT_MEMORY = 10,
    NT_LIBRARY = 9,
    NT_PROCESS = 13,
    NT_SIGNALSEM = 15,
};

struct Node {
    struct Node *ln_Succ;
    struct Node *ln_Pred;
    UBYTE ln_Type;
    BYTE ln_Pri;
    char *ln_Name;
};

struct MinNode {
    struct MinNode *mln_Succ;
    struct MinNode *mln_Pred;
};

/* The head node overlaps lh_Head/lh_Tail, the tail node lh_Tail/lh_TailPred: an empty
 * list has lh_TailPred pointing at the list itself. */
struct List {
    struct Node *lh_Head;
    struct Node *lh_Tail;
    struct Node *lh_TailPred;
    UBYTE lh_Type;
    UBYTE l_pad;
};

struct MinList {
    struct MinNode *mlh_Head;
    struct MinNode *mlh_Tail;
    struct MinNode *mlh_TailPred;
};

HOSTOS_EXTERN_C_BEGIN

void NewList(struct List *list);
void NewMinList(struct MinList *list);
/* These take struct List; a MinList/MinNode is passed with a cast, as the layouts agree
 * on the link fields. */
void AddHead(struct List *list, struct Node *node);
void AddTail(struct List *list, struct Node *node);
void Remove(struct Node *node);
struct Node *RemHead(struct List *list);
struct Node *RemTail(struct List *list);
void Enqueue(struct List *list, struct Node *node); /* by ln_Pri, highest first */
struct Node *FindName(struct List *list, CONST_STRPTR name);

HOSTOS_EXTERN_C_END

#define IsListEmpty(l) ((l)->lh_TailPred == (struct Node *)(l))
#define IsMinListEmpty(l) ((l)->mlh_TailPred == (struct MinNode *)(l))

#endif
