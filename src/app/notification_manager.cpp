/*
 * Sends, replaces and closes desktop notifications over D-Bus and turns the service's signals back
 * into callbacks. Method calls are asynchronous, so a notification's id is known only when the
 * answer to post() arrives. Notifications with a category are then remembered in m_posted, where
 * handleActionInvoked() looks up a click. Recording and sound notices have no category; a
 * StateNotice follows each of them through postState(), withdrawState() and the closed signal.
 * configure() has to run before clicks and closings can reach this object.
 */
#include "app/notification_manager.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <utility>

namespace velunt {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");


// The meeting identifier as JSON bytes (wrapped in an array so any value encodes).
QByteArray encodeMeetingID(const QVariant& id) {
    // An invalid or null identifier gives empty bytes, which decodeMeetingID() reads as no
    // meeting, so a click on that notification opens nothing. A string identifier "a1" becomes
    // ["a1"].
    if (!id.isValid() || id.isNull()) return {};
    const QJsonValue value = QJsonValue::fromVariant(id);
    if (value.isNull() || value.isUndefined()) return {};
    return QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
}

std::optional<QVariant> decodeMeetingID(const QByteArray& bytes) {
    if (bytes.isEmpty()) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // Accepts just the shape encodeMeetingID() writes: an array with exactly one element.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().at(0).toVariant();
}

}  // namespace

NotificationManager::NotificationManager(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus)) {}

void NotificationManager::configure() {
    // A repeated call returns here, before subscribing and asking for the capabilities again.
    if (m_configured) return;
    m_configured = true;
    // QDBusConnection::connect finds the receiver by its signature string, so these handlers must
    // stay slots and their parameter types must match the text in SLOT().
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(handleActionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(handleNotificationClosed(uint, uint)));
    // Whether the service renders markup in texts; until it answers, texts are escaped.
    const QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        QDBusPendingReply<QStringList> reply = *finished;
        // On an error m_rendersMarkup keeps its initial true, so texts go on being escaped.
        if (!reply.isError()) m_rendersMarkup = reply.value().contains(QStringLiteral("body-markup"));
        // The watcher is still emitting its signal here, so it is deleted later from the event
        // loop and not at once.
        finished->deleteLater();
    });
}

// With markup, an unescaped ampersand or angle bracket in a meeting title could be read as markup.
// Without it, the escaped form would be shown literally, so the text goes out unchanged.
QString NotificationManager::escaped(const QString& text) const {
    return m_rendersMarkup ? text.toHtmlEscaped() : text;
}

// Builds one Notify call and handles its answer. A replacesID of 0 asks for a new notification;
// another value asks the service to reuse that one. Only postState() passes an id, so the other
// notices each stand alone.
void NotificationManager::post(const QString& identifierPrefix, const QString& title, const QString& body,
                               const QString& category, Urgency urgency, const QByteArray& meetingID, uint replacesID,
                               std::function<void(uint)> answered, int expireTimeoutMs) {
    Posted record{identifierPrefix + QLatin1Char('-') + QUuid::createUuid().toString(QUuid::WithoutBraces), category,
                  meetingID};
    QStringList actions;
    if (category == micActivityCategory) {
        // The list is flat and alternates key and label. The default key stands for a click on the
        // notification itself, so its label is empty.
        actions << defaultAction << QString() << startRecordingAction << tr("기록하며 시작") << startCaptionsOnlyAction
                << tr("자막만 보기");
    } else if (category == summaryFailedCategory || category == exportFailedCategory) {
        actions << defaultAction << QString();
    }
    QVariantMap hints;
    // The notification specification defines urgency as a byte. QtDBus sends an uchar as one,
    // while a plain int would go out with another type.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(static_cast<uchar>(urgency)));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("velunt"));
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    call << QStringLiteral("Velunt") << replacesID << QStringLiteral("velunt") << escaped(title) << escaped(body)
         << actions << hints << expireTimeoutMs;
    // The watcher belongs to this object and the connection uses it as context, so the answer
    // handler does not run after the manager is destroyed.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, record, answered = std::move(answered)](QDBusPendingCallWatcher* finished) {
                QDBusPendingReply<uint> reply = *finished;
                finished->deleteLater();
                // A service that is missing or refuses is ignored.
                const uint id = reply.isError() ? 0 : reply.value();
                // Without a category there is nothing to route, so such a notification is not
                // remembered and a later action on it is ignored. A failed call has id 0 and is
                // not stored either.
                if (id != 0 && !record.category.isEmpty()) m_posted.insert(id, record);
                if (answered) answered(id);
                emit notificationPosted(id);
            });
}

void NotificationManager::closeNotification(uint id) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("CloseNotification"));
    call << id;
    // Nothing to do with the answer: a notice already gone is what was asked for.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
}

// The buttons come from the category in post(), and the answer goes through
// routeMicActivityResponse().
void NotificationManager::postMicActivity() {
    post(QStringLiteral("mic-activity"), tr("회의가 감지되었습니다"),
         tr("마이크가 사용 중입니다. 자막만 보거나 회의 기록을 남길 수 있습니다."), micActivityCategory,
         Urgency::critical);
}

// The encoded identifier travels with the category in m_posted, so that a click can open the
// meeting later.
void NotificationManager::postSummaryFailed(const QVariant& meetingID, const QString& title, const QString& message) {
    // The service has no subtitle line: the meeting's title leads the body.
    const QString body = title.isEmpty() ? message : title + QLatin1Char('\n') + message;
    post(QStringLiteral("summary-failed"), tr("회의 요약에 실패했습니다"), body, summaryFailedCategory, Urgency::normal,
         encodeMeetingID(meetingID));
}

void NotificationManager::postExportFailed(const QVariant& meetingID, const QString& title, const QString& message) {
    // An empty title is left out along with its line break, so the body never starts with a blank
    // line.
    const QString body = title.isEmpty() ? message : title + QLatin1Char('\n') + message;
    post(QStringLiteral("export-failed"), tr("회의 기록 파일을 저장하지 못했습니다"), body, exportFailedCategory,
         Urgency::normal, encodeMeetingID(meetingID));
}

// Like the language pack notices below, this one has no category: it offers no actions and is not
// kept in m_posted.
void NotificationManager::postTranslationFallback(const QString& languages) {
    post(QStringLiteral("translation-fallback-mlx"), tr("AI 모델 번역으로 전환했습니다"),
         tr("Apple 번역이 지원하지 않는 언어(%1)라 AI 모델 번역(로컬)을 사용합니다. 처음에는 모델 다운로드로 시간이 걸릴 수 있습니다.")
             .arg(languages),
         {}, Urgency::normal);
}

void NotificationManager::postLanguagePackStarted(const QString& pair) {
    post(QStringLiteral("translation-language-pack-started"), tr("Apple 번역 언어팩 다운로드"),
         tr("%1 언어팩 다운로드 창을 열었습니다. Apple 확인 창에서 다운로드를 승인하세요.").arg(pair), {},
         Urgency::normal);
}

void NotificationManager::postLanguagePackCompleted(const QString& pair) {
    post(QStringLiteral("translation-language-pack-completed"), tr("Apple 번역 언어팩 준비 완료"),
         tr("%1 번역을 다시 시작할 수 있습니다.").arg(pair), {}, Urgency::normal);
}

void NotificationManager::postLanguagePackFailed(const QString& message) {
    post(QStringLiteral("translation-language-pack-failed"), tr("Apple 번역 언어팩 다운로드 실패"), message, {},
         Urgency::normal);
}

void NotificationManager::postRecordingInterrupted(bool resumes, const QString& message) {
    const QString body = resumes ? tr("저장 공간이 생기면 녹음을 이어서 저장합니다. 자막과 회의 기록은 계속됩니다. 오류: %1").arg(message)
                                 : tr("자막과 회의 기록은 계속됩니다. %1").arg(message);
    // Held and stopped are two states of one recording: the newer notice takes the older one's place.
    postState(m_recordingNotice, QStringLiteral("recording-interrupted"),
              resumes ? tr("녹음을 저장하지 못하고 있습니다") : tr("녹음 저장이 중단되었습니다"), body);
}

void NotificationManager::postRecordingNotStarted(const QString& reason) {
    // Uses m_recordingNotice as postRecordingInterrupted() does, so either one replaces the other
    // and withdrawRecordingInterrupted() takes down whichever is up.
    postState(m_recordingNotice, QStringLiteral("recording-interrupted"), tr("녹음을 시작하지 못했습니다"),
              tr("자막과 회의 기록은 계속됩니다. %1").arg(reason));
}

void NotificationManager::withdrawRecordingInterrupted() { withdrawState(m_recordingNotice); }

void NotificationManager::postSoundInterrupted(bool reconnecting, const QString& reason) {
    // Reconnecting and given up are two states of one loss: the end takes the reconnect's place.
    if (reconnecting) {
        postState(m_soundNotice, QStringLiteral("sound-interrupted"), tr("소리가 끊겨 다시 연결하는 중입니다"),
                  tr("소리가 돌아오면 자막과 녹음이 이어집니다. 1분 안에 돌아오지 않으면 세션을 끝냅니다. 오류: %1")
                      .arg(reason));
    } else {
        // Over once read: the menu and the overlay go on saying it, and a new session takes it back.
        postState(m_soundNotice, QStringLiteral("sound-interrupted"), tr("소리가 돌아오지 않아 세션을 끝냈습니다"),
                  tr("그때까지의 자막과 회의 기록은 남아 있습니다. 오류: %1").arg(reason), Urgency::normal,
                  expiringNoticeTimeoutMs);
    }
}

void NotificationManager::postMicrophoneInterrupted(const QString& reason) {
    // Shares m_soundNotice with postSoundInterrupted(): the desktop holds one sound notice, and
    // the latest report wins.
    postState(m_soundNotice, QStringLiteral("sound-interrupted"), tr("마이크 소리가 끊겼습니다"),
              tr("시스템 오디오는 계속 자막으로 표시됩니다. 마이크가 다시 연결되면 이어서 듣습니다. 오류: %1").arg(reason),
              Urgency::normal, expiringNoticeTimeoutMs);
}

void NotificationManager::withdrawSoundInterrupted() { withdrawState(m_soundNotice); }

// Keeps at most one notification up for a state although ids arrive late. Each call takes a new
// request number, and the answer is compared with the number current by then. If two posts go out
// before any id is known, with answers 5 and then 6, the first answer is outdated and 5 is closed,
// while 6 becomes the notice's id.
void NotificationManager::postState(StateNotice& notice, const QString& identifierPrefix, const QString& title,
                                    const QString& body, Urgency urgency, int expireTimeoutMs) {
    // While the older notice's id is still on its way, it is closed once it arrives.
    const quint64 request = ++notice.request;
    notice.wanted = true;
    // The notice is captured by reference so the answer sees its state at arrival, not at posting.
    // Both StateNotice objects are members, so they live as long as the manager that receives the
    // answer.
    const auto answered = [this, &notice, request](uint id) {
        // The call failed: the earlier id stays in place, as the older notice may still be on the
        // desktop.
        if (id == 0) return;
        if (request == notice.request && notice.wanted) {
            // A service that did not replace the older notice showed this one beside it.
            const uint older = std::exchange(notice.id, id);
            // When 5 was to be replaced and the service answers 5, nothing is left to close. When
            // it answers 9, 5 is closed so that only 9 remains.
            if (older != 0 && older != id) closeNotification(older);
        } else if (id != notice.id) {
            // An outdated or withdrawn notice is closed, unless its id is the one now in use: a
            // service that replaces in place can answer several requests with the same number, and
            // closing it would remove the current notice.
            closeNotification(id);
        }
    };
    // The empty category keeps state notices out of m_posted; the StateNotice alone tracks them.
    post(identifierPrefix, title, body, {}, urgency, {}, notice.id, answered, expireTimeoutMs);
}

void NotificationManager::withdrawState(StateNotice& notice) {
    // A notice whose id has not arrived yet is closed when it does.
    notice.wanted = false;
    // The id is cleared before closing, so the next postState() asks for a new notification. With
    // no known id nothing is sent.
    if (const uint id = std::exchange(notice.id, 0)) closeNotification(id);
}

void NotificationManager::handleActionInvoked(uint id, const QString& actionKey) {
    // Only our own notifications are in the map; anything else is ignored.
    const auto found = m_posted.constFind(id);
    if (found == m_posted.constEnd()) return;
    // A copy, so the handling below does not depend on the entry staying in the map.
    const Posted record = *found;
    QPointer<NotificationManager> self(this);
    if (record.category == summaryFailedCategory || record.category == exportFailedCategory) {
        // These categories offer only the click on the notification itself; other keys are
        // dropped.
        if (actionKey != defaultAction) return;
        const std::optional<QVariant> meetingID = decodeMeetingID(record.meetingID);
        if (!meetingID) return;
        // The callback runs from the event loop after this slot has returned, so whatever it opens
        // does not run inside the D-Bus signal handler.
        QTimer::singleShot(0, this, [self, id = *meetingID] {
            if (self && self->onOpenMeeting) self->onOpenMeeting(id);
        });
    } else if (record.category == micActivityCategory) {
        // The key is captured by value because the reference parameter may be gone when the timer
        // fires.
        QTimer::singleShot(0, this, [self, actionKey] {
            if (self) self->routeMicActivityResponse(actionKey);
        });
    }
}

// Each callback is optional, and an unknown key does nothing.
void NotificationManager::routeMicActivityResponse(const QString& action) {
    if (action == startRecordingAction) {
        if (onStartRecording) onStartRecording();
    } else if (action == startCaptionsOnlyAction) {
        if (onStartCaptionsOnly) onStartCaptionsOnly();
    } else if (action == defaultAction) {
        if (onShowTranslationOptions) onShowTranslationOptions();
    }
}

void NotificationManager::handleNotificationClosed(uint id, uint) {
    // From here on an action with this id is ignored, so the entry has to last until the action
    // signal has been handled. Removing an unknown id has no effect.
    m_posted.remove(id);
    // Gone from the desktop (dismissed or expired): the next notice is a new one.
    for (StateNotice* notice : {&m_recordingNotice, &m_soundNotice})
        if (id == notice->id) notice->id = 0;
}

}  // namespace velunt
