#pragma once

#include "dedup/LineFilter.h"
#include "dedup/ResultFile.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace platform {
class FileSystem;
class HiddenNames;
}  // namespace platform

namespace dedup::detail {

// Where the facade asks for the save of a finished run's result, one request at a time, and the
// run's thread answers. The facade's thread only ever waits here for a bounded time.
class SaveDesk {
public:
    using Answer = LineFilter::SaveAnswer;
    enum class Request {
        None,
        Try,    // is the number free?
        Write,  // the result at the number
        Leave,  // no save: the result was taken
    };

    // The facade's side. A new request; the answer to the last one is forgotten.
    void ask(Request request, std::uint32_t number);
    // Waits until the deadline for the answer.
    Answer await(std::chrono::steady_clock::time_point deadline);
    // Whether a try or a write was ever asked for.
    bool asked() const { return asked_; }
    std::uint32_t number() const;

    // The run's side. Waits for the next request; false once the run is asked to stop or to
    // leave.
    bool next(Request& request, std::uint32_t& number, const std::stop_token& stop);
    void answer(Answer answer, std::uint32_t number);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    Request request_ = Request::None;
    std::uint32_t number_ = 0;
    Answer answer_ = Answer::Pending;
    bool asked_ = false;  // the facade's thread only
};

// The run thread's side of a finished run's save: answers the requests at `desk` until the
// result is written (or could not be), the result is taken, or the run is asked to stop. The
// result file goes into `folder` (ending with '/'); without one nothing can be saved. With
// `companionName`, `companion` goes beside it, both or neither, and a number is free only when
// both its names are.
void serveSave(SaveDesk& desk, platform::FileSystem& files,
               const std::optional<std::string>& folder, const ResultText& result,
               const ResultText& companion, const CompanionName& companionName,
               const std::shared_ptr<platform::HiddenNames>& names, const std::stop_token& stop);

}  // namespace dedup::detail
