#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace velunt {

// Identity of a stored record: the store it lies in, its entity and its row. Stable for the life
// of the record (row numbers are never handed out twice in one store); it travels as JSON, for
// example inside a notification.
struct PersistentIdentifier {
    QString storeIdentifier;
    QString entityName;
    std::int64_t primaryKey = 0;

    bool isValid() const { return primaryKey > 0 && !entityName.isEmpty(); }
    QByteArray toJson() const;
    // Nothing for text that is not an identifier written by toJson.
    static std::optional<PersistentIdentifier> fromJson(const QByteArray& json);

    bool operator==(const PersistentIdentifier&) const = default;
};

inline size_t qHash(const PersistentIdentifier& id, size_t seed = 0) {
    return qHashMulti(seed, id.storeIdentifier, id.entityName, static_cast<qint64>(id.primaryKey));
}

}  // namespace velunt
