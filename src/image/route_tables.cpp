// The per-route and per-stop tables: names, event scripts and the voices they play.
#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "base/cp1251.h"
#include "base/little_endian.h"
#include "image/group_build_image.h"
#include "image/image_layout.h"
#include "image/voice_slots.h"
#include "model/description_records.h"
#include "model/route_file.h"
#include "model/standard_words.h"
#include "voice/voice_item.h"

namespace korvis::image {

using namespace image_layout;

namespace {

// The first standard word that plays a slot's voice, per language; the words of the five roles
// follow it in role order.
constexpr int kFirstVoiceWord[3] = {model::kWordThisStop, model::kWordThisStopLang2, model::kWordThisStopLang3};

// The template number whose name item is the stop's template name, compared exactly.
std::optional<int32_t> TemplateNumber(const model::TvcLine& route, const model::TvcStop& stop) {
    if (!route.Template) return std::nullopt;
    const std::string wanted = stop.TemplateName.value_or(std::string());
    for (const model::TvcTemplItem& item : route.Template->Items)
        if (item.Section == 0 && item.Line == 0 && item.Text == wanted) return item.Number;
    return std::nullopt;
}

// The number of a pause step: its argument less the unit, three characters.
std::optional<int32_t> PauseValue(std::string_view argument) {
    if (argument.size() < 3) return std::nullopt;
    return model::description::ParseInt32(argument.substr(0, argument.size() - 3));
}

}  // namespace

int32_t TGroupBuildImage::UseVoice(voice::TvcVoice* voice) {
    if (!voice->Used) {
        voice::SetVoiceIndex(voice, static_cast<int16_t>(Voices.size()));
        voice->Used = true;
        Voices.push_back(voice);
    }
    return voice->VoiceIndex;
}

void TGroupBuildImage::AppendVoiceCode(const voice::TvcVoice* voice) {
    uint16_t index = static_cast<uint16_t>(voice->VoiceIndex);
    Script.push_back(kScriptVoice);
    Script.push_back(static_cast<uint8_t>(index));
    Script.push_back(static_cast<uint8_t>(index >> 8));
}

// Fills a slot with the voice of `file` when the voice's name is given, else leaves it empty.
void TGroupBuildImage::LookUpSlot(size_t slot, const model::OptStr& name, const model::OptStr& file) {
    VoiceSlots[slot] = model::NonEmpty(name) ? LookUpVoice(file.value_or("")) : nullptr;
}

// Counts the voices of the slots used, in the order given; a voice that failed to be prepared
// ends the build with its code, its lookup having shown it.
messages::MesCode TGroupBuildImage::UseSlotVoices(std::span<const size_t> slots) {
    for (const size_t slot : slots) {
        voice::TvcVoice* voice = VoiceSlots[slot];
        if (!voice) continue;
        if (voice->Error.ErrorCode != 0) return static_cast<messages::MesCode>(voice->Error.ErrorCode);
        UseVoice(voice);
    }
    return messages::MesCode::None;
}

// The route voice, terminal 1 and terminal 2 voices, each in languages 1, 2, 3.
messages::MesCode TGroupBuildImage::LookupRouteVoices(const model::TvcLine& route) {
    struct RoleVoices {
        SlotRole role;
        const std::array<model::OptStr, 3>& names;
        const std::array<model::OptStr, 3>& files;
    };
    const RoleVoices roles[] = {
        {SlotRole::RouteVoice, route.RouteVoiceName, route.RouteVoiceFile},
        {SlotRole::Terminal1, route.Term1VoiceName, route.Term1VoiceFile},
        {SlotRole::Terminal2, route.Term2VoiceName, route.Term2VoiceFile},
    };
    std::array<size_t, 9> slots{};
    size_t n = 0;
    for (const RoleVoices& voices : roles) {
        for (size_t lang = 0; lang < 3; ++lang) {
            slots[n] = VoiceSlot(static_cast<int>(lang), voices.role);
            LookUpSlot(slots[n++], voices.names[lang], voices.files[lang]);
        }
    }
    return UseSlotVoices(slots);
}

// The voices of a stop, in languages 1, 2, 3, into the next-stop slots.
messages::MesCode TGroupBuildImage::LookupStopVoices(const model::TvcLine& route, int32_t stopIndex) {
    const model::TvcStop& stop = route.Stops[static_cast<size_t>(stopIndex)];
    std::array<size_t, 3> slots{};
    for (int lang = 0; lang < 3; ++lang) {
        slots[static_cast<size_t>(lang)] = VoiceSlot(lang, SlotRole::NextStop);
        LookUpSlot(slots[static_cast<size_t>(lang)], stop.VoiceName[static_cast<size_t>(lang)],
                   stop.VoiceFile[static_cast<size_t>(lang)]);
    }
    return UseSlotVoices(slots);
}

messages::MesCode TGroupBuildImage::BuildRoute(model::TvcLine& route) {
    route.EventCount = 0;
    CurrentStop = &route.Stops[0];
    if (messages::MesCode code = LookupStopVoices(route, 0); code != messages::MesCode::None) return code;
    StartRouteTexts(route);
    for (int32_t k = 0; k < route.StopCount; ++k)
        if (messages::MesCode code = WalkStop(route, k); code != messages::MesCode::None) return code;
    return messages::MesCode::None;
}

// One stop of the walk along a route: the voices looked up as the next stop's become this stop's,
// the following stop's are looked up, and the events of the stop's template are built.
messages::MesCode TGroupBuildImage::WalkStop(model::TvcLine& route, int32_t k) {
    const model::TvcStop& stop = route.Stops[static_cast<size_t>(k)];
    CurrentStop = &stop;
    if (!model::NonEmpty(stop.VoiceFile[0])) return Fault(messages::MesCode::NoVoiceFile, messages::MesArg::Text(model::Utf8(stop.StopName[0])));
    for (int lang = 0; lang < 3; ++lang) {
        voice::TvcVoice*& next = VoiceSlots[VoiceSlot(lang, SlotRole::NextStop)];
        VoiceSlots[VoiceSlot(lang, SlotRole::ThisStop)] = next;
        next = nullptr;
    }
    if (k + 1 < route.StopCount) {
        if (messages::MesCode code = LookupStopVoices(route, k + 1); code != messages::MesCode::None) return code;
    }
    const std::optional<int32_t> kind = TemplateNumber(route, stop);
    if (!kind) {
        return Fault(messages::MesCode::StopTemplateNotFound,
                     messages::MesArg::Text(" (ост № " + std::to_string(k + 1) + ") имя: " + model::Utf8(stop.StopName[0]) +
                                  ", шаблон: " + model::Utf8(stop.TemplateName) +
                                  ", файл шаблонов: " + route.TemplateFile.value_or("")));
    }
    return BuildStop(route, *kind, k);
}

messages::MesCode TGroupBuildImage::BuildStop(model::TvcLine& route, int32_t kind, int32_t stopIndex) {
    const model::TvcStop& stop = route.Stops[static_cast<size_t>(stopIndex)];
    const model::TvcStop& next = route.Stops[static_cast<size_t>((stopIndex + 1) % route.StopCount)];
    CurrentStop = &stop;
    // Every event is named after its stop and shows the next stop's name: a stop without a name
    // leaves a route file to mend, and the operator is told which file and which stop.
    const bool unnamed = !model::NonEmpty(stop.StopName[0]);
    if (unnamed || !next.StopName[0]) {
        const int32_t number = (unnamed ? stopIndex : (stopIndex + 1) % route.StopCount) + 1;
        return Fault(messages::MesCode::NoRouteFile,
                     messages::MesArg::Text(route.FileName + " (ост № " + std::to_string(number) + " без имени)"));
    }

    bool first = true;
    const std::vector<model::TvcTemplItem>& items = route.Template->Items;
    for (size_t h = 0; h < items.size(); ++h) {
        const model::TvcTemplItem& header = items[h];
        if (header.Number != kind || header.Section == 0 || header.Line != 0) continue;

        Events.push_back(static_cast<int32_t>(DisplayList.size()));
        if (first) {
            EmitStopDisplayBlock(route, stopIndex);
            first = false;
        }
        char marker = header.Text.empty() ? ' ' : header.Text[0];
        NameOffsets.push_back(Names.AddName(MakeEventName(*stop.StopName[0], marker)));
        ++route.EventCount;
        ScriptOffsets.push_back(static_cast<int32_t>(Script.size()));

        for (size_t j = h + 1; j < items.size(); ++j) {
            const model::TvcTemplItem& line = items[j];
            if (line.Number != kind || line.Section != header.Section || line.Line == 0) continue;
            const std::string* file = line.TextFile ? &*line.TextFile : nullptr;
            if (messages::MesCode code = InterpretLine(route, line.Text, file); code != messages::MesCode::None) return code;
        }
        Script.push_back(kScriptEnd);
        CloseEventDisplayList();
    }
    return messages::MesCode::None;
}

messages::MesCode TGroupBuildImage::InterpretLine(const model::TvcLine& route, const std::string& text, const std::string* textFile) {
    if (!text.empty() && text[0] == '<') return InterpretWord(route, text);
    return PlayVoiceLine(text, textFile ? *textFile : std::string());
}

// A step in angle brackets: a keyword with its argument, or one of the standard words.
messages::MesCode TGroupBuildImage::InterpretWord(const model::TvcLine& route, const std::string& text) {
    std::string_view argument;
    switch (model::MatchSpecialWord(text, &argument)) {
        case model::SpecialWord::TemplateNs: return messages::MesCode::None;
        case model::SpecialWord::Pause: {
            const std::optional<int32_t> pause = PauseValue(argument);
            if (!pause) return WrongWord(route, text);
            Script.push_back(kScriptPause);
            Script.push_back(static_cast<uint8_t>(*pause));
            Script.push_back(static_cast<uint8_t>(*pause >> 8));
            return messages::MesCode::None;
        }
        case model::SpecialWord::Text: AddFreeText(argument); return messages::MesCode::None;
        case model::SpecialWord::None: break;
    }
    const int word = model::FindStandardWord(text);
    if (word == model::kWordNone) return WrongWord(route, text);
    // A word of a language the build leaves out says nothing in that language's section.
    const int tag = model::StandardWordTag(word);
    if ((LanguageSection == 2 && !Options.isLang2 && tag == 2) ||
        (LanguageSection == 3 && !Options.isLang3 && tag == 3))
        return messages::MesCode::None;
    switch (word) {
        case model::kWordUseLang1: LanguageSection = 1; return messages::MesCode::None;
        case model::kWordUseLang2: LanguageSection = 2; return messages::MesCode::None;
        case model::kWordUseLang3: LanguageSection = 3; return messages::MesCode::None;
        case model::kWordControlPoint: Script.push_back(kScriptControl); return messages::MesCode::None;
        default: return PlaySlotWord(route, word);
    }
}

// What the operator mends for a wrong word: the step, in the template file.
messages::MesCode TGroupBuildImage::WrongWord(const model::TvcLine& route, const std::string& text) {
    return Fault(messages::MesCode::WrongStandardWord,
                 messages::MesArg::Text(model::Utf8(CurrentStop->StopName[0]) + ", шаг «" + base::Cp1251ToUtf8(text) +
                              "», файл шаблонов: " + route.TemplateFile.value_or("")));
}

// A standard word that plays the voice of a slot: this stop, next stop, route voice, terminal 1
// or terminal 2 of a language.
messages::MesCode TGroupBuildImage::PlaySlotWord(const model::TvcLine& route, int word) {
    const int lang = word < model::kWordUseLang2 ? 0 : word < model::kWordUseLang3 ? 1 : 2;
    const auto role = static_cast<SlotRole>(word - kFirstVoiceWord[lang]);
    if (const voice::TvcVoice* voice = VoiceSlots[VoiceSlot(lang, role)]) {
        AppendVoiceCode(voice);
        return messages::MesCode::None;
    }
    // An empty slot is a fault for the stops and the main language's route voice; the other
    // route and terminal voices are left out.
    const std::string stopName = model::Utf8(CurrentStop->StopName[0]);
    switch (role) {
        case SlotRole::ThisStop: return Fault(messages::MesCode::NoCurrentStop, messages::MesArg::Text(stopName));
        case SlotRole::NextStop: return Fault(messages::MesCode::NoNextStop, messages::MesArg::Text(stopName));
        case SlotRole::RouteVoice:
            if (lang == 0) return Fault(messages::MesCode::NoVoiceFile, messages::MesArg::Text(route.RouteVoiceFile[0].value_or("")));
            return messages::MesCode::None;
        case SlotRole::Terminal1:
        case SlotRole::Terminal2: return messages::MesCode::None;
    }
    return messages::MesCode::None;
}

// A voice file named by the template, played through the spare slot.
messages::MesCode TGroupBuildImage::PlayVoiceLine(const std::string& text, const std::string& file) {
    voice::TvcVoice*& spare = VoiceSlots[kSpareSlot];
    spare = text.empty() ? nullptr : LookUpVoice(file);
    if (!spare) return Fault(messages::MesCode::NoVoiceFile, messages::MesArg::Text(file));
    if (spare->Error.ErrorCode != 0)
        return Fault(static_cast<messages::MesCode>(spare->Error.ErrorCode), messages::MesArg::Text(file));
    UseVoice(spare);
    AppendVoiceCode(spare);
    return messages::MesCode::None;
}

}  // namespace korvis::image
