#pragma once
// What the informer plays for a run of events, rendered from the image: each event's script in
// order, a voice entry decoded from the voice data at its offset and rate, a pause as silence of
// its length in milliseconds, control points and ends as marks without sound. Events that follow
// one another are parted by a short gap. The sound is 16-bit mono at the highest rate among the
// voices played; a voice packed at another rate is resampled to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "preview/image_preview.h"

namespace korvis::preview {

// One item of a script, or the gap before an event, placed in the rendered sound.
struct RenderedItem {
    EventRef event;
    size_t position = 0;     // index in the event's script; for a gap, 0
    bool gap = false;        // the silence parting this event from the one before
    uint8_t code = 0;        // the script code
    uint16_t value = 0;      // pause length in milliseconds
    int32_t voiceIndex = -1;
    int32_t voiceRate = 0;   // the rate the voice was packed at
    uint64_t start = 0;      // first sample, at the rendering's rate
    uint64_t length = 0;     // samples
};

struct Rendering {
    int32_t rate = 0;
    std::vector<int16_t> samples;
    std::vector<RenderedItem> items;
};

inline constexpr uint32_t kEventGapMs = 500;
// No announcement runs longer; a count read from a damaged image cannot make it larger.
inline constexpr uint32_t kMaxRenderSeconds = 30 * 60;
// The rate of an announcement that plays no voice at all.
inline constexpr int32_t kSilentRate = 8000;

// Renders `events` of `preview`. Returns "" or the reason (Russian) the first faulty event cannot
// be played; `out` is then empty.
std::string RenderAnnouncement(const ImagePreview& preview, const std::vector<EventRef>& events, Rendering& out);

// The 16-bit sample of a decoded 8-bit one.
inline int16_t Sample16(int8_t s) { return static_cast<int16_t>(s * 256); }

}  // namespace korvis::preview
