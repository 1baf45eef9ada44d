/*
 * Streams a MesCode as its plain number, for tests and logs.
 */
#include "messages/mes_code.h"

#include <ostream>

namespace korvis::messages {

std::ostream& operator<<(std::ostream& out, MesCode code) { return out << MesNumber(code); }

}  // namespace korvis::messages
