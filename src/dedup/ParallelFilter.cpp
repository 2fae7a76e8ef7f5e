#include "dedup/ParallelFilter.h"

#include "dedup/AssembledResult.h"
#include "dedup/Background.h"
#include "dedup/Block.h"
#include "dedup/LineStore.h"
#include "dedup/MemoryBudget.h"
#include "dedup/SpillFile.h"
#include "dedup/TableSlot.h"
#include "dedup/TempFile.h"
#include "dedup/UnitScan.h"
#include "platform/TextEncoding.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stop_token>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace dedup::detail {

std::uint64_t lineHash(const char* data, std::size_t size) {
    return XXH3_64bits(data, size);
}

unsigned availableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

namespace {

using Status = LineFilter::Status;
using Clock = std::chrono::steady_clock;

// The result file is written in runs of adjacent regions of about this size, the clock looked at
// after each. The runs go to the disk on a thread of their own, in pieces of one buffer, with at
// most this much on its way.
constexpr std::size_t kResultFileRun = std::size_t(4) << 20;
constexpr std::size_t kResultFileBuffer = std::size_t(1) << 20;
constexpr std::size_t kResultFileInFlight = std::size_t(16) << 20;
// How long past its deadline a step waits for the workers to commit a chunk with lines.
constexpr auto kMostWaitForProgress = std::chrono::milliseconds(60);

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
// A shard's first table: small, but past the sizes where growing costs more than it saves.
constexpr std::size_t kFirstCapacity = 4096;
// The result's blocks start small and double up to this; each chunk's region lies inside one.
// Large blocks keep the mappings, and the page table work of the workers, few.
constexpr std::size_t kFirstResultBlock = std::size_t(256) << 10;
constexpr std::size_t kResultBlock = std::size_t(64) << 20;
constexpr std::uint64_t kNoPlace = ~std::uint64_t(0);
// In an entry's length: the shard decided the line is new.
constexpr std::uint32_t kKept = std::uint32_t(1) << 31;
// In the list of a chunk's lines: the last line of UTF-16 text that ends in half a unit. It equals
// no earlier line and is kept without a look-up, as in the single pass.
constexpr std::uint8_t kUnlooked = 0xFF;
// Read past a chunk's end at once, for the line that crosses it; a longer line reads on.
constexpr std::size_t kOverlap = 4096;
constexpr std::size_t kPage = 4096;
constexpr std::size_t kPartialCharSlack = 16;
// Chunks one shard task decides at most, so the other shards' chunks are gathered in time.
constexpr std::size_t kDecideBatch = 4;
// The memory of the chunks in flight (their bytes and line lists) stays below this. A chunk being
// read counts as what the last one took, at first as the most a chunk can take, so a run of short
// lines keeps fewer chunks in flight.
constexpr std::size_t kInFlightBytes = std::size_t(40) << 20;

inline void prefetch(const void* p) {
    __builtin_prefetch(p, 0, 3);
}

// A read that could not be done: the input is unreadable, or it shrank during the run.
struct ReadFailure {};
// The run is being stopped; the task at hand is abandoned.
struct Stopped {};

// Memory of a chunk in flight, mapped from the system when it is large: given back whole when
// freed, never held in a thread's heap, so the memory in flight is what the run counts.
constexpr std::size_t kMappedBytes = std::size_t(64) << 10;

void* allocateBytes(std::size_t bytes) {
    if (bytes >= kMappedBytes) {
        void* p =
            ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    void* p = std::malloc(bytes ? bytes : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void freeBytes(void* p, std::size_t bytes) noexcept {
    if (!p) return;
    if (bytes >= kMappedBytes)
        ::munmap(p, bytes);
    else
        std::free(p);
}

template <typename T>
struct ChunkAllocator {
    using value_type = T;
    ChunkAllocator() = default;
    template <typename U>
    ChunkAllocator(const ChunkAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateBytes(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { freeBytes(p, n * sizeof(T)); }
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
    ~Buffer() {
        if (data_) ::munmap(data_, capacity_);
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    void clear() { size_ = 0; }
    // Room for `more` bytes after size(); throws std::bad_alloc.
    char* extend(std::size_t more) {
        if (size_ + more > capacity_) {
            const std::size_t capacity =
                (std::max(size_ + more, 2 * capacity_) + kPage - 1) & ~(kPage - 1);
            void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
            if (p == MAP_FAILED) throw std::bad_alloc();
            if (data_) {
                std::memcpy(p, data_, size_);
                ::munmap(data_, capacity_);
            }
            data_ = static_cast<char*>(p);
            capacity_ = capacity;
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

// A shard's table slot: its place is a result region and offset, or a pending entry (kPending).
using Slot = TableSlot;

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
    std::vector<std::uint8_t, ChunkAllocator<std::uint8_t>> shardOf;  // per non-empty line
    std::vector<std::vector<Entry, ChunkAllocator<Entry>>> entries;   // per shard, in input order
    Entry unlooked{};
    std::size_t firstLine = 0;  // in `bytes`, where the first line that starts here starts
    std::uint64_t lines = 0;    // every line that starts here, the too-long one included
    std::uint64_t empties = 0;  // of which empty
    bool tooLong = false;       // the last of them is longer than the limit: the run ends here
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
    std::size_t resident = 0;  // bytes counted against kInFlightBytes: held, or reserved

    // The memory the slot holds now; it keeps it for the next chunk.
    std::size_t residentBytes() const {
        std::size_t n = bytes.capacity() + shardOf.capacity();
        for (const auto& e : entries) n += e.capacity() * sizeof(Entry);
        return n;
    }

    void reset() {
        bytes.clear();
        shardOf.clear();
        for (auto& e : entries) e.clear();
        for (auto& k : kept) k.lines = k.bytes = 0;
        unlooked = {};
        firstLine = 0;
        lines = empties = 0;
        tooLong = false;
        dest[0] = dest[1] = nullptr;
        destSize[0] = destSize[1] = 0;
        keptLines = keptBytes = 0;
    }
};

struct Shard {
    Block table;
    std::size_t capacity = 0;  // slots, a power of two
    std::size_t used = 0;
    std::size_t growAt = 0;
    unsigned shift = kHashBits;
    // Scheduler state, under the run's mutex.
    std::uint64_t nextDecide = 0;  // chunks below were decided
    std::uint64_t nextPatch = 0;   // chunks below have their places in the table
    bool busy = false;

    Slot* cells() const { return reinterpret_cast<Slot*>(table.data()); }
    std::size_t home(std::uint64_t hash) const { return hash >> shift; }
};

// How lines end in each form of text.
struct ByteLines {
    static constexpr std::size_t kUnit = 1;
    static const char* findLf(const char* p, const char* end) {
        return static_cast<const char*>(std::memchr(p, '\n', end - p));
    }
    static bool isLf(const char* p) { return *p == '\n'; }
    static bool endsWithCr(const char* line, std::size_t size) {
        return size && line[size - 1] == '\r';
    }
};

template <bool BigEndian>
struct Utf16Lines {
    static constexpr std::size_t kUnit = 2;
    static constexpr Unit kLf = BigEndian ? Unit{0, '\n'} : Unit{'\n', 0};
    static constexpr Unit kCr = BigEndian ? Unit{0, '\r'} : Unit{'\r', 0};
    static const char* findLf(const char* p, const char* end) { return findAnyUnit(p, end, kLf); }
    static bool isLf(const char* p) { return kLf.at(p); }
    static bool endsWithCr(const char* line, std::size_t size) {
        return size >= 2 && kCr.at(line + size - 2);
    }
};

}  // namespace

struct ParallelRun::Impl {
    enum class TaskKind { None, Scan, Decide, Gather };
    struct Task {
        TaskKind kind = TaskKind::None;
        std::uint64_t seq = 0;       // Scan, Gather
        unsigned shard = 0;          // Decide
        std::uint64_t patchTo = 0;   // Decide: patch the chunks below this first
        std::uint64_t decideTo = 0;  // Decide: then decide the chunks below this
    };

    explicit Impl(const Setup& s) : setup(s) {
        unit = unitBytes(s.form);
        const std::string_view lineBreak = lineBreakBytes(s.form);
        breakSize = lineBreak.size();
        std::memcpy(breakBytes, lineBreak.data(), breakSize);
        std::memcpy(&break2, breakBytes, 2);
        std::memcpy(&break4, breakBytes, 4);
        shards = std::clamp(s.threads, 1u, kMaxShards);
        const std::uint64_t body = s.end > s.bodyStart ? s.end - s.bodyStart : 0;
        // Whole units, at most 2 MiB (so the lines that end in a chunk always fit one region),
        // and few enough chunks for the places' bits.
        chunk = std::clamp<std::size_t>(s.chunkBytes, 2, std::size_t(2) << 20);
        chunk = std::max<std::size_t>(chunk, static_cast<std::size_t>(body / kMaxInputChunks + 1));
        chunk += chunk % 2;
        chunks = (body + chunk - 1) / chunk;
        window = std::clamp<std::size_t>(2 * s.threads + 2, 8, 64);
        // A chunk's bytes and, at one line for every unit pair, its line lists at up to twice
        // their size.
        scanMost = chunk + kOverlap + chunk / unit * (sizeof(Entry) + 1);
        scanReserve = scanMost;
        static_assert(64 <= kMaxWindow);
        refs.resize(2 * chunks);
        inFlight = std::vector<ChunkWork>(window);
        ring.resize(window);
        for (unsigned i = 0; i < window; ++i) {
            inFlight[i].id = i;
            inFlight[i].entries.resize(shards);
            inFlight[i].kept.resize(shards);
            freeSlots.push_back(static_cast<unsigned>(window - 1 - i));
        }
        shardState = std::vector<Shard>(shards);
        endChunk = chunks;
        fd = ::dup(s.fd);
        if (fd < 0) throw std::system_error(errno, std::generic_category());
        if (s.writeResultFile) startResultFile();
        workers.reserve(s.threads);
        try {
            for (unsigned i = 0; i < s.threads; ++i)
                workers.emplace_back([this](std::stop_token st) { work(st); });
        } catch (...) {
            stopWorkers();
            throw;
        }
    }

    ~Impl() {
        stopWorkers();
        dropResultFile();
    }

    // ---- The result file, on the caller's thread ----

    void startResultFile() {
        auto file = std::make_unique<TempFile>();
        if (!file->createIn(setup.resultFolder, true)) return;
        try {
            resultWrites = std::make_unique<SpillWrites>(kResultFileInFlight);
        } catch (const std::system_error&) {
            return;  // the result stays in memory only
        }
        resultWriter = SpillWriter(file->fd(), 0, kResultFileBuffer, resultWrites.get());
        resultWriter.startWritebackAsItGoes();
        resultFile = std::move(file);
        try {
            resultWriter.put(byteOrderMarkBytes(setup.form));
        } catch (const SpillError&) {
            dropResultFile();
        }
    }

    void dropResultFile() {
        resultFlush = FlushForReading();
        resultFileReady = false;
        if (!resultFile) return;
        resultFile->removeName();
        // A write may be under way, held by the disk.
        releaseInBackground(std::move(resultFile), std::move(resultWriter),
                            std::move(resultWrites));
        resultFile.reset();
        resultWriter = SpillWriter();
        resultWrites.reset();
    }

    // A run of the result's bytes, in pieces that fill the writer's buffers, which are reused.
    void putResult(const char* bytes, std::size_t n) {
        while (n) {
            const std::size_t piece = std::min(n, kResultFileBuffer / 2);
            resultWriter.put(bytes, piece);
            bytes += piece;
            n -= piece;
        }
    }

    // Writes the regions of the committed chunks below `upTo` (read under the mutex) that are not
    // written yet, in runs of adjacent ones, until the deadline has passed after one run.
    void writeCommitted(std::uint64_t upTo, Clock::time_point deadline) {
        if (!resultFile) return;
        const char* run = nullptr;
        std::size_t runSize = 0;
        try {
            // What is on its way to the disk is bounded: wait for it, to the deadline.
            if (!resultWrites->wait(deadline, false)) return;
            while (writtenChunks < upTo) {
                for (; writtenRegions < 2; ++writtenRegions) {
                    const ResultRef& r = refs[2 * writtenChunks + writtenRegions];
                    if (!r.used) continue;
                    if (run && run + runSize == r.data) {
                        runSize += r.used;
                        continue;
                    }
                    if (runSize) putResult(run, runSize);
                    run = r.data;
                    runSize = r.used;
                }
                writtenRegions = 0;
                ++writtenChunks;
                if (runSize >= kResultFileRun) {
                    putResult(run, runSize);
                    run = nullptr;
                    runSize = 0;
                    if (Clock::now() >= deadline || resultWrites->behind()) return;
                }
            }
            if (runSize) putResult(run, runSize);
        } catch (const SpillError&) {
            dropResultFile();
        }
    }

    // After the last chunk is committed: false until the result file is written and flushed, or
    // given up.
    bool finishResultFile(Clock::time_point deadline) {
        if (!resultFile || resultFileReady) return true;
        if (writtenChunks < endChunk) {
            writeCommitted(endChunk, deadline);
            if (!resultFile) return true;
            if (writtenChunks < endChunk) return false;
        }
        try {
            resultWriter.flush();
            if (!resultWrites->wait(deadline, true)) return false;
            if (!resultFlush.wait(*resultFile, deadline)) return false;
        } catch (const SpillError&) {
            dropResultFile();  // the result stays in memory only
            return true;
        }
        resultFileReady = true;
        return true;
    }

    void stopWorkers() {
        for (auto& w : workers) w.request_stop();
        workers.clear();  // joins
        if (fd >= 0) ::close(fd);
        fd = -1;
    }

    const Setup setup;
    int fd = -1;
    std::size_t unit = 1;
    char breakBytes[4] = {};
    std::size_t breakSize = 2;
    std::uint16_t break2 = 0;
    std::uint32_t break4 = 0;
    unsigned shards = 1;
    std::size_t chunk = 0;
    std::uint64_t chunks = 0;
    std::size_t window = 0;
    std::size_t scanMost = 0;
    std::size_t scanReserve = 0;  // under the mutex
    std::vector<ChunkWork> inFlight;
    // The slot of chunk seq at seq % window, written under the mutex when the chunk is claimed.
    std::vector<unsigned> ring;
    std::vector<unsigned> freeSlots;  // under the mutex, the last freed on top
    std::vector<Shard> shardState;
    // Where each chunk's two regions of the result lie, written when its gather is claimed.
    std::vector<ResultRef> refs;

    std::mutex mutex;
    std::condition_variable_any workAvailable;
    std::condition_variable_any committedMore;
    // Scheduler state, under the mutex.
    std::uint64_t nextScan = 0;
    std::uint64_t firstUngathered = 0;
    std::uint64_t committed = 0;
    std::uint64_t endChunk = 0;  // chunks below belong to the run; a too-long line shortens it
    Status failure = Status::More;
    unsigned idle = 0;
    std::size_t resident = 0;  // of all slots
    std::size_t busySlots = 0;
    // Committed: the result and the counts after each committed chunk.
    ResultBytes result;
    std::vector<Counts> committedCounts;
    Counts running;
    std::uint64_t committedBytes = 0;  // of the kept lines, line breaks included
    bool seenNonEmpty = false;
    // The run stopped at its budget: the counts up to the kept line that passed it, where its
    // bytes end in the result, and where the input goes on.
    bool handOver = false;
    bool handOverShown = false;  // by step(), on the caller's thread
    Counts cutCounts;
    const char* headEnd = nullptr;
    std::uint64_t resumeOffset = 0;
    // The last result chunk takes further regions; how many were made so far.
    bool filling = false;
    std::size_t blocks = 0;
    // Published by step(), on the caller's thread.
    std::uint64_t published = 0;

    // The result file, handed to its writes' thread by the caller as chunks are committed: the
    // chunks and the region of the next one handed over so far, and its flush (after which it is
    // read through a descriptor of its own).
    std::unique_ptr<TempFile> resultFile;
    std::unique_ptr<SpillWrites> resultWrites;
    SpillWriter resultWriter;
    std::uint64_t writtenChunks = 0;
    int writtenRegions = 0;  // of chunk writtenChunks
    FlushForReading resultFlush;
    bool resultFileReady = false;

    std::vector<std::jthread> workers;

    // The chunks in flight are consecutive, at most one window of them, so the ring names the
    // slot of each.
    ChunkWork& slotOf(std::uint64_t seq) { return inFlight[ring[seq % window]]; }
    const ChunkWork& slotOf(std::uint64_t seq) const { return inFlight[ring[seq % window]]; }
    bool over() const { return failure != Status::More || committed == endChunk; }

    // ---- The scheduler ----

    Task pick() {
        Task t;
        if (over()) return t;
        // A gather first: it frees memory and lets the counts move on.
        for (std::uint64_t c = firstUngathered; c < endChunk && c < nextScan; ++c) {
            ChunkWork& cw = slotOf(c);
            if (cw.state == ChunkWork::State::Scanned && cw.decided == shards) {
                t.kind = TaskKind::Gather;
                t.seq = c;
                return t;
            }
            if (cw.state != ChunkWork::State::Gathered && cw.state != ChunkWork::State::Gathering)
                break;
        }
        // Then the shard furthest behind that has something to do.
        const bool canScan = scanAdmitted();
        std::uint64_t best = ~std::uint64_t(0);
        for (unsigned s = 0; s < shards; ++s) {
            Shard& sh = shardState[s];
            if (sh.busy) continue;
            std::uint64_t patchTo = sh.nextPatch;
            while (patchTo < sh.nextDecide && slotOf(patchTo).state == ChunkWork::State::Gathered)
                ++patchTo;
            std::uint64_t decideTo = sh.nextDecide;
            while (decideTo < endChunk && decideTo < nextScan &&
                   decideTo < sh.nextDecide + kDecideBatch &&
                   slotOf(decideTo).state == ChunkWork::State::Scanned)
                ++decideTo;
            if (patchTo == sh.nextPatch && decideTo == sh.nextDecide) continue;
            // A patch alone is worth a task only when a read waits for memory.
            if (decideTo == sh.nextDecide && (canScan || nextScan == endChunk)) continue;
            if (sh.nextDecide < best) {
                best = sh.nextDecide;
                t.kind = TaskKind::Decide;
                t.shard = s;
                t.patchTo = patchTo;
                t.decideTo = decideTo;
            }
        }
        if (t.kind != TaskKind::None) return t;
        if (canScan) {
            t.kind = TaskKind::Scan;
            t.seq = nextScan;
        }
        return t;
    }

    // The next chunk may be read: a slot is free and the memory allows it. With nothing in flight
    // it always may, so a run never waits for itself.
    bool scanAdmitted() const {
        if (nextScan >= endChunk || freeSlots.empty()) return false;
        const ChunkWork& cw = inFlight[freeSlots.back()];
        return !busySlots ||
               resident - cw.resident + std::max(cw.resident, scanReserve) <= kInFlightBytes;
    }

    void claim(const Task& t) {
        switch (t.kind) {
            case TaskKind::Scan: {
                // The slot used last: its memory is the one most likely still in use.
                ring[t.seq % window] = freeSlots.back();
                freeSlots.pop_back();
                ChunkWork& cw = slotOf(t.seq);
                cw.state = ChunkWork::State::Scanning;
                cw.seq = t.seq;
                cw.decided = cw.patched = 0;
                cw.committed = false;
                const std::size_t reserved = std::max(cw.resident, scanReserve);
                resident += reserved - cw.resident;
                cw.resident = reserved;
                ++busySlots;
                ++nextScan;
                break;
            }
            case TaskKind::Decide:
                shardState[t.shard].busy = true;
                break;
            case TaskKind::Gather:
                place(slotOf(t.seq));
                slotOf(t.seq).state = ChunkWork::State::Gathering;
                break;
            case TaskKind::None:
                break;
        }
    }

    // Gathers are claimed in chunk order, so the result's bytes are laid out here, in order, and
    // the copies can run in parallel. Throws std::bad_alloc.
    void place(ChunkWork& cw) {
        std::uint64_t total = 0, lines = 0;
        for (const ChunkWork::Kept& k : cw.kept) {
            total += k.bytes;
            lines += k.lines;
        }
        if (cw.unlooked.length) {
            total += cw.unlooked.length + breakSize;
            ++lines;
        }
        cw.keptLines = lines;
        cw.keptBytes = total;
        // The lines that end inside the chunk take at most 1.5 times its bytes; only its last line
        // can be longer, and it goes apart when the whole would not fit one region.
        const std::size_t apart = total > kRegionMax ? lastKeptSize(cw) : 0;
        const std::size_t size = total - apart;
        if (size) {
            if (!filling || result.chunks.back().block.size() - result.chunks.back().used < size) {
                Chunk c;
                c.block = Block(std::max(
                    size, std::min(kResultBlock,
                                   kFirstResultBlock << std::min<std::size_t>(blocks, 16))));
                result.chunks.push_back(std::move(c));
                ++blocks;
                filling = true;
            }
            Chunk& c = result.chunks.back();
            cw.dest[0] = c.block.data() + c.used;
            cw.destSize[0] = size;
            c.used += size;
        }
        if (apart) {
            Chunk c;
            c.block = Block(apart);
            c.used = apart;
            cw.dest[1] = c.block.data();
            cw.destSize[1] = apart;
            result.chunks.push_back(std::move(c));
            filling = false;
        }
        result.bytes += total;
        for (int p = 0; p < 2; ++p) refs[2 * cw.seq + p] = {cw.dest[p], cw.destSize[p]};
    }

    // The result bytes of the chunk's last kept line.
    std::size_t lastKeptSize(const ChunkWork& cw) const {
        std::vector<std::size_t> cursor(shards);
        for (std::size_t i = 0; i < shards; ++i) cursor[i] = cw.entries[i].size();
        for (std::size_t i = cw.shardOf.size(); i-- > 0;) {
            const unsigned s = cw.shardOf[i];
            if (s == kUnlooked) return cw.unlooked.length + breakSize;
            const Entry& e = cw.entries[s][--cursor[s]];
            if (e.length & kKept) return (e.length & ~kKept) + breakSize;
        }
        return 0;
    }

    // Returns how many new tasks may have become runnable.
    unsigned complete(const Task& t, std::vector<unsigned>& released) {
        switch (t.kind) {
            case TaskKind::Scan: {
                ChunkWork& cw = slotOf(t.seq);
                cw.state = ChunkWork::State::Scanned;
                const std::size_t now = cw.residentBytes();
                resident = resident - cw.resident + now;
                cw.resident = now;
                // What the next chunk may need: about what this one holds (its lists' capacity
                // has room to spare), falling from the most a chunk can take.
                scanReserve = std::min(scanMost, std::max(now, scanReserve / 2));
                if (cw.tooLong && t.seq < endChunk) endChunk = t.seq + 1;
                return shards + 1;
            }
            case TaskKind::Decide: {
                Shard& sh = shardState[t.shard];
                unsigned more = 1;
                for (std::uint64_t c = sh.nextPatch; c < t.patchTo; ++c) {
                    ChunkWork& cw = slotOf(c);
                    if (++cw.patched == shards) {
                        cw.state = ChunkWork::State::Free;
                        freeSlots.push_back(cw.id);
                        --busySlots;
                        ++more;
                        // Denser chunks than foreseen: this slot's memory goes back.
                        if (resident > kInFlightBytes) {
                            resident -= cw.resident;
                            cw.resident = 0;
                            released.push_back(cw.id);
                        }
                    }
                }
                for (std::uint64_t c = sh.nextDecide; c < t.decideTo; ++c)
                    if (++slotOf(c).decided == shards) ++more;
                sh.nextPatch = t.patchTo;
                sh.nextDecide = t.decideTo;
                sh.busy = false;
                return more;
            }
            case TaskKind::Gather: {
                slotOf(t.seq).state = ChunkWork::State::Gathered;
                while (firstUngathered < endChunk &&
                       slotOf(firstUngathered).state == ChunkWork::State::Gathered &&
                       slotOf(firstUngathered).seq == firstUngathered)
                    ++firstUngathered;
                commitInOrder();
                return shards;
            }
            case TaskKind::None:
                break;
        }
        return 0;
    }

    // True when kept lines of `bytes` more, `lines` more of them, take the committed ones past
    // the budget.
    bool passesBudget(std::uint64_t bytes, std::uint64_t lines) const {
        return committedBytes + bytes + kBudgetBytesPerKeptLine * (running.keptLines + lines) >
               setup.budget;
    }

    void commitInOrder() {
        bool any = false;
        while (committed < endChunk) {
            ChunkWork& cw = slotOf(committed);
            if (cw.seq != committed || cw.state != ChunkWork::State::Gathered || cw.committed)
                break;
            // A last line that ends in half a unit is kept without a look at the budget, as in
            // the single pass (it cannot start a head, whose lines are whole units).
            const bool half = cw.unlooked.length != 0;
            const std::uint64_t halfBytes = half ? cw.unlooked.length + breakSize : 0;
            if (cw.keptLines > half &&
                passesBudget(cw.keptBytes - halfBytes, cw.keptLines - half)) {
                switch (setup.form) {
                    case TextForm::Bytes:
                    case TextForm::Utf8:
                        cutAtBudget<ByteLines>(cw);
                        break;
                    case TextForm::Utf16Le:
                        cutAtBudget<Utf16Lines<false>>(cw);
                        break;
                    case TextForm::Utf16Be:
                        cutAtBudget<Utf16Lines<true>>(cw);
                        break;
                }
                any = true;
                break;
            }
            cw.committed = true;
            committedBytes += cw.keptBytes;
            result.lines += cw.keptLines;
            const std::uint64_t nonEmpty = cw.shardOf.size();
            running.linesRead += cw.lines;
            running.countedLines += cw.empties + nonEmpty - (!seenNonEmpty && nonEmpty ? 1 : 0);
            seenNonEmpty = seenNonEmpty || nonEmpty;
            running.keptLines += cw.keptLines;
            committedCounts.push_back(running);
            ++committed;
            any = true;
        }
        if (any) committedMore.notify_all();
    }

    // The run ends inside the chunk, at the kept line that passes the budget; the chunk is
    // gathered, so its kept lines stand in its region in input order.
    template <typename Lines>
    void cutAtBudget(const ChunkWork& cw) {
        constexpr std::size_t kUnit = Lines::kUnit;
        std::vector<std::size_t> cursor(shards);
        std::uint64_t bytes = 0, lines = 0;
        const Entry* cut = nullptr;
        for (const std::uint8_t s : cw.shardOf) {
            if (s == kUnlooked) continue;
            const Entry* e = &cw.entries[s][cursor[s]++];
            if (!(e->length & kKept)) continue;
            bytes += (e->length & ~kKept) + breakSize;
            ++lines;
            if (passesBudget(bytes, lines)) {
                cut = e;
                break;
            }
        }
        // The whole chunk passes the budget, so one of its lines does.
        const char* const data = cw.bytes.data();
        const char* const lineAt = data + cut->offset;
        // The lines that start in the chunk up to the cut one: one more than the line breaks
        // before it.
        std::uint64_t linesRead = 1;
        for (const char* p = data + cw.firstLine;;) {
            const char* lf = Lines::findLf(p, lineAt);
            if (!lf) break;
            ++linesRead;
            p = lf + kUnit;
        }
        const char* const lf =
            Lines::findLf(lineAt + (cut->length & ~kKept), data + cw.bytes.size());
        resumeOffset = lf ? cw.from + static_cast<std::uint64_t>(lf + kUnit - data) : setup.end;
        cutCounts.linesRead = running.linesRead + linesRead;
        // The cut line is not empty, so the first non-empty line is among them.
        cutCounts.countedLines = cutCounts.linesRead - 1;
        cutCounts.keptLines = running.keptLines + lines;
        // Only the chunk's last kept line can stand in its second region.
        headEnd = bytes <= cw.destSize[0] ? cw.dest[0] + bytes : cw.dest[1] + cw.destSize[1];
        handOver = true;
        endChunk = committed;
    }

    // After the hand-over, with the workers stopped: the result ends with the cut line.
    void trimToHead() {
        std::size_t keep = 0;
        std::uint64_t bytes = 0;
        while (keep < result.chunks.size()) {
            Chunk& c = result.chunks[keep++];
            const char* const data = c.block.data();
            if (headEnd > data && headEnd <= data + c.block.size()) {
                c.used = static_cast<std::size_t>(headEnd - data);
                bytes += c.used;
                break;
            }
            bytes += c.used;
        }
        result.chunks.erase(result.chunks.begin() + static_cast<std::ptrdiff_t>(keep),
                            result.chunks.end());
        result.bytes = bytes;
        result.lines = cutCounts.keptLines;
    }

    void work(std::stop_token st) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (st.stop_requested() || over()) return;
            Task t = pick();
            if (t.kind == TaskKind::None) {
                ++idle;
                workAvailable.wait(lock, st,
                                   [&] { return over() || pick().kind != TaskKind::None; });
                --idle;
                continue;
            }
            try {
                claim(t);
            } catch (const std::bad_alloc&) {
                if (failure == Status::More && !handOver) failure = Status::OutOfMemory;
                workAvailable.notify_all();
                committedMore.notify_all();
                return;
            }
            lock.unlock();
            Status failed = Status::More;
            try {
                run(t, st);
            } catch (const Stopped&) {
                return;
            } catch (const ReadFailure&) {
                failed = Status::ReadError;
            } catch (const std::bad_alloc&) {
                failed = Status::OutOfMemory;
            }
            lock.lock();
            if (failed != Status::More) {
                // A chunk past the hand-over is the caller's to read again.
                if (failure == Status::More && !handOver) failure = failed;
                workAvailable.notify_all();
                committedMore.notify_all();
                return;
            }
            std::vector<unsigned> released;
            const unsigned more = complete(t, released);
            if (over()) {
                workAvailable.notify_all();
                committedMore.notify_all();
                return;
            }
            // This worker takes one of the new tasks itself.
            for (unsigned i = 1; i < more && i <= idle; ++i) workAvailable.notify_one();
            for (unsigned id : released) {
                // Taken again only after this, under the lock: a free slot is in no one's hands.
                ChunkWork& cw = inFlight[id];
                Buffer none;
                none.swap(cw.bytes);
                decltype(cw.shardOf)().swap(cw.shardOf);
                for (auto& e : cw.entries) std::remove_reference_t<decltype(e)>().swap(e);
            }
        }
    }

    void run(const Task& t, const std::stop_token& st) {
        switch (t.kind) {
            case TaskKind::Scan:
                switch (setup.form) {
                    case TextForm::Bytes:
                    case TextForm::Utf8:
                        scan<ByteLines>(slotOf(t.seq), t.seq, st);
                        break;
                    case TextForm::Utf16Le:
                        scan<Utf16Lines<false>>(slotOf(t.seq), t.seq, st);
                        break;
                    case TextForm::Utf16Be:
                        scan<Utf16Lines<true>>(slotOf(t.seq), t.seq, st);
                        break;
                }
                break;
            case TaskKind::Decide: {
                Shard& sh = shardState[t.shard];
                for (std::uint64_t c = sh.nextPatch; c < t.patchTo; ++c) patch(t.shard, slotOf(c));
                for (std::uint64_t c = sh.nextDecide; c < t.decideTo; ++c)
                    decide(t.shard, slotOf(c));
                break;
            }
            case TaskKind::Gather:
                gather(slotOf(t.seq));
                break;
            case TaskKind::None:
                break;
        }
    }

    // ---- Reading and splitting ----

    // Appends the file's bytes [at, at + n) to `buffer`.
    void readInto(Buffer& buffer, std::uint64_t at, std::size_t n) {
        char* to = buffer.extend(n);
        if (setup.beforeEachRead) setup.beforeEachRead();
        while (n) {
            const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw ReadFailure();
            buffer.grow(static_cast<std::size_t>(got));
            to += got;
            at += static_cast<std::uint64_t>(got);
            n -= static_cast<std::size_t>(got);
        }
    }

    std::size_t countChars(std::string_view text) const {
        if (unit == 2) return countUtf16Chars(text, setup.form == TextForm::Utf16Be);
        return setup.counting->countChars(text);
    }

    // The lines that start in the chunk: each from its start to its LF, however far that is.
    template <typename Lines>
    void scan(ChunkWork& cw, std::uint64_t seq, const std::stop_token& st) {
        constexpr std::size_t kUnit = Lines::kUnit;
        cw.reset();
        const std::uint64_t start = setup.bodyStart + seq * chunk;
        const std::uint64_t stop = std::min<std::uint64_t>(start + chunk, setup.end);
        // From the page that holds the unit before the chunk (it tells whether a line starts
        // right at the chunk), to a page boundary past its end.
        cw.from = (seq == 0 ? start : start - kUnit) & ~std::uint64_t(kPage - 1);
        const std::uint64_t readTo = std::min<std::uint64_t>(
            (stop + kOverlap + kPage - 1) & ~std::uint64_t(kPage - 1), setup.end);
        readInto(cw.bytes, cw.from, readTo - cw.from);
        std::size_t pos = start - cw.from;
        const std::size_t endPos = stop - cw.from;
        if (seq != 0 && !Lines::isLf(cw.bytes.data() + pos - kUnit)) {
            // The line in progress here began in an earlier chunk.
            const char* data = cw.bytes.data();
            const char* lf = Lines::findLf(data + pos, data + endPos);
            if (!lf) return;
            pos = static_cast<std::size_t>(lf - data) + kUnit;
        }
        cw.firstLine = pos;
        while (pos < endPos) {
            std::size_t searched = pos;
            std::size_t countedAt = 0;
            const char* lf;
            for (;;) {
                const char* data = cw.bytes.data();
                lf = Lines::findLf(data + searched, data + cw.bytes.size());
                if (lf || cw.from + cw.bytes.size() >= setup.end) break;
                // A long line: known too long before its end, or read on.
                const std::size_t sofar = cw.bytes.size() - pos;
                if (sofar > kUnit * (kMaxLineChars + kPartialCharSlack) &&
                    (!countedAt || sofar >= 2 * countedAt)) {
                    countedAt = sofar;
                    if (countChars(std::string_view(data + pos, sofar)) >
                        kMaxLineChars + kPartialCharSlack) {
                        ++cw.lines;
                        cw.tooLong = true;
                        return;
                    }
                }
                if (st.stop_requested()) throw Stopped();
                searched = pos + sofar / kUnit * kUnit;
                const std::uint64_t at = cw.from + cw.bytes.size();
                readInto(cw.bytes, at,
                         std::min<std::uint64_t>(
                             std::max<std::size_t>(sofar, 1 << 16) & ~(kPage - 1), setup.end - at));
            }
            const char* data = cw.bytes.data();
            std::size_t size, next;
            if (lf) {
                size = static_cast<std::size_t>(lf - data) - pos;
                next = pos + size + kUnit;
                if (Lines::endsWithCr(data + pos, size)) size -= kUnit;
            } else {
                // The last line has no line break; a CR at its end stays in it.
                size = cw.bytes.size() - pos;
                next = cw.bytes.size();
            }
            if (!addLine<kUnit>(cw, pos, size)) return;
            pos = next;
        }
    }

    // False when the line ends the run (it is too long).
    template <std::size_t kUnit>
    bool addLine(ChunkWork& cw, std::size_t offset, std::size_t size) {
        ++cw.lines;
        if (!size) {
            ++cw.empties;
            return true;
        }
        const char* line = cw.bytes.data() + offset;
        if (size > kUnit * kMaxLineChars &&
            countChars(std::string_view(line, size)) > kMaxLineChars) {
            cw.tooLong = true;
            return false;
        }
        const Entry e{0, 0, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(size)};
        if (size % kUnit) {
            // Only the last line can end in half a unit.
            cw.unlooked = e;
            cw.shardOf.push_back(kUnlooked);
            return true;
        }
        const std::uint64_t h = lineHash(line, size);
        const unsigned s = shardOfHash(h, shards);
        cw.entries[s].push_back({static_cast<std::uint32_t>(h),
                                 static_cast<std::uint32_t>((h & kHashMask) >> 32), e.offset,
                                 e.length});
        cw.shardOf.push_back(static_cast<std::uint8_t>(s));
        return true;
    }

    // ---- The decision, per shard ----

    // The bytes of a kept line: in the result, or still in its chunk.
    const char* pointerOf(unsigned s, std::uint64_t place) const {
        if (place & kPending) {
            const ChunkWork& cw = inFlight[(place >> kEntryBits) & 0xFF];
            return cw.bytes.data() + cw.entries[s][place & kEntryMask].offset;
        }
        return refs[place >> kOffsetBits].data + (place & kOffsetMask);
    }

    bool sameLine(unsigned s, std::uint64_t place, std::string_view line) const {
        if (place & kPending) {
            const ChunkWork& cw = inFlight[(place >> kEntryBits) & 0xFF];
            const Entry& e = cw.entries[s][place & kEntryMask];
            return (e.length & ~kKept) == line.size() &&
                   std::memcmp(cw.bytes.data() + e.offset, line.data(), line.size()) == 0;
        }
        const ResultRef& ref = refs[place >> kOffsetBits];
        const std::size_t offset = place & kOffsetMask;
        return keptLineIs(ref.data + offset, ref.used - offset, line, breakSize, break2, break4);
    }

    // Makes room for `more` new lines so the table does not grow while a chunk is decided. A
    // pending slot that moves tells its entry where it went.
    void reserve(unsigned s, std::size_t more) {
        Shard& sh = shardState[s];
        if (sh.capacity && sh.used + more <= sh.growAt) return;
        std::size_t capacity = sh.capacity ? sh.capacity : kFirstCapacity;
        while (capacity / 5 * 4 < sh.used + more) capacity *= 2;
        unsigned shift = kHashBits;
        for (std::size_t c = capacity; c > 1; c >>= 1) --shift;
        Block table(capacity * sizeof(Slot));
        auto* to = reinterpret_cast<Slot*>(table.data());
        const Slot* from = sh.cells();
        const std::size_t mask = capacity - 1;
        for (std::size_t i = 0; i < sh.capacity; ++i) {
            if (from[i].empty()) continue;
            std::size_t j = from[i].hash() >> shift;
            while (!to[j].empty()) j = (j + 1) & mask;
            to[j] = from[i];
            const std::uint64_t place = from[i].place();
            if (place & kPending)
                inFlight[(place >> kEntryBits) & 0xFF].entries[s][place & kEntryMask].first =
                    static_cast<std::uint32_t>(j);
        }
        sh.table = std::move(table);
        sh.capacity = capacity;
        sh.shift = shift;
        sh.growAt = capacity / 5 * 4;
    }

    // The place of a kept line whose hash is `hash` (its first bytes prefetched), or kNoPlace.
    std::uint64_t candidateFor(unsigned s, std::uint64_t hash, std::size_t size) const {
        const Shard& sh = shardState[s];
        const Slot* cells = sh.cells();
        const std::size_t mask = sh.capacity - 1;
        for (std::size_t j = sh.home(hash);; j = (j + 1) & mask) {
            const Slot& slot = cells[j];
            if (slot.empty()) return kNoPlace;
            if (slot.hash() == hash) {
                const auto kept = reinterpret_cast<std::uintptr_t>(pointerOf(s, slot.place()));
                prefetch(reinterpret_cast<const void*>(kept));
                prefetch(reinterpret_cast<const void*>(kept + size + 1));
                return slot.place();
            }
        }
    }

    void decide(unsigned s, ChunkWork& cw) {
        auto& entries = cw.entries[s];
        const std::size_t n = entries.size();
        if (!n) return;
        reserve(s, n);
        Shard& sh = shardState[s];
        Slot* const table = sh.cells();
        const std::size_t mask = sh.capacity - 1;
        const std::uint64_t pendingBase = kPending | (std::uint64_t(cw.id) << kEntryBits);
        const char* const data = cw.bytes.data();
        ChunkWork::Kept& kept = cw.kept[s];
        // The pipeline of the single-threaded store: hash slot prefetched, then the kept line it
        // names, then the decision, some lines apart.
        constexpr std::size_t kSlotLead = 16, kLineLead = 16, kRing = 64;
        std::uint64_t hashes[kRing], candidates[kRing];
        for (std::size_t i = 0; i < n + kSlotLead + kLineLead; ++i) {
            if (i < n) {
                const std::uint64_t h = entries[i].hash();
                hashes[i % kRing] = h;
                const Slot* slot = table + sh.home(h);
                prefetch(slot);
                // The next cache line too when the first two slots of the probe reach it.
                if ((reinterpret_cast<std::uintptr_t>(slot) & 63) > 64 - 2 * sizeof(Slot))
                    prefetch(slot + 2);
                // The line itself was read on another core.
                prefetch(data + entries[i].offset);
            }
            if (i >= kSlotLead && i - kSlotLead < n) {
                const std::size_t j = i - kSlotLead;
                candidates[j % kRing] = candidateFor(s, hashes[j % kRing], entries[j].length);
            }
            if (i < kSlotLead + kLineLead) continue;
            const std::size_t k = i - kSlotLead - kLineLead;
            Entry& e = entries[k];
            const std::string_view line(data + e.offset, e.length);
            const std::uint64_t h = hashes[k % kRing];
            const std::uint64_t candidate = candidates[k % kRing];
            if (candidate != kNoPlace && sameLine(s, candidate, line)) continue;
            std::size_t j = sh.home(h);
            for (;; j = (j + 1) & mask) {
                const Slot& slot = table[j];
                if (slot.empty() || (slot.hash() == h && sameLine(s, slot.place(), line))) break;
            }
            if (!table[j].empty()) continue;
            table[j].setHash(h);
            table[j].setPlace(pendingBase | k);
            ++sh.used;
            e.first = static_cast<std::uint32_t>(j);
            e.length |= kKept;
            ++kept.lines;
            kept.bytes += line.size() + breakSize;
        }
    }

    // Points the slots of the chunk's new lines at their places in the result.
    void patch(unsigned s, ChunkWork& cw) {
        const auto& entries = cw.entries[s];
        Slot* const table = shardState[s].cells();
        const std::uint64_t first = 2 * cw.seq;
        for (std::size_t k = 0; k < entries.size(); ++k) {
            if (!(entries[k].length & kKept)) continue;
            const std::uint32_t o = entries[k].second;
            table[entries[k].first].setPlace(((first + (o >> 31)) << kOffsetBits) |
                                             (o & kOffsetMask));
        }
    }

    // ---- Gathering ----

    void gather(ChunkWork& cw) {
        if (!cw.keptLines) return;
        std::vector<std::size_t> cursor(shards);
        const char* const data = cw.bytes.data();
        char* at = cw.dest[0];
        char* const end0 = cw.dest[0] + cw.destSize[0];
        auto put = [&](const Entry& e) {
            const std::size_t size = e.length & ~kKept;
            // Only a line that goes apart does not fit the chunk's region.
            std::uint32_t part = 0;
            if (static_cast<std::size_t>(end0 - at) < size + breakSize || !cw.dest[0]) {
                at = cw.dest[1];
                part = kKept;
            }
            const std::size_t offset = at - (part ? cw.dest[1] : cw.dest[0]);
            std::memcpy(at, data + e.offset, size);
            std::memcpy(at + size, breakBytes, breakSize);
            at += size + breakSize;
            return static_cast<std::uint32_t>(offset) | part;
        };
        for (const std::uint8_t s : cw.shardOf) {
            if (s == kUnlooked) {
                put(cw.unlooked);
                continue;
            }
            const std::size_t k = cursor[s]++;
            Entry& e = cw.entries[s][k];
            if (e.length & kKept) e.second = put(e);
        }
    }

    // ---- The caller's side ----

    Status finalStatus() const {
        if (endChunk) {
            const ChunkWork& last = slotOf(endChunk - 1);
            if (last.seq == endChunk - 1 && last.tooLong) return Status::LineTooLong;
        }
        return running.keptLines ? Status::Finished : Status::NoKeptLine;
    }

    Status step(std::chrono::steady_clock::time_point deadline, Counts& counts) {
        const auto now = [] { return std::chrono::steady_clock::now(); };
        const bool late = now() >= deadline;
        std::unique_lock lock(mutex);
        const std::uint64_t shown = published ? committedCounts[published - 1].linesRead : 0;
        // The first chunk after the published ones that brings lines.
        auto nextWithLines = [&] {
            std::uint64_t c = published;
            while (c < committed && committedCounts[c].linesRead == shown) ++c;
            return c;
        };
        // A step shows progress, but waits for it no longer than this past its deadline: the
        // workers' reads can wait for a busy disk.
        const auto progress = [&] {
            return failure != Status::More || committed == endChunk || nextWithLines() < committed;
        };
        if (deadline == Clock::time_point::max())
            committedMore.wait(lock, progress);
        else if (!committedMore.wait_until(lock, std::max(deadline, now()) + kMostWaitForProgress,
                                           progress))
            return Status::More;
        if (handOver) {
            counts = cutCounts;
            handOverShown = true;
            return Status::More;
        }
        if (failure != Status::More) return failure;
        auto done = [&] { return failure != Status::More || committed == endChunk; };
        // With a result file the caller writes what is committed instead of only waiting.
        auto toWrite = [&] { return resultFile && !handOver && writtenChunks < committed; };
        while (resultFile) {
            if (toWrite()) {
                const std::uint64_t upTo = committed;
                lock.unlock();
                writeCommitted(upTo, deadline);
                lock.lock();
                if (now() >= deadline) break;
                continue;
            }
            if (done()) break;
            const auto more = [&] { return done() || toWrite(); };
            if (deadline == Clock::time_point::max())
                committedMore.wait(lock, more);
            else if (late || !committedMore.wait_until(lock, deadline, more))
                break;
        }
        if (!resultFile) {
            if (deadline == Clock::time_point::max())
                committedMore.wait(lock, done);
            else if (!late && now() < deadline)
                committedMore.wait_until(lock, deadline, done);
        }
        if (handOver) {
            counts = cutCounts;
            handOverShown = true;
            return Status::More;
        }
        if (failure != Status::More) return failure;
        published = late ? std::min(committed, nextWithLines() + 1) : committed;
        if (published) counts = committedCounts[published - 1];
        if (published != endChunk) return Status::More;
        const Status status = finalStatus();
        lock.unlock();
        if (status != Status::Finished)
            dropResultFile();
        else if (!finishResultFile(deadline))
            return Status::More;
        return status;
    }
};

ParallelRun::ParallelRun(const Setup& setup) : impl_(std::make_unique<Impl>(setup)) {}

ParallelRun::~ParallelRun() = default;

LineFilter::Status ParallelRun::step(std::chrono::steady_clock::time_point deadline,
                                     Counts& counts) {
    return impl_->step(deadline, counts);
}

void ParallelRun::stop() {
    impl_->stopWorkers();
}

bool ParallelRun::handedOver() const {
    return impl_->handOverShown;
}

std::uint64_t ParallelRun::resumeAt() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->resumeOffset;
}

std::unique_ptr<AssembledResult> ParallelRun::takeResultFile() {
    Impl& run = *impl_;
    run.stopWorkers();
    if (!run.resultFileReady) {
        run.dropResultFile();
        return nullptr;
    }
    auto file = std::make_unique<AssembledResult>(std::move(run.resultFile),
                                                  run.resultFlush.takeReadFd().release(),
                                                  run.resultWriter.end(), run.result.lines);
    run.dropResultFile();
    return file;
}

std::unique_ptr<TempFile> ParallelRun::takeStartedResultFile(std::uint64_t& headBytes,
                                                             std::unique_ptr<SpillWrites>& writes) {
    Impl& run = *impl_;
    run.stopWorkers();
    headBytes = 0;
    if (!run.resultFile) return nullptr;
    try {
        run.resultWriter.flush();
    } catch (const SpillError&) {
        run.dropResultFile();
        return nullptr;
    }
    headBytes = run.resultWriter.end() - byteOrderMarkBytes(run.setup.form).size();
    std::unique_ptr<TempFile> file = std::move(run.resultFile);
    writes = std::move(run.resultWrites);
    run.dropResultFile();
    return file;
}

void ParallelRun::dropResultFile() {
    impl_->dropResultFile();
}

ResultBytes ParallelRun::take() {
    impl_->stopWorkers();
    if (impl_->handOver) impl_->trimToHead();
    ResultBytes out = std::move(impl_->result);
    impl_->result = ResultBytes{};
    return out;
}

}  // namespace dedup::detail
