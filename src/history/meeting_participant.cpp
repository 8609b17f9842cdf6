/*
 * Keeps one speaker's fields as SQL column values and converts them on each read. A record from
 * make belongs to the caller until ModelContext::insert takes it over and gives it a key. When a
 * value changes, didChange passes the news to the meeting found through the stored key.
 */
#include "history/meeting_participant.h"

#include "history/meeting.h"
#include "history/model_context.h"

namespace velunt {

namespace C = ParticipantColumn;

MeetingParticipant::MeetingParticipant() : PersistentModel(EntityKind::participant) {}

std::unique_ptr<MeetingParticipant> MeetingParticipant::make(const QString& displayName, const QString& kindRawValue,
                                                             std::int64_t colorIndex) {
    // The constructor is private and out of reach for std::make_unique, hence the plain new.
    std::unique_ptr<MeetingParticipant> participant(new MeetingParticipant());
    auto* target = participant.get();
    target->initValue(C::id, uuidToSql(QUuid::createUuid()));
    target->initValue(C::displayName, textToSql(displayName));
    target->initValue(C::kindRawValue, textToSql(kindRawValue));
    target->initValue(C::colorIndex, colorIndex);
    target->initValue(C::isUserRenamed, std::int64_t{0});
    return participant;
}

// An absent value reads as a null id, empty text or 0; diarizationLabel alone reports the absence
// as nullopt.
QUuid MeetingParticipant::id() const { return uuidFromSql(value(C::id)).value_or(QUuid()); }
QString MeetingParticipant::displayName() const { return textFromSql(value(C::displayName)).value_or(QString()); }
QString MeetingParticipant::kindRawValue() const { return textFromSql(value(C::kindRawValue)).value_or(QString()); }
std::int64_t MeetingParticipant::colorIndex() const { return intFromSql(value(C::colorIndex)).value_or(0); }
std::optional<QString> MeetingParticipant::diarizationLabel() const { return textFromSql(value(C::diarizationLabel)); }
bool MeetingParticipant::isUserRenamed() const { return intFromSql(value(C::isUserRenamed)).value_or(0) != 0; }

Meeting* MeetingParticipant::meeting() const { return meetingAt(C::meeting); }

void MeetingParticipant::setMeeting(Meeting* meeting) { setMeetingAt(C::meeting, meeting); }

void MeetingParticipant::didChange(int column) {
    // A changed link is reported by ModelContext::link, which tells the old and the new meeting.
    if (column == C::meeting) return;
    auto* context = modelContext();
    const auto key = intFromSql(value(C::meeting));
    if (!context || !key) return;
    // Looks in the registry and loads nothing: a meeting that is not in memory has no object that
    // could emit.
    if (auto* meeting = context->registeredMeeting(*key)) emit meeting->participantsChanged();
}

}  // namespace velunt
