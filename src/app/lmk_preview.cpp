// lmk preview: what the informer will say and show for a route, a stop or one event of an image,
// rendered from the image itself: a WAV of the announcement and the boards' texts.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lmk_commands.h"
#include "app/lmk_exit.h"
#include "app/lmk_inspect_json.h"
#include "app/lmk_output.h"
#include "app/lmk_same_file.h"
#include "image/image_layout.h"
#include "preview/announcement.h"
#include "preview/board_lines.h"
#include "preview/image_file.h"
#include "preview/image_preview.h"
#include "preview/wav16_file.h"

namespace korvis::app {

using namespace image::image_layout;

namespace {

// Options of one preview run, filled from the command line by Preview and completed by RunPreview.
// Route, stop and event count from 1, so 0 can mean "not given".
struct PreviewOptions {
    std::string image;
    std::string out;  // empty: named after the image and the numbers
    int route = 0;    // from 1
    int stop = 0;     // from 1; 0: the whole route
    int event = 0;    // from 1; 0: every event of the stop
    bool json = false;
};

// Drops trailing spaces only, so a route name padded to a fixed width prints without its tail.
// Leading spaces stay.
std::string Trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Formats a sample count as seconds with three decimals: 22050 samples at 44100 Hz give "0.500".
// The rate is expected to be positive.
std::string Seconds(uint64_t samples, int32_t rate) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", static_cast<double>(samples) / rate);
    return b;
}

// The kind word used in JSON: gap items get "gap", every other item gets the name ScriptKind gives
// its code.
const char* CodeToken(const preview::RenderedItem& item) { return item.gap ? "gap" : ScriptKind(item.code); }

// A readable line for one script step: what it is, then where it starts in the WAV, in seconds at
// `rate`. The step is a voice with its index and rate, a pause in ms, a control point, an end, a
// route end, or a reserved block for any other code.
std::string ItemText(const preview::RenderedItem& item, int32_t rate) {
    std::string s;
    switch (item.code) {
        case kScriptVoice: s = "голос #" + std::to_string(item.voiceIndex) + " (" + std::to_string(item.voiceRate) + " Гц)"; break;
        case kScriptPause: s = "пауза " + std::to_string(item.value) + " мс"; break;
        case kScriptControl: s = "контрольная точка"; break;
        case kScriptEnd: s = "конец"; break;
        case kScriptRouteEnd: s = "конец маршрута"; break;
        default: s = "резервный блок"; break;
    }
    return s + " с " + Seconds(item.start, rate) + " с";
}

// Where an event sits within its route, as the text and JSON show it. A 0 in either field means it
// was not found.
struct EventPlace {
    int stop = 0;   // from 1
    int event = 0;  // from 1, within the stop
};

// Finds the stop that holds the event through StopOfEvent, then the event's position in that
// stop's list. A negative stop leaves both fields 0. The loop does not stop at the first match, so
// a repeated event takes its last position. For example, events {4, 7, 9} and ref.event 7 give
// event 2.
EventPlace PlaceOf(const preview::ImagePreview& p, preview::EventRef ref) {
    EventPlace place;
    const int s = preview::StopOfEvent(p, ref);
    if (s < 0) return place;
    place.stop = s + 1;
    const std::vector<size_t>& events = p.routes[ref.route].stops[static_cast<size_t>(s)].events;
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i] == ref.event) place.event = static_cast<int>(i) + 1;
    return place;
}

// The default output name is the image path without its extension, plus -rR, then -sS when a stop
// is given and -eE when an event is, then ".wav". A dot counts as the extension only after the
// last slash. So "dir.v2/image" with route 1 gives "dir.v2/image-r1.wav", and "a/img.bin" with
// route 2 and stop 3 gives "a/img-r2-s3.wav".
std::string DefaultWavName(const PreviewOptions& o) {
    std::string base = o.image;
    const size_t slash = base.find_last_of('/');
    const size_t dot = base.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) base.resize(dot);
    base += "-r" + std::to_string(o.route);
    if (o.stop) base += "-s" + std::to_string(o.stop);
    if (o.event) base += "-e" + std::to_string(o.event);
    return base + ".wav";
}

// The text report on stdout. For each selected event it prints a heading with the route, stop and
// event names, then the event's script steps on one line without gaps, then its board lines. A
// separator line shows only its type name.
void PrintText(const preview::ImagePreview& p, const std::vector<preview::EventRef>& events, const preview::Rendering& r) {
    for (const preview::EventRef& ref : events) {
        const EventPlace place = PlaceOf(p, ref);
        const image::InspectedRoute& route = p.image.routes[ref.route];
        const image::InspectedEvent& ev = route.events[ref.event];
        // EventRef counts routes from 0, so 1 is added. A stop number of 0 prints an empty stop
        // name rather than reading stops[-1].
        std::printf("Маршрут %zu \"%s\", остановка %d \"%s\", событие %d \"%s\"\n", ref.route + 1,
                    Trimmed(route.nameUtf8).c_str(), place.stop,
                    place.stop ? p.routes[ref.route].stops[static_cast<size_t>(place.stop - 1)].nameUtf8.c_str() : "",
                    place.event, ev.nameUtf8.c_str());
        // Items are matched on both route and event index, because the rendering holds the items
        // of all selected events in play order.
        std::string script = "  сценарий:";
        for (const preview::RenderedItem& item : r.items)
            if (!item.gap && item.event.route == ref.route && item.event.event == ref.event)
                script += " " + ItemText(item, r.rate) + ";";
        std::printf("%s\n  табло:\n", script.c_str());
        for (const preview::BoardLine& l : preview::EventBoardLines(ev)) {
            if (l.separator)
                std::printf("    %s\n", l.typeName.c_str());
            else
                std::printf("    %s: \"%s\"\n", l.typeName.c_str(), l.text.c_str());
        }
    }
}

// The JSON report: the same events as PrintText. It adds each step's start in samples and seconds
// and its length in samples, plus the WAV's rate, total samples and length, so a step can be found
// in the WAV.
QJsonDocument Json(const preview::ImagePreview& p, const std::vector<preview::EventRef>& events, const preview::Rendering& r,
                   const PreviewOptions& o) {
    QJsonArray list;
    for (const preview::EventRef& ref : events) {
        const EventPlace place = PlaceOf(p, ref);
        const image::InspectedEvent& ev = p.image.routes[ref.route].events[ref.event];
        QJsonObject e;
        e["route"] = static_cast<int>(ref.route) + 1;
        e["stop"] = place.stop;
        e["event"] = place.event;
        e["name"] = QString::fromStdString(ev.nameUtf8);
        // stop_name is written only when the event was found in a stop; otherwise stop stays 0.
        if (place.stop)
            e["stop_name"] = QString::fromStdString(p.routes[ref.route].stops[static_cast<size_t>(place.stop - 1)].nameUtf8);
        QJsonArray script;
        // An event starts where its first non-gap item starts. An event with no items gets no
        // "start" keys.
        bool first = true;
        for (const preview::RenderedItem& item : r.items) {
            if (item.gap || item.event.route != ref.route || item.event.event != ref.event) continue;
            if (first) {
                e["start"] = static_cast<double>(item.start) / r.rate;
                e["start_sample"] = static_cast<qint64>(item.start);
                first = false;
            }
            QJsonObject s;
            s["code"] = item.gap ? -1 : item.code;
            s["kind"] = CodeToken(item);
            s["start"] = static_cast<double>(item.start) / r.rate;
            s["start_sample"] = static_cast<qint64>(item.start);
            s["samples"] = static_cast<qint64>(item.length);
            if (item.code == kScriptPause) s["ms"] = item.value;
            if (item.code == kScriptVoice) {
                s["voice"] = item.voiceIndex;
                s["voice_rate"] = item.voiceRate;
            }
            script.append(s);
        }
        e["script"] = script;
        QJsonArray board;
        for (const preview::BoardLine& l : preview::EventBoardLines(ev)) {
            QJsonObject b;
            b["type"] = l.type;
            b["type_name"] = QString::fromStdString(l.typeName);
            b["text"] = QString::fromStdString(l.text);
            board.append(b);
        }
        e["board"] = board;
        list.append(e);
    }
    QJsonObject root;
    // File paths go through fromLocal8Bit as file-system bytes, while names from the image are
    // read as UTF-8.
    root["image"] = QString::fromLocal8Bit(o.image.c_str());
    root["wav"] = QString::fromLocal8Bit(o.out.c_str());
    root["rate"] = r.rate;
    root["samples"] = static_cast<qint64>(r.samples.size());
    root["seconds"] = static_cast<double>(r.samples.size()) / r.rate;
    root["events"] = list;
    return QJsonDocument(root);
}

// Checks the output against the image first. It then loads, selects, renders and writes the WAV in
// that order, stopping with a message at the first step that fails. The report comes only after
// the WAV is written, so the sample offsets it gives match the file.
int RunPreview(const PreviewOptions& options) {
    PreviewOptions o = options;
    if (o.out.empty()) o.out = DefaultWavName(o);
    // Writing onto the image itself is refused as a usage error before anything is read, so the
    // image is never overwritten.
    if (SameFile(o.out, o.image)) {
        LmkError("preview", "WAV записался бы поверх образа %s", o.image.c_str());
        return lmk_exit::kUsage;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    preview::ImagePreview preview;
    std::vector<preview::EventRef> events;
    preview::Rendering rendering;
    // RenderAnnouncement returns its message as a string instead of a bool, hence the assignment
    // inside the condition. The one `error` string is passed to each step and printed for
    // whichever step fails.
    if (!preview::LoadImageFile(o.image, bytes, error) || !preview::OpenImagePreview(std::move(bytes), preview, error) ||
        !preview::SelectEvents(preview, o.route, o.stop, o.event, events, error) ||
        !(error = preview::RenderAnnouncement(preview, events, rendering)).empty() ||
        !preview::WriteWav16Mono(o.out, rendering.rate, rendering.samples, error)) {
        LmkError("preview", "%s", error.c_str());
        return lmk_exit::kFailed;
    }
    // JSON goes to stdout alone, in place of the text report and the "written" line.
    if (o.json) {
        const QByteArray json = Json(preview, events, rendering, o).toJson(QJsonDocument::Indented);
        std::fwrite(json.constData(), 1, static_cast<size_t>(json.size()), stdout);
    } else {
        PrintText(preview, events, rendering);
        LmkSay("Записано: %s, %d Гц, %s с", o.out.c_str(), rendering.rate,
               Seconds(rendering.samples.size(), rendering.rate).c_str());
    }
    return lmk_exit::kSuccess;
}

// Reads the image operand, the output name and the flags. Route, stop and event each go through a
// range check of 1..65535.
int Preview(const LmkParsed& p) {
    PreviewOptions o;
    o.image = p.operands.at(0);
    o.out = p.value("output");
    o.json = p.has("json");
    // Each pair binds an option name to the field it sets, so all three numbers share one range
    // check and one message. v starts from the field's current value, 0.
    for (auto [name, number] : {std::pair{"route", &o.route}, std::pair{"stop", &o.stop}, std::pair{"event", &o.event}}) {
        long long v = *number;
        if (!p.number(name, 1, 65535, v)) {
            LmkError("preview", "--%s ждет номер от 1: %s", name, p.value(name).c_str());
            return lmk_exit::kUsage;
        }
        *number = static_cast<int>(v);
    }
    // A route is required, and an event needs a stop, because event numbers count within a stop.
    if (o.route == 0 || (o.event != 0 && o.stop == 0)) {
        LmkError("preview", "нужен --route, а --event задается вместе с --stop");
        return lmk_exit::kUsage;
    }
    return RunPreview(o);
}

}  // namespace

// Registers the command: its name, operand, summary, one operand at least and at most, its options
// and the long help, run by Preview.
const LmkCommand kLmkPreview = {
    {"preview",
     "ОБРАЗ.bin",
     "прослушать и посмотреть, что образ заставит информатор говорить и показывать",
     1,
     1,
     {
         {"route", 0, "R", "маршрут образа, с 1"},
         {"stop", 0, "S", "остановка маршрута, с 1; без нее весь маршрут по порядку остановок"},
         {"event", 0, "E", "событие остановки, с 1; без него все события остановки"},
         {"output", 'o', "ЗВУК.wav", "куда записать озвучку (по умолчанию ОБРАЗ-rR[-sS][-eE].wav)"},
         {"json", 0, nullptr, "тексты табло и начало каждого шага сценария в WAV, в JSON"},
     },
     "Озвучка собирается из самого образа: голоса декодируются из данных образа, паузы (в мс)\n"
     "звучат тишиной, между событиями полсекунды тишины. WAV 16 бит, моно, с наибольшей\n"
     "частотой среди голосов. Код 1, если образ испорчен или номера нет в образе.\n"},
    Preview};

}  // namespace korvis::app
