// Where a build's messages go: through the sink it was given, once per fault, and never at the
// cost of another thread's messages.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/group_build_image.h"
#include "messages/show_mes.h"
#include "support/image_fixture.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace korvis::image;
using namespace korvis::messages;

void WriteBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A group of two routes, r0 and r1, of two stops each.
std::string WriteGroup(const fs::path& folder, const std::function<void(ImageGroupFixture&)>& change = {}) {
    ImageGroupFixture g(folder);
    g.AddTemplate(1, "T", {{"*", {"<Эта остановка>", "<Контрольная>"}}});
    g.AddRoute("r0", 2, "T");
    g.AddRoute("r1", 2, "T");
    if (change) change(g);
    return g.Write();
}

// The codes it is shown, without installing itself anywhere.
class CodesPresenter : public MesPresenter {
public:
    int Present(const MesRequest& request) override {
        codes.push_back(request.code);
        return 1;
    }
    std::vector<int32_t> codes;
};

// The group reader, the route reader, the voice lookup and the build itself each report through
// the sink the build was given; the presenter installed for the process sees none of it.
TEST(BuildMessages, EveryReaderReportsThroughTheBuildsSink) {
    struct Case {
        const char* what;
        std::function<void(ImageGroupFixture&)> change;
        std::function<void(const fs::path&)> after;
        std::vector<int32_t> messages;
    };
    const Case cases[] = {
        {"a malformed group file", {}, [](const fs::path& d) { WriteBytes(d / "group.mrg", "\x03" "abc"); }, {1008}},
        {"a malformed route file", {}, [](const fs::path& d) { WriteBytes(d / "r1.lin", "\x03" "abc"); }, {1008, 1028}},
        {"a voice line without file", [](ImageGroupFixture& g) { g.templ.items.back().text = "voice\\absent.wav"; },
         {}, {1030, 1030}},
        {"a route voice that cannot be packed", {},
         [](const fs::path& d) { fs::remove(d / "voice" / "r1_route_wav.fvp"); }, {2010}},
        {"a stop naming no template", [](ImageGroupFixture& g) { g.routes[1].stops[1].templateName = "none"; }, {},
         {1029}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = WriteGroup(dir.path(), c.change);
        if (c.after) c.after(dir.path());

        RecordingPresenter everyone;
        CodesPresenter own;
        auto image = std::make_unique<CartridgeImage>();
        TGroupBuildImage builder(*image, MesSink(own));
        EXPECT_FALSE(builder.Build(file).ok());
        EXPECT_EQ(own.codes, c.messages);
        EXPECT_TRUE(everyone.Codes().empty());
    }
}

// Counts what it is shown by code; any thread may show.
class CountingPresenter : public MesPresenter {
public:
    CountingPresenter() { previous_ = SetMesPresenter(this); }
    ~CountingPresenter() override { SetMesPresenter(previous_); }
    CountingPresenter(const CountingPresenter&) = delete;
    CountingPresenter& operator=(const CountingPresenter&) = delete;

    int Present(const MesRequest& request) override {
        const std::lock_guard lock(mutex_);
        ++counts_[request.code];
        return 1;
    }
    std::map<int32_t, int> Counts() const {
        const std::lock_guard lock(mutex_);
        return counts_;
    }

private:
    MesPresenter* previous_ = nullptr;
    mutable std::mutex mutex_;
    std::map<int32_t, int> counts_;
};

// A build reads its group twice on its own thread: ahead, quietly, to pack the voices side by
// side, then for real. The real reading reports its fault once; a message another thread raises
// meanwhile, whichever reading is under way, reaches the operator all the same.
TEST(BuildMessages, TheLookAheadIsQuietAndSilencesNoOtherThread) {
    TempDir dir;
    const std::string file = WriteGroup(dir.path());
    WriteBytes(dir.path() / "r1.lin", "\x03" "abc");

    ASSERT_TRUE(BuildOptions{}.packInParallel);  // a build looks ahead unless told not to
    CountingPresenter everyone;
    std::atomic<int> builds{0};
    std::atomic<bool> stop{false};
    std::thread building([&] {
        auto image = std::make_unique<CartridgeImage>();
        while (!stop) {
            TGroupBuildImage builder(*image);
            EXPECT_EQ(builder.Build(file).Code, MesCode::NoRouteFile);
            ++builds;
        }
    });
    while (builds == 0) std::this_thread::yield();
    // Messages go on through at least twenty whole builds, look-aheads and real readings alike.
    int raised = 0;
    for (const int from = builds; builds < from + 20; ++raised) ShowMes(1041, MesArg::Text("ttyACM1"));
    stop = true;
    building.join();

    const std::map<int32_t, int> expected{{1008, builds}, {1028, builds}, {1041, raised}};
    EXPECT_EQ(everyone.Counts(), expected);
}

}  // namespace
