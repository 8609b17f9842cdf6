#pragma once

#include "history/store_schema.h"

#include <QString>

#include <array>
#include <chrono>
#include <memory>
#include <vector>

namespace velunt {

class ModelContext;
struct StoreChange;

// An opened history store: one SQLite connection (write-ahead log, foreign keys enforced) shared
// by every context on the main thread, and the main context that the writer and the windows use.
class ModelContainer : public std::enable_shared_from_this<ModelContainer> {
public:
    struct Options {
        // How long a save waits for another process's write lock before it fails.
        std::chrono::milliseconds busyTimeout{1000};
    };

    // Opens (creating when missing) the store file and brings its layout up to date. Throws
    // HistoryStoreError.
    static std::shared_ptr<ModelContainer> open(const QString& path, Options options);
    static std::shared_ptr<ModelContainer> open(const QString& path) { return open(path, Options{}); }
    // A store that lives in memory only, for runs under the test runner.
    static std::shared_ptr<ModelContainer> openInMemory();

    ~ModelContainer();
    ModelContainer(const ModelContainer&) = delete;
    ModelContainer& operator=(const ModelContainer&) = delete;

    ModelContext& mainContext();
    // Empty for an in-memory store.
    const QString& path() const { return m_path; }
    const QString& storeIdentifier() const { return m_layout.storeIdentifier; }

    SqliteConnection& connection() { return m_db; }
    std::int64_t entityNumber(EntityKind kind) const { return m_layout.entityNumbers[static_cast<std::size_t>(kind)]; }

private:
    friend class ModelContext;
    ModelContainer(QString path, SqliteConnection db, StoreLayout layout);
    static std::shared_ptr<ModelContainer> make(const QString& path, SqliteConnection db);

    std::int64_t allocatePrimaryKey(EntityKind kind);
    std::int64_t allocatedPrimaryKey(EntityKind kind) const { return m_layout.maxPrimaryKeys[static_cast<std::size_t>(kind)]; }
    void attach(ModelContext* context);
    void detach(ModelContext* context);
    // Hands what one context saved to every other context.
    void broadcast(ModelContext* origin, const std::vector<StoreChange>& changes);

    QString m_path;
    SqliteConnection m_db;
    StoreLayout m_layout;
    std::vector<ModelContext*> m_contexts;
    std::unique_ptr<ModelContext> m_mainContext;
};

}  // namespace velunt
