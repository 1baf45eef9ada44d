#pragma once
// Which texts a cartridge carries for the displays (the operator's "вариант включения текстов"),
// and the options a build starts with from the saved settings: one rule for the window's list
// and for lmk, so that both build the same image of the same group.
#include <vector>

#include "image/build_options.h"
#include "settings/info_config.h"

namespace korvis::station {

struct TextVariant {
    int code;          // Lang2ToV23
    const char* text;  // as the list shows it
    int needs;         // 0 always offered, 2 only with IsLang2, 3 only with IsLang3
};

// The variants offered with the languages of `config`, in list order.
std::vector<TextVariant> OfferedTextVariants(const settings::TInfoConfig& config);

// The saved variant when it is offered, otherwise 0 (one language).
int ChosenTextVariant(const settings::TInfoConfig& config);

// The options a build starts with before the operator changes any: the saved Tatar-letter
// substitution, boards before v2.7, not compact, the languages and the chosen variant.
image::BuildOptions SavedBuildOptions(const settings::TInfoConfig& config);

}  // namespace korvis::station
