/*
 * Reads a route description file into a TvcLine and keeps routes in a shared, reference-counted
 * table. LoadRoute reads the whole file and hands its bytes to RouteParser. The parser takes fixed
 * records in order: route texts and files, records that depend on the header's version text, then
 * a count record and three records per stop. Any fault is thrown as Invalid, which LoadRoute turns
 * into a message and a false result. File names are resolved against BaseDir, so BaseDir must be
 * set before parsing.
 */
#include "model/route_file.h"

#include <algorithm>

#include "base/cp1251.h"
#include "messages/show_mes.h"
#include "model/description_records.h"
#include "model/resolve_path.h"

namespace korvis::model {

// Shared by OpenRoute, ReleaseRoute, ClearRouteTable and the TvcLine destructor, which empties its
// own slot.
RefCountedTable<TvcLine, kRouteTableSize> RouteTable;

namespace {

// Separates up to four sub-texts inside one part of a record.
constexpr char kSubTextSep = '\x1F';
constexpr char kNameSep = '\x7F';
constexpr int kRecordsPerStop = 3;

// Parsing stops at the first fault; the caller then reports the file as invalid.
struct Invalid {};

// Fills one route from the bytes of its file; parse() must run once per parser, as records are
// consumed in order.
class RouteParser {
public:
    // Holds views into `bytes`, so the bytes must outlive the parser; LoadRoute's local string
    // does.
    RouteParser(TvcLine& route, std::string_view bytes) : route_(route), records_(bytes) {}

    void parse();

private:
    std::string_view record() {
        auto r = records_.next();
        if (!r) throw Invalid{};  // a truncated file must not build
        return *r;
    }
    description::Parts parts() { return description::SplitParts(record()); }

    int32_t integer(std::string_view text) {
        auto v = description::ParseInt32(text);
        if (!v) throw Invalid{};
        return *v;
    }

    // Assigns both fields on every call, so a part read as empty still gives present fields rather
    // than absent ones.
    void file(std::string_view name, OptStr& full, OptStr& relative) {
        ResolvedPath path = ResolvePath(route_.BaseDir, base::Cp1251ToUtf8(name));
        full = std::move(path.full);
        relative = std::move(path.relative);
    }

    // Pieces beyond N are ignored; an empty piece leaves its slot absent. Example: "a\x1F\x1Fc"
    // gives out[0]="a", out[1] absent, out[2]="c", out[3] absent.
    template <size_t N>
    static void subTexts(std::string_view part, std::array<OptStr, N>& out) {
        size_t pos = 0;
        for (auto& text : out) {
            if (pos >= part.size()) break;
            size_t end = std::min(part.find(kSubTextSep, pos), part.size());
            std::string_view piece = part.substr(pos, end - pos);
            if (!piece.empty()) text = std::string(piece.substr(0, kSubTextMax));
            pos = end + 1;
        }
    }

    void stop(TvcStop& s);

    TvcLine& route_;
    description::RecordReader records_;
};

// Leading decimal digits of `text` (0 when none), dropped from it. Values past 32 bits stay at the
// largest one: these numbers are only kept.
int32_t TakeDigits(std::string_view& text) {
    int64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), INT32_MAX);
    text.remove_prefix(i);
    return static_cast<int32_t>(value);
}

// Consumes exactly three records; parse() bounds the stop count on that figure.
void RouteParser::stop(TvcStop& s) {
    // First record: up to three names split at 0x7F, each cut to its first 15 characters.
    description::Parts names = parts();
    if (!names.p[0].empty()) {
        std::string_view rest = names.p[0];
        // A missing name ends up empty, not absent. Example: "A\x7FB" gives "A", "B", "".
        for (auto& name : s.StopName) {
            size_t end = std::min(rest.find(kNameSep), rest.size());
            name = std::string(rest.substr(0, std::min(end, kStopNameMax)));
            rest.remove_prefix(end == rest.size() ? end : end + 1);
        }
    }
    s.AltName = std::string(names.p[1]);

    // Second record: the control byte, the template name, two numbers.
    std::string_view body = record();
    uint8_t control = 0;
    // Only a first byte below 32 counts as the control byte; any other first byte stays part of
    // the template name.
    if (!body.empty() && static_cast<uint8_t>(body[0]) < 32) {
        control = static_cast<uint8_t>(body[0]);
        body.remove_prefix(1);
    }
    s.Flag0 = (control & kStopFlag0) != 0;
    s.IsKeyStop = (control & kStopKey) != 0;
    s.IsTerminal = (control & kStopTerminal) != 0;
    s.IsLegStart = (control & kStopLegStart) != 0;
    description::Parts second = description::SplitParts(body);
    s.TemplateName = std::string(second.p[0]);
    // The model keeps four leg starts and four terminals; a fifth cannot be laid out.
    if (s.IsLegStart) {
        if (route_.LegStartCount >= kMaxLegStarts) throw Invalid{};
        route_.LegStarts[route_.LegStartCount++] = s.Index;
    }
    if (s.IsTerminal) {
        if (route_.TerminalCount >= kMaxTerminals) throw Invalid{};
        route_.Terminals[route_.TerminalCount++] = s.Index;
    }
    std::string_view values = second.p[1];
    // Example: "12,34" gives Value1 12 and Value2 34; a missing or non-digit number gives 0 and
    // never throws.
    s.Value1 = TakeDigits(values);
    if (!values.empty() && values[0] == ',') values.remove_prefix(1);
    s.Value2 = TakeDigits(values);

    // Third record: the voice files per language.
    description::Parts voices = parts();
    for (int i = 0; i < 3; ++i) file(voices.p[i], s.VoiceFile[i], s.VoiceName[i]);
}

// Records 1 and 2 keep only their first part: the header, whose first four characters give the
// version, and the route name.
void RouteParser::parse() {
    route_.HeaderText = std::string(parts().p[0]);
    route_.RouteName = std::string(parts().p[0]);

    description::Parts r3 = parts();
    file(r3.p[0], route_.TemplateFile, route_.TemplateName);
    // The GPS pair is assigned only when named, so it stays absent otherwise.
    if (!r3.p[1].empty()) file(r3.p[1], route_.GpsFile, route_.GpsName);

    description::Parts r4 = parts();
    for (int i = 0; i < 3; ++i) file(r4.p[i], route_.RouteVoiceFile[i], route_.RouteVoiceName[i]);

    description::Parts r5 = parts();
    file(r5.p[0], route_.ImageFile, route_.ImageName);
    file(r5.p[1], route_.Image2File, route_.Image2Name);
    // A present but non-numeric flags part fails the whole file.
    if (!r5.p[2].empty()) route_.ImageFlags = integer(r5.p[2]);

    description::Parts r6 = parts();
    for (int i = 0; i < 3; ++i) subTexts(r6.p[i], route_.AuxTexts[i]);

    description::Parts r7 = parts();
    route_.RouteParams = r7.p[0].empty() ? 0 : integer(r7.p[0]);
    subTexts(r7.p[1], route_.Term1TextEx);
    subTexts(r7.p[2], route_.Term2TextEx);

    description::Parts r8 = parts();
    for (int i = 0; i < 2; ++i) file(r8.p[i], route_.ExtraFile[i], route_.ExtraName[i]);

    // Still read, so a file ending here fails instead of shifting later records.
    record();  // record 9 carries nothing the program uses

    // The version is compared as text, so a short header counts as older than any full one.
    std::string_view version = std::string_view(*route_.HeaderText).substr(0, 4);
    if (version >= "0204") {
        description::Parts r10 = parts();
        for (int i = 0; i < 3; ++i) file(r10.p[i], route_.Term1VoiceFile[i], route_.Term1VoiceName[i]);
        description::Parts r11 = parts();
        for (int i = 0; i < 3; ++i) file(r11.p[i], route_.Term2VoiceFile[i], route_.Term2VoiceName[i]);
    }
    if (version >= "0209") {
        description::Parts r12 = parts();
        for (int i = 0; i < 3; ++i) route_.Term1Text[i] = std::string(r12.p[i]);
        description::Parts r13 = parts();
        for (int i = 0; i < 3; ++i) route_.Term2Text[i] = std::string(r13.p[i]);
        // Unlike integer(), a bad number here gives 0 instead of failing the file.
        route_.RouteFlags = description::ParseInt32(parts().p[0]).value_or(0);
    }

    description::Parts count = parts();
    const std::optional<std::string_view> number = description::CountRecordNumber(count.p[0]);
    if (!number) throw Invalid{};
    int32_t n = integer(*number);
    if (n < 0) throw Invalid{};
    // Three records of at least their length byte each: a count the file cannot hold is a
    // truncated file, found before anything is made for it.
    if (static_cast<size_t>(n) * kRecordsPerStop > records_.remaining()) throw Invalid{};
    route_.Stops.assign(static_cast<size_t>(n), TvcStop{});
    route_.StopCount = n;
    // A count record's second part, when present, is a number and fails the file if not.
    if (!count.p[1].empty()) route_.GpsDate = integer(count.p[1]);

    // LoadRoute may parse the same route again after a failed attempt, and stop() appends to these
    // arrays, so they are emptied first.
    route_.LegStartCount = route_.TerminalCount = 0;
    route_.LegStarts.fill(0);
    route_.Terminals.fill(0);
    for (int32_t k = 0; k < n; ++k) {
        TvcStop& s = route_.Stops[static_cast<size_t>(k)];
        s.Index = k;
        stop(s);
    }
    // TerminalCount is at most four here, so the last stop always fits into the fifth slot.
    // Example: ten stops with one flagged terminal at 4 give Terminals {4, 9, 0, 0, 0}.
    route_.Terminals[static_cast<size_t>(route_.TerminalCount)] = route_.StopCount - 1;
}

}  // namespace

// Links the new route into the chain right after `after`.
TvcLine::TvcLine(std::string_view fileName, TvcCustomCollection* after)
    : TvcCustomCollection(std::string("Line"), after), FileName(fileName) {}

// The slot is emptied first so the table no longer hands out this route while it is being torn
// down.
TvcLine::~TvcLine() {
    RouteTable.Forget(this);
    ReleaseTemplate(Template);
}

TvcLine* OpenRoute(std::string_view fileName, TvcCustomCollection* after) {
    return RouteTable.Open(fileName, [&] { return new TvcLine(fileName, after); });
}

// Both Loaded and FileOpen return true early, so a call made during parsing does not start a
// second parse.
bool LoadRoute(TvcLine* route, const messages::MesSink& sink) {
    if (!route) return false;
    if (route->Loaded || route->FileOpen) return true;
    route->StopCount = 0;
    // Set before parsing because file() resolves every name against BaseDir.
    route->BaseDir = description::BaseDirOf(route->FileName);
    std::string bytes;
    if (!description::ReadWholeFile(route->FileName, bytes)) return false;
    route->FileOpen = true;
    bool ok = true;
    try {
        RouteParser(*route, bytes).parse();
    } catch (const Invalid&) {
        ok = false;
    }
    route->FileOpen = false;
    if (!ok) {
        route->Loaded = false;
        sink.Show(messages::MesCode::BadFileStructure, messages::MesArg::Text(route->FileName));
        return false;
    }
    // The template is opened only after a successful parse, and only when the route names one.
    if (!route->TemplateFile->empty()) route->Template = OpenTemplate(*route->TemplateFile);
    route->Loaded = true;
    return true;
}

void ReleaseRoute(TvcLine* route) { RouteTable.Release(route); }

void ClearRouteTable() { RouteTable.Clear(); }

}  // namespace korvis::model
