#include "image/voice_packing.h"

#include "image/group_build_image.h"
#include "voice/voice_item.h"
#include "voice/work_pool.h"

namespace korvis::image {

std::vector<std::string> GroupVoiceFiles(const std::string& groupFile, const BuildOptions& options) {
    return TGroupBuildImage::VoiceFiles(groupFile, options);
}

void PackVoiceFiles(const std::vector<std::string>& files, unsigned threads,
                    const std::function<void(const std::string& file)>& packing) {
    // The packing pool's threads, shared with the runs of each long voice: once fewer voices
    // than threads are left, the idle ones help code the runs of those still being packed.
    voice::ParallelFor(files.size(), threads, [&](size_t i) {
        if (packing) packing(files[i]);
        voice::PreparePackedVoice(files[i]);
    });
}

void PackGroupVoices(const std::string& groupFile, unsigned threads,
                     const std::function<void(const std::string& file)>& packing) {
    PackVoiceFiles(GroupVoiceFiles(groupFile), threads, packing);
}

}  // namespace korvis::image
