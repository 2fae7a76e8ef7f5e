// The start-up's removal of hidden files that a copy of the program, killed or crashed, left in
// the program folder: only this user's regular files of a hidden file's name.
#include "platform/Files.h"
#include "platform/detail/FileHandles.h"
#include "platform/detail/WideNames.h"

#include <aclapi.h>
#include <windows.h>

#include <string>

namespace platform {
namespace {

using namespace detail::handles;

// The user this process runs as, for comparing owners.
class ProcessUser {
public:
    ProcessUser() {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        buffer_.resize(size);
        if (!size || !GetTokenInformation(token, TokenUser, buffer_.data(), size, &size))
            buffer_.clear();
        CloseHandle(token);
    }
    bool owns(HANDLE file) const {
        if (buffer_.empty()) return false;
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                            nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
            return false;
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer_.data());
        const bool same = owner && EqualSid(owner, user->User.Sid);
        LocalFree(descriptor);
        return same;
    }

private:
    std::string buffer_;
};

}  // namespace

std::size_t removeStaleHiddenFiles(const std::string& folder) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find =
        FindFirstFileExW(detail::wideFileName(folder + "*").c_str(), FindExInfoBasic, &entry,
                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return 0;
    const ProcessUser self;
    std::size_t removed = 0;
    do {
        const std::string name = detail::narrow(entry.cFileName);
        // A link or a folder of that name is not ours to remove.
        if (!isHiddenFileName(name) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            continue;
        const HANDLE h =
            CreateFileW(detail::wideFileName(folder + name).c_str(), DELETE | READ_CONTROL,
                        kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        if (self.owns(h) && deleteByHandle(h)) ++removed;
        CloseHandle(h);
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return removed;
}

}  // namespace platform
