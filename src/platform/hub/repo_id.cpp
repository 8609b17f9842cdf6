#include "platform/hub/repo_id.h"

namespace velunt::hub {

std::optional<RepoId> RepoId::parse(const QString& id) {
    // At most one split, empty pieces dropped: leading separators are skipped, the first "/" after
    // a non-empty piece splits, and everything after it (a further "/" included) is the name.
    qsizetype start = 0;
    while (start < id.size() && id.at(start) == u'/') ++start;
    const qsizetype slash = id.indexOf(u'/', start);
    if (slash < 0) return std::nullopt;
    RepoId repo{id.mid(start, slash - start), id.mid(slash + 1)};
    if (repo.owner.isEmpty() || repo.name.isEmpty()) return std::nullopt;
    return repo;
}

QString RepoId::cacheFolderName() const {
    QString folder = QStringLiteral("models--") + id();
    folder.replace(QLatin1Char('/'), QLatin1String("--"));
    return folder;
}

}  // namespace velunt::hub
