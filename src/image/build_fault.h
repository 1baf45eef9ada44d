#pragma once
// A build ends at its first fault: the fault is shown once, where it is found, and its code is
// what the build returns.
#include "messages/mes_code.h"
#include "messages/show_mes.h"

inline korvis::messages::MesCode BuildFault(korvis::messages::MesCode code, const korvis::messages::MesArg& argument = {}) {
    korvis::messages::ShowMes(code, argument);
    return code;
}
