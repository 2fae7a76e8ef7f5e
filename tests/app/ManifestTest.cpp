// The application manifest in every program and tool of bin/, read from the file's resources as
// Windows reads it when it starts the program: long paths, Windows 10 and 11, Common Controls 6,
// and neither a DPI awareness (Qt sets its own) nor a code page (files without a byte-order mark
// are the system's ANSI code page's); and the system accepts it with what it depends on.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// CREATEPROCESS_MANIFEST_RESOURCE_ID and RT_MANIFEST, in the wide form whatever UNICODE says.
const LPCWSTR kManifestId = MAKEINTRESOURCEW(1);
const LPCWSTR kManifestType = MAKEINTRESOURCEW(24);

std::vector<fs::path> programs() {
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(LAPIMERVAN_BIN)))
        if (entry.path().extension() == ".exe") found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

// The program's manifest as text; nothing when it has none.
std::optional<std::string> manifestOf(const fs::path& program) {
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return std::nullopt;
    std::optional<std::string> text;
    if (HRSRC resource = FindResourceW(module, kManifestId, kManifestType)) {
        if (HGLOBAL loaded = LoadResource(module, resource))
            text.emplace(static_cast<const char*>(LockResource(loaded)),
                         SizeofResource(module, resource));
    }
    FreeLibrary(module);
    return text;
}

bool holds(const std::string& text, const char* pattern) {
    return std::regex_search(text, std::regex(pattern));
}

// The attributes of the dependency on that assembly, empty when there is none.
std::string dependencyOn(const std::string& manifest, const std::string& name) {
    const std::regex identity(R"(<assemblyIdentity\b([^>]*)>)");
    for (auto it = std::sregex_iterator(manifest.begin(), manifest.end(), identity);
         it != std::sregex_iterator(); ++it) {
        const std::string attributes = (*it)[1];
        if (attributes.find("name=\"" + name + "\"") != std::string::npos) return attributes;
    }
    return {};
}

TEST(ManifestTest, TheProgramAndEveryToolCarryIt) {
    const std::vector<fs::path> found = programs();
    for (const char* name : {"lapimervan.exe", "lapimervan-bench.exe"})
        EXPECT_NE(std::find(found.begin(), found.end(), fs::path(LAPIMERVAN_BIN) / name),
                  found.end())
            << name;
    for (const fs::path& program : found) {
        SCOPED_TRACE(program.filename().string());
        const std::optional<std::string> manifest = manifestOf(program);
        ASSERT_TRUE(manifest) << "no manifest";
        EXPECT_TRUE(holds(*manifest,
                          R"(<longPathAware\s+xmlns="http://schemas\.microsoft\.com/SMI/2016/)"
                          R"(WindowsSettings"\s*>\s*true\s*</longPathAware>)"));
        // One identifier stands for Windows 10 and Windows 11.
        EXPECT_TRUE(
            holds(*manifest, R"(<supportedOS\s+Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}")"));
        const std::string controls = dependencyOn(*manifest, "Microsoft.Windows.Common-Controls");
        EXPECT_TRUE(holds(controls, R"(\bversion="6\.0\.0\.0")")) << controls;
        EXPECT_TRUE(holds(controls, R"(\bpublicKeyToken="6595b64144ccf1df")")) << controls;
        EXPECT_FALSE(holds(*manifest, R"(<(\w+:)?(dpiAware|dpiAwareness|activeCodePage)\b)"));
    }
}

// A manifest that the system cannot read, or whose dependency it cannot find, keeps the program
// from starting at all.
TEST(ManifestTest, TheSystemAcceptsIt) {
    for (const fs::path& program : programs()) {
        SCOPED_TRACE(program.filename().string());
        const std::wstring source = program.wstring();
        ACTCTXW context{};
        context.cbSize = sizeof(context);
        context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.lpSource = source.c_str();
        context.lpResourceName = kManifestId;
        const HANDLE activation = CreateActCtxW(&context);
        EXPECT_NE(activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        if (activation != INVALID_HANDLE_VALUE) ReleaseActCtx(activation);
    }
}

}  // namespace
