/*
 * Builds the preview model from the raw image bytes. InspectImage reads the tables, and then each
 * route's events are grouped into stops: a new stop starts at a route's first event and at every
 * event whose display list holds a route-number text. A stop's name joins the event's name-table
 * name with the tail of its current-stop board text. StopOfEvent and SelectEvents answer queries
 * over this grouping, with SelectEvents turning the operator's numbers from 1 into EventRefs from
 * 0.
 */
#include "preview/image_preview.h"

#include <utility>

#include "image/image_layout.h"

namespace korvis::preview {

using namespace image::image_layout;

namespace {

// A route-number text anywhere in the display list marks the start of a stop.
bool StartsStop(const image::InspectedEvent& ev) {
    for (const image::InspectedText& t : ev.display)
        if (t.type == kTextRouteNumber) return true;
    return false;
}

std::string TrimRight(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// UTF-8 characters of a text, one string each.
std::vector<std::string> Characters(const std::string& utf8) {
    std::vector<std::string> chars;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        // The length comes from the lead byte, and a stray continuation byte counts as one. For
        // example, a lead byte of 0xD0 takes 2 bytes; substr() cuts a truncated sequence short at
        // the end.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        chars.push_back(utf8.substr(i, n));
        i += n;
    }
    return chars;
}

// The stop's name. The name table keeps its first 15 letters exactly (the 16th character is the
// event's marker); the board set reads some letters back as their Latin look-alikes, so the
// current-stop text gives only what lies beyond those 15.
std::string StopName(const image::InspectedEvent& first) {
    std::vector<std::string> name = Characters(first.nameUtf8);
    // Characters past the 15th in the name table, including the event's marker, are dropped.
    if (name.size() > 15) name.resize(15);
    for (const image::InspectedText& t : first.display)
        if (t.type == kTextCurrentStop) {
            const std::vector<std::string> board = Characters(t.utf8);
            // Board characters are added from the name's length onward. A full 15-letter name with
            // a 20-character board text gains the last 5; a 10-letter name takes the board from
            // index 10.
            for (size_t i = name.size(); i < board.size(); ++i) name.push_back(board[i]);
            break;
        }
    std::string s;
    for (const std::string& c : name) s += c;
    // Trimming removes the trailing padding of the fixed-width texts.
    return TrimRight(s);
}

}  // namespace

bool OpenImagePreview(std::vector<uint8_t> bytes, ImagePreview& out, std::string& error) {
    // Resetting first ensures nothing from an earlier preview survives in out.
    out = ImagePreview{};
    out.bytes = std::move(bytes);
    out.image = image::InspectImage(out.bytes.data(), out.bytes.size());
    if (out.image.routes.empty()) {
        // Only the inspector's first problem is reported.
        error = out.image.problems.empty() ? "в образе нет маршрутов" : "образ не читается: " + out.image.problems.front();
        return false;
    }
    for (const image::InspectedRoute& rt : out.image.routes) {
        PreviewRoute pr;
        for (size_t e = 0; e < rt.events.size(); ++e) {
            const image::InspectedEvent& ev = rt.events[e];
            // A route's first event always opens a stop, so stops.back() below always exists.
            if (pr.stops.empty() || StartsStop(ev)) {
                PreviewStop stop;
                stop.nameUtf8 = StopName(ev);
                pr.stops.push_back(std::move(stop));
            }
            // Stops hold indices into the route's events, not copies of the events.
            pr.stops.back().events.push_back(e);
        }
        // A route with no events still gets an entry with no stops, so routes stays parallel to
        // image.routes.
        out.routes.push_back(std::move(pr));
    }
    return true;
}

int StopOfEvent(const ImagePreview& preview, EventRef ref) {
    // The search is linear over every stop's events, and an unknown route gives -1.
    if (ref.route >= preview.routes.size()) return -1;
    const std::vector<PreviewStop>& stops = preview.routes[ref.route].stops;
    for (size_t s = 0; s < stops.size(); ++s)
        for (size_t e : stops[s].events)
            if (e == ref.event) return static_cast<int>(s);
    return -1;
}

bool SelectEvents(const ImagePreview& preview, int route, int stop, int event, std::vector<EventRef>& out,
                  std::string& error) {
    out.clear();
    // Route numbers run from 1 to the route count; 0 is out of range here.
    if (route < 1 || static_cast<size_t>(route) > preview.routes.size()) {
        error = "в образе нет маршрута " + std::to_string(route) + " (маршрутов: " +
                std::to_string(preview.routes.size()) + ")";
        return false;
    }
    const size_t r = static_cast<size_t>(route - 1);
    const PreviewRoute& pr = preview.routes[r];
    // Stop 0 selects the whole route; an event number without a stop is refused.
    if (stop == 0) {
        if (event != 0) {
            error = "номер события задается вместе с остановкой";
            return false;
        }
        for (const PreviewStop& s : pr.stops)
            for (size_t e : s.events) out.push_back({r, e});
    } else {
        if (stop < 1 || static_cast<size_t>(stop) > pr.stops.size()) {
            error = "в маршруте " + std::to_string(route) + " нет остановки " + std::to_string(stop) +
                    " (остановок: " + std::to_string(pr.stops.size()) + ")";
            return false;
        }
        const PreviewStop& s = pr.stops[static_cast<size_t>(stop - 1)];
        if (event == 0) {
            for (size_t e : s.events) out.push_back({r, e});
        } else if (event < 1 || static_cast<size_t>(event) > s.events.size()) {
            error = "у остановки " + std::to_string(stop) + " нет события " + std::to_string(event) +
                    " (событий: " + std::to_string(s.events.size()) + ")";
            return false;
        } else {
            // The event number counts from 1 within the stop and becomes an index into the route's
            // events.
            out.push_back({r, s.events[static_cast<size_t>(event - 1)]});
        }
    }
    // Every stop holds at least one event, so this empty case comes only from a route with no
    // events.
    if (out.empty()) {
        error = "у маршрута " + std::to_string(route) + " нет событий";
        return false;
    }
    return true;
}

}  // namespace korvis::preview
