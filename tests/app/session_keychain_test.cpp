// The session's key read through the real keyring on the private session bus: a key that is
// stored but cannot be read (a locked keyring, no Secret Service) fails the start with the
// keyring's own message instead of asking for a key.

// libsecret (through GLib) before Qt: Qt's keyword macros would rewrite its headers.
#include "support/keyring_test_support.h"

#include "app/session_platform_services.h"
#include "app_state_fixture.h"
#include "settings/keychain_store.h"
#include "support/test_env.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace velunt;
using namespace velunt::test;

namespace {

class SessionKeychainTest : public AppStateFixture {
protected:
    KeychainStore keychain;

    void makeAppReadingTheKeyring() {
        AppServices services = makeServices();
        services.readKeychain = [this](const QString& account) { return readKeychainAccount(keychain, account); };
        app = std::make_unique<AppState>(*settings, std::move(services));
        app->setHistoryWriter(&writer);
    }

    // Starts an online session and returns the failure text it ends with.
    QString failedStartText() {
        settings->setSttEngine(STTEngineKind::openAI);
        makeAppReadingTheKeyring();
        app->startSession(TranslationSessionMode::captionsOnly, SpeakerMode::off);
        settle();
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
