/*
 * Checks the circular list TLinkedList, the object list TListeObj and the flags of
 * DCM_FILECONTEXT. The list tests fill a short list, choose the current cell, change the list and
 * read it back by index. Indexed reading keeps a cursor apart from the current cell, so the
 * contents can be read first and the current cell checked afterwards. The object list is judged by
 * the order of its callbacks, including those that run while it is destroyed. The last test sets
 * the flags and expects a reset to equal a new context.
 */
#include <Dicom/dcm_filecontext.h>
#include <Dicom/tlinkedlist.h>
#include <gtest/gtest.h>

#include <vector>

namespace {

// The values in ring order from the first cell (the cursor ends where it started: the ring).
std::vector<int> Values(TLinkedList<int>& list) {
    std::vector<int> values;
    // Reading by index leaves the current cell where it is and the cursor on the last cell read,
    // so a later change to the list meets a cursor in use.
    for (int i = 0; i < list.GetCount(); ++i) values.push_back(list.GetAt(i));
    return values;
}

// Add appends at the end. The first value added becomes current and stays so, which gives the
// tests a known start.
void Fill(TLinkedList<int>& list, std::initializer_list<int> values) {
    for (int v : values) list.Add(v);
}

}  // namespace

TEST(LinkedList, IndexedAccessAndRing) {
    TLinkedList<int> list;
    EXPECT_EQ(list.GetCount(), 0);
    // With no cell to read, the list answers with the zero value of its type, so for int a stored
    // 0 looks the same as no cell.
    EXPECT_EQ(list.GetCurrent(), 0);
    EXPECT_EQ(list.GetLast(), 0);
    EXPECT_FALSE(list.GoTo(0));
    Fill(list, {1, 2, 3});
    EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));
    // Indexes do not wrap although the cells form a ring: 3 and -1 are out of range for three
    // cells and give 0.
    EXPECT_EQ(list.GetAt(3), 0);
    EXPECT_EQ(list.GetAt(-1), 0);
    EXPECT_EQ(list.GetCurrent(), 1);  // the first cell added became current
    list.First();
    // Three steps over three cells lead from 1 through 2 and 3 back to 1, and Prev then crosses
    // the seam to 3.
    for (int i = 0; i < 3; ++i) list.Next();
    EXPECT_EQ(list.GetCurrent(), 1);
    list.Prev();
    EXPECT_EQ(list.GetCurrent(), 3);
    EXPECT_EQ(list.GetLast(), 3);

    // The cursor follows GetAt; an insertion in front of it invalidates it.
    EXPECT_EQ(list.GetAt(2), 3);
    // The cursor stands on value 3 at index 2. The new front cell moves that value to index 3, so
    // a cursor kept as it was would answer 3 for index 2 where 2 is right.
    list.InsertFirst(0);
    EXPECT_EQ(list.GetAt(2), 2);
    EXPECT_EQ(Values(list), (std::vector<int>{0, 1, 2, 3}));
    // Reading backwards steps the cursor back.
    for (int i = 3; i >= 0; --i) EXPECT_EQ(list.GetAt(i), i);

    EXPECT_TRUE(list.GoTo(2));
    EXPECT_EQ(list.GetCurrent(), 2);
    list.Next();
    EXPECT_EQ(list.GetCurrent(), 3);
    // A GoTo out of range is refused and the current cell stays.
    EXPECT_FALSE(list.GoTo(4));
    EXPECT_EQ(list.GetCurrent(), 3);
}

TEST(LinkedList, Insertions) {
    struct Case {
        const char* what;
        int goTo;    // index made current first
        bool after;  // InsertAfter, else Insert
        std::vector<int> expected;
        // This is the value of the current cell after the insertion, not its index. Inserting does
        // not move the current cell, so it equals the value found at goTo.
        int current;
    };
    const Case cases[] = {
        {"after the last cell", 2, true, {1, 2, 3, 9}, 3},
        {"after a middle cell", 0, true, {1, 9, 2, 3}, 1},
        {"before the first cell", 0, false, {9, 1, 2, 3}, 1},
        {"before a middle cell", 1, false, {1, 9, 2, 3}, 2},
    };
    for (const Case& c : cases) {
        TLinkedList<int> list;
        Fill(list, {1, 2, 3});
        list.GoTo(c.goTo);
        // In the ring, behind the last cell and before the first are the same gap. The two calls
        // differ in which end moves: InsertAfter at 3 gives a new last cell, Insert at 1 a new
        // first one.
        c.after ? list.InsertAfter(9) : list.Insert(9);
        EXPECT_EQ(Values(list), c.expected) << c.what;
        EXPECT_EQ(list.GetCurrent(), c.current) << c.what;
        EXPECT_EQ(list.GetCount(), 4) << c.what;
    }
    // In an empty list there is no current cell to insert beside, so either call makes the new
    // cell first, last and current at once.
    for (bool after : {false, true}) {
        TLinkedList<int> empty;
        after ? empty.InsertAfter(5) : empty.Insert(5);
        EXPECT_EQ(Values(empty), std::vector<int>{5});
        EXPECT_EQ(empty.GetCurrent(), 5);
        EXPECT_EQ(empty.GetLast(), 5);
    }
}

TEST(LinkedList, Removals) {
    struct Case {
        const char* what;
        int current;  // index made current
        int op;       // 0 RemoveCurrent, 1 RemoveFirst, 2 RemoveLast
        std::vector<int> expected;
        // Again a value. When the current cell is removed the next one takes over, except at the
        // end, where the one before does: removing 3 from 1, 2, 3 leaves 2 current, not 1.
        int newCurrent;
    };
    const Case cases[] = {
        {"current in the middle", 1, 0, {1, 3}, 3},
        {"current last", 2, 0, {1, 2}, 2},
        {"current first", 0, 0, {2, 3}, 2},
        {"first while current", 0, 1, {2, 3}, 2},
        {"first, current elsewhere", 2, 1, {2, 3}, 3},
        {"last while current", 2, 2, {1, 2}, 2},
        {"last, current elsewhere", 0, 2, {1, 2}, 1},
    };
    for (const Case& c : cases) {
        TLinkedList<int> list;
        Fill(list, {1, 2, 3});
        list.GetAt(2);  // a valid cursor that the removal must drop
        list.GoTo(c.current);
        if (c.op == 0) list.RemoveCurrent();
        if (c.op == 1) list.RemoveFirst();
        if (c.op == 2) list.RemoveLast();
        EXPECT_EQ(Values(list), c.expected) << c.what;
        EXPECT_EQ(list.GetCurrent(), c.newCurrent) << c.what;
        list.First();
        list.Prev();
        EXPECT_EQ(list.GetCurrent(), c.expected.back()) << c.what;  // still a ring
    }
    TLinkedList<int> one;
    one.Add(5);
    // Removing the only cell leaves no current cell, and further removals from the empty list do
    // nothing.
    one.RemoveCurrent();
    EXPECT_EQ(one.GetCount(), 0);
    EXPECT_EQ(one.GetCurrent(), 0);
    EXPECT_EQ(one.GetLast(), 0);
    one.RemoveFirst();
    one.RemoveLast();
    EXPECT_EQ(one.GetCount(), 0);

    TLinkedList<int> five;
    five.Add(5);
    // Remove searches by value and returns whether it removed a cell. A value not found leaves the
    // list unchanged.
    EXPECT_FALSE(five.Remove(7));
    EXPECT_EQ(Values(five), std::vector<int>{5});
    EXPECT_TRUE(five.Remove(5));
    EXPECT_EQ(five.GetCount(), 0);
    EXPECT_FALSE(five.Remove(5));

    TLinkedList<int> many;
    Fill(many, {1, 2, 3, 4, 2});
    many.GoTo(0);
    EXPECT_TRUE(many.Remove(3));  // found walking from the front
    EXPECT_EQ(Values(many), (std::vector<int>{1, 2, 4, 2}));
    // The last cell is compared ahead of the walk from the front, so of the two cells holding 2 in
    // 1, 2, 4, 2 the one at index 3 goes and the one at index 1 stays.
    EXPECT_TRUE(many.Remove(2));  // the last cell holds it
    EXPECT_EQ(Values(many), (std::vector<int>{1, 2, 4}));
    EXPECT_TRUE(many.Remove(1));  // the current cell
    EXPECT_EQ(Values(many), (std::vector<int>{2, 4}));
    EXPECT_EQ(many.GetCurrent(), 2);
}

namespace {
struct Item {
    int id;
};
}  // namespace

TEST(LinkedList, ListsNeverOwnTheirValues) {
    Item a{1}, b{2}, c{3};
    {
        TLinkedList<Item*> list;
        list.Add(&a);
        list.Add(&b);
    }  // destroying the list must leave the items alone (ASan would report a bad free)

    // Declared outside the block because the list still fires its callbacks while it is destroyed,
    // and they write here.
    std::vector<std::string> events;
    {
        TListeObj<Item> list;
        list.OnBeforeAdd = [&](Item* i) { events.push_back("before " + std::to_string(i->id)); };
        list.OnAfterAdd = [&](Item* i) { events.push_back("after " + std::to_string(i->id)); };
        list.OnDelete = [&](Item* i) { events.push_back("delete " + std::to_string(i->id)); };
        list.OnChange = [&] { events.push_back("change"); };
        list.Add(&a);
        list.Add(&b);
        list.Insert(&c);  // before the current (first) cell
        EXPECT_EQ(list.GetAt(0), &c);
        EXPECT_EQ(list.GetAt(1), &a);
    }
    // Insert reports the same events as Add. Destruction runs from the front, so c, inserted first
    // in line, is deleted first, and a change follows each deletion but no addition.
    const std::vector<std::string> expected = {"before 1", "after 1", "before 2", "after 2",
                                               "before 3", "after 3", "delete 3", "change",
                                               "delete 1", "change",  "delete 2", "change"};
    EXPECT_EQ(events, expected);

    // The release function is the only way a TListeObj disposes of an object.
    std::vector<int> released;
    {
        TListeObj<Item> list;
        // The release function captures nothing, so it reaches the vector through a static
        // pointer. The pointer is assigned separately because a static is initialised only once,
        // even if the test is repeated.
        static std::vector<int>* sink = nullptr;
        sink = &released;
        list.Release = [](Item* i, TListeObj<Item>* owner) {
            EXPECT_NE(owner, nullptr);
            sink->push_back(i->id);
            delete i;
        };
        list.Add(new Item{7});
        list.Add(new Item{8});
    }
    // Each object is handed over exactly once, in list order, when the list is destroyed.
    EXPECT_EQ(released, (std::vector<int>{7, 8}));
}

TEST(FileContext, FlagsAndReset) {
    DCM_FILECONTEXT context;
    // Stands for both a new context and a reset one. The two detected types are -1 when nothing
    // was detected, not 0.
    auto expectFresh = [](const DCM_FILECONTEXT& c) {
        EXPECT_FALSE(c.Is_BEF_Activated());
        EXPECT_FALSE(c.Is_BEF_Detected());
        EXPECT_FALSE(c.Is_BEF_Coded());
        EXPECT_FALSE(c.Preamble_Is_Found());
        EXPECT_FALSE(c.Is_RLE());
        EXPECT_FALSE(c.VR_Type_Is_Detected());
        EXPECT_EQ(c.Get_VR_Type_Detected(), -1);
        EXPECT_EQ(c.Get_VR_Type_008_Detected(), -1);
    };
    expectFresh(context);
    context.Set_BEF_Activated();
    context.Set_BEF_Detected();
    context.Set_BEF_Coded(true);
    context.Set_Preamble_Found();
    context.Set_RLE_Detected();
    // Type 2 counts as explicit.
    context.Set_VR_Type_Detection(2);
    context.Set_VR_Type_008_Detection(1);
    EXPECT_TRUE(context.VR_Type_Is_Detected());
    EXPECT_TRUE(context.VR_Type_Is_Explicitly_Detected());
    EXPECT_FALSE(context.VR_Type_Is_Implicitly_Detected());
    // Clearing one flag must leave the others set.
    context.Set_BEF_Coded(false);
    EXPECT_FALSE(context.Is_BEF_Coded());
    EXPECT_TRUE(context.Is_BEF_Activated());
    EXPECT_TRUE(context.Is_RLE());
    // Type 0 takes the detection back: the context is then neither explicit nor implicit.
    context.Set_VR_Type_Detection(0);
    EXPECT_FALSE(context.VR_Type_Is_Detected());
    EXPECT_FALSE(context.VR_Type_Is_Explicitly_Detected());
    EXPECT_FALSE(context.VR_Type_Is_Implicitly_Detected());
    // Several flags and the 008 type are still set here, so the reset has something to clear.
    context.ResetContext();
    expectFresh(context);
}
