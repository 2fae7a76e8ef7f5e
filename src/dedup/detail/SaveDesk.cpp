/*
 * Passes save requests from one thread to another through a single slot, and answers back the same
 * way. `ask` fills the slot, `next` empties it, and `answer` posts a result that `await` picks up.
 * One mutex guards the slot and the answer, and one condition variable serves both directions, so
 * each change notifies all waiters.
 */
#include "dedup/detail/SaveDesk.h"

#include "dedup/ResultFile.h"
#include "platform/Files.h"

#include <exception>

namespace dedup::detail {

void SaveDesk::ask(Request request, std::uint32_t number) {
    // Set outside the lock, since the asking thread alone uses it.
    if (request != Request::Leave) asked_ = true;
    {
        std::lock_guard lock(mutex_);
        request_ = request;
        number_ = number;
        // Without this reset, `await` would return at once with the previous request's answer.
        answer_ = Answer::Pending;
    }
    changed_.notify_all();
}

SaveDesk::Answer SaveDesk::await(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // On a timeout the answer is still Pending, and that is what the caller gets.
    changed_.wait_until(lock, deadline, [this] { return answer_ != Answer::Pending; });
    return answer_;
}

std::uint32_t SaveDesk::number() const {
    std::lock_guard lock(mutex_);
    return number_;
}

bool SaveDesk::next(Request& request, std::uint32_t& number, const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    // The wait returns the predicate's value, so a request already in the slot is taken even after
    // a stop.
    if (!changed_.wait(lock, stop, [this] { return request_ != Request::None; })) return false;
    request = request_;
    number = number_;
    // Emptying the slot lets `answer` recognise a newer request: if 6 is asked for while 5 is
    // being tried, the answer for 5 is dropped and Pending stands.
    request_ = Request::None;
    return request != Request::Leave;
}

void SaveDesk::answer(Answer answer, std::uint32_t number) {
    {
        std::lock_guard lock(mutex_);
        // A request that came meanwhile waits for its own answer.
        if (request_ != Request::None) return;
        answer_ = answer;
        number_ = number;
    }
    changed_.notify_all();
}

void serveSave(SaveDesk& desk, platform::FileSystem& files,
               const std::optional<std::string>& folder, const ResultText& result,
               const ResultText& companion, const CompanionName& companionName,
               const std::shared_ptr<platform::HiddenNames>& names, const std::stop_token& stop) {
    using Request = SaveDesk::Request;
    using Answer = SaveDesk::Answer;
    Request request;
    std::uint32_t n;
    while (desk.next(request, n, stop)) {
        if (!folder) {
            desk.answer(Answer::Failed, n);
            return;
        }
        // A try leaves the loop running for further numbers, while a write ends it whether it
        // succeeds or not.
        if (request == Request::Try) {
            desk.answer(
                resultNumberTaken(*folder, n, companionName, files) ? Answer::Taken : Answer::Free,
                n);
            continue;
        }
        // The write, once begun, completes whatever the caller does meanwhile.
        std::optional<std::uint32_t> written;
        try {
            written = companionName ? writeResultFiles(*folder, n, result, companion, companionName,
                                                       files, names)
                                    : writeResultFile(*folder, n, result, files, names);
        } catch (const std::exception&) {
            // A result in memory whose file could not be mapped, and the like.
        }
        // An exception leaves `written` empty, so it is reported as Failed with the number asked
        // for.
        desk.answer(written ? Answer::Written : Answer::Failed, written.value_or(n));
        return;
    }
}

}  // namespace dedup::detail
