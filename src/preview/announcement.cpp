/*
 * Renders a run of events into one buffer of 16-bit mono samples, along with an index of where
 * each script item and gap lies. RenderAnnouncement first runs CheckScripts over every event: it
 * checks bounds, a closing end code, known codes and voices present in the voice table, and it
 * picks the highest voice rate as the common rate. Renderer then lays the events out in order with
 * a silent gap between them. Every insertion is checked against one length budget of
 * kMaxRenderSeconds at the common rate. Each voice index is decoded, widened and resampled once,
 * then cached. Any failure leaves the output empty.
 */
#include "preview/announcement.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "image/image_layout.h"
#include "preview/image_voice.h"
#include "preview/resample.h"
#include "voice/sample_rates.h"

namespace korvis::preview {

using namespace image::image_layout;

namespace {

// Numbers are shown from 1, and the stop is left out when StopOfEvent gives -1. The route and
// event are indexed without checks, so callers must have bounds-checked ref first.
std::string EventName(const ImagePreview& p, EventRef ref) {
    const int stop = StopOfEvent(p, ref);
    std::string s = "маршрут " + std::to_string(ref.route + 1);
    if (stop >= 0) s += ", остановка " + std::to_string(stop + 1);
    s += ", событие \"" + p.image.routes[ref.route].events[ref.event].nameUtf8 + "\"";
    return s;
}

std::string TooLong() {
    // With kMaxRenderSeconds at 1800, the message says 30 minutes.
    return "озвучка длиннее " + std::to_string(kMaxRenderSeconds / 60) + " минут: образ испорчен";
}

uint64_t MsToSamples(uint32_t ms, int32_t rate) {
    // Widening to 64 bits before multiplying keeps ms × rate from overflowing. For example, 500 ms
    // at 8000 Hz gives 4000 samples; fractions are cut off.
    return static_cast<uint64_t>(ms) * static_cast<uint64_t>(rate) / 1000;
}

// Checks every script before anything is decoded, and finds the rate to play at.
std::string CheckScripts(const ImagePreview& p, const std::vector<EventRef>& events, int32_t& rate) {
    // The rate is reset first, so a failed check never leaves a rate from an earlier call.
    rate = 0;
    for (const EventRef& ref : events) {
        // The bounds are checked before EventName(), which indexes without checking.
        if (ref.route >= p.image.routes.size() || ref.event >= p.image.routes[ref.route].events.size())
            return "нет такого события в образе";
        const image::InspectedEvent& ev = p.image.routes[ref.route].events[ref.event];
        const std::string where = EventName(p, ref);
        // A script must close with an end code or a route-end code; anything else is refused
        // before decoding.
        if (ev.script.empty() || (ev.script.back().code != kScriptEnd && ev.script.back().code != kScriptRouteEnd))
            return where + ": сценарий без конца";
        for (const image::InspectedScriptCode& c : ev.script) {
            switch (c.code) {
                case kScriptVoice:
                    // A negative voice index means the entry points outside the voice table.
                    if (c.voiceIndex < 0) {
                        char b[8];
                        std::snprintf(b, sizeof b, "0x%04X", c.value);
                        return where + ": запись голоса " + b + " вне таблицы голосов";
                    }
                    // Only the low four bits of voiceRate are the rate code. The highest rate over
                    // all events becomes the common rate.
                    rate = std::max(rate, voice::SampleRateOfCode(c.voiceRate & 0x0F));
                    break;
                case kScriptEnd:
                case kScriptRouteEnd:
                case kScriptPause:
                case kScriptControl:
                // These codes make no sound, so there is nothing here to check.
                case kScriptReserved: break;
                default: {
                    char b[8];
                    std::snprintf(b, sizeof b, "0x%02X", c.code);
                    return where + ": неизвестный код сценария " + b;
                }
            }
        }
    }
    // A run with no voice, such as pauses only, is rendered at kSilentRate.
    if (rate <= 0) rate = kSilentRate;
    return {};
}

// Lays events out one after another within the length budget, each voice decoded and brought to
// the common rate once, however often it is played.
class Renderer {
public:
    // For example, the budget at 8000 Hz is 1800 × 8000 = 14,400,000 samples.
    Renderer(const ImagePreview& preview, int32_t rate, Rendering& out)
        : preview_(preview), rate_(rate), budget_(static_cast<uint64_t>(kMaxRenderSeconds) * static_cast<uint64_t>(rate)),
          out_(out) {}

    // What went wrong, or empty when the event was laid out (after a gap when it follows another).
    std::string addEvent(EventRef ref, bool followsAnother) {
        if (followsAnother) {
            // The gap is recorded under the event it comes before, with position 0.
            RenderedItem gap{ref, 0, true};
            gap.start = out_.samples.size();
            gap.length = MsToSamples(kEventGapMs, rate_);
            if (!fits(gap.length)) return TooLong();
            out_.samples.insert(out_.samples.end(), gap.length, 0);
            out_.items.push_back(gap);
        }
        const image::InspectedEvent& ev = preview_.image.routes[ref.route].events[ref.event];
        for (size_t k = 0; k < ev.script.size(); ++k)
            if (std::string error = addCode(ref, k, ev.script[k]); !error.empty()) return error;
        return {};
    }

private:
    // This never underflows: every insertion is checked here first, so samples.size() never passes
    // budget_.
    bool fits(uint64_t samples) const { return samples <= budget_ - out_.samples.size(); }

    std::string addCode(EventRef ref, size_t k, const image::InspectedScriptCode& c) {
        // Codes other than pause and voice (ends, control, reserved) become zero-length marks at
        // the current position.
        RenderedItem item{ref, k};
        item.code = c.code;
        item.start = out_.samples.size();
        if (c.code == kScriptPause) {
            item.value = c.value;
            item.length = MsToSamples(c.value, rate_);
            if (!fits(item.length)) return TooLong();
            out_.samples.insert(out_.samples.end(), item.length, 0);
        } else if (c.code == kScriptVoice) {
            item.value = c.value;
            item.voiceIndex = c.voiceIndex;
            // The item records the rate the voice was packed at, not the rendering's rate.
            item.voiceRate = voice::SampleRateOfCode(c.voiceRate & 0x0F);
            std::string error;
            const std::vector<int16_t>* v = voiceSamples(c, error);
            if (!v) return EventName(preview_, ref) + ": голос #" + std::to_string(c.voiceIndex) + ": " + error;
            // A cached voice is checked against the remaining budget each time it is played again.
            if (!fits(v->size())) return TooLong();
            item.length = v->size();
            out_.samples.insert(out_.samples.end(), v->begin(), v->end());
        }
        out_.items.push_back(item);
        return {};
    }

    const std::vector<int16_t>* voiceSamples(const image::InspectedScriptCode& c, std::string& error) {
        // Voices are cached by voice index, so the maxSamples cap applies only to the first
        // decode.
        if (auto it = voices_.find(c.voiceIndex); it != voices_.end()) return &it->second;
        const int32_t voiceRate = voice::SampleRateOfCode(c.voiceRate & 0x0F);
        const uint64_t left = budget_ - out_.samples.size();
        // The samples that still fit are converted to the voice's own rate, plus one for rounding.
        // For example, 16000 left at 16000 Hz for an 8000 Hz voice gives 8001.
        const auto maxSamples =
            static_cast<size_t>(left * static_cast<uint64_t>(voiceRate) / static_cast<uint64_t>(rate_) + 1);
        voice::DecodedVoice decoded;
        error = DecodeImageVoice(preview_.bytes, c.voiceOffset, c.voiceRate, maxSamples, decoded);
        if (!error.empty()) return nullptr;
        std::vector<int16_t> wide(decoded.samples.size());
        std::transform(decoded.samples.begin(), decoded.samples.end(), wide.begin(), Sample16);
        std::vector<int16_t> played;
        if (!ResampleMono16(wide, voiceRate, rate_, played)) {
            error = "не удалось привести голос к частоте " + std::to_string(rate_) + " Гц";
            return nullptr;
        }
        // std::map nodes do not move when more voices are added, so the pointer returned stays
        // valid.
        return &voices_.emplace(c.voiceIndex, std::move(played)).first->second;
    }

    const ImagePreview& preview_;
    const int32_t rate_;
    const uint64_t budget_;
    Rendering& out_;
    std::map<int32_t, std::vector<int16_t>> voices_;
};

}  // namespace

std::string RenderAnnouncement(const ImagePreview& preview, const std::vector<EventRef>& events, Rendering& out) {
    // Resetting first keeps out empty even when the check below fails.
    out = Rendering{};
    int32_t rate = 0;
    if (std::string error = CheckScripts(preview, events, rate); !error.empty()) return error;
    out.rate = rate;
    Renderer renderer(preview, rate, out);
    for (size_t i = 0; i < events.size(); ++i)
        if (std::string error = renderer.addEvent(events[i], i > 0); !error.empty()) {
            // A rendering that was partly laid out is thrown away, so the result is all or
            // nothing.
            out = Rendering{};
            return error;
        }
    return {};
}

}  // namespace korvis::preview
