/*
 * Turns a record's identity into compact JSON and reads it back, yielding nothing unless all three
 * fields have the expected type and together form a valid identity.
 */
#include "history/persistent_identifier.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace velunt {

QByteArray PersistentIdentifier::toJson() const {
    QJsonObject object;
    object.insert(QStringLiteral("store"), storeIdentifier);
    object.insert(QStringLiteral("entity"), entityName);
    object.insert(QStringLiteral("primaryKey"), static_cast<qint64>(primaryKey));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PersistentIdentifier> PersistentIdentifier::fromJson(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue store = object.value(QStringLiteral("store"));
    const QJsonValue entity = object.value(QStringLiteral("entity"));
    const QJsonValue key = object.value(QStringLiteral("primaryKey"));
    if (!store.isString() || !entity.isString() || !key.isDouble()) return std::nullopt;
    const double number = key.toDouble();
    const auto primaryKey = static_cast<std::int64_t>(number);
    // The cast drops a fraction, so converting back reveals it: 3.5 becomes 3, and 3.0 differs
    // from 3.5, so the text is refused. Zero and negative rows are refused too.
    if (static_cast<double>(primaryKey) != number || primaryKey <= 0) return std::nullopt;
    PersistentIdentifier id{store.toString(), entity.toString(), primaryKey};
    // Adds the check for an empty entity name; an empty store name still passes.
    if (!id.isValid()) return std::nullopt;
    return id;
}

}  // namespace velunt
