#pragma once

#include <QString>

#include <optional>

namespace velunt::hub {

// A model repository on the hub, "owner/name".
struct RepoId {
    QString owner;
    QString name;

    // Splits at the first "/" after dropping leading "/"s; both sides must be non-empty. A further
    // "/" stays inside the name. "mlx-community/Qwen3-4B-4bit" is valid; "Qwen3-4B-4bit",
    // "/Qwen3-4B-4bit" and "mlx-community/" are not.
    static std::optional<RepoId> parse(const QString& id);

    QString id() const { return owner + QLatin1Char('/') + name; }
    // The repository's folder in the hub cache: "models--owner--name" (every "/" becomes "--").
    QString cacheFolderName() const;

    friend bool operator==(const RepoId&, const RepoId&) = default;
};

}  // namespace velunt::hub
