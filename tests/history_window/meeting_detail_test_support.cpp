#include "meeting_detail_test_support.h"

#include "audio/meeting_audio_recorder.h"
#include "core/pcm_buffer.h"
#include "settings/user_defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <cmath>
#include <numbers>

namespace velunt::test {

DetailStore::DetailStore() : m_container(ModelContainer::open(m_dir.filePath(QStringLiteral("history.store")))) {}

Meeting* DetailStore::addMeeting(const QString& title, SpeakerMode mode, const QString& stt, const QString& translation) {
    auto* meeting = context().insert(
        Meeting::make(QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC), title, stt, translation, mode));
    meeting->setEndedAt(QDateTime(QDate(2025, 3, 14), QTime(9, 45), Qt::UTC));
    context().save();
    return meeting;
}

MeetingSegment* DetailStore::addSegment(Meeting* meeting, const SegmentSeed& seed) {
    MeetingSegment::Values values;
    values.segmentID = QUuid::createUuid();
    values.start = seed.start;
    values.end = seed.start + 1;
    values.originalText = seed.original;
    values.order = m_order++;
    values.speakerRole = seed.role;
    values.speakerID = seed.speakerID;
    auto* segment = context().insert(MeetingSegment::make(values));
    segment->setMeeting(meeting);
    if (seed.translated) segment->setTranslatedText(seed.translated);
    return segment;
}

MeetingParticipant* DetailStore::addParticipant(Meeting* meeting, const QString& name, const QString& kind) {
    auto* participant = context().insert(MeetingParticipant::make(name, kind, 0));
    participant->setMeeting(meeting);
    return participant;
}

std::unique_ptr<AppSettings> makeDetailSettings() {
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                             .filePath(QStringLiteral("detail-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
    return std::make_unique<AppSettings>(openDefaults(path));
}

QString writeRecording(double seconds, double silentLead) {
    auto recorder = MeetingAudioRecorder::create();
    long n = 0;
    const long lead = std::lround(silentLead * 48000);
    const long total = lead + std::lround(seconds * 48000);
    while (n < total) {
        const int frames = static_cast<int>(std::min<long>(4800, total - n));
        PcmBuffer block(AudioFormat::meeting(), frames);
        block.setFrameLength(frames);
        for (float& x : block.floatPlane(0)) {
            const long i = n++ - lead;
            // The phase of a pitch rising from 300 Hz by 40 Hz a second.
            const double t = static_cast<double>(i) / 48000;
            x = i < 0 ? 0.0f : kRecordingToneAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * (300 * t + 20 * t * t)));
        }
        recorder->append(block);
    }
    const auto result = recorder->finish();
    if (result.error) return {};
    return QFileInfo(recorder->url()).fileName();
}

}  // namespace velunt::test
