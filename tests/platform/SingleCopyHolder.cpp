// The second copy of the Windows single-copy tests: takes the lock of the folder it is given,
// writes "h" when it holds it and "n" when not, then waits until it is killed.
#include "platform/SingleCopy.h"

#include <QString>

#include <windows.h>

#include <cstdio>

int main() {
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!args || count != 2) return 2;
    platform::SingleCopy copy(QString::fromWCharArray(args[1]));
    std::fputs(copy.take() == platform::SingleCopy::State::Held ? "h" : "n", stdout);
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
