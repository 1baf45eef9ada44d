#pragma once
// What the operator is told when a programmer's port may not be opened: worked out from what is
// true of the device node and of this machine, never a fixed list of guesses.
#include <string>
#include <vector>

namespace korvis::platform {

// Where the udev rule for the programmers is installed.
constexpr const char* kProgrammerUdevRule = "/usr/lib/udev/rules.d/70-korvis-programmer.rules";

// What counts for the advice on a port that may not be opened.
struct PortAccess {
    std::string path;
    // The group that owns the node when joining it would give access (it may read and write the
    // node, it is not root's group, the user is not in it yet); else empty.
    std::string joinGroup;
    // The programmers' rule is in one of udev's rule folders and not masked there.
    bool ruleInstalled = false;
};

// The folders udev reads rules from, the one that wins first.
const std::vector<std::string>& UdevRuleFolders();

// The facts for `path` on this machine; `ruleFolders` are searched for the rule's file name.
PortAccess InspectPortAccess(const std::string& path, const std::vector<std::string>& ruleFolders = UdevRuleFolders());

// The advice for a node that may not be opened for want of rights.
std::string PermissionAdvice(const PortAccess& access);

// What to do when `path` could not be opened with the error `err`: for a missing right, the
// advice above; for a port in use, the other program. Empty for other errors.
std::string OpenFailureAdvice(int err, const std::string& path);

}  // namespace korvis::platform
