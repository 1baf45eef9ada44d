/*
 * Writes an inspected image out as one JSON object on a stream: the header, each route with its
 * events, then the voices, the count of voices in each segment and the problems. Small helpers
 * turn script codes and text types into fixed tokens and build a Qt JSON object for each script
 * step, text and event. WriteInspectionJson joins these pieces by hand. Each route's object is
 * written without its closing brace so that an "events" array can follow inside it. The closing
 * object's opening brace becomes a comma so that its members carry on the top-level object. The
 * puts must stay in this order for the output to remain valid JSON.
 */
#include "app/lmk_inspect_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <map>

#include "image/image_inspector.h"
#include "image/image_layout.h"

namespace korvis::app {

using namespace image::image_layout;

// Any code that is not listed gives "unknown" rather than failing, so every byte value has a
// token.
const char* ScriptKind(uint8_t code) {
    switch (code) {
        case kScriptEnd: return "end";
        case kScriptRouteEnd: return "route_end";
        case kScriptPause: return "pause";
        case kScriptControl: return "control";
        case kScriptVoice: return "voice";
        case kScriptReserved: return "reserved";
        default: return "unknown";
    }
}

namespace {

QString Utf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

const char* TextKind(uint8_t type) {
    switch (type) {
        case kTextRouteNumber: return "route_number";
        case kTextNextStop: return "next_stop";
        case kTextCurrentStop: return "current_stop";
        case kTextListEntry: return "following_stop";
        case kTextFree: return "free_text";
        case kTextLegStart: return "leg_start";
        case kTextLegEnd: return "leg_end";
        case kControlText0: return "control";
        case kFirstSeparator: return "first_separator";
        case kSecondSeparator: return "second_separator";
        default: return "unknown";
    }
}

QJsonObject ScriptCode(const image::InspectedScriptCode& c) {
    QJsonObject o{{"code", c.code}, {"kind", ScriptKind(c.code)}};
    // Only a pause carries "value". A voice step always gets "entry" and "voice", but gets
    // "offset" and "rate_hz" only when voiceIndex is 0 or more.
    if (c.code == kScriptPause) o["value"] = c.value;
    if (c.code == kScriptVoice) {
        o["entry"] = c.value;
        o["voice"] = c.voiceIndex;
        if (c.voiceIndex >= 0) {
            o["offset"] = static_cast<qint64>(c.voiceOffset);
            o["rate_hz"] = image::InspectedRateHz(c.voiceRate);
        }
    }
    // A reserved step gives only its length in bytes, not its contents.
    if (c.code == kScriptReserved) o["bytes"] = static_cast<qint64>(c.raw.size());
    return o;
}

QJsonObject Text(const image::InspectedText& t) {
    QJsonObject o{{"type", t.type}, {"kind", TextKind(t.type)}, {"offset", t.areaOffset}};
    // "text" is left out for an empty text, except for a route number, which always has one, even
    // if it is "".
    if (!t.bytes.empty() || t.type == kTextRouteNumber) o["text"] = Utf8(t.utf8);
    return o;
}

QJsonObject Event(const image::InspectedEvent& ev) {
    QJsonArray script, display;
    for (const image::InspectedScriptCode& c : ev.script) script.append(ScriptCode(c));
    for (const image::InspectedText& t : ev.display) display.append(Text(t));
    return {{"name", Utf8(ev.nameUtf8)}, {"script_offset", ev.scriptOffset}, {"script", script},
            {"display_list_offset", ev.displayListOffset}, {"display", display}};
}

// Compact form has no whitespace or newlines, so a piece can be put in the middle of the stream as
// it is.
std::string Compact(const QJsonObject& o) {
    const QByteArray json = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return {json.constData(), static_cast<size_t>(json.size())};
}

// The object without its closing brace, so that one more member can follow.
std::string Open(const QJsonObject& o) {
    std::string s = Compact(o);
    // The compact text of an object always ends in '}', so this takes off exactly that brace.
    s.pop_back();
    return s;
}

}  // namespace

// An image may hold tens of thousands of events: the document is written out piece by piece, each
// piece made by Qt's JSON classes, instead of being held whole in memory.
void WriteInspectionJson(const image::InspectedImage& img, std::FILE* out) {
    auto put = [out](const std::string& s) { std::fwrite(s.data(), 1, s.size(), out); };
    // text_variant is bits 8 and 9 of flags. For example, flags 0x0201 shifted by 8 gives 2, and 2
    // & 3 gives 2.
    const QJsonObject header{
        {"routes", img.routeCount},
        {"blocks", img.blockCount},
        {"flags", img.flags},
        {"compact", (img.flags & kFlagCompact) != 0},
        {"display_offsets", (img.flags & kFlagDisplayOffsets) != 0},
        {"tatar", (img.flags & kFlagTatar) != 0},
        {"text_variant", (img.flags >> 8) & 3},
        {"build_time", Utf8(image::InspectedTimeText(img.buildTime))},
        {"build_time_dos", static_cast<qint64>(img.buildTime)},
    };
    // Puts out {"header":{...} with the outer brace still open, ready for ,"routes":[ to follow.
    put(Open(QJsonObject{{"header", header}}));
    put(",\"routes\":[");
    for (size_t k = 0; k < img.routes.size(); ++k) {
        const image::InspectedRoute& rt = img.routes[k];
        if (k) put(",");
        put(Open(QJsonObject{{"name", Utf8(rt.nameUtf8)}, {"voice", rt.voiceIndex}, {"event_count", rt.eventCount}}));
        put(",\"events\":[");
        for (size_t e = 0; e < rt.events.size(); ++e) {
            if (e) put(",");
            put(Compact(Event(rt.events[e])));
        }
        put("]}");
    }
    put("]");

    QJsonArray voices, segments, problems;
    std::map<uint32_t, int> perSegment;
    for (size_t i = 0; i < img.voices.size(); ++i) {
        const image::InspectedVoice& v = img.voices[i];
        voices.append(QJsonObject{{"index", static_cast<qint64>(i)},
                                  {"offset", static_cast<qint64>(v.offset)},
                                  {"rate_byte", v.rate},
                                  {"rate_hz", image::InspectedRateHz(v.rate)}});
        // A segment is offset >> 20, a 1 MiB slice. For example, offset 0x250000 is in segment 2.
        // std::map keeps the segments in ascending order.
        ++perSegment[v.offset >> 20];
    }
    for (auto [seg, n] : perSegment) segments.append(QJsonObject{{"segment", static_cast<qint64>(seg)}, {"voices", n}});
    for (const std::string& p : img.problems) problems.append(Utf8(p));
    std::string rest = Compact(QJsonObject{{"voice_table", static_cast<qint64>(img.voiceTableOffset)},
                                           {"voices", voices},
                                           {"segments", segments},
                                           {"problems", problems},
                                           {"problems_left_out", static_cast<qint64>(img.problemsLeftOut)}});
    // The compact text starts with '{'. Making it ',' joins voice_table through problems_left_out
    // to the top-level object, and its final '}' closes the whole document.
    rest[0] = ',';
    put(rest);
    put("\n");
}

}  // namespace korvis::app
