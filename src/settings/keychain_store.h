#pragma once

// The provider API keys, kept only in the desktop's Secret Service as one item per account under
// one service name (schema attributes "service" and "account"). Nothing else stores a key. Every
// operation is a synchronous call on the caller's thread; the store holds no state or cache.

#include "core/errors.h"

#include <QMap>
#include <QString>

#include <optional>

namespace velunt {

struct KeychainStore {
    // The service of the two accounts below.
    static QString credentialsService() { return QStringLiteral("ai.tarnwik.velunt.credentials"); }
    static QString openAIAccount() { return QStringLiteral("openai-api-key"); }
    static QString anthropicAccount() { return QStringLiteral("anthropic-api-key"); }

    // A refusal of the Secret Service. `status` is the error code and `domain` the error domain
    // the service layer reported; `description()` is the text shown to people.
    class KeychainError : public Error {
    public:
        enum class Kind { unexpectedStatus };

        KeychainError(int status, QString domain, const QString& message);

        Kind kind() const { return Kind::unexpectedStatus; }
        int status() const { return m_status; }
        const QString& domain() const { return m_domain; }
        // The item or its collection is locked (nobody unlocked the keyring).
        bool isLocked() const;
        // No Secret Service answers on the session bus.
        bool isServiceUnavailable() const;

    private:
        int m_status;
        QString m_domain;
    };

    QString service = credentialsService();

    // The attributes that name one item.
    QMap<QString, QString> baseQuery(const QString& account) const;

    // The item's value as UTF-8 text; none when there is no item or its data is not UTF-8.
    // A locked item is unlocked first (the desktop may ask for the keyring's password); one that
    // stays locked, or a missing or failing Secret Service, throws
    // `KeychainError`, so the interface can say why a key is missing.
    std::optional<QString> read(const QString& account) const;

    // Replaces the value of the account's item, or adds the item when there is none; the account
    // then holds exactly `value`. Throws `KeychainError` and leaves the item as it was on failure.
    void write(const QString& value, const QString& account) const;

    // Deletes the account's item; an account without an item succeeds. Throws `KeychainError`.
    void deleteItem(const QString& account) const;
};

using KeychainError = KeychainStore::KeychainError;

}  // namespace velunt
