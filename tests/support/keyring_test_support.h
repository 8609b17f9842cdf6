#pragma once

// Items of the test keyring (gnome-keyring on the private session bus of the test services),
// reached with libsecret directly, so the tests see what really is stored.

#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace velunt::test {

inline const SecretSchema* keyringTestSchema() {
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

// A service name of the test's own, so no test meets another's items.
inline QString uniqueKeyringService() {
    return QStringLiteral("velunt.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

inline SecretService* testSecretService() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    EXPECT_EQ(error, nullptr) << (error ? error->message : "");
    return service;
}

inline GHashTable* keyringAttributes(const QString& service, const QString& account) {
    return secret_attributes_build(keyringTestSchema(), "service", service.toUtf8().constData(), "account",
                                   account.toUtf8().constData(), nullptr);
}

// Items of the service and account in any collection: {unlocked, locked}.
inline std::pair<int, int> countKeyringItems(const QString& service, const QString& account) {
    SecretService* s = testSecretService();
    GHashTable* attrs = keyringAttributes(service, account);
    GError* error = nullptr;
    GList* items = secret_service_search_sync(s, keyringTestSchema(), attrs, SECRET_SEARCH_ALL, nullptr, &error);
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

// A second keyring with a password of its own, made without a prompt through gnome-keyring's own
// interface, holding one item of the service and account; then locked. The default keyring
// stays unlocked.
inline void makeLockedKeyringItem(const QString& service, const QString& account) {
    SecretService* s = testSecretService();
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
    SecretCollection* collection = secret_collection_new_for_dbus_path_sync(s, path, SECRET_COLLECTION_NONE, nullptr, &error);
    g_variant_unref(reply);
    ASSERT_EQ(error, nullptr) << (error ? error->message : "");

    GHashTable* attrs = keyringAttributes(service, account);
    SecretValue* value = secret_value_new("sk-locked-value-123", -1, "text/plain");
    SecretItem* item = secret_item_create_sync(collection, keyringTestSchema(), attrs, "velunt locked test", value,
                                               SECRET_ITEM_CREATE_NONE, nullptr, &error);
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
    ASSERT_EQ(countKeyringItems(service, account), (std::pair{0, 1}));
}

// Stands in for the desktop's password prompter on the test bus and never answers: while one is
// held, an unlock of a locked keyring waits for the user as it does on a desktop where nobody
// answers the prompt. `release()` (or the destructor) drops the prompter's bus connection, which
// makes the keyring dismiss the waiting prompt. So that a test of code which wrongly waits for the
// prompt on its own thread fails instead of hanging, the prompter lets go by itself after
// `giveUpAfter`.
class HeldKeyringPrompter {
public:
    explicit HeldKeyringPrompter(std::chrono::seconds giveUpAfter = std::chrono::seconds(60)) {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!address) {
            ADD_FAILURE() << (error ? error->message : "no session bus");
            if (error) g_error_free(error);
            return;
        }
        m_connection = g_dbus_connection_new_for_address_sync(
            address, GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        if (!m_connection) {
            ADD_FAILURE() << (error ? error->message : "no connection");
            if (error) g_error_free(error);
            return;
        }
        // Every call made to the prompter is counted and swallowed: no reply ever goes back.
        m_filter = g_dbus_connection_add_filter(m_connection, &HeldKeyringPrompter::swallowCalls, &m_calls, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.gnome.keyring.SystemPrompter", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) {
            ADD_FAILURE() << (error ? error->message : "RequestName failed");
            if (error) g_error_free(error);
            return;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        m_owned = result == 1;  // primary owner
        m_watchdog = std::thread([this, giveUpAfter] {
            std::unique_lock lock(m_mutex);
            if (!m_released.wait_for(lock, giveUpAfter, [this] { return m_connection == nullptr; })) {
                m_gaveUp = true;
                closeLocked();
            }
        });
    }
    ~HeldKeyringPrompter() {
        release();
        if (m_watchdog.joinable()) m_watchdog.join();
    }
    HeldKeyringPrompter(const HeldKeyringPrompter&) = delete;
    HeldKeyringPrompter& operator=(const HeldKeyringPrompter&) = delete;

    // The prompter's name is ours (no other prompter was on the bus).
    bool owned() const { return m_owned; }
    // Calls the keyring made to the prompter so far.
    int calls() const { return m_calls.load(); }

    // The prompter let go by itself: whoever waited for it did not get there in time.
    bool gaveUp() const {
        std::lock_guard lock(m_mutex);
        return m_gaveUp;
    }

    void release() {
        {
            std::lock_guard lock(m_mutex);
            closeLocked();
        }
        m_released.notify_all();
    }

private:
    void closeLocked() {
        if (!m_connection) return;
        g_dbus_connection_remove_filter(m_connection, m_filter);
        g_dbus_connection_close_sync(m_connection, nullptr, nullptr);
        g_object_unref(m_connection);
        m_connection = nullptr;
    }

    static GDBusMessage* swallowCalls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer calls) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        static_cast<std::atomic<int>*>(calls)->fetch_add(1);
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* m_connection = nullptr;
    guint m_filter = 0;
    bool m_owned = false;
    std::atomic<int> m_calls{0};
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_gaveUp = false;
    std::thread m_watchdog;
};

}  // namespace velunt::test
