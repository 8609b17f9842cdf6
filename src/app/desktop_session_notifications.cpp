/*
 * Passes session notification requests on to the notification manager, one call for one call and
 * with the arguments unchanged. Nothing is filtered, queued or remembered here, so a notice that
 * is posted and later withdrawn is matched up by the manager.
 */
#include "app/desktop_session_notifications.h"

#include "app/notification_manager.h"

namespace velunt {

void DesktopSessionNotifications::postMicActivity() { m_manager.postMicActivity(); }

void DesktopSessionNotifications::postTranslationFallback(const QString& languages) {
    m_manager.postTranslationFallback(languages);
}

void DesktopSessionNotifications::postLanguagePackStarted(const QString& pair) {
    m_manager.postLanguagePackStarted(pair);
}

void DesktopSessionNotifications::postLanguagePackCompleted(const QString& pair) {
    m_manager.postLanguagePackCompleted(pair);
}

void DesktopSessionNotifications::postLanguagePackFailed(const QString& message) {
    m_manager.postLanguagePackFailed(message);
}

void DesktopSessionNotifications::postRecordingInterrupted(bool resumes, const QString& message) {
    m_manager.postRecordingInterrupted(resumes, message);
}

void DesktopSessionNotifications::postRecordingNotStarted(const QString& reason) {
    m_manager.postRecordingNotStarted(reason);
}

// Carries no id, so the caller need not remember what was posted.
void DesktopSessionNotifications::withdrawRecordingInterrupted() { m_manager.withdrawRecordingInterrupted(); }

void DesktopSessionNotifications::postSoundInterrupted(bool reconnecting, const QString& reason) {
    m_manager.postSoundInterrupted(reconnecting, reason);
}

void DesktopSessionNotifications::postMicrophoneInterrupted(const QString& reason) {
    m_manager.postMicrophoneInterrupted(reason);
}

// Does not say whether the system audio or the microphone notice is meant; that choice is left to
// the manager.
void DesktopSessionNotifications::withdrawSoundInterrupted() { m_manager.withdrawSoundInterrupted(); }

}  // namespace velunt
