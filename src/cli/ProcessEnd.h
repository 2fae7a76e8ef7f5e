#pragma once

#include "platform/EndSignals.h"

#include <mutex>

namespace cli {

// The command's exit codes besides 128 + a signal.
enum ExitCode : int {
    kDone = 0,
    kFailed = 1,        // a read or write failure
    kUsage = 2,         // a usage error
    kTooLong = 3,       // a line over the limit
    kClosedPipe = 141,  // the reader of standard output has gone: the end of SIGPIPE, quietly
};

// The end of the command, however it comes: every hidden name of its files goes first, so no
// partial file is left; nothing of the process runs afterwards (no destructor, no thread that
// frees what a run held). kClosedPipe ends it as SIGPIPE does.
[[noreturn]] void endCommand(int code);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE (Ctrl+C, Ctrl+Break and the console's closing on Windows)
// end the command through endCommand, as the signal would have. The first thing main does.
void installCommandEndSignals();

// While one lives, an end by a signal waits for it: the files it names are then all named, or
// none of those that can be taken back.
class NamingSection {
public:
    NamingSection();
    ~NamingSection();
    NamingSection(const NamingSection&) = delete;
    NamingSection& operator=(const NamingSection&) = delete;

private:
    std::unique_lock<std::mutex> lock_;
};

}  // namespace cli
