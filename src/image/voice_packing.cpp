#include "image/voice_packing.h"

#include <set>

#include "base/native_path.h"
#include "messages/show_mes.h"
#include "model/group_file.h"
#include "model/route_file.h"
#include "voice/voice_item.h"
#include "voice/work_pool.h"

namespace {

bool NonEmpty(const OptStr& s) { return s && !s->empty(); }

}  // namespace

std::vector<std::string> GroupVoiceFiles(const std::string& groupFile) {
    // The readers report malformed files themselves; the build reads them again and reports
    // then. Only this thread is quiet: messages of the others still reach the operator.
    SilentMesPresenter silent;
    const ThreadMesPresenter quiet(silent);
    std::vector<std::string> files;
    std::set<std::string> seen;
    auto add = [&](const OptStr& name, const OptStr& file) {
        if (!NonEmpty(name) || !NonEmpty(file)) return;
        // Two spellings of one file must not be packed by two threads at once.
        if (seen.insert(NativePath(*file)).second) files.push_back(*file);
    };

    TvcGroupLine* group = OpenGroup(groupFile);
    if (!group) return files;
    if (LoadGroup(group)) {
        for (int32_t i = 0; i < group->RouteCount; ++i) {
            TvcLine* route = OpenRoute(group->RouteFiles[static_cast<size_t>(i)], nullptr);
            if (route && LoadRoute(route) && route->Loaded) {
                for (int lang = 0; lang < 3; ++lang) {
                    size_t l = static_cast<size_t>(lang);
                    add(route->RouteVoiceName[l], route->RouteVoiceFile[l]);
                    add(route->Term1VoiceName[l], route->Term1VoiceFile[l]);
                    add(route->Term2VoiceName[l], route->Term2VoiceFile[l]);
                }
                std::set<std::string> templateNames;
                for (const TvcStop& stop : route->Stops) {
                    for (size_t l = 0; l < 3; ++l) add(stop.VoiceName[l], stop.VoiceFile[l]);
                    templateNames.insert(stop.TemplateName.value_or(std::string()));
                }
                if (route->Template) {
                    const auto& items = route->Template->Items;
                    std::set<int32_t> numbers;
                    for (const TvcTemplItem& it : items)
                        if (it.Section == 0 && it.Line == 0 && templateNames.count(it.Text)) numbers.insert(it.Number);
                    for (const TvcTemplItem& it : items)
                        if (it.Section != 0 && it.Line != 0 && numbers.count(it.Number) && !it.Text.empty() &&
                            it.Text[0] != '<')
                            add(it.Text, it.TextFile);
                }
            }
            ReleaseRoute(route);
        }
    }
    ReleaseGroup(group);
    return files;
}

void PackGroupVoices(const std::string& groupFile, unsigned threads,
                     const std::function<void(const std::string& file)>& packing) {
    const std::vector<std::string> files = GroupVoiceFiles(groupFile);
    // The packing pool's threads, shared with the runs of each long voice: once fewer voices
    // than threads are left, the idle ones help code the runs of those still being packed.
    ParallelFor(files.size(), threads, [&](size_t i) {
        if (packing) packing(files[i]);
        PreparePackedVoice(files[i]);
    });
}
