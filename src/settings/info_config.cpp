/*
 * Defines the single TInfoConfig record that the program loads and saves.
 */
#include "settings/info_config.h"

namespace korvis::settings {

TInfoConfig InfoConfig;

}  // namespace korvis::settings
