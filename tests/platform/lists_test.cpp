/* Lists: insertion, removal, priority order and lookup by name. */
#include <gtest/gtest.h>

#include <string>

#include <hostos/hostos.h>

namespace {

// Checks exec lists mostly by name: Names joins the node names walking forwards, then again
// walking backwards, so one string comparison covers both link directions. Lists and nodes both
// live on the test's stack, and the list merely links them. NewList or NewMinList has to run
// first, because an empty list is a header whose pointers refer to itself. Names needs a non-null
// ln_Name in the nodes it walks.
std::string Names(struct List *list)
{
    std::string names;
    // The walk stops at the header's tail sentinel, the node without a successor, so an empty list
    // gives "".
    for (struct Node *node = list->lh_Head; node->ln_Succ != nullptr; node = node->ln_Succ)
        names += node->ln_Name;
    std::string backwards;
    // Each name goes in front, so visiting c, b, a gives "abc" again.
    for (struct Node *node = list->lh_TailPred; node->ln_Pred != nullptr; node = node->ln_Pred)
        backwards.insert(0, node->ln_Name);
    EXPECT_EQ(names, backwards) << "both directions agree";
    return names;
}

struct NamedNode : Node {
    NamedNode(const char *name, BYTE pri = 0) : Node{}
    {
        ln_Name = const_cast<char *>(name);
        ln_Pri = pri;
    }
};

TEST(Lists, AddRemoveAtBothEnds)
{
    struct List list;
    NewList(&list);
    EXPECT_TRUE(IsListEmpty(&list));
    EXPECT_EQ(RemHead(&list), nullptr);
    EXPECT_EQ(RemTail(&list), nullptr);
    NamedNode a("a"), b("b"), c("c"), d("d");
    AddTail(&list, &b);
    AddHead(&list, &a);
    AddTail(&list, &c);
    AddTail(&list, &d);
    EXPECT_EQ(Names(&list), "abcd");
    Remove(&c);
    EXPECT_EQ(Names(&list), "abd");
    EXPECT_EQ(RemHead(&list), &a);
    EXPECT_EQ(RemTail(&list), &d);
    EXPECT_EQ(Names(&list), "b");
    EXPECT_EQ(RemTail(&list), &b);
    EXPECT_TRUE(IsListEmpty(&list));
}

TEST(Lists, EnqueueKeepsPriorityOrderAndArrivalWithinAPriority)
{
    struct List list;
    NewList(&list);
    NamedNode low("l", -5), mid1("m", 0), high("h", 10), mid2("n", 0), top("t", 127);
    // Queued as l, m, h, n, t; m and n share priority 0 and must stay in that order.
    for (NamedNode *node : {&low, &mid1, &high, &mid2, &top})
        Enqueue(&list, node);
    EXPECT_EQ(Names(&list), "thmnl");
}

TEST(Lists, FindNameMatchesExactly)
{
    struct List list;
    NewList(&list);
    NamedNode a("dos.library"), b("utility.library"), unnamed(nullptr);
    // The nameless node goes first, so each lookup that searches on has to get past a null
    // ln_Name.
    AddTail(&list, &unnamed);
    AddTail(&list, &a);
    AddTail(&list, &b);
    EXPECT_EQ(FindName(&list, "utility.library"), &b);
    EXPECT_EQ(FindName(&list, "DOS.library"), nullptr);
    EXPECT_EQ(FindName(&list, "dos"), nullptr);
    EXPECT_EQ(FindName(&list, nullptr), nullptr);
}

TEST(Lists, MinListsShareTheLinkLayout)
{
    struct MinList list;
    NewMinList(&list);
    EXPECT_TRUE(IsMinListEmpty(&list));
    struct MinNode one, two;
    // The casts hold because adding and removing touch the links alone; a MinNode has no priority
    // or name, so Enqueue and FindName are out.
    AddTail(reinterpret_cast<struct List *>(&list), reinterpret_cast<struct Node *>(&one));
    AddHead(reinterpret_cast<struct List *>(&list), reinterpret_cast<struct Node *>(&two));
    EXPECT_EQ(list.mlh_Head, &two);
    EXPECT_EQ(list.mlh_TailPred, &one);
    EXPECT_EQ(RemHead(reinterpret_cast<struct List *>(&list)), reinterpret_cast<struct Node *>(&two));
}

} // namespace
