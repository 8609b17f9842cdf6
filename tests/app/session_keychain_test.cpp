// The session's key read through the real keyring on the private session bus: a key that is
// stored but cannot be read (a locked keyring, no Secret Service) fails the start with the
// keyring's own message instead of asking for a key, and a keyring that waits for its password
// leaves the main thread running.

// libsecret (through GLib) before Qt: Qt's keyword macros would rewrite its headers.
#include "support/keyring_test_support.h"

#include "app/session_platform_services.h"
#include "app_state_fixture.h"
#include "settings/keychain_store.h"
#include "support/test_env.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <atomic>

using namespace velunt;
using namespace velunt::test;

namespace {

// The reader's answer, counted in `done` once it is back (with a value or a failure).
QCoro::Task<std::optional<QString>> countedRead(KeychainReader reader, QString account, std::shared_ptr<std::atomic<int>> done) {
    struct Count {
        std::shared_ptr<std::atomic<int>> done;
        ~Count() { ++*done; }
    } count{done};
    QCoro::Task<std::optional<QString>> reading = reader(std::move(account));
    co_return co_await std::move(reading);
}

class SessionKeychainTest : public AppStateFixture {
protected:
    KeychainStore keychain;
    std::shared_ptr<std::atomic<int>> readsDone = std::make_shared<std::atomic<int>>(0);

    void makeAppReadingTheKeyring() {
        AppServices services = makeServices();
        // The application's own reader, the only piece of the platform services taken here.
        AppServices platform;
        installSessionPlatformServices(platform, keychain);
        services.readKeychain = [reader = platform.readKeychain, done = readsDone](QString account) {
            return countedRead(reader, std::move(account), done);
        };
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
    }

    // Starts an online session and returns the failure text it ends with.
    QString failedStartText() {
        settings->setSttEngine(STTEngineKind::openAI);
        makeAppReadingTheKeyring();
        app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
        EXPECT_TRUE(waitUntil([&] { return app->status().kind() != K::starting; }, std::chrono::seconds(60)));
        EXPECT_EQ(app->status().kind(), K::failed);
        EXPECT_TRUE(sttEngines.empty());
        return app->status().failureText();
    }
};

}  // namespace

TEST_F(SessionKeychainTest, ALockedKeyringFailsTheStartWithItsOwnMessage) {
    if (!hasKeyring()) GTEST_SKIP() << "no keyring on the test bus";
    keychain.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    makeLockedKeyringItem(keychain.service, KeychainStore::openAIAccount());
    const QString text = failedStartText();
    EXPECT_TRUE(text.contains(QStringLiteral("키링이 잠겨 있습니다"))) << text.toStdString();
    EXPECT_NE(text, TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey).description());

    // A keyring without the item still reads as no key.
    keychain.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    app.reset();
    EXPECT_EQ(failedStartText(),
              TranslationPipelineSetupError(TranslationPipelineSetupError::Kind::missingOpenAIKey).description());
}

// The keyring asks the desktop for its password; nobody answers. The start waits without holding
// the main thread: events go on, the stop ends the start at once, and the read that comes back
// later changes nothing.
TEST_F(SessionKeychainTest, AStartWaitingForTheKeyringPasswordCanBeStopped) {
    if (!hasKeyring()) GTEST_SKIP() << "no keyring on the test bus";
    keychain.service = QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    makeLockedKeyringItem(keychain.service, KeychainStore::openAIAccount());
    HeldKeyringPrompter prompter;
    ASSERT_TRUE(prompter.owned()) << "another password prompter is on the test bus";
    settings->setSttEngine(STTEngineKind::openAI);
    makeAppReadingTheKeyring();

    app->startSession(TranslationSessionMode::recording, SpeakerMode::off);
    ASSERT_TRUE(waitUntil([&] { return prompter.calls() > 0; }, std::chrono::seconds(60)))
        << "the read of the locked key never asked for the password";
    bool timerFired = false;
    QTimer::singleShot(0, [&] { timerFired = true; });
    EXPECT_TRUE(waitUntil([&] { return timerFired; }));
    EXPECT_FALSE(prompter.gaveUp()) << "the main thread waited for the prompt";
    EXPECT_EQ(app->status().kind(), K::starting);

    app->stopSession();
    settle();
    EXPECT_EQ(app->status().kind(), K::idle);

    EXPECT_EQ(readsDone->load(), 0);
    prompter.release();
    ASSERT_TRUE(waitUntil([&] { return readsDone->load() == 1; }, std::chrono::seconds(60)));
    settle();
    EXPECT_EQ(app->status().kind(), K::idle);
    EXPECT_TRUE(sttEngines.empty());
    EXPECT_EQ(capture->startCount, 0);
    EXPECT_FALSE(writer.current);
}

// Run by the test below in a process of its own whose session bus address leads nowhere (the
// bus connection of a process is made once and kept).
TEST_F(SessionKeychainTest, NoSessionBusChild) {
    if (qEnvironmentVariable("VELUNT_KEYCHAIN_NO_BUS_CHILD") != QLatin1String("1")) GTEST_SKIP() << "child only";
    const QString text = failedStartText();
    EXPECT_TRUE(text.contains(QStringLiteral("비밀 서비스(Secret Service)에 연결할 수 없습니다"))) << text.toStdString();
}

TEST_F(SessionKeychainTest, NoSessionBusFailsTheStartWithTheKeyringMessage) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELUNT_KEYCHAIN_NO_BUS_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + dir.filePath(QStringLiteral("no-bus")));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SessionKeychainTest.NoSessionBusChild")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}
