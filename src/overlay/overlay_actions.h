#pragma once

// What the overlay's buttons reach: the session controller binds each (each may be empty).

#include <QString>

#include <functional>

namespace velunt {

struct OverlayActions {
    std::function<void()> onStartCaptionsOnly;
    std::function<void()> onStartRecording;
    std::function<void()> onToggleRecording;
    std::function<void(const QString&)> onSetMicrophoneLanguage;
    std::function<void()> onRedetectMicrophoneLanguage;
    std::function<void()> onStartTranscription;
    std::function<void()> onPauseTranscription;
    std::function<void(bool)> onSetCompact;
    std::function<void()> onClose;
};

}  // namespace velunt
