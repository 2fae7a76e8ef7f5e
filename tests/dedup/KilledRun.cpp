// A run that the Windows tests kill: it filters INPUT past a budget of 0 with its files in FOLDER,
// stops for good at the first file operation of PHASE (a LineFilter::Phase), and prints "k" once
// it is there.
#include "PhaseHold.h"
#include "ScriptedFiles.h"
#include "platform/Arguments.h"
#include "platform/TextEncoding.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace dedup;
    const std::vector<std::string> args = platform::commandLineArguments(argc, argv);
    if (args.size() != 4) return 2;
    const auto phase = static_cast<LineFilter::Phase>(std::stoi(args[3]));
    std::mutex mutex;
    test::PhaseHold hold{phase};
    test::ScriptedFiles files([&](platform::FileOp op, platform::FileRole role) {
        std::unique_lock lock(mutex);
        if (!hold.at(op, role)) return;
        lock.unlock();
        Sleep(INFINITE);
    });
    const platform::TextEncoding utf8("UTF-8");
    LineFilter filter(utf8, 4096);
    filter.setMemoryBudget(0, args[2]);
    filter.setFiles(files);
    filter.open(args[1]);
    while (filter.step(std::chrono::steady_clock::time_point::min()) == LineFilter::Status::More) {
        if (filter.phase() != phase) continue;
        std::fputs("k", stdout);
        std::fflush(stdout);
        Sleep(INFINITE);
    }
    return 4;
}
