// The session's key read through the real keyring on the private session bus: a key that is
// stored but cannot be read (a locked keyring, no Secret Service) fails the start with the
// keyring's own message instead of asking for a key.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "app/session_platform_services.h"
#include "app_state_fixture.h"
#include "settings/keychain_store.h"
#include "support/test_env.h"

#include <QProcess>
#include <QProcessEnvironment>

using namespace velunt;
using namespace velunt::test;

namespace {

const SecretSchema* credentialSchema() {
    static const SecretSchema s = {
        "velunt.test.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &s;
}

// A keyring of its own (made through gnome-keyring's own interface, so without a prompt) holding
// the account's item; then locked. Nobody can answer an unlock prompt here.
void storeLockedItem(const QString& service, const QString& account) {
    GError* error = nullptr;
    SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    SecretValue* password = secret_value_new("velunt-locked", -1, "text/plain");
    GVariant* master = secret_service_encode_dbus_secret(s, password);
    secret_value_unref(password);
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                          g_variant_new_string(service.toUtf8().constData()));
    GVariant* reply = g_dbus_connection_call_sync(
        g_dbus_proxy_get_connection(G_DBUS_PROXY(s)), "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "CreateWithMasterPassword",
        g_variant_new("(@a{sv}@(oayays))", g_variant_builder_end(&properties), master), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    SecretCollection* collection = secret_collection_new_for_dbus_path_sync(s, path, SECRET_COLLECTION_NONE, nullptr, &error);
    g_variant_unref(reply);
    ASSERT_EQ(error, nullptr) << error->message;
    GHashTable* attrs = secret_attributes_build(credentialSchema(), "service", service.toUtf8().constData(), "account",
                                                account.toUtf8().constData(), nullptr);
    SecretValue* value = secret_value_new("sk-stored-key", -1, "text/plain");
    SecretItem* item = secret_item_create_sync(collection, credentialSchema(), attrs, "velunt locked key", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(item);
    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(s);
}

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
    storeLockedItem(keychain.service, KeychainStore::openAIAccount());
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
