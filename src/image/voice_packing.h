#pragma once
// Packing a group's voices side by side before its build: the packer is slow and each voice is
// independent, so a first build of a large group would otherwise leave all but one core idle.
#include <functional>
#include <string>
#include <vector>

#include "image/build_options.h"

namespace korvis::image {

// Every voice file the build of the group would look up (TGroupBuildImage::VoiceFiles). Nothing is
// shown.
std::vector<std::string> GroupVoiceFiles(const std::string& groupFile, const BuildOptions& options = {});

// Makes the packed files of `files` current on `threads` threads (0: one per core). Failures are
// left for the build to find and report. `packing`, when given, is told each file as a thread
// takes it up, on that thread.
void PackVoiceFiles(const std::vector<std::string>& files, unsigned threads,
                    const std::function<void(const std::string& file)>& packing = {});

// PackVoiceFiles of GroupVoiceFiles.
void PackGroupVoices(const std::string& groupFile, unsigned threads,
                     const std::function<void(const std::string& file)>& packing = {});

}  // namespace korvis::image
