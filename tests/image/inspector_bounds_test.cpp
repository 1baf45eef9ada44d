// The inspector on files that are not what the builder makes: random bytes, images cut short,
// counts and offsets that point past the end. Each gives an account with its problems, in a child
// process whose address space is held to what it has plus 64 MB.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "image/group_build_image.h"
#include "image/image_inspector.h"
#include "image/image_layout.h"
#include "support/image_fixture.h"
#include "support/recording_presenter.h"
#include "support/temp_dir.h"

using namespace korvis::image::image_layout;

namespace {

using namespace korvis::base;
using namespace korvis::image;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // their shadow memory does not live under an address-space limit
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

long long VirtualBytes() {
    std::ifstream in("/proc/self/statm");
    long long pages = 0;
    in >> pages;
    return pages * sysconf(_SC_PAGESIZE);
}

// Runs `work` in a child under the memory limit; true when it ended normally with status 0.
bool InChildWithin64Mb(const std::function<bool()>& work) {
    const long long limit = VirtualBytes() + (64LL << 20);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!kSanitized) {
            rlimit r{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
            setrlimit(RLIMIT_AS, &r);
        }
        _exit(work() ? 0 : 1);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::vector<uint8_t> Random(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v) b = static_cast<uint8_t>(g());
    return v;
}

std::vector<uint8_t> BuiltImage() {
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1767225600");
    TempDir dir;
    ImageGroupFixture group(dir.path());
    group.AddTemplate(1, "T", {{"*", {"<Эта остановка>", "<Пауза> 300мс.", "<Контрольная>"}}});
    group.AddRoute("r0", 3, "T", 64);
    group.AddRoute("r1", 2, "T", 64);
    RecordingPresenter mes;
    auto image = std::make_unique<CartridgeImage>();
    TGroupBuildImage builder(*image);
    if (!builder.Build(group.Write()).ok()) return {};
    return {image->ImageBuffer.begin(), image->ImageBuffer.begin() + image->ImageLength()};
}

struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool problems;  // an account with problems expected
};

TEST(InspectorBounds, AnyFileGivesAnAccountWithinBoundedMemory) {
    const std::vector<uint8_t> good = BuiltImage();
    ASSERT_GT(good.size(), kDisplayAreaOffset);

    std::vector<Case> cases;
    cases.push_back({"the built image", good, false});
    for (size_t cut : {size_t{0}, size_t{kHeaderOffset + 4}, size_t{kHeaderOffset + 200}, size_t{0x8000},
                       size_t{kDisplayAreaOffset + 10}})
        cases.push_back({"cut at " + std::to_string(cut), {good.begin(), good.begin() + cut}, true});
    for (size_t n : {size_t{100000}, size_t{1} << 20, size_t{kImageSize}})
        cases.push_back({"random " + std::to_string(n), Random(n, static_cast<uint32_t>(n)), true});
    // Counts past the end: 255 routes of 65,535 events each, all pointing at the same tables.
    std::vector<uint8_t> counts = good;
    counts[kHeaderOffset] = 255;
    for (size_t k = 0; k < 255; ++k) {
        const size_t rec = kRouteTableOffset + kRouteRecordSize * k;
        for (size_t i = 0; i < 10; ++i) counts[rec + i] = good[kRouteTableOffset + i];
        WriteLe16(&counts[rec + 20], 0xFFFF);
    }
    cases.push_back({"counts past the end", counts, true});
    // Every script a long run of control points and every display list a long run of one text.
    std::vector<uint8_t> runs(kSegmentSize, 0x03);
    runs[kHeaderOffset] = 200;
    runs[kHeaderOffset + 1] = 1;
    for (size_t k = 0; k < 200; ++k) {
        const size_t rec = kRouteTableOffset + kRouteRecordSize * k;
        WriteLe16(&runs[rec + 4], 0x3000);   // script-offset table
        WriteLe16(&runs[rec + 6], 0x3000);   // name-offset table
        WriteLe16(&runs[rec + 8], 0x0000);   // event table
        WriteLe16(&runs[rec + 20], 0x4000);
    }
    for (size_t i = kDisplayAreaOffset; i < kDisplayAreaOffset + kDisplayAreaSize - 2; i += 2) WriteLe16(&runs[i], 0x0202);
    cases.push_back({"long runs", runs, true});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ok = InChildWithin64Mb([&c] {
            const InspectedImage img = InspectImage(c.bytes.data(), c.bytes.size());
            const std::string text = FormatInspection(img);
            size_t events = 0;
            for (const InspectedRoute& rt : img.routes) events += rt.events.size();
            return img.problems.empty() != c.problems && img.problems.size() <= 100 &&
                   events <= static_cast<size_t>(kMaxTableSize) / 5 && text.find("Заголовок") == 0;
        });
        EXPECT_TRUE(ok);
    }
}

TEST(InspectorBounds, CountsPastTheTablesAreNamedAndCut) {
    const std::vector<uint8_t> good = BuiltImage();
    ASSERT_FALSE(good.empty());
    std::vector<uint8_t> bytes = good;
    WriteLe16(&bytes[kRouteTableOffset + 20], 0xFFFF);
    const InspectedImage img = InspectImage(bytes.data(), bytes.size());
    ASSERT_FALSE(img.routes.empty());
    EXPECT_EQ(img.routes[0].eventCount, 0xFFFF);
    EXPECT_LT(img.routes[0].events.size(), 0x8000u);
    ASSERT_FALSE(img.problems.empty());
    EXPECT_EQ(img.problems[0].rfind("маршрут 1: 65535 событий не помещаются", 0), 0u) << img.problems[0];
    // The text says how many more problems there were than it lists.
    const std::string text = FormatInspection(img);
    EXPECT_NE(text.find("Ошибка: маршрут 1"), std::string::npos);
    if (img.problemsLeftOut) {
        EXPECT_NE(text.find("Ошибка: и еще "), std::string::npos);
    }
}

}  // namespace
