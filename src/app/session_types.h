#pragma once

// Small types shared by the pieces of the session controller (AppState, the transcript router,
// the meeting recording and the lane capture). Header only; nothing outside src/app/ uses it.

#include "audio/meeting_audio_lane.h"
#include "settings/app_settings.h"
#include "settings/shared_enums.h"

#include <optional>

namespace velunt {

enum class TranslationSessionMode { captionsOnly, recording };

// The order in which lanes are taken wherever every lane is visited: readers, flushes.
inline constexpr MeetingAudioLane sessionLaneOrder[] = {MeetingAudioLane::mixed, MeetingAudioLane::system,
                                                        MeetingAudioLane::microphone};

// What the user asked for while the engines drain; the lane capture holds the last one (a stop
// always wins) and AppState carries it out when the drain ended.
struct SessionCommand {
    enum class Kind { stop, pause, start };
    Kind kind = Kind::stop;
    std::optional<TranslationSessionMode> mode;
    std::optional<SpeakerMode> speakerMode;
};

// Whether a change of this setting while a session runs ends the session (its meeting finished)
// and starts a new one; the microphone language only rebuilds the engines, microphone capture
// only switches the microphone side.
inline bool restartsSession(RuntimeSettingChange change) {
    return change != RuntimeSettingChange::microphoneLanguage && change != RuntimeSettingChange::captureMicrophoneAudio;
}

}  // namespace velunt
