/*
 * Copies argv as it stands, the program name in argv[0] included.
 */
#include "platform/Arguments.h"

namespace platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace platform
