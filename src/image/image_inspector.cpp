/*
 * Reads a built cartridge image back into an InspectedImage and renders it as a text account.
 * InspectImage runs an Inspector over a Reader that turns every read past the end into 0xFF. The
 * Inspector goes in a fixed order: the header, the route records, each route's events with their
 * scripts and display lists, the voice table, and then the links from voice references to table
 * indices. Reading is bounded by fixed caps on events, script codes, display entries and text
 * bytes, and faults become entries in a problem list instead of stopping the read.
 * FormatInspection walks the result in the same order and writes one line per item.
 */
#include "image/image_inspector.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <unordered_map>

#include "base/little_endian.h"
#include "image/image_layout.h"
#include "image/recoding.h"
#include "voice/sample_rates.h"

namespace korvis::image {

using namespace image_layout;

namespace {

// What a written image can hold at most. A file that claims more is not an image the builder
// made; reading stops at these counts, so that any file is read in bounded time and memory.
// Each event takes at least five bytes of the table segment (its script offset, its name offset
// and one script code), and the scripts lie in it too.
constexpr size_t kMaxEvents = static_cast<size_t>(kMaxTableSize) / 5;
// At most one script code per byte of the largest table segment.
constexpr size_t kMaxScriptCodes = static_cast<size_t>(kMaxTableSize);
// Each display-list entry takes two bytes of the display area.
constexpr size_t kMaxDisplayEntries = kDisplayAreaSize / 2;
constexpr size_t kMaxTextBytes = 512;                     // no text crosses a 512-byte boundary
// 2 MiB of decoded text bytes over all lists. A text named by several entries counts each time it
// is named.
constexpr size_t kMaxAllTextBytes = 2u << 20;             // of every display list together
// Problems past this count are only counted, in problemsLeftOut.
constexpr size_t kMaxProblems = 100;

class Reader {
public:
    // Keeps only the pointer, so the buffer must outlive the reader.
    Reader(const uint8_t* d, size_t n) : data_(d), size_(n) {}
    // Bytes past the end read as 0xFF, the state of an unwritten cartridge.
    uint8_t u8(size_t off) const { return off < size_ ? data_[off] : 0xFF; }
    // Little-endian: the bytes 0x34, 0x12 give 0x1234. If only 0x34 lies inside the image, the
    // missing byte reads as 0xFF and the value is 0xFF34.
    uint16_t u16(size_t off) const { return static_cast<uint16_t>(u8(off) | (u8(off + 1) << 8)); }
    uint32_t u32(size_t off) const {
        return static_cast<uint32_t>(u16(off)) | (static_cast<uint32_t>(u16(off + 2)) << 16);
    }
    // Checks off <= size_ first and then compares n with size_ - off, so off + n is never computed
    // and cannot overflow.
    bool has(size_t off, size_t n) const { return off <= size_ && n <= size_ - off; }
    // Always returns exactly n bytes, padded with 0xFF past the end, so fixed-size names read near
    // the end keep their length.
    std::string bytes(size_t off, size_t n) const {
        std::string s;
        for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(u8(off + i)));
        return s;
    }

private:
    const uint8_t* data_;
    size_t size_;
};

// Zero-padded to at least `digits`: Hex(0x2A, 4) gives "0x002A". Wider values are not cut.
std::string Hex(uint32_t v, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%0*X", digits, v);
    return b;
}

// Free texts carry colour and line codes below 0x20; they read back in their @ form.
std::string ShowBoardText(const std::string& board) {
    // Plain bytes collect in `run` and go to BoardTextToUtf8 as one stretch, so the recoding sees
    // each stretch between escapes whole.
    std::string out;
    std::string run;
    auto flush = [&] {
        out += BoardTextToUtf8(run);
        run.clear();
    };
    // A byte that matches an escape code is written as '@' followed by that escape's letter, and
    // the pending run is flushed before it.
    for (unsigned char c : board) {
        const auto escape = std::find_if(std::begin(kFreeTextEscapes), std::end(kFreeTextEscapes),
                                         [c](const FreeTextEscape& e) { return e.code == c; });
        if (escape != std::end(kFreeTextEscapes)) {
            flush();
            out += '@';
            out += escape->letter;
        } else {
            run.push_back(static_cast<char>(c));
        }
    }
    // The last run has no escape after it, so it is flushed here.
    flush();
    return out;
}

// areaOffset is relative to the display area. A text ends at the first zero byte, at the area's
// end, after kMaxTextBytes bytes, or where the image ends.
InspectedText ReadText(const Reader& r, uint16_t areaOffset) {
    InspectedText t;
    t.areaOffset = areaOffset;
    size_t start = kDisplayAreaOffset + areaOffset;
    size_t end = start;
    while (end < kDisplayAreaOffset + kDisplayAreaSize && end - start < kMaxTextBytes && r.has(end, 1) &&
           r.u8(end) != 0)
        ++end;
    std::string all = r.bytes(start, end - start);
    // A zero byte at the offset gives a text with no type and no bytes.
    if (all.empty()) return t;
    t.type = static_cast<uint8_t>(all[0]);
    // A lone control or separator byte is a marker, so it keeps empty bytes and no UTF-8.
    if (all.size() == 1 && (t.type == kControlText0 || t.type == kFirstSeparator || t.type == kSecondSeparator))
        return t;
    // The first byte is the type. The rest is the text, shown with its escapes in @ form.
    t.bytes = all.substr(1);
    t.utf8 = ShowBoardText(t.bytes);
    return t;
}

// The DOS date and time format: the low 16 bits are the time (hours, minutes, seconds/2) and the
// high 16 bits are the date, with the year counted from 1980. For example, a time word of 0x0021
// shows as 00:01:02.
std::string DosTimeText(uint32_t dos) {
    unsigned time = dos & 0xFFFF, date = dos >> 16;
    char b[32];
    std::snprintf(b, sizeof b, "%04u-%02u-%02u %02u:%02u:%02u", 1980 + (date >> 9), (date >> 5) & 15, date & 31,
                  time >> 11, (time >> 5) & 63, (time & 31) * 2);
    return b;
}

// Only the low four bits are the rate code; the high bits are ignored.
int RateHz(uint8_t rateByte) { return voice::SampleRateOfCode(rateByte & 0x0F); }

}  // namespace

// Any type not listed, including 0 from a text read with nothing in it, gets the unknown name.
const char* DisplayTypeName(uint8_t type) {
    switch (type) {
        case kTextRouteNumber: return "номер маршрута";
        case kTextNextStop: return "следующая остановка";
        case kTextCurrentStop: return "текущая остановка";
        case kTextListEntry: return "последующая остановка";
        case kTextFree: return "свободный текст";
        case kTextLegStart: return "начало участка";
        case kTextLegEnd: return "конец участка";
        case kControlText0: return "управляющий 0x1F";
        case kFirstSeparator: return "первый разделитель";
        case kSecondSeparator: return "второй разделитель";
        default: return "неизвестный";
    }
}

namespace {

// Reads an image step by step within the bounds above: the header, the route records, each
// route's events with their scripts and display lists, the voice table, and then what every
// voice reference points at.
class Inspector {
public:
    Inspector(const uint8_t* data, size_t size) : r_(data, size) {}

    // The order matters. The voice table's start is known only after every route record and script
    // code has passed through seeVoiceEntry, and linking needs that table. A missing or unwritten
    // header returns with only its problem.
    InspectedImage run() {
        if (!readHeader()) return std::move(img_);
        readRouteRecords();
        for (size_t k = 0; k < img_.routes.size(); ++k) readEvents(k);
        if (scriptsCut_) problem("сценарии длиннее, чем вмещает сегмент таблиц; остальное не прочитано");
        if (listsCut_) problem("списки табло длиннее, чем вмещает область табло; остальное не прочитано");
        readVoiceTable();
        linkVoices();
        return std::move(img_);
    }

private:
    void problem(std::string text) {
        if (img_.problems.size() < kMaxProblems)
            img_.problems.push_back(std::move(text));
        else
            ++img_.problemsLeftOut;
    }

    // False when there is no header to go on from.
    bool readHeader() {
        if (!r_.has(kHeaderOffset, kHeaderSize)) {
            problem("образ кончается раньше заголовка по адресу 0x2000");
            return false;
        }
        img_.routeCount = r_.u8(kHeaderOffset);
        img_.blockCount = r_.u8(kHeaderOffset + 1);
        img_.flags = r_.u16(kHeaderOffset + 2);
        img_.buildTime = r_.u32(kHeaderOffset + 4);
        // The header counts as unwritten only when both count bytes are 0xFF. Any other values are
        // read on.
        if (img_.routeCount == 0xFF && img_.blockCount == 0xFF) {
            problem("заголовок не записан (0xFF)");
            return false;
        }
        return true;
    }

    void readRouteRecords() {
        // routeCount comes from one byte, so at most 255 records are read.
        for (int k = 0; k < img_.routeCount; ++k) {
            // Each word field is read at its word index times two within the record.
            size_t rec = kRouteTableOffset + kRouteRecordSize * static_cast<size_t>(k);
            InspectedRoute rt;
            rt.nameOffset = r_.u16(rec + 2 * kRouteWordName);
            rt.voiceEntryOffset = r_.u16(rec + 2 * kRouteWordVoice);
            rt.scriptTableOffset = r_.u16(rec + 2 * kRouteWordScripts);
            rt.nameTableOffset = r_.u16(rec + 2 * kRouteWordNames);
            rt.eventTableOffset = r_.u16(rec + 2 * kRouteWordEvents);
            rt.eventCount = r_.u16(rec + 2 * kRouteWordEventCount);
            // A name is a fixed-size record read directly at its image offset.
            rt.name = r_.bytes(rt.nameOffset, kNameRecordSize);
            rt.nameUtf8 = NameToUtf8(rt.name);
            seeVoiceEntry(rt.voiceEntryOffset);
            img_.routes.push_back(std::move(rt));
        }
    }

    // Voice index 0 is always the first route's route voice, so the lowest voice-table offset
    // referenced anywhere is the start of the table.
    void seeVoiceEntry(uint32_t offset) {
        // Offset 0 means no voice. voiceTable_ starts at 0xFFFF, which readVoiceTable takes to
        // mean no reference was seen.
        if (offset != 0) voiceTable_ = std::min<uint32_t>(voiceTable_, offset);
    }

    void readEvents(size_t k) {
        InspectedRoute& rt = img_.routes[k];
        // A route's event entries lie in the table segment and in the display area; a count that
        // reaches past them, or past what the whole image holds, is cut there.
        uint32_t count = rt.eventCount;
        // The smallest of the four limits wins. For example, a scriptTableOffset of 0xFF00 leaves
        // (0x10000 - 0xFF00) / 2 = 128 entries before the 64 KiB table space ends. The last limit
        // keeps the event total across all routes under kMaxEvents.
        const uint32_t fits = std::min({(0x10000 - uint32_t{rt.scriptTableOffset}) / 2,
                                        (0x10000 - uint32_t{rt.nameTableOffset}) / 2,
                                        (kDisplayAreaSize - uint32_t{rt.eventTableOffset}) / 2,
                                        static_cast<uint32_t>(kMaxEvents - events_)});
        if (count > fits) {
            problem("маршрут " + std::to_string(k + 1) + ": " + std::to_string(count) +
                    " событий не помещаются в таблицы образа; прочитано " + std::to_string(fits));
            count = fits;
        }
        events_ += count;
        for (uint32_t e = 0; e < count; ++e) {
            InspectedEvent ev;
            ev.scriptOffset = r_.u16(rt.scriptTableOffset + 2 * e);
            ev.nameOffset = r_.u16(rt.nameTableOffset + 2 * e);
            ev.name = r_.bytes(ev.nameOffset, kNameRecordSize);
            ev.nameUtf8 = NameToUtf8(ev.name);
            readScript(ev);
            // Event-table and display-list offsets are relative to the display area, not to the
            // image.
            ev.displayListOffset = r_.u16(kDisplayAreaOffset + rt.eventTableOffset + 2 * e);
            readDisplayList(ev);
            rt.events.push_back(std::move(ev));
        }
    }

    void readScript(InspectedEvent& ev) {
        // Codes are read until an end code, the end of the 64 KiB table space, or the end of the
        // image. A script stopped by the global cap is not also reported as unended, because run
        // reports the cut once.
        size_t p = ev.scriptOffset;
        bool ended = false;
        while (!ended && p < 0x10000 && r_.has(p, 1)) {
            if (codes_ >= kMaxScriptCodes) {
                scriptsCut_ = true;
                break;
            }
            ++codes_;
            InspectedScriptCode c;
            c.code = r_.u8(p++);
            p = readCodeValue(c, p, ended);
            ev.script.push_back(std::move(c));
        }
        if (!ended && !scriptsCut_) problem("сценарий по адресу " + Hex(ev.scriptOffset, 4) + " без конца");
    }

    // What follows code `c` at `p`; returns where the next code starts.
    size_t readCodeValue(InspectedScriptCode& c, size_t p, bool& ended) {
        // The byte after the code is passed too, so a code's operand length can depend on its
        // first operand byte.
        const size_t operands = ScriptOperandBytes(c.code, r_.u8(p));
        switch (c.code) {
            case kScriptPause: c.value = r_.u16(p); break;
            case kScriptVoice:
                c.value = r_.u16(p);
                seeVoiceEntry(c.value);
                break;
            case kScriptReserved:
                for (size_t i = 0; i < operands; ++i) c.raw.push_back(r_.u8(p + i));
                codes_ += operands - 1;
                break;
            case kScriptEnd:
            // Both end codes stop the script. Any operands they have are still stepped over.
            case kScriptRouteEnd: ended = true; break;
            default: break;
        }
        return p + operands;
    }

    // Entries are two-byte text offsets, read until a zero entry. Running into the end of the area
    // or of the image is reported for this list. Hitting the caps sets listsCut_, which run
    // reports once.
    void readDisplayList(InspectedEvent& ev) {
        for (size_t q = kDisplayAreaOffset + ev.displayListOffset;; q += 2) {
            if (q + 1 >= kDisplayAreaOffset + kDisplayAreaSize || !r_.has(q, 2)) {
                problem("список табло по адресу " + Hex(ev.displayListOffset, 4) + " без конца");
                return;
            }
            uint16_t t = r_.u16(q);
            if (t == 0) return;
            if (entries_ >= kMaxDisplayEntries || textBytes_ >= kMaxAllTextBytes) {
                listsCut_ = true;
                return;
            }
            ++entries_;
            // Lists name the same texts over and over; each is read and decoded once.
            auto known = texts_.find(t);
            // Texts are keyed by their area offset, so a text named by many entries is decoded
            // once and then copied.
            if (known == texts_.end()) known = texts_.emplace(t, ReadText(r_, t)).first;
            ev.display.push_back(known->second);
            textBytes_ += ev.display.back().bytes.size();
        }
    }

    // Each entry packs the data offset in its low 24 bits and the rate byte in its high byte:
    // 0x05123456 gives offset 0x123456 and rate byte 0x05.
    void readVoiceTable() {
        if (voiceTable_ == 0xFFFF) return;
        img_.voiceTableOffset = voiceTable_;
        // The table runs until the voice data of segment 0 begins, or until unwritten bytes.
        uint32_t limit = 0x10000;
        for (uint32_t at = voiceTable_; at + 4 <= limit && r_.has(at, 4); at += 4) {
            uint32_t entry = r_.u32(at);
            // An all-0xFF entry is unwritten space and ends the table.
            if (entry == 0xFFFFFFFF) break;
            InspectedVoice v;
            v.entry = entry;
            v.offset = entry & 0xFFFFFF;
            v.rate = static_cast<uint8_t>(entry >> 24);
            if (v.offset < 0x100000) limit = std::min(limit, v.offset);
            img_.voices.push_back(v);
        }
    }

    // The voice a table entry offset names, or -1.
    int32_t indexOf(uint16_t entryOffset) const {
        // An offset names a voice only if it is at or after the table start, on a 4-byte boundary,
        // and within the entries read. With the table at 0x1200, offset 0x1208 gives index 2. An
        // offset of zero, or no table, gives -1.
        if (!img_.voiceTableOffset || entryOffset < img_.voiceTableOffset) return -1;
        uint32_t i = (entryOffset - img_.voiceTableOffset) / 4;
        return (entryOffset - img_.voiceTableOffset) % 4 == 0 && i < img_.voices.size() ? static_cast<int32_t>(i) : -1;
    }

    // This must run after readVoiceTable, because indices are counted from the table's offset and
    // entry count.
    void linkVoices() {
        for (InspectedRoute& rt : img_.routes) {
            rt.voiceIndex = indexOf(rt.voiceEntryOffset);
            for (InspectedEvent& ev : rt.events)
                for (InspectedScriptCode& c : ev.script)
                    if (c.code == kScriptVoice) linkVoice(c);
        }
    }

    void linkVoice(InspectedScriptCode& c) const {
        c.voiceIndex = indexOf(c.value);
        if (c.voiceIndex < 0) return;
        c.voiceOffset = img_.voices[static_cast<size_t>(c.voiceIndex)].offset;
        c.voiceRate = img_.voices[static_cast<size_t>(c.voiceIndex)].rate;
    }

    Reader r_;
    InspectedImage img_;
    uint32_t voiceTable_ = 0xFFFF;
    size_t events_ = 0, codes_ = 0, entries_ = 0, textBytes_ = 0;
    std::unordered_map<uint16_t, InspectedText> texts_;
    bool scriptsCut_ = false, listsCut_ = false;
};

// One script code as the account shows it, with the space before it.
std::string CodeText(const InspectedScriptCode& c) {
    // Large enough for the longest voice line that this function formats.
    char b[512];
    switch (c.code) {
        case kScriptEnd: return " конец";
        case kScriptRouteEnd: return " конец маршрута";
        case kScriptPause: return " пауза " + std::to_string(c.value) + ";";
        case kScriptControl: return " контрольная точка;";
        case kScriptVoice:
            // A resolved reference shows its index, data offset and rate. An unresolved one shows
            // the raw entry offset.
            if (c.voiceIndex >= 0)
                std::snprintf(b, sizeof b, " голос #%d по адресу %s, %d Гц;", c.voiceIndex,
                              Hex(c.voiceOffset, 6).c_str(), RateHz(c.voiceRate));
            else
                std::snprintf(b, sizeof b, " запись голоса %s;", Hex(c.value, 4).c_str());
            return b;
        case kScriptReserved: return " резервный блок " + std::to_string(c.raw.size()) + " байт;";
        default: return " код " + Hex(c.code, 2) + ";";
    }
}

}  // namespace

InspectedImage InspectImage(const uint8_t* data, size_t size) { return Inspector(data, size).run(); }

std::string FormatInspection(const InspectedImage& img) {
    std::string out;
    auto line = [&](const std::string& s) { out += s + "\n"; };
    auto yes = [](bool v) { return v ? "да" : "нет"; };
    char b[512];

    line("Заголовок");
    std::snprintf(b, sizeof b, "  маршрутов: %u", img.routeCount);
    line(b);
    std::snprintf(b, sizeof b, "  блоков по 64 КБ: %u", img.blockCount);
    line(b);
    // Bits 8 and 9 of the flags hold the text variant, shown as (flags >> 8) & 3.
    std::snprintf(b, sizeof b, "  флаги: %s (компактное: %s, адреса табло: %s, подмена татарских букв: %s, вариант текста: %u)",
                  Hex(img.flags, 4).c_str(), yes(img.flags & kFlagCompact), yes(img.flags & kFlagDisplayOffsets),
                  yes(img.flags & kFlagTatar), static_cast<unsigned>((img.flags >> 8) & 3));
    line(b);
    line("  время сборки: " + DosTimeText(img.buildTime) + " (" + Hex(img.buildTime, 8) + ")");

    for (size_t k = 0; k < img.routes.size(); ++k) {
        const InspectedRoute& rt = img.routes[k];
        std::snprintf(b, sizeof b, "Маршрут %zu: \"%s\", голос маршрута #%d, событий: %u", k + 1, rt.nameUtf8.c_str(),
                      rt.voiceIndex, rt.eventCount);
        line(b);
        for (size_t e = 0; e < rt.events.size(); ++e) {
            const InspectedEvent& ev = rt.events[e];
            std::snprintf(b, sizeof b, "  Событие %zu: \"%s\"", e + 1, ev.nameUtf8.c_str());
            line(b);
            std::string s = "    сценарий:";
            for (const InspectedScriptCode& c : ev.script) s += CodeText(c);
            line(s);
            line("    табло:");
            for (const InspectedText& t : ev.display) {
                // An empty text is shown by its type alone, except a route-number text, which
                // always shows its quotes.
                if (t.bytes.empty() && t.type != kTextRouteNumber)
                    line(std::string("      ") + DisplayTypeName(t.type));
                else
                    line(std::string("      ") + DisplayTypeName(t.type) + ": \"" + t.utf8 + "\"");
            }
        }
    }

    std::snprintf(b, sizeof b, "Голоса: %zu (таблица по адресу %s)", img.voices.size(),
                  Hex(img.voiceTableOffset, 4).c_str());
    line(b);
    // An ordered map, so segments are listed in ascending order.
    std::map<uint32_t, int> perSegment;
    for (size_t i = 0; i < img.voices.size(); ++i) {
        const InspectedVoice& v = img.voices[i];
        std::snprintf(b, sizeof b, "  #%zu по адресу %s, байт частоты %s (%d Гц)", i, Hex(v.offset, 6).c_str(),
                      Hex(v.rate, 2).c_str(), RateHz(v.rate));
        line(b);
        // A voice's segment is its data offset >> 20, so each segment spans 1 MiB of offsets.
        ++perSegment[v.offset >> 20];
    }
    line("Сегменты:");
    for (auto [seg, n] : perSegment) {
        std::snprintf(b, sizeof b, "  сегмент %u: голосов %d", seg, n);
        line(b);
    }
    for (const std::string& p : img.problems) line("Ошибка: " + p);
    // Adds the count of problems that were dropped after kMaxProblems.
    if (img.problemsLeftOut) line("Ошибка: и еще " + std::to_string(img.problemsLeftOut));
    return out;
}

// Exposes the internal rate lookup: the low four bits of the rate byte give the rate in Hz.
int InspectedRateHz(uint8_t rateByte) { return RateHz(rateByte); }

std::string InspectedTimeText(uint32_t dosTime) { return DosTimeText(dosTime); }

}  // namespace korvis::image
