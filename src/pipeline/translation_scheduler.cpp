#include "pipeline/translation_scheduler.h"

#include "core/errors.h"
#include "core/main_thread.h"
#include "core/pending_work.h"
#include "core/text.h"
#include "pipeline/sentence_helpers.h"
#include "pipeline/translation_request.h"

#include <algorithm>
#include <coroutine>
#include <vector>

namespace velunt {

namespace {

// Suspends until the next turn of the main event loop, so a request starts after the call that
// made it has returned.
struct NextEventLoopTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        runOnMain([handle] { handle.resume(); });
    }
    void await_resume() const noexcept {}
};

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TranslationScheduler::TranslationScheduler(std::shared_ptr<TranslationEngine> engine, QString target,
                                           PartialTranslationPolicy policy, TranslationCallback onTranslation,
                                           FailureCallback onFailure, std::shared_ptr<Clock> clock)
    : m_engine(std::move(engine)),
      m_target(std::move(target)),
      m_partialPolicy(policy),
      m_onTranslation(std::move(onTranslation)),
      m_onFailure(std::move(onFailure)),
      m_clock(clock ? std::move(clock) : Clock::system()) {}

TranslationScheduler::~TranslationScheduler() {
    // Pending throttle timers hold the scheduler weakly; cancelling them only saves their turn.
    for (auto& state : m_states) cancelThrottle(state);
}

TranslationScheduler::RequestKey TranslationScheduler::keyOf(const QString& text) {
    return RequestKey{text, sentences(text).size() > 1};
}

TranslationScheduler::SegmentState& TranslationScheduler::stateFor(const QUuid& id) {
    auto it = m_states.find(id);
    if (it == m_states.end()) {
        SegmentState fresh;
        fresh.partialGate = StablePartialTranslationGate(m_partialPolicy);
        it = m_states.insert(id, fresh);
    }
    return *it;
}

void TranslationScheduler::cancelThrottle(SegmentState& state) {
    if (state.throttleTask) state.throttleTask->cancel();
    state.throttleTask.reset();
}

void TranslationScheduler::submit(const QUuid& id, const QString& input, bool isFinal) {
    if (m_stopped) return;
    const QString text = text::trimmed(input);
    if (text.isEmpty()) return;
    SegmentState& state = stateFor(id);

    if (isFinal) {
        state.latestText = text;
        state.latestIsFinal = true;
        state.isFinalPending = true;
        cancelThrottle(state);
        cancelPartialRequests(id);
        auto it = m_states.find(id);
        if (m_stopped || it == m_states.end()) return;
        const RequestKey key = keyOf(text);
        if (it->deliveredRequest == key || it->inFlightRequests.contains(key)) {
            noteIfSettled(id);
            return;
        }
        startRequest(id, text, key.alignsSentences, false);
        return;
    }

    if (state.latestIsFinal || state.isFinalPending) return;
    const auto candidate = state.partialGate.evaluate(text);
    if (!candidate) return;
    state.latestText = *candidate;
    schedulePartialRequest(id);
}

void TranslationScheduler::markFinalPending(const QUuid& id) {
    if (m_stopped) return;
    SegmentState& state = stateFor(id);
    state.isFinalPending = true;
    state.partialGate.previousText.reset();
    cancelThrottle(state);
    cancelPartialRequests(id);
}

void TranslationScheduler::clearFinalPending(const QUuid& id) {
    if (m_stopped) return;
    auto it = m_states.find(id);
    if (it == m_states.end() || it->latestIsFinal) return;
    it->isFinalPending = false;
}

void TranslationScheduler::remove(const QUuid& id) {
    auto it = m_states.find(id);
    if (it == m_states.end()) return;
    cancelThrottle(*it);
    m_states.erase(it);
}

void TranslationScheduler::stop() {
    m_stopped = true;
    for (auto& state : m_states) cancelThrottle(state);
    auto running = std::move(m_requestTasks);
    m_states.clear();
    m_settled.clear();
    m_requestTasks.clear();
    m_requestOwners.clear();
    for (auto& [number, source] : running) source.request_stop();
}

void TranslationScheduler::cancelPartialRequests(const QUuid& id) {
    std::vector<std::stop_source> toCancel;
    for (const auto& [number, owner] : m_requestOwners) {
        if (owner.id != id || !owner.isPartial) continue;
        auto task = m_requestTasks.find(number);
        if (task == m_requestTasks.end()) continue;
        m_cancelledRequests.insert(number);
        toCancel.push_back(task->second);
    }
    for (auto& source : toCancel) source.request_stop();
}

void TranslationScheduler::schedulePartialRequest(const QUuid& id) {
    if (m_stopped) return;
    auto it = m_states.find(id);
    if (it == m_states.end()) return;
    SegmentState& state = *it;
    if (state.latestIsFinal || state.throttleTask || state.partialInFlight || state.latestText.isEmpty()) return;
    const RequestKey key = keyOf(state.latestText);
    if (state.deliveredRequest == key || state.inFlightRequests.contains(key)) return;

    if (state.lastPartialStart) {
        const auto elapsed = m_clock->now() - *state.lastPartialStart;
        if (elapsed < partialInterval) {
            QPointer<TranslationScheduler> self(this);
            state.throttleTask = m_clock->schedule(partialInterval - elapsed, [self, id] {
                if (!self) return;
                auto found = self->m_states.find(id);
                if (found == self->m_states.end()) return;
                found->throttleTask.reset();
                self->schedulePartialRequest(id);
            });
            return;
        }
    }
    startRequest(id, state.latestText, key.alignsSentences, true);
}

void TranslationScheduler::startRequest(const QUuid& id, const QString& text, bool alignsSentences, bool isPartial) {
    auto it = m_states.find(id);
    if (it == m_states.end()) return;
    const int seq = it->nextSeq++;
    it->inFlightRequests.insert(RequestKey{text, alignsSentences});
    if (isPartial) {
        it->partialInFlight = true;
        it->lastPartialStart = m_clock->now();
    }
    const int number = m_nextTaskID++;
    std::stop_source source;
    m_requestTasks[number] = source;
    m_requestOwners[number] = RequestOwner{id, isPartial};
    // The task runs on its own; it keeps the engine alive and holds the scheduler weakly.
    auto task = runRequest(QPointer<TranslationScheduler>(this), m_engine, m_target, text, alignsSentences, id, seq,
                           isPartial, number, source.get_token());
    Q_UNUSED(task);
}

QCoro::Task<> TranslationScheduler::runRequest(QPointer<TranslationScheduler> scheduler,
                                               std::shared_ptr<TranslationEngine> engine, QString target,
                                               QString text, bool alignsSentences, QUuid id, int seq,
                                               bool isPartial, int number, std::stop_token stop) {
    // Goes on after a stop until the cancelled request has ended.
    const PendingWork pending;
    NextEventLoopTurn nextTurn;  // named: no braced temporary inside the co_await (GCC 12)
    co_await nextTurn;
    std::optional<QString> translated;
    std::exception_ptr error;
    try {
        if (stop.stop_requested()) throw Cancelled();
        translated = co_await runTranslationRequest(text, alignsSentences, engine, target, stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (!scheduler) co_return;
    scheduler->completeRequest(number, id, RequestKey{text, alignsSentences}, seq, isPartial, std::move(translated),
                               error);
}

void TranslationScheduler::completeRequest(int number, const QUuid& id, const RequestKey& key, int seq,
                                           bool isPartial, std::optional<QString> text, std::exception_ptr error) {
    m_requestTasks.erase(number);
    m_requestOwners.erase(number);
    const bool cancelledHere = m_cancelledRequests.remove(number);
    if (m_stopped) return;
    auto it = m_states.find(id);
    if (it == m_states.end()) return;
    it->inFlightRequests.remove(key);
    // An emptied set still holds its storage (over a kilobyte); the segment may be kept a while.
    if (it->inFlightRequests.isEmpty()) it->inFlightRequests = {};

    if (isPartial) {
        it->partialInFlight = false;
        if (it->latestIsFinal || it->isFinalPending) {
            resubmitFinalIfNeeded(id);
            return;
        }
    }

    QPointer<TranslationScheduler> self(this);
    if (error) {
        // A request this scheduler cancelled, or any cancellation, is not a failure to report.
        if (!cancelledHere && !isCancellation(error) && m_onFailure) m_onFailure(id, error);
    } else if (it->deliveredSeq < seq) {
        it->deliveredSeq = seq;
        it->deliveredRequest = key;
        if (m_onTranslation) m_onTranslation(id, *text);
    }
    if (!self) return;
    schedulePartialRequest(id);
    if (!isPartial) noteIfSettled(id);
}

void TranslationScheduler::noteIfSettled(const QUuid& id) {
    const auto settled = [this](const QUuid& segment) {
        const auto it = m_states.constFind(segment);
        return it != m_states.constEnd() && it->latestIsFinal && it->inFlightRequests.isEmpty() &&
               !it->partialInFlight && !it->throttleTask;
    };
    if (m_stopped || !settled(id)) return;
    m_settled.push_back(id);
    while (m_settled.size() > maxSettledSegments) {
        const QUuid oldest = m_settled.front();
        m_settled.pop_front();
        // One that changed since it was listed is listed again when it settles anew.
        if (settled(oldest) && std::find(m_settled.begin(), m_settled.end(), oldest) == m_settled.end())
            m_states.remove(oldest);
    }
}

void TranslationScheduler::resubmitFinalIfNeeded(const QUuid& id) {
    if (m_stopped) return;
    auto it = m_states.find(id);
    if (it == m_states.end() || !it->latestIsFinal || it->latestText.isEmpty()) return;
    const RequestKey key = keyOf(it->latestText);
    if (it->deliveredRequest == key || it->inFlightRequests.contains(key)) return;
    startRequest(id, it->latestText, key.alignsSentences, false);
}

}  // namespace velunt
