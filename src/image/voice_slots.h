#pragma once
// The sixteen voice slots a build plays from. Each language has five: this stop, next stop, route
// voice, terminal 1, terminal 2; language 1's five are followed by the spare slot that holds the
// voice of the template line being interpreted.
#include <cstddef>

namespace korvis::image {

enum class SlotRole { ThisStop, NextStop, RouteVoice, Terminal1, Terminal2 };

inline constexpr size_t kVoiceSlotCount = 16;
inline constexpr size_t kSpareSlot = 5;

// The slot of a role in a language (0 to 2), counted from 0.
constexpr size_t VoiceSlot(int language, SlotRole role) {
    constexpr size_t kFirstSlot[3] = {0, 6, 11};
    return kFirstSlot[language] + static_cast<size_t>(role);
}

}  // namespace korvis::image
