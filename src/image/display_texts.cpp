// The display side of a build: which texts each stop and event shows on the boards.
#include <algorithm>
#include <vector>

#include "base/cp1251.h"
#include "image/group_build_image.h"
#include "image/image_layout.h"
#include "model/route_file.h"

namespace korvis::image {

using namespace image_layout;

namespace {

// An absent name is an empty text here; the stop itself is refused when it is built.
std::string StopNameOf(const model::TvcLine& route, int32_t stop, int language) {
    if (stop < 0 || stop >= route.StopCount || static_cast<size_t>(stop) >= route.Stops.size()) return {};
    return route.Stops[static_cast<size_t>(stop)].StopName[static_cast<size_t>(language)].value_or(std::string());
}

// A text the route gives in place of a stop's name where it is not empty, else that stop's name.
std::string TextOrStopName(const model::OptStr& text, const model::TvcLine& route, int32_t stop,
                           int language) {
    return model::NonEmpty(text) ? *text : StopNameOf(route, stop, language);
}

const std::string kLastStop = base::Utf8ToCp1251("Конечная");

// The key stops after stop k up to the end of its leg, at most kMaxKeyStops of them; a stop that
// ends a leg lists none.
std::vector<int32_t> KeyStopsOfLeg(const model::TvcLine& route, int32_t k) {
    std::vector<int32_t> stops;
    if (route.Stops[static_cast<size_t>(k)].IsTerminal) return stops;
    for (int32_t s = k + 1; s < route.StopCount && static_cast<int>(stops.size()) < model::kMaxKeyStops; ++s) {
        const model::TvcStop& stop = route.Stops[static_cast<size_t>(s)];
        if (stop.IsTerminal) break;
        if (stop.IsKeyStop) stops.push_back(s);
    }
    return stops;
}

// Half the route's key stops (2 to 8 of them), from the first one past stop k on, going round to
// the route's start.
std::vector<int32_t> KeyStopsAhead(const model::TvcLine& route, int32_t k) {
    const auto keys = route.KeyStops.begin();
    const int32_t count = route.KeyStopCount;
    const int32_t shown = std::clamp(count / 2, 2, 8);
    const auto first = static_cast<int32_t>(std::find_if(keys, keys + count, [k](int32_t s) { return s > k; }) - keys);
    std::vector<int32_t> stops;
    stops.reserve(static_cast<size_t>(shown));
    for (int32_t i = 0; i < shown; ++i) stops.push_back(route.KeyStops[static_cast<size_t>((first + i) % count)]);
    return stops;
}

// The stops that the list after stop k names, in order; none where the list shows "Конечная".
// A route with leg marks lists the key stops of the current leg, else the next stop; a route
// without lists its key stops ahead, or the next stop when it has fewer than two.
std::vector<int32_t> FollowingStopIndices(const model::TvcLine& route, int32_t k) {
    if (route.HasLegMarks) {
        std::vector<int32_t> stops = KeyStopsOfLeg(route, k);
        const bool legEnds = k == route.StopCount - 1 || route.Stops[static_cast<size_t>(k)].IsTerminal;
        if (stops.empty() && !legEnds) stops.push_back(k + 1);
        return stops;
    }
    if (route.KeyStopCount <= 1) return {(k + 1) % route.StopCount};
    return KeyStopsAhead(route, k);
}

// The escape that the letter after "@" names, or nullptr.
const FreeTextEscape* FindFreeTextEscape(uint8_t letter) {
    for (const FreeTextEscape& escape : kFreeTextEscapes) {
        const auto latin = static_cast<uint8_t>(escape.letter);
        const bool isLatin = letter == latin || (latin >= 'A' && latin <= 'Z' && letter == (latin | 0x20));
        const bool isCyrillic = escape.cyrillic != 0 && (letter == escape.cyrillic || letter == (escape.cyrillic | 0x20));
        if (isLatin || isCyrillic) return &escape;
    }
    return nullptr;
}

}  // namespace

std::string ComposeTwoLanguages(std::string_view first, std::string_view second) {
    if (second.empty()) return std::string(first);
    std::string s(first.substr(0, 15));
    s.resize(15, ' ');
    s.append(second);
    if (s.size() > 31) s.resize(31);
    return s;
}

std::string FreeTextBytes(std::string_view text, bool boardsBeforeV27) {
    std::string out;
    for (size_t i = 0; i < text.size() && out.size() < 253;) {
        char ch = text[i];
        if (ch != '@') {
            out.push_back(ch);
            ++i;
            continue;
        }
        // An escape needs its letter and at least one character after it.
        if (i + 2 >= text.size()) break;
        const auto letter = static_cast<uint8_t>(text[i + 1]);
        const FreeTextEscape* escape = FindFreeTextEscape(letter);
        if (!escape)
            out.push_back(static_cast<char>(letter));
        else if (escape->code != kFreeTextGreen || !boardsBeforeV27)
            out.push_back(static_cast<char>(escape->code));
        i += 2;
    }
    return out;
}

int TGroupBuildImage::SecondLanguage() const {
    const int v = Options.lang2ToV23;
    if (Options.isLang2 && (v == 1 || v == 3)) return 1;
    if (Options.isLang3 && (v == 2 || v == 4)) return 2;
    return 0;
}

void TGroupBuildImage::StartRouteTexts(model::TvcLine& route) {
    std::string number = route.RouteName.value_or(std::string()).substr(0, 4);
    number.resize(4, ' ');
    routeNumberText_ = Texts.AddText(number, kTextRouteNumber);

    PrepareRouteLists(route);
    // The first leg runs from terminal text 1, or the first stop, to terminal text 2, or the stop
    // that ends the leg.
    const int32_t firstTerminal = route.Terminals[static_cast<size_t>(TerminalIndex(route, 0))];
    startText_ = Texts.AddText(TextOrStopName(route.Term1Text[0], route, 0, 0), kTextLegStart);
    endText_ = Texts.AddText(TextOrStopName(route.Term2Text[0], route, firstTerminal, 0), kTextLegEnd);
}

void TGroupBuildImage::PrepareRouteLists(model::TvcLine& route) const {
    route.KeyStopCount = 0;
    route.HasLegMarks = false;
    if (route.StopCount <= 1) return;
    std::vector<int32_t> keys;
    bool legs = false;
    for (int32_t s = 0; s < route.StopCount; ++s) {
        const model::TvcStop& st = route.Stops[static_cast<size_t>(s)];
        if (st.IsKeyStop) keys.push_back(s);
        if (st.IsLegStart || st.IsTerminal) legs = true;
    }
    route.HasLegMarks = legs;
    if (keys.size() < 2 && route.StopCount > 2) {
        int32_t step = route.StopCount >= 16 ? route.StopCount / 8 : route.StopCount / 4;
        step = std::max(step, 1);
        keys.clear();
        for (int32_t s = 0; s < route.StopCount; s += step) keys.push_back(s);
    }
    if (keys.size() > route.KeyStops.size()) keys.resize(route.KeyStops.size());
    std::copy(keys.begin(), keys.end(), route.KeyStops.begin());
    route.KeyStopCount = static_cast<int32_t>(keys.size());
}

int32_t TGroupBuildImage::LegIndex(const model::TvcLine& route, int32_t k) const {
    const int32_t n = std::clamp(route.LegStartCount, 0, static_cast<int32_t>(route.LegStarts.size()));
    for (int32_t i = n - 1; i >= 0; --i)
        if (route.LegStarts[static_cast<size_t>(i)] <= k) return i;
    return 0;
}

int32_t TGroupBuildImage::TerminalIndex(const model::TvcLine& route, int32_t k) const {
    const int32_t n = std::clamp(route.TerminalCount, 0, model::kMaxTerminals);
    if (n == 0) return 0;
    for (int32_t i = 0; i < n; ++i)
        if (route.Terminals[static_cast<size_t>(i)] >= k) return i;
    return n - 1;
}

std::string TGroupBuildImage::LegStartText(const model::TvcLine& route, int32_t k, int language) const {
    // The first leg starts at terminal text 1, later ones at terminal text 2; bit 0 of the route's
    // flags makes every leg start at terminal text 1.
    const int32_t leg = LegIndex(route, k);
    const auto& texts = (leg == 0 || (route.RouteFlags & 1)) ? route.Term1Text : route.Term2Text;
    return TextOrStopName(texts[static_cast<size_t>(language)], route, route.LegStarts[static_cast<size_t>(leg)],
                          language);
}

std::string TGroupBuildImage::LegEndText(const model::TvcLine& route, int32_t k, int language) const {
    // The leg of the last terminal ends at terminal text 1, the others at terminal text 2; bit 0
    // of the route's flags makes every leg end at terminal text 2.
    const int32_t terminal = TerminalIndex(route, k);
    const int32_t terminals = std::clamp(route.TerminalCount, 0, model::kMaxTerminals);
    const auto& texts = (terminal == terminals - 1 && !(route.RouteFlags & 1)) ? route.Term1Text : route.Term2Text;
    return TextOrStopName(texts[static_cast<size_t>(language)], route, route.Terminals[static_cast<size_t>(terminal)],
                          language);
}

int32_t TGroupBuildImage::AddListEntry(const model::TvcLine& route, int32_t stop) {
    const int second = SecondLanguage();
    const std::string first = StopNameOf(route, stop, 0);
    return Texts.AddText(second ? ComposeTwoLanguages(first, StopNameOf(route, stop, second)) : first,
                         kTextListEntry);
}

void TGroupBuildImage::EmitStopDisplayBlock(const model::TvcLine& route, int32_t k) {
    const model::TvcStop& stop = route.Stops[static_cast<size_t>(k)];
    const int32_t nextIndex = (k + 1) % route.StopCount;
    const model::TvcStop& next = route.Stops[static_cast<size_t>(nextIndex)];

    DisplayList.push_back(routeNumberText_);
    if (!Options.compact) {
        nextStopText_ = Texts.AddText(model::NonEmpty(next.AltName) ? *next.AltName : next.StopName[0].value_or(""),
                                      kTextNextStop);
        DisplayList.push_back(nextStopText_);
    }
    DisplayList.push_back(Texts.AddText(stop.StopName[0].value_or(""), kTextCurrentStop));

    if (stop.IsLegStart || stop.IsTerminal) {
        const std::string start1 = LegStartText(route, k, 0);
        const std::string end1 = LegEndText(route, k, 0);
        startText_ = Texts.AddText(start1, kTextLegStart);
        endText_ = Texts.AddText(end1, kTextLegEnd);
        if (const int second = SecondLanguage(); second != 0) {
            startText_ = Texts.AddText(ComposeTwoLanguages(start1, LegStartText(route, k, second)), kTextLegStart);
            endText_ = Texts.AddText(ComposeTwoLanguages(end1, LegEndText(route, k, second)), kTextLegEnd);
        }
    }
    DisplayList.push_back(startText_);
    DisplayList.push_back(endText_);
    DisplayList.push_back(kFirstSeparatorText);
    FollowingStops(route, k);
    DisplayList.push_back(kSecondSeparatorText);
}

void TGroupBuildImage::FollowingStops(const model::TvcLine& route, int32_t k) {
    const std::vector<int32_t> stops = FollowingStopIndices(route, k);
    if (stops.empty()) {
        DisplayList.push_back(Texts.AddText(kLastStop, kTextListEntry));
        return;
    }
    for (const int32_t s : stops) DisplayList.push_back(AddListEntry(route, s));
}

void TGroupBuildImage::AddFreeText(std::string_view text) {
    DisplayList.push_back(Texts.AddText(FreeTextBytes(text, Options.boardsBeforeV27), kTextFree));
}

void TGroupBuildImage::CloseEventDisplayList() {
    if (!Options.compact) DisplayList.push_back(nextStopText_);
    DisplayList.push_back(0);
}

}  // namespace korvis::image
