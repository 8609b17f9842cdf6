/*
 * Gives the meeting's stored columns typed accessors. make fills the first values with initValue;
 * afterwards getters convert the column's value when called and setters go through setValue, an
 * absent optional being stored as an empty value. Converted values are not cached here, so the
 * columns stay the one source of truth; the segment and participant lists are held as members and
 * requested from the context on first use. Engine uses are JSON text, which makes adding one a
 * read, change and write of the whole list.
 */
#include "history/meeting.h"

#include "core/app_paths.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_context.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <functional>

namespace velunt {

namespace C = MeetingColumn;

namespace {

// Engine uses are stored as JSON: {"engine": kind, "host": host} (no host for a local engine),
// and a list of them as an array.
QJsonObject engineUseObject(const MeetingEngineUse& use) {
    QJsonObject object{{QStringLiteral("engine"), use.engine}};
    // The key is left out rather than stored empty; engineUseFrom reads a missing host back as an
    // empty string, so a use compares equal after the round trip.
    if (!use.host.isEmpty()) object.insert(QStringLiteral("host"), use.host);
    return object;
}

// A value that is no object acts as an empty one and fails the same check as a missing or empty
// engine name.
std::optional<MeetingEngineUse> engineUseFrom(const QJsonValue& value) {
    const QJsonObject object = value.toObject();
    const QString engine = object.value(QStringLiteral("engine")).toString();
    if (engine.isEmpty()) return std::nullopt;
    return MeetingEngineUse{engine, object.value(QStringLiteral("host")).toString()};
}

// Keeps two cases apart: no list gives an empty SQL value, an empty list gives the text []. The
// first means the engines are not known, the second that none has been noted yet.
SqlValue engineUsesToSql(const std::optional<std::vector<MeetingEngineUse>>& uses) {
    if (!uses) return {};
    QJsonArray array;
    for (const auto& use : *uses) array.append(engineUseObject(use));
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

// A list that cannot be read counts as absent: nothing is known from it.
std::optional<std::vector<MeetingEngineUse>> engineUsesFromSql(const SqlValue& value) {
    const auto text = textFromSql(value);
    if (!text) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    if (!document.isArray()) return std::nullopt;
    std::vector<MeetingEngineUse> uses;
    for (const QJsonValue& entry : document.array()) {
        const auto use = engineUseFrom(entry);
        // One bad entry voids the whole list, as a shortened list would look complete:
        // [{"engine":"a"},{}] gives nothing, not one entry.
        if (!use) return std::nullopt;
        uses.push_back(*use);
    }
    return uses;
}

// Duplicates are judged by engine and host together, so one engine used with two hosts gets two
// entries. For a duplicate the store function is not called and no column is written. An
// unreadable list arrives here as absent, so a new list takes its place.
void addUse(std::optional<std::vector<MeetingEngineUse>> uses, const MeetingEngineUse& use,
            const std::function<void(const std::optional<std::vector<MeetingEngineUse>>&)>& store) {
    if (!uses) uses.emplace();
    if (std::find(uses->begin(), uses->end(), use) != uses->end()) return;
    uses->push_back(use);
    store(uses);
}

}  // namespace

Meeting::Meeting() : PersistentModel(EntityKind::meeting) {}

// The end time, the counters and the engine lists are not set here but left to their setters. An
// empty title is kept as given; only an absent one takes the default.
std::unique_ptr<Meeting> Meeting::make(const QDateTime& startedAt, const std::optional<QString>& title,
                                       const QString& sttEngine, const QString& translationEngine,
                                       SpeakerMode speakerMode) {
    // std::make_unique cannot reach the private constructor.
    std::unique_ptr<Meeting> meeting(new Meeting());
    auto* target = meeting.get();
    target->initValue(C::startedAt, dateToSql(startedAt));
    target->initValue(C::title, textToSql(title ? *title : defaultTitle(startedAt)));
    target->initValue(C::sttEngine, textToSql(sttEngine));
    target->initValue(C::translationEngine, textToSql(translationEngine));
    target->initValue(C::speakerModeRawValue, rawValue(speakerMode));
    target->initValue(C::diarizationStateRawValue,
                      speakerMode == SpeakerMode::detailed ? QStringLiteral("pending") : QStringLiteral("none"));
    target->initValue(C::temporaryAudioStateRawValue, QStringLiteral("none"));
    return meeting;
}

QString Meeting::defaultTitle(const QDateTime& startedAt) {
    // A fixed locale and pattern keep titles alike whatever the system's date settings are. The
    // time is local: 15:30 UTC is titled 00:30 of the next day at UTC+9.
    const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
    return QCoreApplication::translate("Meeting", "회의") + QLatin1Char(' ') +
           korean.toString(startedAt.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QDateTime Meeting::startedAt() const {
    // A missing or unreadable start gives a fixed UTC moment, so that date arithmetic such as in
    // durationMinutes has a valid date to work with.
    return dateFromSql(value(C::startedAt)).value_or(QDateTime::fromSecsSinceEpoch(978307200, Qt::UTC));
}
std::optional<QDateTime> Meeting::endedAt() const { return dateFromSql(value(C::endedAt)); }
void Meeting::setEndedAt(const std::optional<QDateTime>& v) { setValue(C::endedAt, optionalDateToSql(v)); }
QString Meeting::title() const { return textFromSql(value(C::title)).value_or(QString()); }
void Meeting::setTitle(const QString& v) { setValue(C::title, textToSql(v)); }
QString Meeting::sttEngine() const { return textFromSql(value(C::sttEngine)).value_or(QString()); }
QString Meeting::translationEngine() const { return textFromSql(value(C::translationEngine)).value_or(QString()); }
std::optional<QString> Meeting::summary() const { return textFromSql(value(C::summary)); }
void Meeting::setSummary(const std::optional<QString>& v) { setValue(C::summary, optionalTextToSql(v)); }
std::optional<QString> Meeting::recordingFileName() const { return textFromSql(value(C::recordingFileName)); }
void Meeting::setRecordingFileName(const std::optional<QString>& v) { setValue(C::recordingFileName, optionalTextToSql(v)); }
std::optional<QString> Meeting::recordingError() const { return textFromSql(value(C::recordingError)); }
void Meeting::setRecordingError(const std::optional<QString>& v) { setValue(C::recordingError, optionalTextToSql(v)); }
std::optional<QString> Meeting::markdownFileName() const { return textFromSql(value(C::markdownFileName)); }
void Meeting::setMarkdownFileName(const std::optional<QString>& v) { setValue(C::markdownFileName, optionalTextToSql(v)); }
std::optional<QString> Meeting::speakerModeRawValue() const { return textFromSql(value(C::speakerModeRawValue)); }
std::optional<std::int64_t> Meeting::expectedSpeakerCount() const { return intFromSql(value(C::expectedSpeakerCount)); }
std::optional<QString> Meeting::diarizationStateRawValue() const { return textFromSql(value(C::diarizationStateRawValue)); }
std::optional<QUuid> Meeting::analysisTemplateID() const { return uuidFromSql(value(C::analysisTemplateID)); }
std::optional<QString> Meeting::temporaryAudioStateRawValue() const {
    return textFromSql(value(C::temporaryAudioStateRawValue));
}
std::optional<std::int64_t> Meeting::segmentCount() const { return intFromSql(value(C::segmentCount)); }
std::optional<std::int64_t> Meeting::originalWordCount() const { return intFromSql(value(C::originalWordCount)); }
std::optional<std::int64_t> Meeting::translatedWordCount() const { return intFromSql(value(C::translatedWordCount)); }
std::optional<std::int64_t> Meeting::translatedSegmentCount() const { return intFromSql(value(C::translatedSegmentCount)); }
std::optional<double> Meeting::pausedSeconds() const { return realFromSql(value(C::pausedSeconds)); }
void Meeting::setPausedSeconds(const std::optional<double>& v) { setValue(C::pausedSeconds, optionalRealToSql(v)); }
std::optional<QString> Meeting::recordingRepairError() const { return textFromSql(value(C::recordingRepairError)); }
void Meeting::setRecordingRepairError(const std::optional<QString>& v) {
    setValue(C::recordingRepairError, optionalTextToSql(v));
}

// Parses the stored text on every call, so hold on to the result when it is needed more than once.
std::optional<std::vector<MeetingEngineUse>> Meeting::sttEngineUses() const { return engineUsesFromSql(value(C::sttEngines)); }
std::optional<std::vector<MeetingEngineUse>> Meeting::translationEngineUses() const {
    return engineUsesFromSql(value(C::translationEngines));
}
void Meeting::setSttEngineUses(const std::optional<std::vector<MeetingEngineUse>>& v) { setValue(C::sttEngines, engineUsesToSql(v)); }
void Meeting::setTranslationEngineUses(const std::optional<std::vector<MeetingEngineUse>>& v) {
    setValue(C::translationEngines, engineUsesToSql(v));
}
void Meeting::addSttEngineUse(const MeetingEngineUse& use) {
    addUse(sttEngineUses(), use, [this](const auto& uses) { setSttEngineUses(uses); });
}
void Meeting::addTranslationEngineUse(const MeetingEngineUse& use) {
    addUse(translationEngineUses(), use, [this](const auto& uses) { setTranslationEngineUses(uses); });
}

std::optional<MeetingEngineUse> Meeting::summaryEngine() const {
    const auto text = textFromSql(value(C::summaryEngine));
    if (!text) return std::nullopt;
    // Broken JSON gives an empty object here, which has no engine name and so reads as no engine.
    return engineUseFrom(QJsonDocument::fromJson(text->toUtf8()).object());
}

void Meeting::setSummaryEngine(const std::optional<MeetingEngineUse>& v) {
    setValue(C::summaryEngine, v ? SqlValue{QString::fromUtf8(QJsonDocument(engineUseObject(*v)).toJson(QJsonDocument::Compact))}
                                 : SqlValue{});
}

// A partly filled set gives nothing, so a missing counter cannot pass for a zero.
std::optional<MeetingCounters> Meeting::cachedCounters() const {
    const auto segments = segmentCount();
    if (!segments) return std::nullopt;
    const auto original = originalWordCount();
    if (!original) return std::nullopt;
    const auto translated = translatedWordCount();
    if (!translated) return std::nullopt;
    const auto translatedSegments = translatedSegmentCount();
    if (!translatedSegments) return std::nullopt;
    return MeetingCounters{*segments, *original, *translated, *translatedSegments};
}

// These are four separate writes, each announced by its own changed signal: a slot running in
// between can see a new segment count beside old word counts.
void Meeting::setCachedCounters(const std::optional<MeetingCounters>& v) {
    setValue(C::segmentCount, v ? SqlValue{v->segmentCount} : SqlValue{});
    setValue(C::originalWordCount, v ? SqlValue{v->originalWordCount} : SqlValue{});
    setValue(C::translatedWordCount, v ? SqlValue{v->translatedWordCount} : SqlValue{});
    setValue(C::translatedSegmentCount, v ? SqlValue{v->translatedSegmentCount} : SqlValue{});
}

SpeakerMode Meeting::speakerMode() const {
    const auto raw = speakerModeRawValue();
    if (!raw) return SpeakerMode::off;
    return fromRawValue<SpeakerMode>(*raw).value_or(SpeakerMode::off);
}

// The stored name is checked before it becomes a path. The suffix test is case-sensitive and two
// dots in a row are refused anywhere: a.m4a passes, a.M4A and a..m4a do not. Length is counted in
// encoded bytes: in UTF-8, 84 Hangul syllables of 3 bytes each plus .m4a make 256 and fail, while
// 83 make 253 and pass.
std::optional<QUrl> Meeting::recordingURL() const {
    const auto name = recordingFileName();
    if (!name || name->isEmpty()) return std::nullopt;
    // Only a bare ".m4a" name inside the recordings folder: nothing that could leave it, and
    // nothing the file system would cut or refuse (a name is at most 255 bytes, without NUL).
    if (name->contains(QLatin1Char('/')) || name->contains(QChar(u'\0')) || name->contains(QLatin1String("..")) ||
        !name->endsWith(QLatin1String(".m4a"), Qt::CaseSensitive) || QFile::encodeName(*name).size() > 255 ||
        QFile::encodeName(*name).contains('\0'))
        return std::nullopt;
    return QUrl::fromLocalFile(appDataDir() + QStringLiteral("/Recordings/") + *name);
}

std::optional<std::int64_t> Meeting::durationMinutes() const {
    const auto ended = endedAt();
    if (!ended) return std::nullopt;
    const double seconds = static_cast<double>(startedAt().msecsTo(*ended)) / 1000.0;
    // The cast cuts toward zero: 119 seconds are about 1.98 minutes and give 1, 59 seconds give 0.
    const auto minutes = static_cast<std::int64_t>(seconds / 60.0);
    // An end before the start gives negative minutes, such as -3 for -180 seconds, and is raised
    // to 0.
    return minutes < 1 ? 0 : minutes;
}

// Without a context there is nothing to load from, so a new meeting returns just what its list
// holds. The reference is to the member itself: copy the list before doing anything that may add
// or delete segments.
const std::vector<MeetingSegment*>& Meeting::segments() {
    if (!m_segmentsLoaded && modelContext()) modelContext()->loadChildren(this, EntityKind::segment);
    return m_segments;
}

// Sorts a copy and leaves the held list as it is. The order settles equal starts: (start 2, order
// 5), (2, 3), (1, 9) comes out as (1, 9), (2, 3), (2, 5). Segments equal in both keep their list
// order because the sort is stable.
std::vector<MeetingSegment*> Meeting::orderedSegments() {
    std::vector<MeetingSegment*> ordered = segments();
    std::stable_sort(ordered.begin(), ordered.end(), [](const MeetingSegment* a, const MeetingSegment* b) {
        if (a->start() != b->start()) return a->start() < b->start();
        return a->order() < b->order();
    });
    return ordered;
}

// Has its own loaded flag, so asking for the participants does not request the segments.
const std::vector<MeetingParticipant*>& Meeting::participants() {
    if (!m_participantsLoaded && modelContext()) modelContext()->loadChildren(this, EntityKind::participant);
    return m_participants;
}

// The column is not passed on: listeners learn that something changed and must read again what
// they use.
void Meeting::didChange(int) { emit changed(); }

}  // namespace velunt
