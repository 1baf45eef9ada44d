// What the operator is told about a port that may not be opened: the group that really owns the
// node (never root's), and the rule only when it is not installed.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/port_access_advice.h"
#include "support/temp_dir.h"

namespace {

using namespace korvis::platform;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The group InspectPortAccess advises for `node` when run by the account "nobody" (65534), in a
// child process that gives up root first.
std::string JoinGroupAsNobody(const std::string& node) {
    int fds[2];
    if (pipe(fds) != 0) return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const gid_t none = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(none) != 0 || setuid(65534) != 0) _exit(2);
        const std::string group = InspectPortAccess(node).joinGroup;
        const ssize_t put = write(fds[1], group.data(), group.size());
        _exit(put == static_cast<ssize_t>(group.size()) ? 0 : 3);
    }
    close(fds[1]);
    std::string got;
    char buf[64];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return got;
}

}  // namespace

TEST(PortAccessAdvice, SaysWhatIsTrue) {
    struct Case {
        PortAccess access;
        bool installRule, joinGroup;
    };
    const Case cases[] = {
        {{"/dev/ttyACM0", "dialout", false}, true, true},
        {{"/dev/ttyACM0", "", false}, true, false},
        {{"/dev/ttyACM0", "dialout", true}, false, true},
        {{"/dev/ttyACM0", "", true}, false, false},
    };
    for (const Case& c : cases) {
        const std::string advice = PermissionAdvice(c.access);
        SCOPED_TRACE(advice);
        EXPECT_TRUE(Has(advice, "нет прав на /dev/ttyACM0"));
        EXPECT_EQ(Has(advice, "установите правило udev"), c.installRule);
        EXPECT_EQ(Has(advice, kProgrammerUdevRule), c.installRule);
        EXPECT_EQ(Has(advice, "переподключите программатор"), true);
        EXPECT_EQ(Has(advice, "группу dialout (sudo usermod -aG dialout $USER)"), c.joinGroup);
        EXPECT_FALSE(Has(advice, "группу ,"));
    }
}

TEST(PortAccessAdvice, RuleCountsWhereUdevWouldReadIt) {
    TempDir dir;
    const std::string first = (dir / "etc").string(), second = (dir / "usr").string();
    std::filesystem::create_directories(first);
    std::filesystem::create_directories(second);
    const std::string node = dir.write("ttyACM0", "");
    const std::vector<std::string> folders = {first, second};
    const std::string rule = "70-korvis-programmer.rules";
    auto installed = [&] { return InspectPortAccess(node, folders).ruleInstalled; };

    EXPECT_FALSE(installed());
    dir.write("usr/" + rule, "SUBSYSTEM==\"tty\"\n");
    EXPECT_TRUE(installed());
    // Masked by the administrator: an empty file or a link to /dev/null in a folder read first.
    dir.write("etc/" + rule, "");
    EXPECT_FALSE(installed());
    std::filesystem::remove(dir / ("etc/" + rule));
    std::filesystem::create_symlink("/dev/null", dir / ("etc/" + rule));
    EXPECT_FALSE(installed());
    std::filesystem::remove(dir / ("etc/" + rule));
    dir.write("etc/" + rule, "SUBSYSTEM==\"tty\"\n");
    EXPECT_TRUE(installed());
}

TEST(PortAccessAdvice, GroupIsOneThatWouldGiveAccess) {
    // An operator who is not root, in none of the node's groups: the account "nobody".
    if (geteuid() != 0) GTEST_SKIP() << "looking at a node as another user needs root";
    const struct group* dialout = getgrnam("dialout");  // NOLINT(concurrency-mt-unsafe)
    if (!dialout) GTEST_SKIP() << "this machine has no dialout group";
    const gid_t dialoutGid = dialout->gr_gid;
    TempDir dir;
    ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    const std::string node = dir.write("ttyACM0", "");

    struct Case {
        gid_t group;
        mode_t mode;
        const char* joinGroup;
    };
    const Case cases[] = {
        {0, 0660, ""},  // root's group: never "join root"
        {dialoutGid, 0660, "dialout"},
        {dialoutGid, 0640, ""},  // the group may not write: joining would not help
    };
    for (const Case& c : cases) {
        ASSERT_EQ(chown(node.c_str(), 0, c.group), 0);
        ASSERT_EQ(chmod(node.c_str(), c.mode), 0);
        EXPECT_EQ(JoinGroupAsNobody(node), c.joinGroup) << "group " << c.group << " mode " << std::oct << c.mode;
    }
}

TEST(PortAccessAdvice, BusyPortAndOtherErrors) {
    EXPECT_TRUE(Has(OpenFailureAdvice(EBUSY, "/dev/ttyACM0"), "/dev/ttyACM0 занят другой программой"));
    EXPECT_TRUE(Has(OpenFailureAdvice(EACCES, "/dev/ttyACM0"), "нет прав на /dev/ttyACM0"));
    EXPECT_EQ(OpenFailureAdvice(ENOENT, "/dev/ttyACM0"), "");
}
