/*
 * Exercises RefCountedTable with two slots. Open shares an entry by FileName and raises its
 * RefCount, and Release lowers it and deletes the entry at zero. Entry's destructor calls Forget,
 * so the slot empties.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "model/ref_counted_table.h"

namespace {

using namespace korvis::model;

// Declared ahead so the table can be defined before Entry, whose destructor refers to it.
struct Entry;
RefCountedTable<Entry, 2> table;
int destroyed = 0;

struct Entry {
    explicit Entry(std::string_view name) : FileName(name) {}
    ~Entry() {
        table.Forget(this);
        ++destroyed;
    }
    std::string FileName;
    int RefCount = 0;
};

TEST(RefCountedTable, SharesByNameAndDestroysOnTheLastRelease) {
    destroyed = 0;
    auto open = [](std::string_view name) { return table.Open(name, [&] { return new Entry(name); }); };
    Entry* a = open("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(open("a"), a);
    EXPECT_EQ(a->RefCount, 2);
    Entry* b = open("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(open("c"), nullptr);  // full: nothing made
    EXPECT_EQ(destroyed, 0);

    auto stranger = std::make_unique<Entry>("a");  // not in the table: a release leaves it alone
    table.Release(stranger.get());
    EXPECT_EQ(table[0], a);
    table.Release(nullptr);

    table.Release(a);
    EXPECT_EQ(table[0], a);
    table.Release(a);
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(destroyed, 1);
    Entry* c = open("c");  // the freed slot is used again
    EXPECT_EQ(table[0], c);

    table.Clear();
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(table[1], nullptr);
    // Clear deletes b and c, adding two to the one earlier deletion of a.
    EXPECT_EQ(destroyed, 3);
}

}  // namespace
