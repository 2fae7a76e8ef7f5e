/*
 * Answers questions about a finished result from one of two stores: an assembled file, which takes
 * precedence, or chunks in memory with a separate byte-order mark. The two factories at the end
 * fill the store and set its line count. A default-constructed, cleared or moved-from result has
 * no store and reads as zero lines.
 */
#include "dedup/ResultText.h"

#include "dedup/detail/ResultTexts.h"

namespace dedup {
namespace {

constexpr std::string_view kLineBreak("\r\n", 2);

}  // namespace

// Defaulted here because the header only declares Store, and unique_ptr needs the complete type to
// delete it.
ResultText::ResultText() = default;
ResultText::~ResultText() = default;
ResultText::ResultText(ResultText&&) noexcept = default;
ResultText& ResultText::operator=(ResultText&&) noexcept = default;
ResultText::ResultText(std::unique_ptr<Store> store) : store_(std::move(store)) {}

bool ResultText::empty() const {
    return lineCount() == 0;
}

std::uint64_t ResultText::lineCount() const {
    return store_ ? store_->lines : 0;
}

std::uint64_t ResultText::fileSize() const {
    if (store_ && store_->assembled) return store_->assembled->size();
    // Also catches a missing store, so the next line can dereference it. A 3-byte mark and 10
    // bytes of lines give 13.
    if (empty()) return kLineBreak.size();
    return store_->byteOrderMark.size() + store_->bytes.bytes;
}

// The views point into storage the result holds, so they must not be used after clear() or
// destruction.
std::vector<std::string_view> ResultText::fileBytes() const {
    if (store_ && store_->assembled) {
        if (!store_->assembled->size()) return {};
        return {store_->assembled->bytes()};
    }
    // No line at all still ends with one line break.
    if (empty()) return {kLineBreak};
    std::vector<std::string_view> pieces;
    // One extra place for the byte-order mark.
    pieces.reserve(store_->bytes.chunks.size() + 1);
    if (!store_->byteOrderMark.empty()) pieces.emplace_back(store_->byteOrderMark);
    for (const auto& c : store_->bytes.chunks)
        if (c.used) pieces.emplace_back(c.block.data(), c.used);
    return pieces;
}

std::string ResultText::toString() const {
    std::string s;
    s.reserve(fileSize());
    for (std::string_view piece : fileBytes()) s.append(piece);
    return s;
}

platform::HiddenFile* ResultText::file() const {
    return store_ && store_->assembled ? &store_->assembled->file() : nullptr;
}

detail::AssembledResult* ResultText::assembled() const {
    return store_ ? store_->assembled.get() : nullptr;
}

void ResultText::clear() {
    store_.reset();
}

namespace detail {

ResultText ResultTexts::inMemory(ResultBytes bytes, std::string_view byteOrderMark) {
    auto store = std::make_unique<ResultText::Store>();
    store->lines = bytes.lines;
    store->bytes = std::move(bytes);
    store->byteOrderMark = byteOrderMark;
    return ResultText(std::move(store));
}

ResultText ResultTexts::onDisk(std::unique_ptr<AssembledResult> file) {
    auto store = std::make_unique<ResultText::Store>();
    // Must come before the move, which leaves file null.
    store->lines = file->lines();
    store->assembled = std::move(file);
    return ResultText(std::move(store));
}

}  // namespace detail
}  // namespace dedup
