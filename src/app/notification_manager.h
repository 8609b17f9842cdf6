#pragma once

// The application's user notifications over the desktop's notification service
// (org.freedesktop.Notifications on the session bus). The service knows notifications by a number
// it hands out; we keep our own map from that number to the notification's category and data, so
// a click or a button arrives as one of four callbacks. Texts are escaped when the service renders
// markup. Main thread.

#include <QByteArray>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

namespace velunt {

class NotificationManager : public QObject {
    Q_OBJECT
public:
    static inline const QString micActivityCategory = QStringLiteral("MIC_ACTIVITY");
    static inline const QString startRecordingAction = QStringLiteral("START_RECORDING");
    static inline const QString startCaptionsOnlyAction = QStringLiteral("START_CAPTIONS_ONLY");
    static inline const QString summaryFailedCategory = QStringLiteral("SUMMARY_FAILED");
    static inline const QString exportFailedCategory = QStringLiteral("EXPORT_FAILED");
    static inline const QString meetingIDKey = QStringLiteral("meetingID");
    // The action key of a click on the notification itself.
    static inline const QString defaultAction = QStringLiteral("default");

    explicit NotificationManager(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);

    std::function<void()> onShowTranslationOptions;
    std::function<void()> onStartRecording;
    std::function<void()> onStartCaptionsOnly;
    // The meeting's identifier as it was handed to postSummaryFailed or postExportFailed.
    std::function<void(const QVariant& meetingID)> onOpenMeeting;

    // Listens for the service's answers and asks what it can show.
    void configure();

    void postMicActivity();
    void postSummaryFailed(const QVariant& meetingID, const QString& title, const QString& message);
    // The automatic export of a kept meeting failed; like the summary failure, a click opens it.
    void postExportFailed(const QVariant& meetingID, const QString& title, const QString& message);
    void postTranslationFallback(const QString& languages);
    void postLanguagePackStarted(const QString& pair);
    void postLanguagePackCompleted(const QString& pair);
    void postLanguagePackFailed(const QString& message);
    // The one notice about the meeting's recording: a later one replaces it on the desktop.
    void postRecordingInterrupted(bool resumes, const QString& message);
    // The recording never began (`reason` says why); the same notice as the one above.
    void postRecordingNotStarted(const QString& reason);
    // Takes the recording notice off the desktop (its state is over); nothing when none is up.
    void withdrawRecordingInterrupted();
    // The one notice about the session's lost sound: being reconnected (urgent, up until it is
    // withdrawn), or given up (the session ended: an ordinary notice that expires); a later one
    // replaces it on the desktop.
    void postSoundInterrupted(bool reconnecting, const QString& reason);
    // The same notice when only the microphone's sound is lost: the session goes on with the
    // system audio, so it is an ordinary notice that expires.
    void postMicrophoneInterrupted(const QString& reason);
    // Takes the sound notice off the desktop (the sound is back); nothing when none is up.
    void withdrawSoundInterrupted();

    // How long a notice that expires stays on the desktop.
    static constexpr int expiringNoticeTimeoutMs = 20000;

    // The categories that carry buttons: only the microphone one.
    static QStringList registeredCategories() { return {micActivityCategory}; }

    // What we know of a posted notification, by the service's id.
    struct Posted {
        QString identifier;  // prefix-UUID
        QString category;
        QByteArray meetingID;  // JSON of the meeting's identifier, empty without one
    };
    const QHash<uint, Posted>& posted() const { return m_posted; }

signals:
    // A Notify call was answered (with the service's id) or failed (id 0).
    void notificationPosted(uint id);

private:
    enum class Urgency { normal = 1, critical = 2 };
    // A notice that tells one changing state: the service's id once known, whether it should be
    // up, and the latest request (an answer to an earlier one belongs to a notice that was replaced
    // or withdrawn).
    struct StateNotice {
        uint id = 0;
        bool wanted = false;
        quint64 request = 0;
    };
    // Posts `notice`'s next state in place of its earlier one. `expireTimeoutMs`: as the service
    // takes it, -1 for its default (an urgent notice then stays until it is closed).
    void postState(StateNotice& notice, const QString& identifierPrefix, const QString& title, const QString& body,
                   Urgency urgency = Urgency::critical, int expireTimeoutMs = -1);
    void withdrawState(StateNotice& notice);
    // `answered` gets the service's id (0 when the call failed) before notificationPosted.
    void post(const QString& identifierPrefix, const QString& title, const QString& body, const QString& category,
              Urgency urgency, const QByteArray& meetingID = {}, uint replacesID = 0,
              std::function<void(uint)> answered = {}, int expireTimeoutMs = -1);
    void closeNotification(uint id);
    QString escaped(const QString& text) const;

    Q_SLOT void handleActionInvoked(uint id, const QString& actionKey);
    Q_SLOT void handleNotificationClosed(uint id, uint reason);
    void routeMicActivityResponse(const QString& action);

    QDBusConnection m_bus;
    bool m_configured = false;
    bool m_rendersMarkup = true;  // until the service says otherwise, escape
    QHash<uint, Posted> m_posted;
    StateNotice m_recordingNotice;
    StateNotice m_soundNotice;
};

}  // namespace velunt
