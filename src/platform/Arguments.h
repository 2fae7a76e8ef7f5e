#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments as platform file names (see FileNames.h): argv itself on POSIX; on
// Windows the wide command line in UTF-8, since argv holds only what the ANSI code page can.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace platform
