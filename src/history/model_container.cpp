#include "history/model_container.h"

#include "core/app_paths.h"
#include "history/history_store_error.h"
#include "history/model_context.h"

#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>

namespace velunt {

ModelContainer::ModelContainer(QString path, SqliteConnection db, StoreLayout layout)
    : m_path(std::move(path)), m_db(std::move(db)), m_layout(std::move(layout)) {}

ModelContainer::~ModelContainer() { m_mainContext.reset(); }

std::shared_ptr<ModelContainer> ModelContainer::make(const QString& path, SqliteConnection db) {
    StoreLayout layout = ensureStoreSchema(db);
    auto* check = &db;
    auto stmt = check->prepare("PRAGMA foreign_keys");
    if (!stmt.step() || stmt.columnInt(0).value_or(0) != 1)
        throw SqliteError(SQLITE_ERROR, "foreign keys cannot be enforced on this store");
    std::shared_ptr<ModelContainer> container(new ModelContainer(path, std::move(db), std::move(layout)));
    container->m_mainContext.reset(new ModelContext(container.get(), nullptr));
    return container;
}

std::shared_ptr<ModelContainer> ModelContainer::open(const QString& path, Options options) {
    try {
        // Transcripts are private: a new store file is the user's alone, and SQLite gives its
        // -wal and -shm files the store file's permissions. An existing file keeps its own.
        if (!QFileInfo::exists(path)) makePrivateFile(path);
        SqliteConnection db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        sqlite3_busy_timeout(db.handle(), static_cast<int>(options.busyTimeout.count()));
        db.exec("PRAGMA journal_mode = WAL");
        // Every committed save survives a crash of the process and of the machine.
        db.exec("PRAGMA synchronous = FULL");
        db.exec("PRAGMA foreign_keys = ON");
        return make(path, std::move(db));
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
}

std::shared_ptr<ModelContainer> ModelContainer::openInMemory() {
    try {
        SqliteConnection db(QStringLiteral(":memory:"), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        db.exec("PRAGMA foreign_keys = ON");
        return make(QString(), std::move(db));
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
}

ModelContext& ModelContainer::mainContext() { return *m_mainContext; }

std::int64_t ModelContainer::allocatePrimaryKey(EntityKind kind) {
    return ++m_layout.maxPrimaryKeys[static_cast<std::size_t>(kind)];
}

void ModelContainer::attach(ModelContext* context) { m_contexts.push_back(context); }

void ModelContainer::detach(ModelContext* context) { std::erase(m_contexts, context); }

void ModelContainer::broadcast(ModelContext* origin, const std::vector<StoreChange>& changes) {
    const auto contexts = m_contexts;
    for (auto* context : contexts) {
        if (context == origin) continue;
        // A context may have gone away in a slot of an earlier one.
        if (std::find(m_contexts.begin(), m_contexts.end(), context) == m_contexts.end()) continue;
        context->merge(changes);
    }
}

}  // namespace velunt
