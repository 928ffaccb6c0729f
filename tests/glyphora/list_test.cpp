/* PooledList: order of the two adds, lookups by key and by pointer, removal, and a node
 * the pool cannot supply. ListCheck runs after every change. */
#include <vector>

#include "list.h"
#include "pool_support.h"

namespace {

struct Thing {
    int id;
};

// Collects the ids from head to tail, so a test can compare the order and the number of nodes in
// one step. An item listed twice gives its id twice.
std::vector<int> Walk(const PooledList<Thing> &list)
{
    std::vector<int> ids;
    for (Thing *thing : list)
        ids.push_back(thing->id);
    return ids;
}

using PooledListTest = GlobalPoolTest;

TEST_F(PooledListTest, EmptyListFindsNothingAndWalksNothing)
{
    PooledList<Thing> list;
    Thing a{1};
    EXPECT_EQ(ListCheck(&list), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(ListFindByKey(&list, 0), nullptr);
    EXPECT_EQ(ListContains(&list, &a), 0);
    // Removing an item that was never added must leave even an empty list intact, which the next
    // check confirms.
    ListRemove(&list, &a);
    EXPECT_EQ(ListCheck(&list), nullptr);
    EXPECT_TRUE(Walk(list).empty());
}

TEST_F(PooledListTest, AddHeadReversesAndAddTailKeepsInsertionOrder)
{
    Thing things[4] = {{1}, {2}, {3}, {4}};
    PooledList<Thing> atHead, atTail;
    for (Thing &thing : things) {
        // Each item sits in both lists at once. That works because the links are in the nodes and
        // not in Thing.
        ListAddHead(&atHead, &thing, thing.id);
        ListAddTail(&atTail, &thing, thing.id);
        ASSERT_EQ(ListCheck(&atHead), nullptr);
        ASSERT_EQ(ListCheck(&atTail), nullptr);
    }
    EXPECT_EQ(Walk(atHead), (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(Walk(atTail), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(PooledListTest, FindByKeyGivesTheMatchNearestTheHead)
{
    Thing a{1}, b{2}, c{3}, d{4};
    PooledList<Thing> list;
    ListAddTail(&list, &a, 7);
    ListAddTail(&list, &b, -5);
    ListAddTail(&list, &c, 7);
    // The order is now d, a, b, c with keys -5, 7, -5, 7. Key -5 must give d although b was added
    // earlier, and key 7 must give a and not c.
    ListAddHead(&list, &d, -5);
    struct {
        LONG key;
        Thing *found;
    } cases[] = {{7, &a}, {-5, &d}, {0, nullptr}, {8, nullptr}, {LONG(0x80000000u), nullptr}};
    for (const auto &c : cases)
        EXPECT_EQ(ListFindByKey(&list, c.key), c.found) << "key " << c.key;
}

TEST_F(PooledListTest, ContainsComparesPointersNotContents)
{
    // Both hold id 9, so a comparison by contents would wrongly find the twin.
    Thing listed{9}, twin{9};
    PooledList<Thing> list;
    ListAddTail(&list, &listed, 0);
    EXPECT_EQ(ListContains(&list, &listed), 1);
    EXPECT_EQ(ListContains(&list, &twin), 0);
}

TEST_F(PooledListTest, RemoveUnlinksTheFirstNodeHoldingTheItem)
{
    // Counted before the list exists and compared after its scope has closed, so a node that stays
    // allocated shows up as a difference.
    UQUAD blocks = LiveSystemBlocks();
    Thing a{1}, b{2}, c{3};
    {
        PooledList<Thing> list;
        ListAddTail(&list, &a, 1);
        ListAddTail(&list, &b, 2);
        ListAddTail(&list, &c, 3);
        // The second node for b makes the walk 1, 2, 3, 2. Taking out the first one gives 1, 3, 2,
        // while taking out the last would give 1, 2, 3.
        ListAddTail(&list, &b, 4);
        struct {
            Thing *removed;
            std::vector<int> left;
        } steps[] = {
            {&b, {1, 3, 2}}, /* the first of two nodes holding b, with key 2 */
            {&c, {1, 2}},    /* from the middle */
            {&c, {1, 2}},    /* no longer listed: nothing happens */
            {&a, {2}},       /* from the head */
            {&b, {}},        /* the only node: the list is empty again */
        };
        for (const auto &step : steps) {
            ListRemove(&list, step.removed);
            ASSERT_EQ(ListCheck(&list), nullptr);
            EXPECT_EQ(Walk(list), step.left);
        }
        EXPECT_TRUE(list.IsEmpty());
        // Key 4 belonged to the second node of b, which the last step removed.
        EXPECT_EQ(ListFindByKey(&list, 4), nullptr);
        EXPECT_EQ(a.id + b.id + c.id, 6); /* the items are not touched */
    }
    /* Every node went back with the size it was allocated with, and the puddle with it. */
    EXPECT_EQ(LiveSystemBlocks(), blocks);
}

TEST_F(PooledListTest, ANodeThePoolCannotGiveLeavesTheItemUnlisted)
{
    Thing a{1}, b{2};
    PooledList<Thing> list;
    // Armed again before each add that has to fail. The add of b further down runs without it and
    // must succeed.
    HostFailAllocationAfter(0);
    EXPECT_FALSE(ListAddTail(&list, &a, 1));
    HostFailAllocationAfter(0);
    EXPECT_FALSE(ListAddHead(&list, &a, 1));
    EXPECT_EQ(ListCheck(&list), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(ListAddTail(&list, &b, 2));
    EXPECT_EQ(Walk(list), (std::vector<int>{2}));
    EXPECT_EQ(ListContains(&list, &a), 0);
}

TEST_F(PooledListTest, RemoveAllFreesEveryNodeAndLeavesTheItems)
{
    const UQUAD blocks = LiveSystemBlocks();
    Thing a{1}, b{2};
    PooledList<Thing> list;
    ListAddTail(&list, &a, 1);
    ListAddTail(&list, &b, 2);
    // Three nodes now hold two items, so freeing has to go by node and not by item.
    ListAddHead(&list, &b, 3);
    ListRemoveAll(&list);
    EXPECT_EQ(ListCheck(&list), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(LiveSystemBlocks(), blocks) << "the nodes' puddle went back";
    // An emptied list must take new items without being constructed again.
    ListAddTail(&list, &a, 4);
    EXPECT_EQ(Walk(list), (std::vector<int>{1}));
    EXPECT_EQ(a.id + b.id, 3);
}

TEST_F(PooledListTest, ListCheckNamesABrokenLink)
{
    Thing a{1}, b{2};
    PooledList<Thing> list;
    ListAddTail(&list, &a, 1);
    ListAddTail(&list, &b, 2);
    // The head is itself a node without an item, so its successor holds a and the one after that
    // holds b.
    ListNode<Thing> *second = list.head.succ->succ;
    // The succ links stay whole, so a forward walk would still look right. Only comparing pred
    // with the node before it shows the break.
    second->pred = &list.head;
    EXPECT_STREQ(ListCheck(&list), "a node's pred is not the node before it");
    // The link is restored first, so that the next check can only stop at the missing item.
    second->pred = list.head.succ;
    second->item = nullptr;
    EXPECT_STREQ(ListCheck(&list), "a real node holds no item");
    second->item = &b;
    EXPECT_EQ(ListCheck(&list), nullptr);
}

} // namespace
