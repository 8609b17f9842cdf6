/*
 * Fetches the update feed in a coroutine and turns the reply into a `Result`. The started flag,
 * the running check and the feed's usability are folded by `updateCanCheck` into one availability
 * flag, which `checkForUpdates` tests before sending, so `start` has to come first. A completed
 * check reaches `onResult` as well as the awaiting caller. `presentUpdateResult` uses no checker
 * state and can show a result after the checker is gone.
 */
#include "app/update_checker.h"

#include "core/http.h"
#include "core/observable.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include "settings/user_defaults.h"

namespace velunt {

namespace {

// Serves `presentUpdateResult`, which is not a member; inside `UpdateChecker`'s methods an
// unqualified `tr` finds the class's own.
QString tr(const char* text) { return QCoreApplication::translate("UpdateChecker", text); }

bool isUsableFeed(const QUrl& url) { return url.isValid() && !url.host().isEmpty() && http::isAllowedServiceUrl(url); }

}  // namespace

UpdateChecker::UpdateChecker(QUrl feedUrl, QString currentVersion, QObject* parent)
    : QObject(parent), m_feedUrl(std::move(feedUrl)), m_currentVersion(std::move(currentVersion)) {}

QUrl UpdateChecker::configuredFeedUrl() {
    // Strict parsing makes malformed text an invalid URL instead of repairing it. An unset
    // variable gives an empty URL, so the stored setting is tried next.
    const QUrl fromEnvironment(qEnvironmentVariable("VELUNT_UPDATE_FEED_URL"), QUrl::StrictMode);
    if (isUsableFeed(fromEnvironment)) return fromEnvironment;
    const QUrl stored(openStandardDefaults()->value(QStringLiteral("updateFeedURL")).toString(), QUrl::StrictMode);
    if (isUsableFeed(stored)) return stored;
    return {};
}

void UpdateChecker::start() {
    m_started = true;
    updateCanCheck();
}

// Has to run after each change of `m_started` or `m_checking`; the signal goes out only when the
// combined value changes.
void UpdateChecker::updateCanCheck() {
    const bool value = m_started && !m_checking && isUsableFeed(m_feedUrl);
    if (assignIfChanged(m_canCheck, value)) emit canCheckForUpdatesChanged(value);
}

// Compares part by part after dropping a leading "v" and cutting at the first character that is
// neither digit nor dot. "v1.10-beta" becomes 1, 10 and beats "1.9" because 10 > 9 in the second
// part, while "1.2.0-beta" equals "1.2.0".
int UpdateChecker::compareVersions(const QString& a, const QString& b) {
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9.]"));
    auto parts = [](QString text) {
        text = text.trimmed();
        if (text.startsWith(QLatin1Char('v'), Qt::CaseInsensitive)) text.remove(0, 1);
        const qsizetype cut = text.indexOf(nonDigits);
        if (cut >= 0) text.truncate(cut);
        QList<qlonglong> numbers;
        // An empty piece, or one too large for 64 bits, becomes 0.
        for (const QString& piece : text.split(QLatin1Char('.'))) numbers << piece.toLongLong();
        return numbers;
    };
    const QList<qlonglong> left = parts(a), right = parts(b);
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qlonglong l = i < left.size() ? left[i] : 0, r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

QCoro::Task<UpdateChecker::Result> UpdateChecker::checkForUpdates() {
    Result result;
    // A refused call, for example during another check, returns its error to the caller without
    // calling `onResult`.
    if (!canCheckForUpdates()) {
        result.error = tr("지금은 업데이트를 확인할 수 없습니다.");
        co_return result;
    }
    // The checker may be destroyed while the request is awaited; this pointer then turns null.
    QPointer<UpdateChecker> self(this);
    m_checking = true;
    updateCanCheck();
    QNetworkRequest request(m_feedUrl);
    request.setRawHeader("Accept", "application/json");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // The feed is a small JSON object: 15 s of silence, 30 s in all and 1 MB at most.
    http::Limits limits;
    limits.idle = std::chrono::seconds(15);
    limits.whole = std::chrono::seconds(30);
    limits.maxBodyBytes = 1024 * 1024;
    QCoro::Task<http::Response> sending = http::send(m_network, request, "GET", {}, limits);
    const http::Response response = co_await std::move(sending);
    // With the checker gone no member may be touched: the caller gets the default `failed` result
    // with an empty error.
    if (!self) co_return result;
    // Cleared before `onResult` runs, so that callback can already start another check.
    m_checking = false;
    updateCanCheck();

    if (response.failure == http::Failure::tooLarge) {
        result.error = tr("업데이트 정보가 너무 큽니다 (한도 %1).").arg(http::formatByteCount(limits.maxBodyBytes));
    } else if (!response.ok() || response.status != 200) {
        result.error = tr("업데이트 정보를 받지 못했습니다.");
    } else {
        const QJsonDocument document = QJsonDocument::fromJson(response.body);
        const QJsonObject feed = document.object();
        const QString version = feed.value(QStringLiteral("version")).toString().trimmed();
        const QUrl link(feed.value(QStringLiteral("url")).toString(), QUrl::StrictMode);
        // Anchored at the start only: "1.2.0-beta" passes and "latest" does not. Without this test
        // "latest" would compare as 0 and be reported as up to date.
        static const QRegularExpression versionPattern(QStringLiteral("^v?[0-9]+(\\.[0-9]+)*"));
        if (!document.isObject() || !versionPattern.match(version).hasMatch()) {
            result.error = tr("업데이트 정보를 읽지 못했습니다.");
        } else if (compareVersions(version, m_currentVersion) > 0) {
            result.kind = Result::Kind::available;
            result.latestVersion = version;
            // Only a web page we may show; anything else is left out.
            if (link.isValid() && link.scheme() == QLatin1String("https") && !link.host().isEmpty()) result.link = link;
        } else {
            result.kind = Result::Kind::upToDate;
            result.latestVersion = version;
        }
    }
    if (onResult) onResult(result);
    co_return result;
}

void UpdateChecker::checkForUpdatesInBackground() {
    // The pointer is a parameter, not a capture: parameters are copied into the coroutine's frame,
    // whereas captures would die with the lambda when this method returns.
    auto body = [](QPointer<UpdateChecker> self) -> QCoro::Task<> {
        if (!self) co_return;
        co_await self->checkForUpdates();
    };
    body(QPointer<UpdateChecker>(this));
}

void presentUpdateResult(const UpdateChecker::Result& result) {
    auto* box = new QMessageBox();
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(tr("업데이트 확인"));
    // As the text is rich text, whatever comes from the feed must be escaped before it is
    // inserted.
    box->setTextFormat(Qt::RichText);
    switch (result.kind) {
    case UpdateChecker::Result::Kind::available: {
        QString text = tr("새 버전 %1을(를) 사용할 수 있습니다.").arg(result.latestVersion.toHtmlEscaped());
        if (result.link.isValid()) {
            const QString href = QString::fromUtf8(result.link.toEncoded()).toHtmlEscaped();
            // Both values go into one `arg` call, which replaces in a single pass; with chained
            // calls a "%2F" inside the address would be taken for the second marker.
            text += QStringLiteral("<br><a href=\"%1\">%2</a>").arg(href, href);
        }
        box->setText(text);
        box->setTextInteractionFlags(Qt::TextBrowserInteraction);
        break;
    }
    case UpdateChecker::Result::Kind::upToDate:
        box->setText(tr("최신 버전을 사용하고 있습니다.").toHtmlEscaped());
        break;
    case UpdateChecker::Result::Kind::failed:
        box->setIcon(QMessageBox::Warning);
        box->setText(result.error.toHtmlEscaped());
        break;
    }
    box->show();
}

}  // namespace velunt
