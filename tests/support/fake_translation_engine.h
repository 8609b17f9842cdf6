#pragma once

// A scriptable TranslationEngine for tests. Every translate() call is recorded and waits until the
// test releases it (answer, fail, or end it as cancelled), in any order; or a responder answers
// at once. A stop request ends a waiting call with Cancelled on the next event-loop turn, unless
// the test keeps cancelled calls waiting to release them itself. Main thread only.

#include "pipeline/engines.h"

#include <QString>
#include <QStringList>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace velunt::test {

class FakeTranslationEngine : public TranslationEngine {
public:
    struct Call {
        QStringList texts;
        QString target;
        bool stopRequested = false;
        bool finished = false;
    };
    // Answers at once when it returns a value; otherwise the call waits for the test.
    using Responder = std::function<std::optional<QStringList>(const QStringList& texts, const QString& target)>;

    FakeTranslationEngine() = default;
    ~FakeTranslationEngine() override;

    QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage, std::stop_token stop) override;
    QCoro::Task<> shutdown() override;

    // What a test sees. Calls are numbered from 0 in the order they were made.
    int callCount() const { return static_cast<int>(m_calls.size()); }
    const Call& call(int index) const;
    std::vector<int> waitingCalls() const;
    int waitingCount() const { return static_cast<int>(waitingCalls().size()); }
    int mostWaitingAtOnce() const { return m_mostWaiting; }
    int shutdownCount() const { return m_shutdownCount; }

    // Releasing a waiting call; the caller resumes before these return.
    void answer(int index, const QStringList& translations);
    // Each text answered as "<target>:<text>".
    void answerWithEcho(int index);
    void fail(int index, std::exception_ptr error);
    template <class E>
    void fail(int index, const E& error) {
        fail(index, std::make_exception_ptr(error));
    }
    void finishCancelled(int index);
    // Releases every waiting call with Cancelled (for tidy test ends).
    void cancelAllWaiting();

    void setResponder(Responder responder) { m_responder = std::move(responder); }
    // When false, a stop request only marks the call; the test ends it (a slow engine).
    void setEndsCallsOnStop(bool ends) { m_endsCallsOnStop = ends; }

    // The echo translation of one text.
    static QString echo(const QString& text, const QString& target);

private:
    struct CallState;
    std::shared_ptr<CallState> waiting(int index) const;
    void finish(int index, std::optional<QStringList> result, std::exception_ptr error);

    std::vector<Call> m_calls;
    std::vector<std::shared_ptr<CallState>> m_states;
    Responder m_responder;
    bool m_endsCallsOnStop = true;
    int m_mostWaiting = 0;
    int m_shutdownCount = 0;
};

}  // namespace velunt::test
