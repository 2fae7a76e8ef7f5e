#pragma once

#include "dedup/LineKey.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace dedup::detail {

// Whether `part` lies inside `whole`'s bytes.
inline bool isPartOf(std::string_view part, std::string_view whole) {
    return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Whether the kept line `stored` repeats the line `line` of the key `key` under the run's options:
// the same bytes, or a line that is its own key being that key, or else the same key. `keys` is the
// thread's LineKey; `key` must not be in its buffer, which this may use.
inline bool storedRepeats(LineKey& keys, std::string_view stored, std::string_view line,
                          std::string_view key) {
    if (stored.size() == line.size() && std::memcmp(stored.data(), line.data(), line.size()) == 0)
        return true;
    // A key that is a part of its line is that line as no option changes it: a stored line of
    // those bytes has it as its own key.
    if (isPartOf(key, line) && stored == key) return true;
    return keys.key(stored) == key;
}

// The keys of a batch of lines, made one after another by one LineKey and kept until the batch is
// looked up: a key that is a part of its line (which stays where it is meanwhile) is not copied,
// any other is.
template <std::size_t N>
class KeyBatch {
public:
    std::size_t size() const { return n_; }
    void clear() {
        n_ = 0;
        copies_.clear();
    }
    void add(std::string_view line, std::string_view key) {
        Ref& r = refs_[n_++];
        r.size = key.size();
        if (isPartOf(key, line)) {
            r.own = key.data();
        } else {
            r.own = nullptr;
            r.at = copies_.size();
            copies_.append(key);
        }
    }
    // The keys in the order they were added; valid until the next add() or clear().
    const std::string_view* keys() {
        for (std::size_t i = 0; i < n_; ++i) {
            const Ref& r = refs_[i];
            keys_[i] = {r.own ? r.own : copies_.data() + r.at, r.size};
        }
        return keys_;
    }

private:
    struct Ref {
        const char* own;
        std::size_t at;
        std::size_t size;
    };
    Ref refs_[N];
    std::string_view keys_[N];
    std::string copies_;
    std::size_t n_ = 0;
};

}  // namespace dedup::detail
