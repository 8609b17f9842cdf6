#pragma once

// The language choices of a session: the seven languages the menus offer, the identifiers a
// lane's recognizer is given and the labels the overlay shows. Pure functions; used by AppState,
// the transcript router and the engine set-up.

#include "audio/meeting_audio_lane.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velunt {

// The rows of the language choices: identifier and the language's own name.
struct LanguageOption {
    QString identifier;
    QString label;
};
const QList<LanguageOption>& languageOptions();

// The language identifiers a lane's recognizer is given.
QStringList recognitionLanguageCandidates(MeetingAudioLane lane, const QString& sourceLanguage,
                                          const QString& microphoneLanguage, const QString& targetLanguage);

// The label of a language setting value: "auto", "source" or a language identifier.
QString languageSettingLabel(const QString& value);

}  // namespace velunt
