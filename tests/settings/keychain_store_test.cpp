// Against the real gnome-keyring on the private session bus of the test services. Every test
// uses a service name of its own, so nothing here meets another test's items.

// libsecret (through GLib) before Qt: Qt's keyword macros would rewrite its headers.
#include "support/keyring_test_support.h"

#include "settings/keychain_store.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

using namespace velunt;
using namespace velunt::test;

namespace {

// Stores raw bytes under the service and account in the default collection.
void storeRaw(const QString& service, const QString& account, const QByteArray& bytes) {
    // Goes round KeychainStore, whose write takes text, to plant bytes that are not valid text.
    SecretService* s = testSecretService();
    GHashTable* attrs = keyringAttributes(service, account);
    // The length is passed along, so the bytes need no terminator and may contain zeros.
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GError* error = nullptr;
    secret_service_store_sync(s, keyringTestSchema(), attrs, SECRET_COLLECTION_DEFAULT, "velunt test", value, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    // The store call takes over none of these, so each reference is given back here.
    secret_value_unref(value);
    g_hash_table_unref(attrs);
    g_object_unref(s);
}

class KeychainStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::hasKeyring()) GTEST_SKIP() << "no Secret Service (run under scripts/with-test-services.sh)";
        // A skip returns before this line, but then the test body does not run either, so no test
        // here works on the store's default service name.
        store.service = uniqueKeyringService();
    }
    KeychainStore store;
};

}  // namespace

TEST_F(KeychainStoreTest, MissingItemReadsNoneAndAnEmptyValueReadsEmpty) {
    EXPECT_EQ(store.read(QStringLiteral("openai-api-key")), std::nullopt);

    // Writing an empty string creates an item instead of removing one. The read then gives a value
    // that is empty, which callers can tell from nullopt, meaning no item.
    store.write(QString(), QStringLiteral("openai-api-key"));
    const auto value = store.read(QStringLiteral("openai-api-key"));
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(value->isEmpty());
    EXPECT_EQ(store.read(QStringLiteral("anthropic-api-key")), std::nullopt);  // accounts are separate
    KeychainStore other{uniqueKeyringService()};
    EXPECT_EQ(other.read(QStringLiteral("openai-api-key")), std::nullopt);     // and so are services
}

TEST_F(KeychainStoreTest, WritingTwiceLeavesOneItemWithTheSecondValue) {
    const QString account = QStringLiteral("openai-api-key");
    store.write(QStringLiteral("sk-first"), account);
    // The second value has characters outside ASCII, so the read also proves the way through UTF-8
    // and back.
    store.write(QString::fromUtf8("sk-second-é한"), account);
    EXPECT_EQ(store.read(account), QString::fromUtf8("sk-second-é한"));
    // The pair counts unlocked items first and locked ones second; {1, 0} shows that the second
    // write replaced the item instead of adding another.
    EXPECT_EQ(countKeyringItems(store.service, account), (std::pair{1, 0}));
}

TEST_F(KeychainStoreTest, DeletingAMissingItemSucceedsAndDeletingTwiceToo) {
    const QString account = QStringLiteral("anthropic-api-key");
    // Nothing has been written yet, so this covers an item that never existed; the repeated call
    // below covers one already removed.
    EXPECT_NO_THROW(store.deleteItem(account));
    store.write(QStringLiteral("sk-ant"), account);
    EXPECT_NO_THROW(store.deleteItem(account));
    EXPECT_NO_THROW(store.deleteItem(account));
    EXPECT_EQ(store.read(account), std::nullopt);
    EXPECT_EQ(countKeyringItems(store.service, account), (std::pair{0, 0}));
}

TEST_F(KeychainStoreTest, DataThatIsNotUtf8ReadsNone) {
    // The length of 3 is explicit, and 0xff cannot occur in UTF-8. The read must give nullopt,
    // neither throwing nor returning replacement characters.
    storeRaw(store.service, QStringLiteral("openai-api-key"), QByteArray("\xff\xfe\x80", 3));
    EXPECT_EQ(store.read(QStringLiteral("openai-api-key")), std::nullopt);
}

TEST_F(KeychainStoreTest, ALockedKeyringIsAnErrorNotAMissingKey) {
    const QString account = QStringLiteral("openai-api-key");
    makeLockedKeyringItem(store.service, account);

    try {
        (void)store.read(account);
        // Without this line a read that simply returned would let the test pass.
        ADD_FAILURE() << "read of a locked item did not throw";
    } catch (const KeychainError& e) {
        // Locked and unavailable are told apart, so a caller can ask the user to unlock the
        // keyring in the first case only.
        EXPECT_TRUE(e.isLocked());
        EXPECT_FALSE(e.isServiceUnavailable());
        EXPECT_TRUE(e.description().startsWith(QString::fromUtf8("키링 오류 ("))) << e.description().toStdString();
    }
    // An update refused by the locked item adds nothing.
    EXPECT_THROW(store.write(QStringLiteral("sk-new"), account), KeychainError);
    // Still just the one locked item: a failed write must not leave a second, unlocked one beside
    // it.
    EXPECT_EQ(countKeyringItems(store.service, account), (std::pair{0, 1}));
}

TEST(KeychainErrorText, NamesTheStatusAndTheMessage) {
    // The domain, here "test", does not appear in the description; only the status and the message
    // do.
    const KeychainError withMessage(-25300, QStringLiteral("test"), QStringLiteral("The item was not found"));
    EXPECT_EQ(withMessage.description(), QString::fromUtf8("키링 오류 (-25300): The item was not found"));
    EXPECT_EQ(withMessage.status(), -25300);
    EXPECT_EQ(withMessage.kind(), KeychainError::Kind::unexpectedStatus);
    // An empty message is replaced by a fixed text for an unknown error, so the description never
    // ends at the colon.
    const KeychainError withoutMessage(7, QStringLiteral("test"), QString());
    EXPECT_EQ(withoutMessage.description(), QString::fromUtf8("키링 오류 (7): 알 수 없는 오류"));
}

TEST(KeychainStoreNames, ServiceAndAccounts) {
    const KeychainStore store;
    // Items are found by these exact strings, so changing one would leave keys already saved out
    // of reach.
    EXPECT_EQ(store.service, "ai.tarnwik.velunt.credentials");
    EXPECT_EQ(KeychainStore::openAIAccount(), "openai-api-key");
    EXPECT_EQ(KeychainStore::anthropicAccount(), "anthropic-api-key");
    const auto query = store.baseQuery(QStringLiteral("openai-api-key"));
    // Exactly two attributes: a further one would narrow the search and could miss items saved
    // without it.
    EXPECT_EQ(query.size(), 2);
    EXPECT_EQ(query.value("service"), "ai.tarnwik.velunt.credentials");
    EXPECT_EQ(query.value("account"), "openai-api-key");
}

// Without a Secret Service on the bus every operation is an error, so the interface can say why
// there is no key. Runs itself in a child process whose session bus does not exist.
TEST(KeychainStoreWithoutService, EveryOperationIsAnError) {
    // This branch is the child's side. It returns before the code that starts a process, so the
    // child does not start another.
    if (qEnvironmentVariable("VELUNT_KEYCHAIN_NO_BUS") == QLatin1String("1")) {
        const KeychainStore store{uniqueKeyringService()};
        // Each operation has its own try block, so a throw from read does not keep write and
        // delete from being tested.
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
    // Set for the child alone, because this process may already have a connection to the real bus.
    // The path does not exist, so connecting must fail.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent/velunt-bus"));
    child.setProcessEnvironment(env);
    // Puts the child's error output together with its test output, so that readAll below shows
    // both when the exit code is not 0.
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeychainStoreWithoutService.EveryOperationIsAnError")});
    // Also false if the child could not be started, not only after the two minutes.
    ASSERT_TRUE(child.waitForFinished(120000));
    EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
}
