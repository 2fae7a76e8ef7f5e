#pragma once

#include "dedup/LineFilter.h"
#include "platform/Files.h"

#include <memory>
#include <optional>
#include <utility>

namespace dedup::detail {

// A write to one of the run's outputs failed: the kept lines' stream or the removed lines.
struct OutputFailed {
    LineFilter::FailedFile::Kind kind;
    bool closed;  // the reader of a stream has gone
};

// An output of the run whose failures tell which output it is, as OutputFailed.
class GuardedOutput final : public platform::File {
public:
    GuardedOutput(std::shared_ptr<platform::File> file, LineFilter::FailedFile::Kind kind)
        : file_(std::move(file)), kind_(kind) {}

    template <typename Op>
    decltype(auto) guarded(Op op) {
        try {
            return op();
        } catch (const platform::FileError& e) {
            throw OutputFailed{kind_, isClosedPipe(e)};
        }
    }
    static bool isClosedPipe(const platform::FileError& e);

    platform::FileRole role() const override { return file_->role(); }
    std::size_t read(char* to, std::size_t n) override {
        return guarded([&] { return file_->read(to, n); });
    }
    void seek(std::uint64_t offset) override {
        guarded([&] { file_->seek(offset); });
    }
    std::size_t readAt(char* to, std::size_t n, std::uint64_t offset) override {
        return guarded([&] { return file_->readAt(to, n, offset); });
    }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        guarded([&] { file_->writeAt(from, n, offset); });
    }
    void startWriteback(std::uint64_t offset, std::uint64_t n) override {
        guarded([&] { file_->startWriteback(offset, n); });
    }
    void flush() override {
        guarded([&] { file_->flush(); });
    }
    std::optional<platform::FileState> state() override { return file_->state(); }
    std::unique_ptr<platform::Mapping> map(std::uint64_t size) override { return file_->map(size); }

private:
    std::shared_ptr<platform::File> file_;
    LineFilter::FailedFile::Kind kind_;
};

}  // namespace dedup::detail
