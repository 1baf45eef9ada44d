#include "messages/mes_code.h"

#include <ostream>

std::ostream& operator<<(std::ostream& out, MesCode code) { return out << MesNumber(code); }
