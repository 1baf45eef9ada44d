#pragma once
// The failure state the voice classes carry: 0, or the catalogue code of their last failure.
#include <cstdint>

namespace korvis::voice {

class TErrorCode {
public:
    int32_t ErrorCode = 0;
};

}  // namespace korvis::voice
