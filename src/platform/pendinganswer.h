// A yes/no question that a worker thread waits on while the GUI thread
// shows it. Both sides share one PendingAnswer: the worker waits in short
// slices until the answer comes, its stop condition turns true, or the
// bound passes; the GUI side gives the answer, and closes its box as soon
// as it sees that the worker stopped waiting.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

enum class WorkerAnswer {
    kYes,
    kNo,
    kStopped,    // the stop condition ended the wait
    kUnanswered, // nobody answered within the bound
};

class PendingAnswer {
public:
    // How often a waiting worker looks at its stop condition.
    static constexpr std::chrono::milliseconds kSlice{100};

    // GUI side: the user's answer. False when the worker no longer waits
    // (the answer then counts for nothing).
    bool Give(bool yes);
    // True once the worker stopped waiting without an answer.
    bool Abandoned() const;

    // Worker side: waits for the answer. `stopped` is looked at before the
    // first wait and after every slice; a stop wins over an answer that
    // comes in the same slice. Once it returns kStopped or kUnanswered the
    // question is abandoned.
    WorkerAnswer Wait(std::chrono::milliseconds bound, const std::function<bool()>& stopped);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<bool> m_answer;
    bool m_abandoned = false;
};
