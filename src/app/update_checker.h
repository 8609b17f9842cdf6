#pragma once

// The update check: reads a small JSON feed ({"version": "1.2.0", "url": "https://..."}) over HTTPS
// and compares its version with ours. It only reports; it never downloads or runs anything. The
// feed comes from the VELUNT_UPDATE_FEED_URL environment variable or the "updateFeedURL" setting;
// plain HTTP is accepted only for a loopback host. Main thread.

#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace velunt {

class UpdateChecker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)
public:
    struct Result {
        enum class Kind { upToDate, available, failed };
        Kind kind = Kind::failed;
        QString latestVersion;
        QUrl link;      // the release page (https only)
        QString error;  // for `failed`
    };

    explicit UpdateChecker(QUrl feedUrl, QString currentVersion, QObject* parent = nullptr);

    // The feed from the environment, else the stored setting; empty when neither is usable.
    static QUrl configuredFeedUrl();

    // The updater runs only once started (the application skips it under the test runner).
    void start();
    bool isStarted() const { return m_started; }
    bool canCheckForUpdates() const { return m_canCheck; }

    // A check the user asked for; the result also goes to `onResult`.
    QCoro::Task<Result> checkForUpdates();
    // Starts a check without waiting (the menu's command).
    void checkForUpdatesInBackground();
    std::function<void(const Result&)> onResult;

    // -1, 0 or 1 for dotted numeric versions ("1.10" > "1.9"; missing parts count as 0).
    static int compareVersions(const QString& a, const QString& b);

signals:
    void canCheckForUpdatesChanged(bool value);

private:
    void updateCanCheck();

    QUrl m_feedUrl;
    QString m_currentVersion;
    QNetworkAccessManager m_network;
    bool m_started = false;
    bool m_checking = false;
    bool m_canCheck = false;
};

// Shows the result of a check the user asked for in a small message box with the link.
void presentUpdateResult(const UpdateChecker::Result& result);

}  // namespace velunt
