/*
 * Filters a fixed table of text variants by the languages a config enables, and derives a build's
 * starting options from it; SavedBuildOptions goes through ChosenTextVariant, which goes through
 * OfferedTextVariants.
 */
#include "station/text_variants.h"

namespace korvis::station {

namespace {

// Codes 1 and 3 need language 2, codes 2 and 4 need language 3; code 0 needs none, so the fallback
// 0 is always offered.
constexpr TextVariant kVariants[] = {
    {0, "1 язык (Совместимо с табло до v2.3)", 0},
    {1, "1 и 2 языки (Совместимо с табло до v2.3)", 2},
    {2, "1 и 3 языки (Совместимо с табло до v2.3)", 3},
    {3, "1 и 2 языки (Совместимо с табло v2.3 и выше)", 2},
    {4, "1 и 3 языки (Совместимо с табло v2.3 и выше)", 3},
};

}  // namespace

std::vector<TextVariant> OfferedTextVariants(const settings::TInfoConfig& config) {
    std::vector<TextVariant> offered;
    for (const TextVariant& v : kVariants)
        if (v.needs == 0 || (v.needs == 2 && config.IsLang2 != 0) || (v.needs == 3 && config.IsLang3 != 0))
            offered.push_back(v);
    return offered;
}

int ChosenTextVariant(const settings::TInfoConfig& config) {
    // Example: a saved code 3 with IsLang2 clear is not offered, so 0 is returned.
    for (const TextVariant& v : OfferedTextVariants(config))
        if (v.code == config.Lang2ToV23) return v.code;
    return 0;
}

image::BuildOptions SavedBuildOptions(const settings::TInfoConfig& config) {
    image::BuildOptions options;
    options.substituteTatar = config.ChangeTat != 0;
    // Set whatever the config holds.
    options.boardsBeforeV27 = true;
    options.isLang2 = config.IsLang2 != 0;
    options.isLang3 = config.IsLang3 != 0;
    options.lang2ToV23 = ChosenTextVariant(config);
    return options;
}

}  // namespace korvis::station
