#pragma once

#include "history/persistent_model.h"

#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace velunt {

class Meeting;

// One speaker of a meeting. Owned by its context, like `Meeting`.
class MeetingParticipant : public PersistentModel {
public:
    // A new participant with a fresh random id, no label, not renamed and no meeting.
    static std::unique_ptr<MeetingParticipant> make(const QString& displayName, const QString& kindRawValue,
                                                    std::int64_t colorIndex);

    QUuid id() const;
    QString displayName() const;
    QString kindRawValue() const;
    std::int64_t colorIndex() const;
    std::optional<QString> diarizationLabel() const;
    bool isUserRenamed() const;

    Meeting* meeting() const;
    void setMeeting(Meeting* meeting);

private:
    friend class ModelContext;
    MeetingParticipant();
    void didChange(int column) override;
};

}  // namespace velunt
