#pragma once
// Lines typed (or piped) into an interactive command, read from the descriptor itself so that
// waiting for the next line also ends on Ctrl-C, and lines that came together are all taken.
#include <string>

namespace korvis::app {

class InputLines {
public:
    explicit InputLines(int fd) : fd_(fd) {}

    // The next line, without its end, into `line`; false at the end of the input, on a read
    // error, or once Ctrl-C has come (after CatchInterrupt).
    bool next(std::string& line);

private:
    int fd_;
    std::string pending_;  // read, not yet taken
    bool ended_ = false;
};

}  // namespace korvis::app
