/*
 * Tests reading group description files through the group table. OpenGroup gives one shared,
 * reference-counted entry per path. LoadGroup reads the header, the title, a "Count=" record and
 * that many route records into the entry, resolving each route against the group's folder.
 * ReleaseGroup lowers the count and clears the table slot once it reaches zero. The fixture
 * empties the tables before and after each test.
 */
#include "description_fixture.h"

namespace {

using namespace korvis::base;
using namespace korvis::model;

using GroupFileTest = DescriptionTest;

TEST_F(GroupFileTest, LoadOutcomes) {
    const std::string header = Cp(StandardGroupHeader());
    struct Case {
        const char* what;
        std::vector<std::string> records;
        bool ok;
        std::vector<std::string> routeNames;
    };
    // The count must follow the exact prefix "Count=" and be a positive decimal. A short list
    // fails the load yet keeps the routes it read, as the last case shows.
    const Case cases[] = {
        {"header and title only", {header, "Title"}, true, {}},
        {"two routes", {header, "T", "Count=2", "a.lin", "b.lin"}, true, {"a.lin", "b.lin"}},
        {"no records", {}, false, {}},
        {"header without title", {header}, false, {}},
        {"Count=0", {header, "T", "Count=0", "a.lin"}, false, {}},
        {"Count=-2", {header, "T", "Count=-2", "a.lin"}, false, {}},
        {"Count=x1", {header, "T", "Count=x1", "a.lin"}, false, {}},
        {"prefix alone", {header, "T", "Count="}, false, {}},
        {"lower-case prefix", {header, "T", "count=3", "a", "b", "c"}, false, {}},
        {"fewer route records than counted", {header, "T", "Count=3", "a.lin", "b.lin"}, false, {"a.lin", "b.lin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reuses the path g.mrg, which would otherwise find the entry a previous case
        // left in the table.
        ClearTables();
        TvcGroupLine* g = OpenGroup(File("g.mrg", Records(c.records)));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(LoadGroup(g), c.ok);
        EXPECT_EQ(g->RouteNames, c.routeNames);
        EXPECT_EQ(g->RouteCount, static_cast<int32_t>(c.routeNames.size()));
        EXPECT_EQ(g->RouteFiles.size(), c.routeNames.size());
    }
    EXPECT_TRUE(mes.Codes().empty());  // the build reports group failures, not the reader
}

// The title is written in UTF-8 and read back in CP1251, while route names come back in UTF-8.
// Each route file is the group folder, ending in a backslash, joined with its name.
TEST_F(GroupFileTest, RoundTripWithResolvedNames) {
    GroupDescription d;
    d.title = "Городские маршруты";
    d.routes = {"r1.lin", "маршруты\\r2.lin", "..\\other\\r3.lin"};
    const std::string path = (dir / "g.mrg").string();
    ASSERT_TRUE(WriteGroupFile(path, d));

    TvcGroupLine* g = OpenGroup(path);
    ASSERT_TRUE(LoadGroup(g));
    EXPECT_EQ(g->HeaderText, Cp(StandardGroupHeader()));
    EXPECT_EQ(g->Title, Cp(d.title));
    EXPECT_EQ(g->BaseDir, dir.str() + "\\");
    EXPECT_EQ(g->RouteNames, d.routes);  // file names come out as UTF-8
    ASSERT_EQ(g->RouteFiles.size(), 3u);
    EXPECT_EQ(g->RouteFiles[0], dir.str() + "\\r1.lin");
    EXPECT_EQ(NativePath(g->RouteFiles[1]), dir.str() + "/маршруты/r2.lin");
    // The ".." is resolved, so r3.lin lands in a sibling of the temporary folder.
    EXPECT_EQ(NativePath(g->RouteFiles[2]), dir.path().parent_path().string() + "/other/r3.lin");
}

// The header is not the standard one, yet the group still loads; only its length is cut.
TEST_F(GroupFileTest, LongHeaderKeepsItsFirst59Characters) {
    const std::string header(200, 'h');
    TvcGroupLine* g = OpenGroup(File("g.mrg", Records({header, "T", "Count=1", "a.lin"})));
    ASSERT_TRUE(LoadGroup(g));
    EXPECT_EQ(g->HeaderText, std::string(59, 'h'));
}

TEST_F(GroupFileTest, EveryLoadReadsTheFileAnew) {
    const std::string header = Cp(StandardGroupHeader());
    const std::string path = File("g.mrg", Records({header, "One", "Count=1", "a.lin"}));
    TvcGroupLine* g = OpenGroup(path);
    ASSERT_TRUE(LoadGroup(g));

    // The file is rewritten under the same open entry, and the next load picks up the new title
    // and routes.
    File("g.mrg", Records({header, "Two", "Count=2", "b.lin", "c.lin"}));
    ASSERT_TRUE(LoadGroup(g));
    EXPECT_EQ(g->Title, "Two");
    EXPECT_EQ(g->RouteNames, (std::vector<std::string>{"b.lin", "c.lin"}));

    // Without a count record the lists of the previous load stay.
    File("g.mrg", Records({header, "Three"}));
    // With no count record, the count and route lists of the previous load stay.
    ASSERT_TRUE(LoadGroup(g));
    EXPECT_EQ(g->Title, "Three");
    EXPECT_EQ(g->RouteCount, 2);

    // Once the file is gone the load fails; the entry itself stays open.
    std::filesystem::remove(path);
    EXPECT_FALSE(LoadGroup(g));
}

TEST_F(GroupFileTest, TableCountsReferences) {
    const std::string path = (dir / "g.mrg").string();
    // The file is never written here: opening creates the table entry without reading anything.
    TvcGroupLine* first = OpenGroup(path);
    TvcGroupLine* again = OpenGroup(path);
    ASSERT_EQ(first, again);
    EXPECT_EQ(first->RefCount, 2);
    // Paths are compared by exact bytes, so a name that differs only in letter case opens a second
    // entry.
    EXPECT_NE(OpenGroup((dir / "G.mrg").string()), first);  // letter case makes another group

    // Releasing one of two references keeps the entry in its slot; only the second release empties
    // slot 0.
    ReleaseGroup(first);
    EXPECT_EQ(GroupTable[0], first);
    EXPECT_EQ(first->RefCount, 1);
    ReleaseGroup(first);
    EXPECT_EQ(GroupTable[0], nullptr);
    // A null group is accepted and changes nothing.
    ReleaseGroup(nullptr);

    ClearTables();
    // Filling every slot with distinct paths makes the next new path fail with null, while a path
    // already open is still found.
    for (int i = 0; i < kGroupTableSize; ++i) ASSERT_NE(OpenGroup(dir.str() + "/g" + std::to_string(i)), nullptr);
    EXPECT_EQ(OpenGroup(dir.str() + "/one-too-many"), nullptr);
    EXPECT_NE(OpenGroup(dir.str() + "/g7"), nullptr);  // an open one is still found
}

}  // namespace
