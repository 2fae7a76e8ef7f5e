#pragma once

#include "platform/Memory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

// The pieces of the filter on several threads: a chunk of the input in flight, as the workers
// read, split, decide and gather it.
namespace dedup::detail::parallel {

// The most shards, and so worker threads, of one run.
constexpr unsigned kMaxShards = 64;
constexpr unsigned kHashBits = 48;
constexpr std::uint64_t kHashMask = (std::uint64_t(1) << kHashBits) - 1;
// A kept line's place: the result region of its chunk (two per chunk) and its offset there.
constexpr unsigned kOffsetBits = 22;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr std::size_t kRegionMax = std::size_t(1) << kOffsetBits;
// A line decided new whose result place is not known yet: the window slot of its chunk and its
// entry in the shard's list there. The chunk stays in memory until every shard has learnt the
// places of its new lines.
constexpr std::uint64_t kPending = std::uint64_t(1) << 46;
constexpr unsigned kEntryBits = 24;
constexpr std::uint64_t kEntryMask = (std::uint64_t(1) << kEntryBits) - 1;
constexpr std::size_t kMaxWindow = 256;
// With two regions per chunk (the second only for a very long last line), the places of this
// many chunks stay below kPending.
constexpr std::uint64_t kMaxInputChunks = std::uint64_t(1) << 20;
// In an entry's length: the shard decided the line is new.
constexpr std::uint32_t kKept = std::uint32_t(1) << 31;
// Read past a chunk's end at once, for the line that crosses it; a longer line reads on.
constexpr std::size_t kOverlap = 4096;
constexpr std::size_t kPage = platform::kPageBytes;
// Memory of a chunk in flight is mapped from the system when it is large: given back whole when
// freed, never held in a thread's heap, so the memory in flight is what the run counts.
constexpr std::size_t kMappedBytes = std::size_t(64) << 10;

// Maps large blocks, takes small ones from the heap.
template <typename T>
struct ChunkAllocator {
    using value_type = T;
    ChunkAllocator() = default;
    template <typename U>
    ChunkAllocator(const ChunkAllocator<U>&) {}
    T* allocate(std::size_t n) {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kMappedBytes) {
            std::size_t mapped;
            return reinterpret_cast<T*>(platform::mapMemory(bytes, false, mapped));
        }
        void* p = std::malloc(bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes >= kMappedBytes)
            platform::unmapMemory(reinterpret_cast<char*>(p), (bytes + kPage - 1) & ~(kPage - 1));
        else
            std::free(p);
    }
    template <typename U>
    bool operator==(const ChunkAllocator<U>&) const {
        return true;
    }
};

// A growable byte buffer that keeps its memory from chunk to chunk. It is mapped, so it starts on
// a page boundary, and chunks are read from page boundaries of the file: the kernel's copy out of
// the page cache is several times slower into a buffer that is not aligned like the file.
class Buffer {
public:
    Buffer() = default;
    ~Buffer() { platform::unmapMemory(data_, capacity_); }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Room for `more` bytes after size(); throws std::bad_alloc.
    char* extend(std::size_t more) {
        if (size_ + more > capacity_) {
            std::size_t mapped;
            char* p = platform::mapMemory(std::max(size_ + more, 2 * capacity_), false, mapped);
            if (data_) {
                std::memcpy(p, data_, size_);
                platform::unmapMemory(data_, capacity_);
            }
            data_ = p;
            capacity_ = mapped;
        }
        return data_ + size_;
    }
    void grow(std::size_t n) { size_ += n; }
    void swap(Buffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A non-empty line of a chunk in its shard's list: 16 bytes. The first two words hold the low 48
// bits of the line's hash until the shard decides the line; for a line decided new the first
// then holds its table slot (kept up to date by the shard) and the second, once the chunk is
// gathered, its place in the chunk's region of the result (part bit 31, offset). Each word has
// one writer at a time.
struct Entry {
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t offset;  // in the chunk's buffer
    std::uint32_t length;  // plus kKept once decided new

    std::uint64_t hash() const { return first | (std::uint64_t(second) << 32); }
};

// Where the key of a non-empty line of a chunk lies, for a run with keys: in the chunk's bytes
// (a key that is a part of its line), or with kCopied in its offset, in the chunk's copied keys.
struct KeyRef {
    std::uint32_t offset;
    std::uint32_t size;
};
constexpr std::uint32_t kCopied = std::uint32_t(1) << 31;

// Where a chunk's region of the result lies.
struct ResultRef {
    const char* data = nullptr;
    std::size_t used = 0;
};

// One chunk of the input in the window of chunks in flight, from its read to the moment every
// shard knows where its new lines went.
struct ChunkWork {
    enum class State { Free, Scanning, Scanned, Gathering, Gathered };

    unsigned id = 0;         // its place in the window, in pending places
    std::uint64_t seq = 0;   // set under the run's mutex
    Buffer bytes;            // the file's bytes from `from` on
    std::uint64_t from = 0;  // file offset of bytes.data()
    std::size_t input = 0;   // the input it is a chunk of
    std::uint64_t span = 0;  // bytes of the input it stands for
    std::vector<std::uint8_t, ChunkAllocator<std::uint8_t>> shardOf;  // per non-empty line
    std::vector<std::vector<Entry, ChunkAllocator<Entry>>> entries;   // per shard, in input order
    // With keys: per shard, the key of each entry, and the keys that are not parts of lines.
    std::vector<std::vector<KeyRef, ChunkAllocator<KeyRef>>> keys;
    Buffer copiedKeys;
    std::size_t firstLine = 0;  // in `bytes`, where the first line that starts here starts
    std::uint64_t lines = 0;    // every line that starts here, the too-long one included
    std::uint64_t empties = 0;  // of which empty (or blank once trimmed)
    bool tooLong = false;       // the last of them is longer than the limit: the run ends here
    // The chunk's removed lines, each followed by the line break, when the run writes them.
    Buffer removed;
    std::uint64_t removedLines = 0;
    // Per shard, set by its decision: the new lines and their result bytes.
    struct Kept {
        std::uint64_t lines = 0;
        std::uint64_t bytes = 0;
        char pad[48];  // each shard writes its own cache line
    };
    std::vector<Kept> kept;
    // The chunk's two regions of the result, where the gather puts the kept lines: all of them,
    // or all but a very long last one, which gets a result chunk of its own.
    char* dest[2] = {};
    std::size_t destSize[2] = {};
    std::uint64_t keptLines = 0;
    std::uint64_t keptBytes = 0;

    // Scheduler state, under the run's mutex.
    State state = State::Free;
    unsigned decided = 0;
    unsigned patched = 0;
    bool committed = false;
    std::size_t resident = 0;  // bytes counted against the memory in flight: held, or reserved

    // The memory the slot holds now; it keeps it for the next chunk.
    std::size_t residentBytes() const {
        std::size_t n =
            bytes.capacity() + shardOf.capacity() + copiedKeys.capacity() + removed.capacity();
        for (const auto& e : entries) n += e.capacity() * sizeof(Entry);
        for (const auto& k : keys) n += k.capacity() * sizeof(KeyRef);
        return n;
    }

    void reset() {
        bytes.clear();
        shardOf.clear();
        for (auto& e : entries) e.clear();
        for (auto& k : keys) k.clear();
        copiedKeys.clear();
        removed.clear();
        removedLines = 0;
        span = 0;
        for (auto& k : kept) k.lines = k.bytes = 0;
        firstLine = 0;
        lines = empties = 0;
        tooLong = false;
        dest[0] = dest[1] = nullptr;
        destSize[0] = destSize[1] = 0;
        keptLines = keptBytes = 0;
    }

    // Gives the slot's memory back.
    void releaseMemory() {
        Buffer none, noKeys, noRemoved;
        none.swap(bytes);
        noKeys.swap(copiedKeys);
        noRemoved.swap(removed);
        decltype(shardOf)().swap(shardOf);
        for (auto& e : entries) std::remove_reference_t<decltype(e)>().swap(e);
        for (auto& k : keys) std::remove_reference_t<decltype(k)>().swap(k);
    }

    // The entry of line `k` (of shard `s`), for the places that name a pending line.
    const Entry& entry(unsigned s, std::uint64_t k) const { return entries[s][k]; }
    std::string_view line(const Entry& e) const {
        return {bytes.data() + e.offset, e.length & ~kKept};
    }
    // With keys: the key of line `k` of shard `s`.
    std::string_view key(unsigned s, std::uint64_t k) const {
        const KeyRef& r = keys[s][k];
        const char* base = r.offset & kCopied ? copiedKeys.data() : bytes.data();
        return {base + (r.offset & ~kCopied), r.size};
    }
};

// Which of `shards` shards (1 to kMaxShards) a line of hash `hash` belongs to: by the hash's top
// 16 bits, which the tables never probe by.
inline unsigned shardOfHash(std::uint64_t hash, unsigned shards) {
    return static_cast<unsigned>(((hash >> 48) * shards) >> 16);
}

}  // namespace dedup::detail::parallel
