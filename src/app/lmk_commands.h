#pragma once
// The commands of lmk. Each lives in its own lmk_<name>.cpp: its description (operands, options,
// help) and a function that turns the parsed arguments into its own options and runs it. A
// command returns the process exit status (lmk_exit.h).
#include <string>
#include <vector>

#include "app/lmk_args.h"

namespace korvis::app {

struct LmkCommand {
    LmkCommandSpec spec;
    int (*run)(const LmkParsed& parsed);
};

extern const LmkCommand kLmkBuild;
extern const LmkCommand kLmkInspect;
extern const LmkCommand kLmkPreview;
extern const LmkCommand kLmkPack;
extern const LmkCommand kLmkUnpack;
extern const LmkCommand kLmkDevices;
extern const LmkCommand kLmkWrite;
extern const LmkCommand kLmkRead;
extern const LmkCommand kLmkSetSerial;
extern const LmkCommand kLmkSim;

// The signals that end a file command (SIGINT, SIGTERM, SIGHUP) remove its temporary files first.
void RemoveTemporariesOnSignal();

// The device commands, described in lmk_device_commands.cpp.
int LmkDevices(const LmkParsed& parsed);
int LmkWrite(const LmkParsed& parsed);
int LmkRead(const LmkParsed& parsed);
int LmkSetSerial(const LmkParsed& parsed);

}  // namespace korvis::app
