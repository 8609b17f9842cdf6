#pragma once

#include "history/persistent_model.h"
#include "settings/shared_enums.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velunt {

class Meeting;

// One transcript line of a meeting. Owned by its context, like `Meeting`.
class MeetingSegment : public PersistentModel {
public:
    struct Values {
        std::optional<QUuid> segmentID;
        double start = 0;
        std::optional<double> end;
        QString originalText;
        std::int64_t order = 0;
        TranscriptAudioSource audioSource = TranscriptAudioSource::mixed;
        TranscriptSpeakerRole speakerRole = TranscriptSpeakerRole::unknown;
        std::optional<QUuid> speakerID;
        std::optional<QString> languageCode;
        std::optional<double> speakerConfidence;
    };
    // A new segment without translation, revision 0 and no meeting.
    static std::unique_ptr<MeetingSegment> make(const Values& values);

    std::optional<QUuid> segmentID() const;
    double start() const;
    void setStart(double value);
    std::optional<double> end() const;
    void setEnd(const std::optional<double>& value);
    QString originalText() const;
    void setOriginalText(const QString& value);
    std::optional<QString> translatedText() const;
    void setTranslatedText(const std::optional<QString>& value);
    std::int64_t order() const;
    std::optional<QString> audioSourceRawValue() const;
    void setAudioSource(TranscriptAudioSource value);
    std::optional<QString> speakerRoleRawValue() const;
    // Lenient: an absent or unknown stored string gives `unknown`.
    TranscriptSpeakerRole speakerRole() const;
    void setSpeakerRole(TranscriptSpeakerRole value);
    std::optional<QUuid> speakerID() const;
    void setSpeakerID(const std::optional<QUuid>& value);
    std::optional<QString> languageCode() const;
    void setLanguageCode(const std::optional<QString>& value);
    std::optional<double> speakerConfidence() const;
    void setSpeakerConfidence(const std::optional<double>& value);
    std::int64_t diarizationRevision() const;

    // The owning meeting (loaded from the store when needed); nothing when unlinked.
    Meeting* meeting() const;
    void setMeeting(Meeting* meeting);

private:
    friend class ModelContext;
    MeetingSegment();
    void didChange(int column) override;
};

}  // namespace velunt
