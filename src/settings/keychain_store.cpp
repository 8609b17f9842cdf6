// GLib's headers use "signals" as a name: they come before any Qt header that defines it.
#include <libsecret/secret.h>

#include "settings/keychain_store.h"

#include <QCoreApplication>
#include <QStringDecoder>

#include <memory>

namespace velunt {

namespace {

// The schema is static because its address is handed to libsecret on every call. DONT_MATCH_NAME
// makes a search compare the attributes alone, so an item stored under another schema name still
// matches if service and account agree. The null name ends the attribute list.
const SecretSchema* credentialSchema() {
    static const SecretSchema schema = {
        "ai.tarnwik.velunt.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
// Drops the reference to each item as well as the list nodes, so an item taken from the list is
// valid only while its ItemList lives.
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Takes ownership of the error. The exception copies code, domain and message into its own values
// before unwinding frees the GError.
[[noreturn]] void throwError(GError* raw) {
    std::unique_ptr<GError, GErrorFree> error(raw);
    throw KeychainError(error->code, QString::fromUtf8(g_quark_to_string(error->domain)), QString::fromUtf8(error->message));
}

// Builds the same code and domain that libsecret uses for a locked item, so isLocked() holds for
// locks found here too. The message can be empty because the constructor supplies the text for
// this case.
[[noreturn]] void throwLocked() {
    throw KeychainError(SECRET_ERROR_IS_LOCKED, QString::fromUtf8(g_quark_to_string(SECRET_ERROR)), QString());
}

ServicePtr connect() {
    GError* error = nullptr;
    // Opens the session along with the connection, since secrets can only be transferred through
    // one.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) throwError(error);
    return ServicePtr(service);
}

AttributesPtr attributes(const QString& service, const QString& account) {
    // The named byte arrays keep the UTF-8 data alive while the variadic call reads the pointers;
    // its final null ends the list of pairs.
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    return AttributesPtr(
        secret_attributes_build(credentialSchema(), "service", s.constData(), "account", a.constData(), nullptr));
}

// Every item of the service and account, in any collection, locked or not. `unlock`: locked
// items are unlocked first, which lets the desktop ask for the keyring's password.
ItemList search(SecretService* service, GHashTable* attrs, bool loadSecrets, bool unlock = false) {
    GError* error = nullptr;
    // Without SECRET_SEARCH_ALL the search would stop at one match, and duplicates of an account
    // would go unnoticed.
    const int flags = SECRET_SEARCH_ALL | (loadSecrets ? SECRET_SEARCH_LOAD_SECRETS : 0) | (unlock ? SECRET_SEARCH_UNLOCK : 0);
    GList* items = secret_service_search_sync(service, credentialSchema(), attrs, SecretSearchFlags(flags), nullptr, &error);
    if (error) throwError(error);
    // No match is not an error: the list is then null, loops over it do nothing, and write() takes
    // it as the sign to add an item.
    return ItemList(items);
}

std::optional<QString> decodeUtf8(const char* data, gsize length) {
    // Stateless makes a sequence cut off at the end count as an error instead of waiting for more
    // input, so a lone byte 0xC3 gives no text. The conversion runs when the QString is built, so
    // hasError() means something only after that line.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(data, qsizetype(length)));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

}  // namespace

// The text is composed while the base class is initialised, before `domain` is moved into the
// member, so the lambda can still read it. Locked and connection errors replace the library's
// message; others keep it unless it is empty.
KeychainStore::KeychainError::KeychainError(int status, QString domain, const QString& message)
    : Error([&] {
          QString text = message;
          if (domain == QString::fromUtf8(g_quark_to_string(SECRET_ERROR)) && status == SECRET_ERROR_IS_LOCKED)
              text = QCoreApplication::translate("KeychainStore", "키링이 잠겨 있습니다");
          else if (domain == QString::fromUtf8(g_quark_to_string(G_DBUS_ERROR)) ||
                   domain == QString::fromUtf8(g_quark_to_string(G_IO_ERROR)))
              text = QCoreApplication::translate("KeychainStore", "비밀 서비스(Secret Service)에 연결할 수 없습니다");
          if (text.isEmpty()) text = QCoreApplication::translate("KeychainStore", "알 수 없는 오류");
          return QCoreApplication::translate("KeychainStore", "키링 오류 (%1): %2").arg(status).arg(text);
      }()),
      m_status(status),
      m_domain(std::move(domain)) {}

// Error codes are unique only within their domain, so both must match.
bool KeychainStore::KeychainError::isLocked() const {
    return m_domain == QString::fromUtf8(g_quark_to_string(SECRET_ERROR)) && m_status == SECRET_ERROR_IS_LOCKED;
}

bool KeychainStore::KeychainError::isServiceUnavailable() const {
    return m_domain == QString::fromUtf8(g_quark_to_string(G_DBUS_ERROR)) ||
           m_domain == QString::fromUtf8(g_quark_to_string(G_IO_ERROR));
}

QMap<QString, QString> KeychainStore::baseQuery(const QString& account) const {
    return {{QStringLiteral("service"), service}, {QStringLiteral("account"), account}};
}

// The first item that is not locked decides the result: its value is returned, or none if it is
// not UTF-8, and later items are not tried.
std::optional<QString> KeychainStore::read(const QString& account) const {
    const ServicePtr connection = connect();
    const AttributesPtr attrs = attributes(service, account);
    const ItemList items = search(connection.get(), attrs.get(), true, /*unlock=*/true);
    bool sawLocked = false;
    for (GList* l = items.get(); l; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        // Still locked after the unlocking search, for instance because the password prompt was
        // dismissed. Another item may yet be readable, so the loop goes on.
        if (secret_item_get_locked(item)) {
            sawLocked = true;
            continue;
        }
        ValuePtr value(secret_item_get_secret(item));
        // The search may leave a secret unloaded, so it is fetched for this item before giving up.
        // Each get returns a new reference, which ValuePtr releases.
        if (!value) {
            GError* error = nullptr;
            if (!secret_item_load_secret_sync(item, nullptr, &error)) throwError(error);
            value.reset(secret_item_get_secret(item));
        }
        if (!value) return std::nullopt;
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        return decodeUtf8(data, length);
    }
    // Reached only when no unlocked item was found, which keeps "locked" apart from "no item".
    if (sawLocked) throwLocked();
    return std::nullopt;
}

void KeychainStore::write(const QString& value, const QString& account) const {
    const ServicePtr connection = connect();
    const AttributesPtr attrs = attributes(service, account);
    const QByteArray data = value.toUtf8();
    // The length is passed explicitly, so the value does not depend on a terminating zero.
    const ValuePtr secret(secret_value_new(data.constData(), data.size(), "text/plain"));

    // Searches without the unlock flag, so a locked item shows up as locked instead of prompting
    // for a password.
    const ItemList items = search(connection.get(), attrs.get(), false);
    if (items) {
        // Update every matching item; a locked one refuses before anything is changed.
        for (GList* l = items.get(); l; l = l->next)
            if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) throwLocked();
        // Duplicates all receive the new value, so read() gives the same answer whichever one
        // comes first.
        for (GList* l = items.get(); l; l = l->next) {
            GError* error = nullptr;
            if (!secret_item_set_secret_sync(static_cast<SecretItem*>(l->data), secret.get(), nullptr, &error))
                throwError(error);
        }
        return;
    }

    // The Secret Service needs a label to show in keyring managers.
    const QByteArray label = QStringLiteral("Velunt: %1").arg(account).toUtf8();
    GError* error = nullptr;
    // Runs only when the search found nothing. The attributes stored here are the ones later
    // searches look for.
    if (!secret_service_store_sync(connection.get(), credentialSchema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                   label.constData(), secret.get(), nullptr, &error))
        throwError(error);
}

void KeychainStore::deleteItem(const QString& account) const {
    const ServicePtr connection = connect();
    const AttributesPtr attrs = attributes(service, account);
    // Finds every item of the account in any collection, so duplicates go as well. An empty result
    // skips the loop, which is why deleting a missing item succeeds.
    const ItemList items = search(connection.get(), attrs.get(), false);
    for (GList* l = items.get(); l; l = l->next) {
        GError* error = nullptr;
        if (!secret_item_delete_sync(static_cast<SecretItem*>(l->data), nullptr, &error)) throwError(error);
    }
}

}  // namespace velunt
