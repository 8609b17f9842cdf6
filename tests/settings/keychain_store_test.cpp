// Against the real gnome-keyring on the private session bus of the test services. Every test
// uses a service name of its own, so nothing here meets another test's items.

#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include "settings/keychain_store.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velunt;

namespace {

const SecretSchema* schema() {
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

QString uniqueService() { return QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces); }

SecretService* secretService() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return service;
}

GHashTable* attributes(const QString& service, const QString& account) {
    return secret_attributes_build(schema(), "service", service.toUtf8().constData(), "account",
                                   account.toUtf8().constData(), nullptr);
}

// Items of the service and account in any collection: {unlocked, locked}.
std::pair<int, int> countItems(const QString& service, const QString& account) {
    SecretService* s = secretService();
    GHashTable* attrs = attributes(service, account);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(s, schema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
    EXPECT_EQ(error, nullptr);
    std::pair<int, int> counts{0, 0};
    for (GList* l = items; l; l = l->next) {
        if (secret_item_get_locked(SECRET_ITEM(l->data))) ++counts.second;
        else ++counts.first;
    }
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attrs);
    g_object_unref(s);
    return counts;
}

// Stores raw bytes under the service and account in the default collection.
void storeRaw(const QString& service, const QString& account, const QByteArray& bytes) {
    SecretService* s = secretService();
    GHashTable* attrs = attributes(service, account);
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(s, schema(), attrs, SECRET_COLLECTION_DEFAULT, "velunt test", value, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(s);
}

// A second keyring with a password of its own, made without a prompt through gnome-keyring's own
// interface, holding one item of the service and account; then locked. The default keyring
// stays unlocked for every other test.
void makeLockedItem(const QString& service, const QString& account) {
    SecretService* s = secretService();
    ASSERT_NE(s, nullptr);
    GError* error = nullptr;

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
    ASSERT_EQ(error, nullptr) << (error ? error->message : "");
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    SecretCollection* collection =
        secret_collection_new_for_dbus_path_sync(s, path, SECRET_COLLECTION_NONE, nullptr, &error);
    g_variant_unref(reply);
    ASSERT_EQ(error, nullptr) << (error ? error->message : "");

    GHashTable* attrs = attributes(service, account);
    SecretValue* value = secret_value_new("old value", -1, "text/plain");
    SecretItem* item =
        secret_item_create_sync(collection, schema(), attrs, "velunt locked test", value, SECRET_ITEM_CREATE_NONE, nullptr, &error);
    ASSERT_EQ(error, nullptr) << (error ? error->message : "");
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(item);

    GList* objects = g_list_append(nullptr, collection);
    secret_service_lock_sync(s, objects, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << (error ? error->message : "");
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(s);
    ASSERT_EQ(countItems(service, account), (std::pair{0, 1}));
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasKeyring()) GTEST_SKIP() << "no Secret Service (run under scripts/with-test-services.sh)";
        store.service = uniqueService();
    }
    KeychainStore store;
};

}  // namespace

TEST_F(KeychainStoreTest, MissingItemReadsNoneAndAnEmptyValueReadsEmpty) {
    EXPECT_EQ(store.read(QStringLiteral("openai-api-key")), std::nullopt);

    store.write(QString(), QStringLiteral("openai-api-key"));
    const auto value = store.read(QStringLiteral("openai-api-key"));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
    EXPECT_EQ(store.read(QStringLiteral("anthropic-api-key")), std::nullopt);  // accounts are separate
    KeychainStore other{uniqueService()};
    EXPECT_EQ(other.read(QStringLiteral("openai-api-key")), std::nullopt);     // and so are services
}

TEST_F(KeychainStoreTest, WritingTwiceLeavesOneItemWithTheSecondValue) {
    const QString account = QStringLiteral("openai-api-key");
    store.write(QStringLiteral("sk-first"), account);
    store.write(QString::fromUtf8("sk-second-é한"), account);
    EXPECT_EQ(store.read(account), QString::fromUtf8("sk-second-é한"));
    EXPECT_EQ(countItems(store.service, account), (std::pair{1, 0}));
}

TEST_F(KeychainStoreTest, DeletingAMissingItemSucceedsAndDeletingTwiceToo) {
    const QString account = QStringLiteral("anthropic-api-key");
    EXPECT_NO_THROW(store.deleteItem(account));
    store.write(QStringLiteral("sk-ant"), account);
    EXPECT_NO_THROW(store.deleteItem(account));
    EXPECT_NO_THROW(store.deleteItem(account));
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(countItems(store.service, account), (std::pair{0, 0}));
}

TEST_F(KeychainStoreTest, DataThatIsNotUtf8ReadsNone) {
    storeRaw(store.service, QStringLiteral("openai-api-key"), QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(store.read(QStringLiteral("openai-api-key")), std::nullopt);
}

TEST_F(KeychainStoreTest, ALockedKeyringIsAnErrorNotAMissingKey) {
    const QString account = QStringLiteral("openai-api-key");
    makeLockedItem(store.service, account);

    try {
        (void)store.read(account);
        ADD_FAILURE() << "read of a locked item did not throw";
    } catch (const KeychainError& e) {
        EXPECT_TRUE(e.isLocked());
        EXPECT_FALSE(e.isServiceUnavailable());
        EXPECT_TRUE(e.description().startsWith(QString::fromUtf8("키링 오류 ("))) << e.description().toStdString();
    }
    // An update refused by the locked item adds nothing.
    EXPECT_THROW(store.write(QStringLiteral("sk-new"), account), KeychainError);
    EXPECT_EQ(countItems(store.service, account), (std::pair{0, 1}));
}

TEST(KeychainErrorText, NamesTheStatusAndTheMessage) {
    const KeychainError withMessage(-25300, QStringLiteral("test"), QStringLiteral("The item was not found"));
    EXPECT_EQ(withMessage.description(), QString::fromUtf8("키링 오류 (-25300): The item was not found"));
    EXPECT_EQ(withMessage.status(), -25300);
    EXPECT_EQ(withMessage.kind(), KeychainError::Kind::unexpectedStatus);
    const KeychainError withoutMessage(7, QStringLiteral("test"), QString());
    EXPECT_EQ(withoutMessage.description(), QString::fromUtf8("키링 오류 (7): 알 수 없는 오류"));
}

TEST(KeychainStoreNames, ServiceAndAccounts) {
    const KeychainStore store;
    EXPECT_EQ(store.service, "ai.tarnwik.velunt.credentials");
    EXPECT_EQ(KeychainStore::openAIAccount(), "openai-api-key");
    EXPECT_EQ(KeychainStore::anthropicAccount(), "anthropic-api-key");
    const auto query = store.baseQuery(QStringLiteral("openai-api-key"));
    EXPECT_EQ(query.size(), 2);
    EXPECT_EQ(query.value("service"), "ai.tarnwik.velunt.credentials");
    EXPECT_EQ(query.value("account"), "openai-api-key");
}

// Without a Secret Service on the bus every operation is an error, so the interface can say why
// there is no key. Runs itself in a child process whose session bus does not exist.
TEST(KeychainStoreWithoutService, EveryOperationIsAnError) {
    if (qEnvironmentVariable("VELUNT_KEYCHAIN_NO_BUS") == QLatin1String("1")) {
        const KeychainStore store{uniqueService()};
        for (int op = 0; op < 3; ++op) {
            try {
                if (op == 0) (void)store.read(QStringLiteral("openai-api-key"));
                if (op == 1) store.write(QStringLiteral("x"), QStringLiteral("openai-api-key"));
                if (op == 2) store.deleteItem(QStringLiteral("openai-api-key"));
                ADD_FAILURE() << "operation " << op << " did not throw";
            } catch (const KeychainError& e) {
                EXPECT_TRUE(e.isServiceUnavailable()) << e.domain().toStdString() << " " << e.status();
            }
        }
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELUNT_KEYCHAIN_NO_BUS"), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velunt-bus"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainStoreWithoutService.EveryOperationIsAnError")});
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
