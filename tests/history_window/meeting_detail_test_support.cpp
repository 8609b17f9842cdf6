/*
 * Builds stored meetings for the detail pane's tests. A meeting is saved as soon as it is added,
 * while segments and participants are just inserted and linked to it, so a test that needs them
 * saved calls save() after the last one.
 */
#include "meeting_detail_test_support.h"

#include "settings/user_defaults.h"

#include <QDir>
#include <QUuid>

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
    // The counter belongs to the store and not to a meeting, so segments of several meetings share
    // one rising sequence, in the order they were added.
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
    // A fresh name for each call keeps one test's settings out of another's. The folder comes from
    // XDG_CONFIG_HOME, which must be set before this runs.
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                             .filePath(QStringLiteral("detail-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
    return std::make_unique<AppSettings>(openDefaults(path));
}

}  // namespace velunt::test
