#pragma once

// What every summary engine shares: the interface the summarizer drives, the subsystem's error
// type with its texts, the choosable model record and the API-key lookup.

#include "core/errors.h"
#include "settings/keychain_store.h"

#include <QHashFunctions>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <stop_token>

namespace velunt {

class SummaryEngineError : public Error {
public:
    enum class Kind {
        missingAPIKey,
        httpError,
        cliNotInstalled,
        cliNotLoggedIn,
        cliFailed,
        emptyResponse,
        timedOut,
        truncated,        // the answer stopped at the service's output limit
        refused,          // the model declined (or its answer was withheld by a content filter)
        outputTooLarge,   // a tool wrote more than what is read of it
        summaryTooLong,   // a summary longer than any summary is kept
    };

    static SummaryEngineError missingAPIKey(const QString& provider);
    // `body` is kept whole; the description quotes its first 200 user-perceived characters.
    static SummaryEngineError httpError(const QString& provider, int status, const QString& body);
    static SummaryEngineError cliNotInstalled(const QString& tool);
    static SummaryEngineError cliNotLoggedIn(const QString& tool);
    static SummaryEngineError cliFailed(const QString& tool, std::int32_t status, const QString& message);
    static SummaryEngineError emptyResponse();
    static SummaryEngineError timedOut();
    static SummaryEngineError truncated(const QString& provider);
    // `message` is the model's own words, kept whole; the description quotes its first 200
    // user-perceived characters.
    static SummaryEngineError refused(const QString& provider, const QString& message);
    static SummaryEngineError outputTooLarge(const QString& tool, qint64 limitBytes);
    static SummaryEngineError summaryTooLong(qsizetype limitCharacters);

    Kind kind() const { return m_kind; }
    // The provider or tool name (missingAPIKey, httpError, cli*).
    const QString& name() const { return m_name; }
    int status() const { return m_status; }
    // The HTTP body or the tool's message.
    const QString& text() const { return m_text; }

    // Same case and equal associated values.
    bool operator==(const SummaryEngineError& other) const;

private:
    SummaryEngineError(Kind kind, const QString& description, QString name = {}, int status = 0, QString text = {})
        : Error(description), m_kind(kind), m_name(std::move(name)), m_status(status), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_name;
    int m_status;
    QString m_text;
};

// A transfer that ended without an HTTP answer (no connection, time-out, refused address). Its
// text never carries a key.
class SummaryTransportError : public Error {
public:
    using Error::Error;
};

// An answer (or a body to send) that is not in the expected form.
class SummaryDecodingError : public Error {
public:
    using Error::Error;
};

// One choosable summary model (or, in the effort picker, one effort choice).
struct SummaryModelOption {
    QString id;
    QString displayName;
    QStringList efforts;
    std::optional<QString> defaultEffort;

    bool operator==(const SummaryModelOption&) const = default;
};

// Hashes all four fields, like equality.
inline size_t qHash(const SummaryModelOption& option, size_t seed = 0) {
    return qHashMulti(seed, option.id, option.displayName, option.efforts, option.defaultEffort.has_value(),
                      option.defaultEffort.value_or(QString()));
}

// Turns a meeting transcript into a summary. One call per instance; the call runs on its
// caller's thread between suspensions (network transfer, child process, model generation).
class SummaryEngine {
public:
    virtual ~SummaryEngine() = default;
    virtual QCoro::Task<QString> summarize(QString systemPrompt, QString transcript, std::stop_token stop = {}) = 0;
};

// The stored key of `account` in `keychain`, trimmed. Throws `missingAPIKey(provider)` when the
// item is missing or cannot be read, or the trimmed key is empty. Only reads.
QString requireAPIKey(const QString& account, const QString& provider, const KeychainStore& keychain = KeychainStore{});

}  // namespace velunt
