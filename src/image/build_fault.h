#pragma once
// A build ends at its first fault: the fault is shown once, where it is found, and its code is
// what the build returns.
#include "messages/mes_code.h"
#include "messages/show_mes.h"

namespace korvis::image {

inline messages::MesCode BuildFault(messages::MesCode code, const messages::MesArg& argument = {}) {
    messages::ShowMes(code, argument);
    return code;
}

}  // namespace korvis::image
