// The platform adapters of the session controller: notifications through the desktop service,
// the keyring reader, the alert box and the recorder factory.

#include "app/app_state.h"
#include "app/desktop_session_notifications.h"
#include "app/notification_manager.h"
#include "app/session_platform_services.h"
#include "audio/meeting_audio_recorder.h"
#include "fake_notification_server.h"
#include "settings/app_settings.h"
#include "settings/keychain_store.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

// The expected texts contain Korean, so the literals are decoded explicitly as UTF-8 before they
// are compared.
QString q(const char* s) { return QString::fromUtf8(s); }

// MARK: - Notifications

TEST(DesktopSessionNotifications, EachPostReachesTheServiceWithItsTexts) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    test::FakeNotificationServer server;
    // A bus name has one owner at a time, so a desktop's own notification service may already hold
    // it; the test is then skipped, not failed.
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    DesktopSessionNotifications notifications(manager);
    // The adapter must hand back the very manager it was given, compared by address, since the
    // test listens for the answers on that object.
    EXPECT_EQ(&notifications.manager(), &manager);

    // Counts the manager's notificationPosted signals. The posts below return nothing to wait on,
    // so this counter tells when each one has gone through.
    int answered = 0;
    QObject::connect(&manager, &NotificationManager::notificationPosted, [&](uint) { ++answered; });
    struct Case {
        std::function<void()> post;
        QString summary;
        QString body;
        bool hasButtons;
        int urgency;
    };
    // Each closure runs only when the loop below reaches it. Only the microphone notification
    // expects buttons and urgency 2 (critical in the desktop notification specification); the
    // others expect none and urgency 1 (normal).
    const std::vector<Case> cases = {
        {[&] { notifications.postMicActivity(); }, q("회의가 감지되었습니다"),
         q("마이크가 사용 중입니다. 자막만 보거나 회의 기록을 남길 수 있습니다."), true, 2},
        {[&] { notifications.postTranslationFallback(QStringLiteral("ja, zh")); }, q("AI 모델 번역으로 전환했습니다"),
         q("Apple 번역이 지원하지 않는 언어(ja, zh)라 AI 모델 번역(로컬)을 사용합니다. 처음에는 모델 다운로드로 시간이 걸릴 수 "
           "있습니다."),
         false, 1},
        {[&] { notifications.postLanguagePackStarted(q("en → ko")); }, q("Apple 번역 언어팩 다운로드"),
         q("en → ko 언어팩 다운로드 창을 열었습니다. Apple 확인 창에서 다운로드를 승인하세요."), false, 1},
        {[&] { notifications.postLanguagePackCompleted(q("en → ko")); }, q("Apple 번역 언어팩 준비 완료"),
         q("en → ko 번역을 다시 시작할 수 있습니다."), false, 1},
        {[&] { notifications.postLanguagePackFailed(q("번역 가능 여부를 확인하지 못했습니다.")); },
         q("Apple 번역 언어팩 다운로드 실패"), q("번역 가능 여부를 확인하지 못했습니다."), false, 1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        cases[i].post();
        // One post is completed before the next is made. For i = 2 the counter must reach 3 and
        // the server must hold exactly 3 calls, so back() is this post's call and an extra call
        // fails the test.
        ASSERT_TRUE(test::waitUntil([&] { return answered == static_cast<int>(i) + 1; }, 30s)) << i;
        ASSERT_EQ(server.calls().size(), static_cast<qsizetype>(i) + 1);
        const auto& call = server.calls().back();
        EXPECT_EQ(call.appName, QStringLiteral("Velunt")) << i;
        // In the notification protocol, 0 asks for a new notification; another id would replace
        // one already shown.
        EXPECT_EQ(call.replacesId, 0u) << i;
        EXPECT_EQ(call.summary, cases[i].summary) << i;
        EXPECT_EQ(call.body, cases[i].body) << i;
        EXPECT_EQ(call.actions.contains(QStringLiteral("START_RECORDING")), cases[i].hasButtons) << i;
        // A missing hint reads as 0, which no case expects, so leaving the urgency out fails as
        // well.
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), cases[i].urgency) << i;
    }
}

// Covers the path the previous test bypasses: the controller itself has to choose the notification
// and post it through the service it was given.
TEST(DesktopSessionNotifications, TheSessionControllerPostsTheMicrophoneNotificationThroughIt) {
    if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    test::FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    QTemporaryDir dir;
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    settings.setAskOnMicActivity(true);
    NotificationManager manager;
    manager.configure();
    AppServices services;
    // The adapter refers to the manager on the stack, so the manager is declared before the
    // services and the controller and is destroyed after them.
    services.notifications = std::make_shared<DesktopSessionNotifications>(manager);
    AppState app(settings, services);
    int answered = 0;
    QObject::connect(&manager, &NotificationManager::notificationPosted, [&](uint) { ++answered; });
    app.handleMicActivityChange(true);
    ASSERT_TRUE(test::waitUntil([&] { return answered == 1; }, 30s));
    ASSERT_EQ(server.calls().size(), 1);
    EXPECT_EQ(server.calls()[0].summary, q("회의가 감지되었습니다"));
}

// MARK: - Keyring

TEST(SessionPlatformServices, ReadsTheKeyring) {
    if (!test::hasKeyring()) GTEST_SKIP() << "needs the test keyring";
    KeychainStore keychain;
    // A random service name for each run keeps the test's entries apart from real ones and from
    // those of a parallel run.
    keychain.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    AppServices services;
    installSessionPlatformServices(services, keychain);
    ASSERT_TRUE(services.readKeychain);
    // Runs the reader's coroutine to its end. The result is an optional, so EXPECT_FALSE below
    // means that no entry was found, not that its text is empty.
    auto read = [&](const QString& account) { return test::await(services.readKeychain(account)); };
    EXPECT_FALSE(read(KeychainStore::openAIAccount()));

    // The outer spaces and the non-ASCII character must come back unchanged: trimming or a wrong
    // encoding would fail the comparison.
    keychain.write(QStringLiteral("  sk-test 키  "), KeychainStore::openAIAccount());
    EXPECT_EQ(read(KeychainStore::openAIAccount()), QStringLiteral("  sk-test 키  "));
    EXPECT_FALSE(read(KeychainStore::anthropicAccount()));

    // Reading again after the deletion shows that the earlier value is not remembered. The checks
    // above are EXPECTs, so a failed comparison still reaches this removal.
    keychain.deleteItem(KeychainStore::openAIAccount());
    EXPECT_FALSE(read(KeychainStore::openAIAccount()));
}

// MARK: - Alerts

QMessageBox* visibleMessageBox() {
    // Top-level widgets include hidden ones, so visibility is checked too; a box that was closed
    // but not yet deleted is not returned.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
    return nullptr;
}

TEST(SessionPlatformServices, TheAlertAnswersWithTheClickedButtonWhileTheEventLoopRuns) {
    AppServices services;
    installSessionPlatformServices(services);
    ASSERT_TRUE(services.presentAlert);
    const AlertRequest request{q("Apple 번역 언어팩 다운로드 필요"),
                               q("en → ko 번역을 위해 Apple 언어팩을 다운로드해야 합니다. 지금 다운로드할까요?"),
                               {q("다운로드"), q("나중에")}};

    // Each round opens a box of its own and clicks the button with that index in request.buttons;
    // the same index must come back as the answer.
    for (const int choice : {0, 1}) {
        std::optional<int> answer;
        // The lambda has a name because its coroutine reads the captures through the lambda
        // object, which must therefore live until the task has ended.
        auto body = [&]() -> QCoro::Task<> { answer = co_await services.presentAlert(request); };
        auto task = body();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (box = visibleMessageBox()) != nullptr; }));
        EXPECT_EQ(box->text(), request.message);
        EXPECT_EQ(box->informativeText(), request.informativeText);
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        EXPECT_TRUE(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
        const auto buttons = box->buttons();
        ASSERT_EQ(buttons.size(), 2);
        // Other work goes on while the alert waits.
        bool timerFired = false;
        // A zero timer fires only when events are processed, so it shows that the waiting alert
        // does not block the loop; the answer must still be empty afterwards.
        QTimer::singleShot(0, [&] { timerFired = true; });
        ASSERT_TRUE(test::waitUntil([&] { return timerFired; }));
        EXPECT_FALSE(answer);

        QPushButton* pick = nullptr;
        // The button is found by its text, so the check does not depend on the order in which the
        // box lists its buttons.
        for (auto* b : buttons)
            if (b->text() == request.buttons[choice]) pick = qobject_cast<QPushButton*>(b);
        ASSERT_TRUE(pick);
        pick->click();
        test::await(std::move(task));
        EXPECT_EQ(answer, choice);
        // Pending events are processed so that the old box is gone; otherwise the next round could
        // pick it up instead of its own.
        test::drainEvents(5);
        EXPECT_EQ(visibleMessageBox(), nullptr);
    }

    // Closing the box is the last button's answer.
    std::optional<int> answer;
    auto body = [&]() -> QCoro::Task<> { answer = co_await services.presentAlert(request); };
    auto task = body();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (box = visibleMessageBox()) != nullptr; }));
    box->close();
    test::await(std::move(task));
    // The request has two buttons, so the last one has index 1.
    EXPECT_EQ(answer, 1);
}

// MARK: - Recorder factory

TEST(SessionPlatformServices, RecordersAreNewUuidFilesInTheRecordingsFolder) {
    AppServices services;
    installSessionPlatformServices(services);
    ASSERT_TRUE(services.createRecorder);
    ASSERT_TRUE(services.activateApplication);
    services.activateApplication();  // harmless without any window

    // Both recorders exist at once, before either is finished, so their file names must already
    // differ at creation.
    auto first = services.createRecorder({});
    auto second = services.createRecorder({});
    ASSERT_TRUE(first && second);
    const QFileInfo a(first->url()), b(second->url());
    EXPECT_EQ(a.absolutePath(), QDir(MeetingAudioRecorder::recordingsDirectory()).absolutePath());
    EXPECT_TRUE(a.exists());
    EXPECT_NE(a.fileName(), b.fileName());
    // fromString gives a null UUID for text it cannot parse, so a non-null result means the name
    // without its suffix is a UUID.
    EXPECT_TRUE(QUuid::fromString(a.completeBaseName()).isNull() == false);
    EXPECT_EQ(a.suffix(), QStringLiteral("m4a"));
    // The bare file name must lead back to the same path, because a stored meeting's recording is
    // looked up by name in this way.
    EXPECT_EQ(MeetingAudioRecorder::recordingURL(a.fileName()), first->url());
    first->finish();
    second->finish();
    // The files lie in the application's recordings folder, not in a temporary directory, so the
    // test removes them itself.
    QFile::remove(first->url());
    QFile::remove(second->url());
}

}  // namespace
