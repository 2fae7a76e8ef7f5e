#pragma once

#include "platform/Files.h"
#include "platform/Streams.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Streams for a run's sources and outputs, as a pipe or a terminal gives them: no state, no
// positioned read, pieces as they come.
namespace dedup::test {

// A stream that gives `pieces` one per read (a piece larger than the read in several), calling
// `beforeRead` with the number of pieces given so far before each read.
class PieceStream final : public platform::File {
public:
    explicit PieceStream(std::vector<std::string> pieces,
                         std::function<void(std::size_t)> beforeRead = {})
        : pieces_(std::move(pieces)), beforeRead_(std::move(beforeRead)) {}

    platform::FileRole role() const override { return platform::FileRole::Input; }
    std::size_t read(char* to, std::size_t n) override {
        if (beforeRead_) beforeRead_(given_);
        while (given_ < pieces_.size() && at_ == pieces_[given_].size()) {
            ++given_;
            at_ = 0;
        }
        if (given_ == pieces_.size()) return 0;
        const std::string& piece = pieces_[given_];
        const std::size_t k = std::min(n, piece.size() - at_);
        std::memcpy(to, piece.data() + at_, k);
        at_ += k;
        if (at_ == piece.size()) {
            ++given_;
            at_ = 0;
        }
        return k;
    }
    void seek(std::uint64_t) override { throw platform::FileError("a stream", role()); }
    std::size_t readAt(char*, std::size_t, std::uint64_t) override {
        throw platform::FileError("a stream", role());
    }
    void writeAt(const char*, std::size_t, std::uint64_t) override {
        throw platform::FileError("a stream", role());
    }
    void startWriteback(std::uint64_t, std::uint64_t) override {}
    void flush() override {}
    std::optional<platform::FileState> state() override { return std::nullopt; }
    std::unique_ptr<platform::Mapping> map(std::uint64_t) override { throw std::bad_alloc(); }

private:
    std::vector<std::string> pieces_;
    std::function<void(std::size_t)> beforeRead_;
    std::size_t given_ = 0;
    std::size_t at_ = 0;
};

// What a stream output took, shared with the test, which may read it while the run writes.
struct Taken {
    std::mutex mutex;
    std::string bytes;
    std::string read() {
        std::lock_guard lock(mutex);
        return bytes;
    }
};

// An output stream that keeps what it is given in order, or fails: after `failAfter` bytes as a
// full disk would, or as a pipe whose reader has gone (`closed`).
class TakingStream final : public platform::File {
public:
    explicit TakingStream(std::shared_ptr<Taken> taken, std::size_t failAfter = ~std::size_t(0),
                          bool closed = false)
        : taken_(std::move(taken)), failAfter_(failAfter), closed_(closed) {}

    platform::FileRole role() const override { return platform::FileRole::Result; }
    std::size_t read(char*, std::size_t) override { return 0; }
    void seek(std::uint64_t) override {}
    std::size_t readAt(char*, std::size_t, std::uint64_t) override { return 0; }
    void writeAt(const char* from, std::size_t n, std::uint64_t offset) override {
        std::lock_guard lock(taken_->mutex);
        if (offset != taken_->bytes.size())
            throw platform::FileError("out of order", platform::FileRole::Result);
        if (taken_->bytes.size() + n > failAfter_) {
            if (closed_) throw platform::ClosedPipe("the reader has gone");
            throw platform::FileError("full", platform::FileRole::Result);
        }
        taken_->bytes.append(from, n);
    }
    void startWriteback(std::uint64_t, std::uint64_t) override {}
    void flush() override {}
    std::optional<platform::FileState> state() override { return std::nullopt; }
    std::unique_ptr<platform::Mapping> map(std::uint64_t) override { throw std::bad_alloc(); }

private:
    std::shared_ptr<Taken> taken_;
    std::size_t failAfter_;
    bool closed_;
};

}  // namespace dedup::test
