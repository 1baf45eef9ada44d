// Advice for a port that may not be opened, from the node's owner group and the installed rule.
#include "platform/port_access_advice.h"

#include <cerrno>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvis::platform {

namespace {

constexpr const char* kRuleName = "70-korvis-programmer.rules";

// Whether this process already has group `gid` (as its own or a supplementary group).
bool HasGroup(gid_t gid) {
    if (getegid() == gid) return true;
    const int n = getgroups(0, nullptr);
    if (n <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    const int got = getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<size_t>(i)] == gid) return true;
    return false;
}

}  // namespace

const std::vector<std::string>& UdevRuleFolders() {
    static const std::vector<std::string> folders = {"/etc/udev/rules.d", "/run/udev/rules.d",
                                                     "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                     "/lib/udev/rules.d"};
    return folders;
}

PortAccess InspectPortAccess(const std::string& path, const std::vector<std::string>& ruleFolders) {
    PortAccess a;
    a.path = path;
    struct stat st {};
    // Joining root's group is never the way to a programmer, and a group without read and write
    // rights on the node would not help either.
    const mode_t groupRw = S_IRGRP | S_IWGRP;
    if (::stat(path.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & groupRw) == groupRw && !HasGroup(st.st_gid)) {
        // getgrgid_r would need a buffer of unknown size; this runs on the main thread only.
        if (const struct group* g = ::getgrgid(st.st_gid)) a.joinGroup = g->gr_name;  // NOLINT(concurrency-mt-unsafe)
    }
    // udev takes a file name from the first folder that has it: an empty file or a link to
    // /dev/null there masks the rule everywhere.
    for (const std::string& folder : ruleFolders) {
        std::error_code ec;
        const std::filesystem::path rule = std::filesystem::path(folder) / kRuleName;
        if (!std::filesystem::exists(rule, ec)) continue;
        a.ruleInstalled = std::filesystem::is_regular_file(rule, ec) && std::filesystem::file_size(rule, ec) > 0 && !ec;
        break;
    }
    return a;
}

std::string PermissionAdvice(const PortAccess& a) {
    std::string advice = "нет прав на " + a.path;
    if (!a.ruleInstalled)
        advice += ": установите правило udev " + std::string(kProgrammerUdevRule) +
                  " (пакет korvis) и переподключите программатор";
    else
        advice += ": правило udev установлено и дает доступ тому, кто работает за этим компьютером (не через ssh), "
                  "переподключите программатор";
    if (!a.joinGroup.empty())
        advice += ", или добавьте пользователя в группу " + a.joinGroup + " (sudo usermod -aG " + a.joinGroup +
                  " $USER) и войдите в систему заново";
    return advice;
}

std::string OpenFailureAdvice(int err, const std::string& path) {
    if (err == EACCES || err == EPERM) return PermissionAdvice(InspectPortAccess(path));
    if (err == EBUSY || err == EWOULDBLOCK)
        return path + " занят другой программой: закройте её и переподключите программатор";
    return {};
}

}  // namespace korvis::platform
