#include "preview/announcement.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "image/image_layout.h"
#include "preview/image_voice.h"
#include "preview/resample.h"
#include "voice/sample_rates.h"

using namespace image_layout;

namespace {

std::string EventName(const ImagePreview& p, EventRef ref) {
    const int stop = StopOfEvent(p, ref);
    std::string s = "маршрут " + std::to_string(ref.route + 1);
    if (stop >= 0) s += ", остановка " + std::to_string(stop + 1);
    s += ", событие \"" + p.image.routes[ref.route].events[ref.event].nameUtf8 + "\"";
    return s;
}

std::string TooLong() {
    return "озвучка длиннее " + std::to_string(kMaxRenderSeconds / 60) + " минут: образ испорчен";
}

uint64_t MsToSamples(uint32_t ms, int32_t rate) {
    return static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate) / 1000;
}

// Checks every script before anything is decoded, and finds the rate to play at.
std::string CheckScripts(const ImagePreview& p, const std::vector<EventRef>& events, int32_t& rate) {
    rate = 0;
    for (const EventRef& ref : events) {
        if (ref.route >= p.image.routes.size() || ref.event >= p.image.routes[ref.route].events.size())
            return "нет такого события в образе";
        const InspectedEvent& ev = p.image.routes[ref.route].events[ref.event];
        const std::string where = EventName(p, ref);
        if (ev.script.empty() || (ev.script.back().code != kScriptEnd && ev.script.back().code != kScriptRouteEnd))
            return where + ": сценарий без конца";
        for (const InspectedScriptCode& c : ev.script) {
            switch (c.code) {
                case kScriptVoice:
                    if (c.voiceIndex < 0) {
                        char b[8];
                        std::snprintf(b, sizeof b, "0x%04X", c.value);
                        return where + ": запись голоса " + b + " вне таблицы голосов";
                    }
                    rate = std::max(rate, SampleRateOfCode(c.voiceRate & 0x0F));
                    break;
                case kScriptEnd:
                case kScriptRouteEnd:
                case kScriptPause:
                case kScriptControl:
                case kScriptReserved: break;
                default: {
                    char b[8];
                    std::snprintf(b, sizeof b, "0x%02X", c.code);
                    return where + ": неизвестный код сценария " + b;
                }
            }
        }
    }
    if (rate <= 0) rate = kSilentRate;
    return {};
}

}  // namespace

std::string RenderAnnouncement(const ImagePreview& preview, const std::vector<EventRef>& events, Rendering& out) {
    out = Rendering{};
    int32_t rate = 0;
    if (std::string error = CheckScripts(preview, events, rate); !error.empty()) return error;
    out.rate = rate;
    const uint64_t budget = static_cast<uint64_t>(kMaxRenderSeconds) * static_cast<uint64_t>(rate);

    // Each voice is decoded and brought to the common rate once, however often it is played.
    std::map<int32_t, std::vector<int16_t>> voices;
    auto voiceSamples = [&](const InspectedScriptCode& c, std::string& error) -> const std::vector<int16_t>* {
        if (auto it = voices.find(c.voiceIndex); it != voices.end()) return &it->second;
        const int32_t voiceRate = SampleRateOfCode(c.voiceRate & 0x0F);
        const uint64_t left = budget - out.samples.size();
        const auto maxSamples = static_cast<size_t>(left * static_cast<uint64_t>(voiceRate) / static_cast<uint64_t>(rate) + 1);
        DecodedVoice decoded;
        error = DecodeImageVoice(preview.bytes, c.voiceOffset, c.voiceRate, maxSamples, decoded);
        if (!error.empty()) return nullptr;
        std::vector<int16_t> wide(decoded.samples.size());
        std::transform(decoded.samples.begin(), decoded.samples.end(), wide.begin(), Sample16);
        std::vector<int16_t> played;
        if (!ResampleMono16(wide, voiceRate, rate, played)) {
            error = "не удалось привести голос к частоте " + std::to_string(rate) + " Гц";
            return nullptr;
        }
        return &voices.emplace(c.voiceIndex, std::move(played)).first->second;
    };

    for (size_t i = 0; i < events.size(); ++i) {
        const EventRef ref = events[i];
        const InspectedEvent& ev = preview.image.routes[ref.route].events[ref.event];
        if (i > 0) {
            RenderedItem gap{ref, 0, true};
            gap.start = out.samples.size();
            gap.length = MsToSamples(kEventGapMs, rate);
            if (gap.length > budget - out.samples.size()) {
                out = Rendering{};
                return TooLong();
            }
            out.samples.insert(out.samples.end(), gap.length, 0);
            out.items.push_back(gap);
        }
        for (size_t k = 0; k < ev.script.size(); ++k) {
            const InspectedScriptCode& c = ev.script[k];
            RenderedItem item{ref, k};
            item.code = c.code;
            item.start = out.samples.size();
            if (c.code == kScriptPause) {
                item.value = c.value;
                item.length = MsToSamples(c.value, rate);
                if (item.length > budget - out.samples.size()) {
                    out = Rendering{};
                    return TooLong();
                }
                out.samples.insert(out.samples.end(), item.length, 0);
            } else if (c.code == kScriptVoice) {
                item.value = c.value;
                item.voiceIndex = c.voiceIndex;
                item.voiceRate = SampleRateOfCode(c.voiceRate & 0x0F);
                std::string error;
                const std::vector<int16_t>* v = voiceSamples(c, error);
                if (!v) {
                    out = Rendering{};
                    return EventName(preview, ref) + ": голос #" + std::to_string(c.voiceIndex) + ": " + error;
                }
                if (v->size() > budget - out.samples.size()) {
                    out = Rendering{};
                    return TooLong();
                }
                item.length = v->size();
                out.samples.insert(out.samples.end(), v->begin(), v->end());
            }
            out.items.push_back(item);
        }
    }
    return {};
}
