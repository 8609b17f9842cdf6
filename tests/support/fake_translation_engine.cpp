/*
 * Turns each translation request into a coroutine that a test can finish by hand. translate()
 * records the call, then either returns the responder's answer or suspends with its handle stored
 * in a CallState. The release methods all end in finish(), which fills that state and resumes the
 * coroutine on the spot. A call's number is its position in both m_calls and m_states, so entries
 * are only ever appended.
 */
#include "support/fake_translation_engine.h"

#include "core/errors.h"
#include "core/main_thread.h"

#include <stdexcept>
#include <stop_token>

namespace velunt::test {

// Shared by the suspended coroutine and the engine. The handle is set only while the coroutine is
// suspended and not yet released.
struct FakeTranslationEngine::CallState {
    std::coroutine_handle<> handle;
    std::optional<QStringList> result;
    std::exception_ptr error;
    bool done = false;
};

namespace {

// Only trivially destructible members: the awaiter is a temporary of the co_await expression.
struct WaitForRelease {
    // Both point into the CallState, which the coroutine's own shared_ptr keeps alive across the
    // wait.
    bool* done;
    std::coroutine_handle<>* slot;
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { *slot = handle; }
    void await_resume() const noexcept {}
};

}  // namespace

FakeTranslationEngine::~FakeTranslationEngine() = default;

QString FakeTranslationEngine::echo(const QString& text, const QString& target) { return target + u':' + text; }

QCoro::Task<QStringList> FakeTranslationEngine::translate(QStringList texts, QString targetLanguage,
                                                          std::stop_token stop) {
    const int index = callCount();
    m_calls.push_back(Call{texts, targetLanguage, false, false});
    auto state = std::make_shared<CallState>();
    // Stored before the responder is asked, so the two vectors stay in step even for calls
    // answered at once.
    m_states.push_back(state);

    if (m_responder) {
        if (auto answer = m_responder(texts, targetLanguage)) {
            m_calls[static_cast<std::size_t>(index)].finished = true;
            co_return *answer;
        }
    }
    // This call is already in the list and counts itself: with two others waiting, the value is 3.
    m_mostWaiting = std::max(m_mostWaiting, waitingCount());

    std::weak_ptr<CallState> weak = state;
    auto onStop = [this, index, weak] {
        // A stop callback runs on whichever thread requests the stop, so the work is passed to the
        // main thread. The call may have been released by then; in that case the stop leaves no
        // mark.
        runOnMain([this, index, weak] {
            auto s = weak.lock();
            if (!s || s->done) return;
            m_calls[static_cast<std::size_t>(index)].stopRequested = true;
            if (m_endsCallsOnStop) finishCancelled(index);
        });
    };
    std::stop_callback<std::function<void()>> callback(stop, onStop);

    WaitForRelease release{&state->done, &state->handle};  // named: GCC 12 destroys braced temporaries twice
    co_await release;
    // Checked first because a failed call has no result to dereference.
    if (state->error) std::rethrow_exception(state->error);
    co_return *state->result;
}

QCoro::Task<> FakeTranslationEngine::shutdown() {
    ++m_shutdownCount;
    co_return;
}

const FakeTranslationEngine::Call& FakeTranslationEngine::call(int index) const {
    return m_calls.at(static_cast<std::size_t>(index));
}

std::vector<int> FakeTranslationEngine::waitingCalls() const {
    std::vector<int> out;
    for (std::size_t i = 0; i < m_calls.size(); ++i)
        if (!m_calls[i].finished) out.push_back(static_cast<int>(i));
    return out;
}

// Throws for an unknown number and for a call already finished, so releasing a call twice is an
// error.
std::shared_ptr<FakeTranslationEngine::CallState> FakeTranslationEngine::waiting(int index) const {
    if (index < 0 || index >= callCount() || m_calls[static_cast<std::size_t>(index)].finished)
        throw std::logic_error("FakeTranslationEngine: no waiting call with that number");
    return m_states[static_cast<std::size_t>(index)];
}

// All bookkeeping comes before resume(), because the caller runs inside it and may query the
// engine or start new calls. The handle is cleared first, as the coroutine may be gone afterwards.
void FakeTranslationEngine::finish(int index, std::optional<QStringList> result, std::exception_ptr error) {
    auto state = waiting(index);
    m_calls[static_cast<std::size_t>(index)].finished = true;
    state->result = std::move(result);
    state->error = error;
    state->done = true;
    if (state->handle) {
        auto handle = state->handle;
        state->handle = {};
        handle.resume();
    }
}

void FakeTranslationEngine::answer(int index, const QStringList& translations) { finish(index, translations, {}); }

// The reference is not used after answer(), since a resumed caller may add calls and move the
// vector's elements. "hello" for target "de" becomes "de:hello".
void FakeTranslationEngine::answerWithEcho(int index) {
    const Call& c = call(index);
    QStringList out;
    for (const QString& t : c.texts) out << echo(t, c.target);
    answer(index, out);
}

void FakeTranslationEngine::fail(int index, std::exception_ptr error) { finish(index, std::nullopt, error); }

void FakeTranslationEngine::finishCancelled(int index) { fail(index, std::make_exception_ptr(Cancelled())); }

void FakeTranslationEngine::cancelAllWaiting() {
    // Walks a snapshot of the waiting calls. Resuming one caller may finish another call on the
    // list, and ending that one again would throw, hence the check. Calls started meanwhile are
    // not in the snapshot and stay waiting.
    for (int index : waitingCalls()) {
        if (!m_calls[static_cast<std::size_t>(index)].finished) finishCancelled(index);
    }
}

}  // namespace velunt::test
