/*
 * Splits the process's own wide command line and turns each argument into UTF-8, falling back to
 * argv when the splitting fails.
 */
#include "platform/Arguments.h"
#include "platform/detail/WideNames.h"

#include <windows.h>  // with shellapi.h

namespace platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(detail::narrow(wide[i]));
    // The pointer array and its strings are one block.
    LocalFree(wide);
    return arguments;
}

}  // namespace platform
