/*
 * Keeps one transcript line as SQL column values, with typed getters and setters that convert on
 * each access. A record from make has no context until ModelContext::insert takes ownership, or it
 * is built by the context from a stored row. Changed values lead to didChange, which makes the
 * owning meeting emit segmentsChanged, so that views of the meeting can follow edits to single
 * lines.
 */
#include "history/meeting_segment.h"

#include "history/meeting.h"
#include "history/model_context.h"

namespace velunt {

namespace C = SegmentColumn;

MeetingSegment::MeetingSegment() : PersistentModel(EntityKind::segment) {}

// Fills the columns while the record is still outside any context. The enums are stored as their
// raw values and optional fields go through the optional converters, so an absent end or speaker
// stays distinct from 0 or empty text.
std::unique_ptr<MeetingSegment> MeetingSegment::make(const Values& values) {
    std::unique_ptr<MeetingSegment> segment(new MeetingSegment());
    auto* target = segment.get();
    target->initValue(C::segmentID, optionalUuidToSql(values.segmentID));
    target->initValue(C::start, values.start);
    target->initValue(C::end, optionalRealToSql(values.end));
    target->initValue(C::originalText, textToSql(values.originalText));
    target->initValue(C::order, values.order);
    target->initValue(C::audioSourceRawValue, rawValue(values.audioSource));
    target->initValue(C::speakerRoleRawValue, rawValue(values.speakerRole));
    target->initValue(C::speakerID, optionalUuidToSql(values.speakerID));
    target->initValue(C::languageCode, optionalTextToSql(values.languageCode));
    target->initValue(C::speakerConfidence, optionalRealToSql(values.speakerConfidence));
    target->initValue(C::diarizationRevision, std::int64_t{0});
    return segment;
}

std::optional<QUuid> MeetingSegment::segmentID() const { return uuidFromSql(value(C::segmentID)); }
double MeetingSegment::start() const { return realFromSql(value(C::start)).value_or(0.0); }
void MeetingSegment::setStart(double v) { setValue(C::start, v); }
std::optional<double> MeetingSegment::end() const { return realFromSql(value(C::end)); }
// Passing nullopt clears the end. Such a segment then counts by its start in
// MeetingUsageStatistics::meetingDuration.
void MeetingSegment::setEnd(const std::optional<double>& v) { setValue(C::end, optionalRealToSql(v)); }
QString MeetingSegment::originalText() const { return textFromSql(value(C::originalText)).value_or(QString()); }
void MeetingSegment::setOriginalText(const QString& v) { setValue(C::originalText, textToSql(v)); }
// Nullopt means no translation is stored. The usage counters treat that the same as an empty one:
// no words and not a translated segment.
std::optional<QString> MeetingSegment::translatedText() const { return textFromSql(value(C::translatedText)); }
void MeetingSegment::setTranslatedText(const std::optional<QString>& v) { setValue(C::translatedText, optionalTextToSql(v)); }
std::int64_t MeetingSegment::order() const { return intFromSql(value(C::order)).value_or(0); }
std::optional<QString> MeetingSegment::audioSourceRawValue() const { return textFromSql(value(C::audioSourceRawValue)); }
void MeetingSegment::setAudioSource(TranscriptAudioSource v) { setValue(C::audioSourceRawValue, rawValue(v)); }
std::optional<QString> MeetingSegment::speakerRoleRawValue() const { return textFromSql(value(C::speakerRoleRawValue)); }

// Two cases end in `unknown`: no stored string, and a string that matches no role. Callers that
// must tell them apart need speakerRoleRawValue.
TranscriptSpeakerRole MeetingSegment::speakerRole() const {
    const auto raw = speakerRoleRawValue();
    if (!raw) return TranscriptSpeakerRole::unknown;
    return fromRawValue<TranscriptSpeakerRole>(*raw).value_or(TranscriptSpeakerRole::unknown);
}

void MeetingSegment::setSpeakerRole(TranscriptSpeakerRole v) { setValue(C::speakerRoleRawValue, rawValue(v)); }
std::optional<QUuid> MeetingSegment::speakerID() const { return uuidFromSql(value(C::speakerID)); }
void MeetingSegment::setSpeakerID(const std::optional<QUuid>& v) { setValue(C::speakerID, optionalUuidToSql(v)); }
std::optional<QString> MeetingSegment::languageCode() const { return textFromSql(value(C::languageCode)); }
void MeetingSegment::setLanguageCode(const std::optional<QString>& v) { setValue(C::languageCode, optionalTextToSql(v)); }
std::optional<double> MeetingSegment::speakerConfidence() const { return realFromSql(value(C::speakerConfidence)); }
void MeetingSegment::setSpeakerConfidence(const std::optional<double>& v) {
    setValue(C::speakerConfidence, optionalRealToSql(v));
}
std::int64_t MeetingSegment::diarizationRevision() const { return intFromSql(value(C::diarizationRevision)).value_or(0); }

Meeting* MeetingSegment::meeting() const { return meetingAt(C::meeting); }

void MeetingSegment::setMeeting(Meeting* meeting) { setMeetingAt(C::meeting, meeting); }

// Runs after the new value is in place; ModelContext::merge calls it once for each column it
// changed, so one merged update can emit several times.
void MeetingSegment::didChange(int column) {
    if (column == C::meeting) return;  // the link reports through the lists
    auto* context = modelContext();
    // The key is read from the column instead of calling meeting(), which could load the meeting
    // from the store just to signal a change.
    const auto key = intFromSql(value(C::meeting));
    // A segment outside a context or without a meeting has nobody to tell.
    if (!context || !key) return;
    if (auto* meeting = context->registeredMeeting(*key)) emit meeting->segmentsChanged();
}

}  // namespace velunt
