#pragma once

// A real store file in a temporary folder with meetings built for the detail pane's tests.

#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "settings/app_settings.h"
#include "support/tone_recording.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTimer>
#include <QElapsedTimer>

#include <memory>
#include <optional>

#include <ostream>

QT_BEGIN_NAMESPACE
// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace velunt::test {

struct SegmentSeed {
    QString original;
    double start = 0;
    std::optional<QString> translated;
    TranscriptSpeakerRole role = TranscriptSpeakerRole::remote;
    std::optional<QUuid> speakerID;
};

class DetailStore {
public:
    DetailStore();
    ModelContext& context() { return m_container->mainContext(); }
    std::shared_ptr<ModelContainer> container() const { return m_container; }
    QString path() const { return m_dir.filePath(QStringLiteral("history.store")); }

    // A saved, ended meeting (09:00–09:45 UTC on 2025-03-14 unless said otherwise).
    Meeting* addMeeting(const QString& title, SpeakerMode mode = SpeakerMode::off,
                        const QString& stt = QStringLiteral("whisper"), const QString& translation = QStringLiteral("mlx"));
    MeetingSegment* addSegment(Meeting* meeting, const SegmentSeed& seed);
    MeetingParticipant* addParticipant(Meeting* meeting, const QString& name, const QString& kind);
    void save() { context().save(); }

private:
    QTemporaryDir m_dir;
    std::shared_ptr<ModelContainer> m_container;
    std::int64_t m_order = 0;
};

std::unique_ptr<AppSettings> makeDetailSettings();

// The main thread's longest time between two ticks of a 50 ms timer.
class TickWatch {
public:
    TickWatch() {
        m_ticker.setInterval(50);
        QObject::connect(&m_ticker, &QTimer::timeout, [this] { m_longest = std::max(m_longest, m_since.restart()); });
        m_since.start();
        m_ticker.start();
    }
    qint64 longestGap() const { return std::max(m_longest, m_since.elapsed()); }

private:
    QTimer m_ticker;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

}  // namespace velunt::test
