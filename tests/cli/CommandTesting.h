#pragma once

// What the command's in-process tests share: a context whose streams are strings, and the
// standard streams as files in memory.
#include "../dedup/TestFiles.h"
#include "cli/CommandRun.h"
#include "platform/Files.h"
#include "platform/Streams.h"
#include "platform/TextDecoder.h"
#include "platform/TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cli::test {

// Standard input holding `bytes`, read in order as from a pipe.
class PipeInput final : public platform::File {
public:
    explicit PipeInput(std::string bytes) : bytes_(std::move(bytes)) {}
    platform::FileRole role() const override { return platform::FileRole::Input; }
    std::size_t read(char* to, std::size_t n) override {
        const std::size_t got = std::min(n, bytes_.size() - at_);
        std::memcpy(to, bytes_.data() + at_, got);
        at_ += got;
        return got;
    }
    void seek(std::uint64_t) override { throw platform::FileError("a pipe", role()); }
    std::size_t readAt(char*, std::size_t, std::uint64_t) override {
        throw platform::FileError("a pipe", role());
    }
    void writeAt(const char*, std::size_t, std::uint64_t) override {
        throw platform::FileError("read only", role());
    }
    void startWriteback(std::uint64_t, std::uint64_t) override {}
    void flush() override {}
    std::optional<platform::FileState> state() override { return std::nullopt; }
    std::unique_ptr<platform::Mapping> map(std::uint64_t) override { throw std::bad_alloc(); }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// Standard output into `to`; with `closed`, a pipe whose reader has gone.
class PipeOutput final : public platform::File {
public:
    PipeOutput(std::string& to, bool closed) : to_(to), closed_(closed) {}
    platform::FileRole role() const override { return platform::FileRole::Result; }
    std::size_t read(char*, std::size_t) override { throw platform::FileError("write only"); }
    void seek(std::uint64_t) override { throw platform::FileError("a pipe"); }
    std::size_t readAt(char*, std::size_t, std::uint64_t) override {
        throw platform::FileError("a pipe");
    }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        if (closed_) throw platform::ClosedPipe("gone");
        if (offset != to_.size()) throw platform::FileError("out of order");
        to_.append(from, n);
    }
    void startWriteback(std::uint64_t, std::uint64_t) override {}
    void flush() override {}
    std::optional<platform::FileState> state() override { return std::nullopt; }
    std::unique_ptr<platform::Mapping> map(std::uint64_t) override { throw std::bad_alloc(); }

private:
    std::string& to_;
    bool closed_;
};

// A context whose standard streams are the strings below, whose files are `files` and whose
// temporary folder is a fresh one.
struct TestContext {
    explicit TestContext(platform::FileSystem& files, Language language = Language::English,
                         std::string temporaryFolder = {}) {
        context.files = &files;
        context.language = language;
        // UTF-8, whatever the machine's locale.
        context.encoding = &dedup::test::utf8();
        context.decoder = &platform::utf8Decoder();
        context.writeError = [this](std::string_view text) {
            std::lock_guard lock(mutex);
            error.append(text);
            if (onError) onError(error);
        };
        context.writeOutput = [this](std::string_view text) {
            if (outputClosed) throw platform::ClosedPipe("gone");
            output.append(text);
        };
        context.openStandardInput = [this] { return std::make_unique<PipeInput>(input); };
        context.openStandardOutput = [this] {
            return std::make_unique<PipeOutput>(output, outputClosed);
        };
        context.temporaryFolder =
            temporaryFolder.empty() ? temporary.path() : std::move(temporaryFolder);
    }
    int run(const std::vector<std::string>& arguments) {
        return runCommandLine(arguments, context);
    }

    dedup::test::TempDir temporary;  // the system's temporary folder, unless one is given
    RunContext context;
    std::string input;
    std::string output;
    bool outputClosed = false;
    std::mutex mutex;
    std::string error;
    std::function<void(const std::string&)> onError;  // sees every text written to it so far
};

}  // namespace cli::test
