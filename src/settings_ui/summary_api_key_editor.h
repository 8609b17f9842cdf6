#pragma once

// Edits one provider API key kept in the Secret Service under one account: shows whether a key is
// stored (masked), takes a new key in a password field, saves and deletes it, and says why the
// keyring refused. The key lives only in the keyring; the editor holds nothing of it beyond the
// text being typed. A key the keyring will not give out because it is locked can be unlocked from
// here (the desktop asks for the password); the editor never keeps a key anywhere else. Main
// thread. Reading the stored key may make the desktop ask for the keyring's password, so reads
// and the unlock wait off the main thread; writes and deletes never prompt and are synchronous.

#include "settings/keychain_store.h"
#include "settings_ui/settings_kit.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace velunt {

class SummaryAPIKeyEditor : public QWidget {
    Q_OBJECT
public:
    SummaryAPIKeyEditor(QString account, QString placeholder, std::optional<QString> help, std::function<void()> onChange,
                        KeychainStore keychain, QWidget* parent = nullptr);

    // Fewer than 8 user-perceived characters: one "•" each. Otherwise 7 characters and "…", of
    // which only a provider's fixed, public key prefix is shown as written; the rest are "•".
    static QString maskedKey(const QString& key);
    // The prefixes the providers put in front of every key ("sk-ant-", "sk-proj-", "sk-", …).
    static QStringList publicKeyPrefixes();
    // Why `key` (already trimmed) cannot be stored, or none. A key goes into an HTTP header, so
    // any white space or control character inside it is refused.
    static std::optional<QString> keyRejection(const QString& key);

    // Stores the typed key (trimmed). Blank input does nothing.
    void save();
    // Deletes the stored key; one that is already gone counts as deleted.
    void delete_();
    // Reads the stored key again, off the main thread, and shows its mask when the read is back.
    // A read overtaken by a save, a delete or a newer read is dropped.
    void reloadSavedKey();
    // Asks the keyring to unlock the account's items (or the default keyring), which makes the
    // desktop prompt for the password; reloads when it answers.
    void unlockKeyring();

    const QString& account() const { return m_account; }
    QString keyInput() const;
    void setKeyInput(const QString& text);
    const std::optional<QString>& savedKeyMasked() const { return m_savedKeyMasked; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The keyring was locked at the last read or write.
    bool isKeyringLocked() const { return m_locked; }
    // A read of the stored key is on its way.
    bool isReadingKey() const { return m_reading; }

    QLineEdit* keyField() const { return m_field; }
    WorkspaceSettingsButton* saveButton() const { return m_save; }
    WorkspaceSettingsButton* deleteButton() const { return m_delete; }
    WorkspaceSettingsButton* unlockButton() const { return m_unlock; }
    QLabel* savedKeyLabel() const { return m_savedLabel; }
    QLabel* errorLabel() const { return m_errorLabel; }

    // What a read of the stored key found: the mask of the key (none without a key), or why the
    // keyring refused.
    struct ReadOutcome {
        std::optional<QString> masked;
        std::optional<QString> failure;
        bool locked = false;
    };
    // Shows what a read found, unless something newer has been shown since.
    void applyReadResult(quint64 generation, const ReadOutcome& outcome);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSavedKey(std::optional<QString> masked);
    void setError(const std::optional<QString>& message, bool locked = false);
    void updateControls();

    QString m_account;
    std::function<void()> m_onChange;
    KeychainStore m_keychain;
    std::optional<QString> m_savedKeyMasked;
    std::optional<QString> m_errorMessage;
    bool m_locked = false;
    bool m_unlocking = false;
    bool m_errorFromRead = false;
    bool m_reading = false;
    quint64 m_readGeneration = 0;

    QLabel* m_savedLabel;
    QLineEdit* m_field;
    WorkspaceSettingsButton* m_save;
    WorkspaceSettingsButton* m_delete;
    WorkspaceSettingsButton* m_unlock;
    QLabel* m_errorLabel;
};

}  // namespace velunt
