/*
 * Lets code written against SessionNotifications post through a NotificationManager without
 * knowing that class. The adapter holds a reference and no state of its own.
 */
#pragma once

// The session controller's notifications, posted through the desktop notification service.
// Main thread.

#include "app/app_services.h"

namespace velunt {

// A forward declaration is enough for the reference below; the source file includes the full class
// for its calls.
class NotificationManager;

class DesktopSessionNotifications final : public SessionNotifications {
public:
    // `manager` must outlive this object.
    explicit DesktopSessionNotifications(NotificationManager& manager) : m_manager(manager) {}

    void postMicActivity() override;
    void postTranslationFallback(const QString& languages) override;
    void postLanguagePackStarted(const QString& pair) override;
    void postLanguagePackCompleted(const QString& pair) override;
    void postLanguagePackFailed(const QString& message) override;
    void postRecordingInterrupted(bool resumes, const QString& message) override;
    void postRecordingNotStarted(const QString& reason) override;
    void withdrawRecordingInterrupted() override;
    void postSoundInterrupted(bool reconnecting, const QString& reason) override;
    void postMicrophoneInterrupted(const QString& reason) override;
    void withdrawSoundInterrupted() override;

    NotificationManager& manager() const { return m_manager; }

private:
    // Not owned. Being a reference, it cannot be pointed at another manager later.
    NotificationManager& m_manager;
};

}  // namespace velunt
