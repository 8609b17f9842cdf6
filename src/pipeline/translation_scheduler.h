#pragma once

// Decides which texts of the live segments go to the translation engine, when, and which answers
// come back. A final text is translated once; partial texts only when the partial gate finds a
// stable part that changed, at most one request per segment in flight and at least one second
// apart; a text already in flight or last delivered is not sent again; answers older than the
// last delivered one are dropped. Main thread only; requests leave it only while awaiting the
// engine.

#include "core/clock.h"
#include "pipeline/engines.h"
#include "pipeline/stable_partial_translation_gate.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace velunt {

class TranslationScheduler : public QObject {
public:
    using TranslationCallback = std::function<void(const QUuid& id, const QString& translatedText)>;
    using FailureCallback = std::function<void(const QUuid& id, std::exception_ptr error)>;

    static constexpr Clock::Duration partialInterval = std::chrono::seconds(1);
    // Segments whose final has been answered (or has failed) and that wait for nothing are
    // remembered, so that the same final is not asked again, but only the newest this many: a
    // long session does not keep every segment it ever translated.
    static constexpr std::size_t maxSettledSegments = 256;

    TranslationScheduler(std::shared_ptr<TranslationEngine> engine, QString target, PartialTranslationPolicy policy,
                         TranslationCallback onTranslation, FailureCallback onFailure = {},
                         std::shared_ptr<Clock> clock = Clock::system());
    ~TranslationScheduler() override;

    // The segment's whole current text. Blank texts are ignored.
    void submit(const QUuid& id, const QString& text, bool isFinal);
    // The segment's final is held back by the boundary coalescer: partial texts are ignored and
    // running partial requests cancelled until clearFinalPending().
    void markFinalPending(const QUuid& id);
    // A raw partial extends the held-back final again.
    void clearFinalPending(const QUuid& id);
    // Forgets the segment; results of its running requests are dropped.
    void remove(const QUuid& id);
    // Cancels everything; every later call is ignored and no callback fires any more.
    void stop();

    bool isStopped() const { return m_stopped; }
    PartialTranslationPolicy partialPolicy() const { return m_partialPolicy; }
    const QString& target() const { return m_target; }
    bool hasState(const QUuid& id) const { return m_states.contains(id); }
    // Segments the scheduler keeps anything of.
    qsizetype stateCount() const { return m_states.size(); }
    // Requests started and not yet completed.
    std::size_t runningRequestCount() const { return m_requestTasks.size(); }

private:
    struct RequestKey {
        QString sourceText;
        bool alignsSentences = false;
        bool operator==(const RequestKey&) const = default;
        friend size_t qHash(const RequestKey& key, size_t seed = 0) {
            return qHashMulti(seed, key.sourceText, key.alignsSentences);
        }
    };
    struct SegmentState {
        QString latestText;
        bool latestIsFinal = false;
        bool isFinalPending = false;
        StablePartialTranslationGate partialGate;
        QSet<RequestKey> inFlightRequests;
        bool partialInFlight = false;
        std::optional<Clock::TimePoint> lastPartialStart;
        std::optional<TimerHandle> throttleTask;
        int nextSeq = 0;
        int deliveredSeq = -1;
        std::optional<RequestKey> deliveredRequest;
    };
    struct RequestOwner {
        QUuid id;
        bool isPartial = false;
    };

    static RequestKey keyOf(const QString& text);
    SegmentState& stateFor(const QUuid& id);
    void cancelThrottle(SegmentState& state);
    void cancelPartialRequests(const QUuid& id);
    void schedulePartialRequest(const QUuid& id);
    void startRequest(const QUuid& id, const QString& text, bool alignsSentences, bool isPartial);
    void resubmitFinalIfNeeded(const QUuid& id);
    // A segment whose final waits for nothing any more joins the settled ones; the oldest settled
    // beyond maxSettledSegments are forgotten.
    void noteIfSettled(const QUuid& id);
    void completeRequest(int number, const QUuid& id, const RequestKey& key, int seq, bool isPartial,
                         std::optional<QString> text, std::exception_ptr error);
    static QCoro::Task<> runRequest(QPointer<TranslationScheduler> scheduler, std::shared_ptr<TranslationEngine> engine,
                                    QString target, QString text, bool alignsSentences, QUuid id, int seq,
                                    bool isPartial, int number, std::stop_token stop);

    std::shared_ptr<TranslationEngine> m_engine;
    QString m_target;
    PartialTranslationPolicy m_partialPolicy;
    TranslationCallback m_onTranslation;
    FailureCallback m_onFailure;
    QHash<QUuid, SegmentState> m_states;
    std::map<int, std::stop_source> m_requestTasks;
    std::map<int, RequestOwner> m_requestOwners;
    QSet<int> m_cancelledRequests;
    std::deque<QUuid> m_settled;  // oldest first; an id may be listed again after it changed
    int m_nextTaskID = 0;
    bool m_stopped = false;
    std::shared_ptr<Clock> m_clock;
};

}  // namespace velunt
