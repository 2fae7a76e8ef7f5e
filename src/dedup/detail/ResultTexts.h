#pragma once

#include "dedup/ResultText.h"
#include "dedup/detail/AssembledResult.h"
#include "dedup/detail/ResultBytes.h"

#include <memory>
#include <string>
#include <string_view>

namespace dedup {

struct ResultText::Store {
    detail::ResultBytes bytes;  // in memory
    std::string byteOrderMark;
    std::uint64_t lines = 0;
    std::unique_ptr<detail::AssembledResult> assembled;  // or on disk
};

namespace detail {

// How a run makes its result.
struct ResultTexts {
    static ResultText inMemory(ResultBytes bytes, std::string_view byteOrderMark);
    static ResultText onDisk(std::unique_ptr<AssembledResult> file);
};

}  // namespace detail
}  // namespace dedup
