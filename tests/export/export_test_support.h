#pragma once

// Meetings for the exporter tests: real records in a history store (in memory, or a file when a
// test reads the store back), built field by field.

#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <memory>
#include <optional>

namespace velunt::test {

inline QString q(const char* s) { return QString::fromUtf8(s); }

inline QDateTime utc(int y, int mo, int d, int h, int mi, int s = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC);
}

// The zones of the golden files.
inline QTimeZone seoulOffset() { return QTimeZone(9 * 3600); }
inline QTimeZone newfoundlandOffset() { return QTimeZone(-(3 * 3600 + 1800)); }

class MeetingBuilder {
public:
    explicit MeetingBuilder(std::shared_ptr<ModelContainer> container = ModelContainer::openInMemory())
        : m_container(std::move(container)) {}

    ModelContext& context() { return m_container->mainContext(); }
    const std::shared_ptr<ModelContainer>& container() const { return m_container; }

    Meeting* meeting(const QDateTime& startedAt, const QString& title, const QString& stt = QStringLiteral("whisper"),
                     const QString& translation = QStringLiteral("mlx"), SpeakerMode mode = SpeakerMode::off) {
        return context().insert(Meeting::make(startedAt, title, stt, translation, mode));
    }

    MeetingParticipant* participant(Meeting* meeting, const QString& name, std::int64_t colorIndex) {
        auto* participant = context().insert(MeetingParticipant::make(name, QStringLiteral("remote"), colorIndex));
        participant->setMeeting(meeting);
        return participant;
    }

    MeetingSegment* segment(Meeting* meeting, const QString& text, double start, std::int64_t order,
                            std::optional<QString> translation = std::nullopt,
                            std::optional<QString> language = std::nullopt,
                            TranscriptSpeakerRole role = TranscriptSpeakerRole::unknown,
                            std::optional<QUuid> speaker = std::nullopt) {
        MeetingSegment::Values values;
        values.segmentID = QUuid::createUuid();
        values.start = start;
        values.originalText = text;
        values.order = order;
        values.speakerRole = role;
        values.speakerID = speaker;
        values.languageCode = std::move(language);
        auto* segment = context().insert(MeetingSegment::make(values));
        segment->setTranslatedText(translation);
        segment->setMeeting(meeting);
        return segment;
    }

    // The finished meeting of the exporter's reference document: two participants, a summary with
    // an overview and a decision, two segments (the first translated).
    Meeting* exampleMeeting() {
        Meeting* m = meeting(utc(2025, 3, 4, 5, 5, 9), q("회의 2025-03-04 14:05"), QStringLiteral("appleSpeech"),
                             QStringLiteral("appleTranslation"), SpeakerMode::sourceSeparated);
        m->setEndedAt(utc(2025, 3, 4, 5, 47, 30));
        // Stored out of order: the front matter sorts them by colour.
        MeetingParticipant* remote = participant(m, q("상대방"), 1);
        MeetingParticipant* me = participant(m, q("나"), 0);
        m->setSummary(q("\n[개요]\n- 일정을 확인했다.\n\n[핵심 논의]\n- 없음\n[결정 사항]\n- 다음 회의는 금요일.\n"
                        "[액션 아이템]\n- 없음\n[미해결 질문]\n- 없음\n"));
        segment(m, q("네, 좋습니다."), 65.9, 1, std::nullopt, q("ko "), TranscriptSpeakerRole::me, me->id());
        segment(m, q("Let's start with the schedule."), 3.2, 0, q("일정부터 시작하죠."), q("en"),
                TranscriptSpeakerRole::remote, remote->id());
        return m;
    }

private:
    std::shared_ptr<ModelContainer> m_container;
};

}  // namespace velunt::test
