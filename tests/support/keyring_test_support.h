#pragma once

// Items of the test keyring (gnome-keyring on the private session bus of the test services),
// reached with libsecret directly, so the tests see what really is stored.

#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <QString>
#include <QUuid>

#include <gtest/gtest.h>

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

}  // namespace velunt::test
