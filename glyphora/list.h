/* PooledList: the one container of the text engine. A doubly linked list of item
 * pointers with a 32-bit key each, between a head and a tail sentinel, its nodes taken
 * from the global pool. The list owns its nodes, never its items, and frees nothing when
 * destroyed: its nodes go with the pool, except those taken off with ListRemove or
 * ListRemoveAll.
 *
 * It has no lock; each owner guards its own lists. Lookups are linear walks from the
 * head, and the first match wins. */
#ifndef GLYPHORA_LIST_H
#define GLYPHORA_LIST_H

#include "pool.h"

template <typename Item> struct ListNode {
    ListNode *succ; /* NULL only in the tail sentinel */
    ListNode *pred; /* NULL only in the head sentinel */
    Item *item;     /* never NULL in a real node */
    LONG key;
};

template <typename Item> class PooledList {
  public:
    typedef ListNode<Item> Node;

    PooledList()
    {
        head.succ = &tail;
        head.pred = NULL;
        head.item = NULL;
        head.key = 0;
        tail.succ = NULL;
        tail.pred = &head;
        tail.item = NULL;
        tail.key = 0;
    }
    /* The sentinels point at each other: a list never moves. */
    PooledList(const PooledList &) = delete;
    PooledList &operator=(const PooledList &) = delete;

    /* A walk over the items from the head to the tail:
     *     for (FaceEntry *face : family->faces) ... */
    class Iterator {
      public:
        explicit Iterator(const Node *node) : node_(node) {}
        Item *operator*() const { return node_->item; }
        Iterator &operator++()
        {
            node_ = node_->succ;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return node_ != other.node_; }

      private:
        const Node *node_;
    };
    Iterator begin() const { return Iterator(head.succ); }
    Iterator end() const { return Iterator(&tail); }
    bool IsEmpty() const { return head.succ == &tail; }

    Node head;
    Node tail;
};

/* The item argument is not deduced, so a derived pointer or NULL passes as the list's
 * item type. */
template <typename T> struct ListItemOf {
    typedef T Type;
};

/* Both add a node with the item and key; when the pool has no node, the item is simply
 * not listed and the result is FALSE. */
template <typename Item> BOOL ListAddHead(PooledList<Item> *list, typename ListItemOf<Item>::Type *item, LONG key)
{
    auto *node = static_cast<ListNode<Item> *>(PoolAlloc(sizeof(ListNode<Item>)));
    if (node == NULL)
        return FALSE;
    node->item = item;
    node->key = key;
    node->succ = list->head.succ;
    node->pred = &list->head;
    list->head.succ->pred = node;
    list->head.succ = node;
    return TRUE;
}

template <typename Item> BOOL ListAddTail(PooledList<Item> *list, typename ListItemOf<Item>::Type *item, LONG key)
{
    auto *node = static_cast<ListNode<Item> *>(PoolAlloc(sizeof(ListNode<Item>)));
    if (node == NULL)
        return FALSE;
    node->item = item;
    node->key = key;
    node->pred = list->tail.pred;
    node->succ = &list->tail;
    list->tail.pred->succ = node;
    list->tail.pred = node;
    return TRUE;
}

/* The item of the first node from the head with this key, or NULL. */
template <typename Item> Item *ListFindByKey(const PooledList<Item> *list, LONG key)
{
    for (const ListNode<Item> *node = list->head.succ; node->succ != NULL; node = node->succ)
        if (node->key == key)
            return node->item;
    return NULL;
}

/* 1 when a node holds exactly this pointer: items are compared by address only. */
template <typename Item> int ListContains(const PooledList<Item> *list, const typename ListItemOf<Item>::Type *item)
{
    for (const ListNode<Item> *node = list->head.succ; node->succ != NULL; node = node->succ)
        if (node->item == item)
            return 1;
    return 0;
}

/* Unlinks and frees the first node from the head that holds the item; the item itself
 * is not touched. An item that is not listed changes nothing. */
template <typename Item> void ListRemove(PooledList<Item> *list, const typename ListItemOf<Item>::Type *item)
{
    for (ListNode<Item> *node = list->head.succ; node->succ != NULL; node = node->succ) {
        if (node->item == item) {
            node->pred->succ = node->succ;
            node->succ->pred = node->pred;
            PoolFree(node, sizeof(ListNode<Item>));
            return;
        }
    }
}

/* Frees every node and leaves the list empty; the items are not touched. */
template <typename Item> void ListRemoveAll(PooledList<Item> *list)
{
    ListNode<Item> *node = list->head.succ;
    while (node->succ != NULL) {
        ListNode<Item> *next = node->succ;
        PoolFree(node, sizeof(ListNode<Item>));
        node = next;
    }
    list->head.succ = &list->tail;
    list->tail.pred = &list->head;
}

/* Integrity walk: NULL when the links are sound, else what is wrong. */
template <typename Item> const char *ListCheck(const PooledList<Item> *list)
{
    if (list->head.pred != NULL || list->tail.succ != NULL)
        return "a sentinel has an outer link";
    if (list->head.item != NULL || list->tail.item != NULL || list->head.key != 0 || list->tail.key != 0)
        return "a sentinel holds an item or key";
    const ListNode<Item> *prev = &list->head;
    for (const ListNode<Item> *node = list->head.succ; node != &list->tail; node = node->succ) {
        if (node == NULL)
            return "the walk ends before the tail sentinel";
        if (node->pred != prev)
            return "a node's pred is not the node before it";
        if (node->item == NULL)
            return "a real node holds no item";
        prev = node;
    }
    if (list->tail.pred != prev)
        return "the tail's pred is not the last node";
    return NULL;
}

#endif
