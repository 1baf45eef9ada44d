/*
 * Copies the bundled demo group into `to`, makes every copy writable, back-dates its voices and
 * returns the copy's group file path.
 */
#include "support/demo_group.h"

#include "support/image_fixture.h"

namespace fs = std::filesystem;

std::string CopyDemoGroup(const fs::path& to) {
    fs::copy(fs::path(KORVIS_SOURCE_DIR) / "examples" / "demo", to, fs::copy_options::recursive);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(to))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    AgeVoiceFiles(to);
    return (to / "demo.mrg").string();
}
