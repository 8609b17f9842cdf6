#pragma once

#include "history/persistent_identifier.h"
#include "history/store_schema.h"

#include <QObject>

#include <array>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velunt {

class Meeting;
class MeetingParticipant;
class MeetingSegment;
class ModelContainer;
class PersistentModel;

// What one saved change was, as other contexts learn it.
struct StoreChange {
    enum class Kind { inserted, updated, deleted };
    Kind kind;
    EntityKind entity;
    std::int64_t primaryKey;
    std::vector<std::pair<int, SqlValue>> values;  // inserted: every column; updated: the changed ones
};

struct MeetingFetchDescriptor {
    // Only meetings whose `segmentCount` is absent.
    bool onlyWithoutSegmentCount = false;
    // Newest `startedAt` first; otherwise no particular order.
    bool newestFirst = true;
    std::optional<int> limit;
};

// A scratch pad of records over a container: records are fetched into it (one object per row),
// changed, inserted and deleted in memory, and written by `save` in one transaction. A save
// writes only the columns that changed; a failed save rolls the transaction back and keeps every
// change for the next save. What another context of the same container saves reaches the
// records here, except columns changed here and not yet saved. Main thread only.
class ModelContext : public QObject {
    Q_OBJECT

public:
    // A context of its own on `container` (the container's main context is `mainContext()`).
    explicit ModelContext(std::shared_ptr<ModelContainer> container);
    ~ModelContext() override;

    ModelContainer& container() const { return *m_container; }

    Meeting* insert(std::unique_ptr<Meeting> meeting);
    MeetingSegment* insert(std::unique_ptr<MeetingSegment> segment);
    MeetingParticipant* insert(std::unique_ptr<MeetingParticipant> participant);
    // Deletes a record; a meeting takes its segments and participants with it.
    void deleteModel(PersistentModel* model);
    // Deletes a record and saves at once. When the save fails the deletion is undone: the record
    // (with its segments and participants) is back as it was, other pending changes stay
    // pending, and a later save does not delete it. Throws HistoryStoreError.
    void deleteAndSave(PersistentModel* model);

    bool hasChanges() const;
    // Writes every pending change in one transaction. Throws HistoryStoreError; the changes then
    // stay pending.
    void save();

    // Throws HistoryStoreError when the store cannot be read.
    std::vector<Meeting*> fetchMeetings(const MeetingFetchDescriptor& descriptor = {});
    std::int64_t fetchMeetingCount();
    // The meeting with this identifier, or none (unknown, deleted, or of another store).
    Meeting* meeting(const PersistentIdentifier& id);
    // Loads a meeting's segments now (reading `Meeting::segments` loads them too, but cannot
    // report a failure). Throws HistoryStoreError.
    void loadSegments(Meeting* meeting);

signals:
    // Meetings were inserted or deleted (here, or saved by another context).
    void meetingsChanged();
    // A save of this context succeeded.
    void didSave();

private:
    friend class ModelContainer;
    friend class PersistentModel;
    friend class Meeting;
    friend class MeetingSegment;
    friend class MeetingParticipant;

    ModelContext(ModelContainer* container, std::nullptr_t);
    using Registry = std::unordered_map<std::int64_t, std::unique_ptr<PersistentModel>>;

    PersistentModel* insertModel(std::unique_ptr<PersistentModel> model);
    PersistentModel* registered(EntityKind kind, std::int64_t primaryKey) const;
    PersistentModel* registerFetched(EntityKind kind, std::int64_t primaryKey, std::vector<SqlValue> values);
    Meeting* registeredMeeting(std::int64_t primaryKey) const;
    Meeting* resolveMeeting(std::int64_t primaryKey);
    std::vector<Meeting*> fetchMeetingRows(const std::string& where, const std::vector<SqlValue>& binds,
                                           const std::string& tail);
    void noteUpdated(PersistentModel* model);
    void loadChildren(Meeting* meeting, EntityKind kind);
    void loadChildrenOrThrow(Meeting* meeting, EntityKind kind);
    void link(PersistentModel* child, std::optional<std::int64_t> from, std::optional<std::int64_t> to);
    void markGone(PersistentModel* model);
    void cascade(Meeting* meeting, bool alreadyGoneInStore);
    void merge(const std::vector<StoreChange>& changes);

    std::shared_ptr<ModelContainer> m_keepAlive;
    ModelContainer* m_container;
    std::array<Registry, kEntityKindCount> m_registry;
    std::vector<std::unique_ptr<PersistentModel>> m_gone;
    std::vector<PersistentModel*> m_inserted;
    std::unordered_set<PersistentModel*> m_updated;
    std::vector<PersistentModel*> m_deleted;
};

}  // namespace velunt
