/*
 * Keeps the records of one history store in memory, one object per row, and writes their changes
 * back in a transaction. Fetches and loads register objects by kind and primary key; inserts,
 * edits and deletions collect in m_inserted, m_updated and m_deleted until save writes them. After
 * a commit the container hands the changes to the other contexts, whose merge brings their objects
 * in line. A meeting's child lists are a view over the registry, kept current by link and cascade,
 * while markGone takes deleted objects out of the registry without destroying them.
 */
#include "history/model_context.h"

#include "history/history_store_error.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"

#include <algorithm>
#include <string>

namespace velunt {

namespace {

// Segments and participants refer to a meeting's key, so save inserts the meeting first and
// deletes it last. In the other order a child row could point to a meeting row that is not there.
constexpr std::array<EntityKind, kEntityKindCount> kParentsFirst{EntityKind::meeting, EntityKind::participant,
                                                                 EntityKind::segment};
constexpr std::array<EntityKind, kEntityKindCount> kChildrenFirst{EntityKind::segment, EntityKind::participant,
                                                                  EntityKind::meeting};

std::size_t index(EntityKind kind) { return static_cast<std::size_t>(kind); }

std::string selectColumns(const EntityInfo& info) {
    std::string sql = "SELECT Z_PK";
    for (const auto& c : info.columns) sql += std::string(", ") + c.name;
    return sql + " FROM " + info.table;
}

std::vector<SqlValue> rowValues(const SqliteStatement& stmt, const EntityInfo& info) {
    std::vector<SqlValue> values;
    values.reserve(info.columns.size());
    // Column 0 of the result is Z_PK, so the entity's column 0 is found at result column 1. The
    // list from selectColumns has the same order.
    for (int i = 0; i < static_cast<int>(info.columns.size()); ++i) values.push_back(stmt.column(i + 1));
    return values;
}

}  // namespace

// Shares ownership of the container. The second initialiser reads m_keepAlive, so that member must
// be declared ahead of m_container.
ModelContext::ModelContext(std::shared_ptr<ModelContainer> container)
    : m_keepAlive(std::move(container)), m_container(m_keepAlive.get()) {
    m_container->attach(this);
}

// For the main context, which the container itself owns: holding a shared_ptr back to it would
// form a cycle, and neither would be destroyed.
ModelContext::ModelContext(ModelContainer* container, std::nullptr_t) : m_container(container) {
    m_container->attach(this);
}

ModelContext::~ModelContext() { m_container->detach(this); }

Meeting* ModelContext::insert(std::unique_ptr<Meeting> meeting) {
    return static_cast<Meeting*>(insertModel(std::move(meeting)));
}

MeetingSegment* ModelContext::insert(std::unique_ptr<MeetingSegment> segment) {
    return static_cast<MeetingSegment*>(insertModel(std::move(segment)));
}

MeetingParticipant* ModelContext::insert(std::unique_ptr<MeetingParticipant> participant) {
    return static_cast<MeetingParticipant*>(insertModel(std::move(participant)));
}

// Takes over a record that has not been in a context yet and gives it its final key at once,
// before anything is written. Null, or a record in any other state, gives nullptr.
PersistentModel* ModelContext::insertModel(std::unique_ptr<PersistentModel> model) {
    if (!model || model->m_state != PersistentModel::State::transient) return nullptr;
    auto* raw = model.get();
    const EntityKind kind = raw->m_kind;
    raw->m_context = this;
    raw->m_primaryKey = m_container->allocatePrimaryKey(kind);
    raw->m_state = PersistentModel::State::inserted;
    // No column needs marking, because save writes an inserted record with all its values.
    raw->m_dirty = 0;
    m_registry[index(kind)].emplace(raw->m_primaryKey, std::move(model));
    m_inserted.push_back(raw);
    if (kind == EntityKind::meeting) {
        auto* meeting = static_cast<Meeting*>(raw);
        // A new meeting has no rows in the store to read children from, so its lists count as
        // loaded from the start.
        meeting->m_segmentsLoaded = true;
        meeting->m_participantsLoaded = true;
        emit meetingsChanged();
    } else {
        const auto link = intFromSql(raw->value(entityInfo(kind).meetingColumn));
        // A child that was given its meeting before the insert joins that meeting's list now.
        if (link) this->link(raw, std::nullopt, link);
    }
    return raw;
}

PersistentModel* ModelContext::registered(EntityKind kind, std::int64_t primaryKey) const {
    const auto& registry = m_registry[index(kind)];
    const auto it = registry.find(primaryKey);
    return it == registry.end() ? nullptr : it->second.get();
}

Meeting* ModelContext::registeredMeeting(std::int64_t primaryKey) const {
    return static_cast<Meeting*>(registered(EntityKind::meeting, primaryKey));
}

// Returns the object for a fetched row. If the row is already registered, the fetched values are
// dropped and the object in memory stays as it is, so a fetch cannot overwrite unsaved edits and
// pointers to the record stay the same.
PersistentModel* ModelContext::registerFetched(EntityKind kind, std::int64_t primaryKey, std::vector<SqlValue> values) {
    if (auto* existing = registered(kind, primaryKey)) return existing;
    std::unique_ptr<PersistentModel> model;
    switch (kind) {
    case EntityKind::meeting:
        model.reset(new Meeting());
        break;
    case EntityKind::segment:
        model.reset(new MeetingSegment());
        break;
    case EntityKind::participant:
        model.reset(new MeetingParticipant());
        break;
    }
    // Makes the vector match the column list, since later code indexes m_values by column number
    // without a check.
    values.resize(entityInfo(kind).columns.size());
    model->m_values = std::move(values);
    model->m_context = this;
    model->m_primaryKey = primaryKey;
    model->m_state = PersistentModel::State::persisted;
    auto* raw = model.get();
    m_registry[index(kind)].emplace(primaryKey, std::move(model));
    return raw;
}

// Tries the registry before the store. A read error looks the same as a missing meeting, and the
// result can be a meeting already marked deleted; the caller has to check that, as meeting() does.
Meeting* ModelContext::resolveMeeting(std::int64_t primaryKey) {
    if (auto* meeting = registeredMeeting(primaryKey)) return meeting;
    try {
        const auto found = fetchMeetingRows("WHERE Z_PK = ?", {primaryKey}, "");
        return found.empty() ? nullptr : found.front();
    } catch (const HistoryStoreError&) {
        return nullptr;
    }
}

std::vector<Meeting*> ModelContext::fetchMeetingRows(const std::string& where, const std::vector<SqlValue>& binds,
                                                     const std::string& tail) {
    const auto& info = entityInfo(EntityKind::meeting);
    std::vector<Meeting*> found;
    try {
        auto stmt = m_container->connection().prepare(selectColumns(info) + " " + where + " " + tail);
        stmt.bindAll(binds);
        while (stmt.step()) {
            const auto key = stmt.columnInt(0);
            if (!key) continue;
            auto* model = registerFetched(EntityKind::meeting, *key, rowValues(stmt, info));
            // A deletion that is not saved yet still has its row in the store, so it is filtered
            // out here.
            if (!model->isDeleted()) found.push_back(static_cast<Meeting*>(model));
        }
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
    return found;
}

std::vector<Meeting*> ModelContext::fetchMeetings(const MeetingFetchDescriptor& descriptor) {
    // The store can apply the limit just when no meeting change is pending. Say the limit is 1 and
    // the row it picks already has a segment count in memory: the filter below would drop it and
    // return nothing, although another row may qualify.
    const bool pendingMeetingChanges =
        std::any_of(m_inserted.begin(), m_inserted.end(), [](auto* m) { return m->m_kind == EntityKind::meeting; }) ||
        std::any_of(m_deleted.begin(), m_deleted.end(), [](auto* m) { return m->m_kind == EntityKind::meeting; }) ||
        std::any_of(m_updated.begin(), m_updated.end(), [](auto* m) { return m->m_kind == EntityKind::meeting; });

    std::string where = descriptor.onlyWithoutSegmentCount ? "WHERE ZSEGMENTCOUNT IS NULL" : "";
    std::string tail = descriptor.newestFirst ? "ORDER BY ZSTARTEDAT DESC, Z_PK DESC" : "";
    std::vector<SqlValue> binds;
    if (descriptor.limit && !pendingMeetingChanges) {
        tail += " LIMIT ?";
        // A negative limit becomes 0. SQLite would read a negative LIMIT as no limit at all.
        binds.emplace_back(static_cast<std::int64_t>(std::max(0, *descriptor.limit)));
    }
    auto found = fetchMeetingRows(where, binds, tail);

    // What is in memory decides: unsaved changes can move a meeting in or out of the result.
    const auto passes = [&](Meeting* m) { return !descriptor.onlyWithoutSegmentCount || !m->segmentCount(); };
    std::erase_if(found, [&](Meeting* m) { return !passes(m); });
    // Inserted meetings have no row yet, so the query cannot have found them.
    for (auto* model : m_inserted)
        if (model->m_kind == EntityKind::meeting && passes(static_cast<Meeting*>(model)))
            found.push_back(static_cast<Meeting*>(model));
    if (descriptor.newestFirst) {
        // Sorted again because the inserted meetings were appended at the end and start times may
        // differ in memory. Equal start times fall back to the higher key first, as in the SQL.
        std::stable_sort(found.begin(), found.end(), [](Meeting* a, Meeting* b) {
            const auto sa = a->startedAt(), sb = b->startedAt();
            if (sa != sb) return sa > sb;
            return a->m_primaryKey > b->m_primaryKey;
        });
    }
    if (descriptor.limit && found.size() > static_cast<std::size_t>(std::max(0, *descriptor.limit)))
        found.resize(static_cast<std::size_t>(std::max(0, *descriptor.limit)));
    return found;
}

std::int64_t ModelContext::fetchMeetingCount() {
    std::int64_t count = 0;
    try {
        auto stmt = m_container->connection().prepare("SELECT COUNT(*) FROM ZMEETING");
        if (stmt.step()) count = stmt.columnInt(0).value_or(0);
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
    // Corrects the stored count by what is pending: 5 rows, 2 inserted and 1 deleted meeting give
    // 6. A meeting inserted and deleted before a save is in neither list.
    for (auto* model : m_inserted) count += model->m_kind == EntityKind::meeting ? 1 : 0;
    for (auto* model : m_deleted) count -= model->m_kind == EntityKind::meeting ? 1 : 0;
    return count;
}

// An identifier from another store or of another entity is turned down before its key is used, as
// the same number could belong to a different record here.
Meeting* ModelContext::meeting(const PersistentIdentifier& id) {
    if (!id.isValid() || id.storeIdentifier != m_container->storeIdentifier() ||
        id.entityName != QLatin1String(entityInfo(EntityKind::meeting).entityName))
        return nullptr;
    auto* meeting = resolveMeeting(id.primaryKey);
    return meeting && !meeting->isDeleted() ? meeting : nullptr;
}

void ModelContext::noteUpdated(PersistentModel* model) { m_updated.insert(model); }

// Unlike loadChildren, this reports a failed read to the caller. A null meeting or one of another
// context is ignored.
void ModelContext::loadSegments(Meeting* meeting) {
    if (!meeting || meeting->m_context != this) return;
    try {
        loadChildrenOrThrow(meeting, EntityKind::segment);
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
}

void ModelContext::loadChildren(Meeting* meeting, EntityKind kind) {
    try {
        loadChildrenOrThrow(meeting, kind);
    } catch (const SqliteError&) {
        // Left unloaded: the next read tries again.
    }
}

// Builds a meeting's child list in two steps: the rows are registered first, then the list is
// collected from the registry. So the links in memory decide: an unsaved new child is included,
// and one moved to another meeting without a save is left out.
void ModelContext::loadChildrenOrThrow(Meeting* meeting, EntityKind kind) {
    bool& loaded = kind == EntityKind::segment ? meeting->m_segmentsLoaded : meeting->m_participantsLoaded;
    if (loaded) return;
    const auto& info = entityInfo(kind);
    const std::int64_t key = meeting->m_primaryKey;
    if (meeting->m_state == PersistentModel::State::persisted || meeting->m_state == PersistentModel::State::deleted) {
        auto stmt = m_container->connection().prepare(selectColumns(info) + " WHERE ZMEETING = ? ORDER BY Z_PK");
        stmt.bind(1, key);
        while (stmt.step())
            if (const auto pk = stmt.columnInt(0)) registerFetched(kind, *pk, rowValues(stmt, info));
    }
    std::vector<PersistentModel*> children;
    for (const auto& [pk, model] : m_registry[index(kind)])
        if (!model->isDeleted() && intFromSql(model->value(info.meetingColumn)) == key) children.push_back(model.get());
    std::sort(children.begin(), children.end(), [](auto* a, auto* b) { return a->m_primaryKey < b->m_primaryKey; });
    if (kind == EntityKind::segment) {
        meeting->m_segments.clear();
        for (auto* c : children) meeting->m_segments.push_back(static_cast<MeetingSegment*>(c));
    } else {
        meeting->m_participants.clear();
        for (auto* c : children) meeting->m_participants.push_back(static_cast<MeetingParticipant*>(c));
    }
    // Set last, so that an exception above leaves the list unloaded and a later read starts over.
    loaded = true;
}

// Moves a child between the loaded lists of its old and new meeting; nullopt stands for no meeting
// on that side. A meeting that is not registered, or whose list is not loaded, is skipped, because
// loading collects the child from the registry later.
void ModelContext::link(PersistentModel* child, std::optional<std::int64_t> from, std::optional<std::int64_t> to) {
    const bool isSegment = child->m_kind == EntityKind::segment;
    auto update = [&](std::int64_t key, bool add) {
        auto* meeting = registeredMeeting(key);
        if (!meeting) return;
        if (isSegment) {
            if (!meeting->m_segmentsLoaded) return;
            auto& list = meeting->m_segments;
            auto* segment = static_cast<MeetingSegment*>(child);
            // Erased even when adding, so that linking the same child twice cannot list it twice.
            // The child then moves to the end.
            std::erase(list, segment);
            if (add) list.push_back(segment);
            emit meeting->segmentsChanged();
        } else {
            if (!meeting->m_participantsLoaded) return;
            auto& list = meeting->m_participants;
            auto* participant = static_cast<MeetingParticipant*>(child);
            std::erase(list, participant);
            if (add) list.push_back(participant);
            emit meeting->participantsChanged();
        }
    };
    if (from) update(*from, false);
    if (to) update(*to, true);
}

// Takes a record out of the pending lists and the registry. It changes m_inserted, m_deleted and
// the registry, so callers must not be iterating over any of these.
void ModelContext::markGone(PersistentModel* model) {
    model->m_state = PersistentModel::State::gone;
    model->m_dirty = 0;
    m_updated.erase(model);
    std::erase(m_inserted, model);
    std::erase(m_deleted, model);
    auto& registry = m_registry[index(model->m_kind)];
    const auto it = registry.find(model->m_primaryKey);
    if (it != registry.end() && it->second.get() == model) {
        // Ownership moves to m_gone instead of ending, so pointers still held elsewhere stay
        // usable. The undo in deleteAndSave relies on finding the record there.
        m_gone.push_back(std::move(it->second));
        registry.erase(it);
    }
}

// Takes a meeting's registered children along with it. A child without a row, or whose row is
// already deleted by another context, is gone at once; the others wait in m_deleted for the next
// save.
void ModelContext::cascade(Meeting* meeting, bool alreadyGoneInStore) {
    for (EntityKind kind : {EntityKind::segment, EntityKind::participant}) {
        const int linkColumn = entityInfo(kind).meetingColumn;
        // Collected first, because markGone erases from the registry that this loop walks.
        std::vector<PersistentModel*> children;
        for (const auto& [pk, model] : m_registry[index(kind)])
            if (!model->isDeleted() && intFromSql(model->value(linkColumn)) == meeting->m_primaryKey)
                children.push_back(model.get());
        for (auto* child : children) {
            if (child->m_state == PersistentModel::State::inserted || alreadyGoneInStore) {
                markGone(child);
            } else {
                child->m_state = PersistentModel::State::deleted;
                m_updated.erase(child);
                m_deleted.push_back(child);
            }
        }
    }
    const bool hadSegments = !meeting->m_segments.empty();
    const bool hadParticipants = !meeting->m_participants.empty();
    // Both lists are empty before either signal goes out, so a slot cannot read children that are
    // already deleted.
    meeting->m_segments.clear();
    meeting->m_participants.clear();
    if (hadSegments) emit meeting->segmentsChanged();
    if (hadParticipants) emit meeting->participantsChanged();
}

void ModelContext::deleteModel(PersistentModel* model) {
    if (!model || model->m_context != this || model->isDeleted() ||
        model->m_state == PersistentModel::State::transient)
        return;
    if (model->m_kind == EntityKind::meeting) {
        cascade(static_cast<Meeting*>(model), false);
    } else {
        link(model, intFromSql(model->value(entityInfo(model->m_kind).meetingColumn)), std::nullopt);
    }
    if (model->m_state == PersistentModel::State::inserted) {
        // An unsaved record has no row to delete, so nothing is left for save to do.
        markGone(model);
    } else {
        model->m_state = PersistentModel::State::deleted;
        m_updated.erase(model);
        m_deleted.push_back(model);
    }
    if (model->m_kind == EntityKind::meeting) emit meetingsChanged();
}

// Deletes a record and saves at once, and puts everything back if the save fails. The state is
// noted before deleteModel runs, because that call clears dirty bits, pending entries and child
// lists. After a failure the exception goes on to the caller.
void ModelContext::deleteAndSave(PersistentModel* model) {
    if (!model || model->m_context != this || model->isDeleted() ||
        model->m_state == PersistentModel::State::transient)
        return;

    // What the deletion changes: the record, a meeting's children and its loaded child lists.
    struct Before {
        PersistentModel* model;
        PersistentModel::State state;
        std::uint64_t dirty;
        bool updated;
    };
    std::vector<Before> before;
    auto remember = [&](PersistentModel* m) { before.push_back({m, m->m_state, m->m_dirty, m_updated.contains(m)}); };
    remember(model);
    Meeting* meeting = model->m_kind == EntityKind::meeting ? static_cast<Meeting*>(model) : nullptr;
    std::vector<MeetingSegment*> segments;
    std::vector<MeetingParticipant*> participants;
    if (meeting) {
        for (EntityKind kind : {EntityKind::segment, EntityKind::participant}) {
            const int linkColumn = entityInfo(kind).meetingColumn;
            for (const auto& [pk, child] : m_registry[index(kind)])
                if (!child->isDeleted() && intFromSql(child->value(linkColumn)) == meeting->m_primaryKey)
                    remember(child.get());
        }
        // Copied because cascade clears these lists, and the copies also keep their order for the
        // undo.
        segments = meeting->m_segments;
        participants = meeting->m_participants;
    }
    const std::size_t deletedBefore = m_deleted.size();

    auto undo = [&] {
        // deleteModel appends to m_deleted, so cutting it back to its old length removes just this
        // deletion's entries.
        m_deleted.resize(deletedBefore);
        for (const Before& b : before) {
            PersistentModel* m = b.model;
            if (m->m_state == PersistentModel::State::gone) {
                // An unsaved record went straight to the gone list: it comes back to the registry.
                const auto it = std::find_if(m_gone.begin(), m_gone.end(), [m](const auto& owned) { return owned.get() == m; });
                if (it != m_gone.end()) {
                    // Back in the registry the record has its owner again, under the same key as
                    // before.
                    m_registry[index(m->m_kind)].emplace(m->m_primaryKey, std::move(*it));
                    m_gone.erase(it);
                }
            }
            m->m_state = b.state;
            m->m_dirty = b.dirty;
            // deleteModel took the record out of m_updated; without this its unsaved edits would
            // be missing from the next save.
            if (b.updated) m_updated.insert(m);
            if (b.state == PersistentModel::State::inserted && std::find(m_inserted.begin(), m_inserted.end(), m) == m_inserted.end())
                m_inserted.push_back(m);
        }
        if (meeting) {
            meeting->m_segments = segments;
            meeting->m_participants = participants;
            // The deletion has already been announced, so the signals go out again to let views
            // show the records once more.
            if (!segments.empty()) emit meeting->segmentsChanged();
            if (!participants.empty()) emit meeting->participantsChanged();
            emit meetingsChanged();
        } else {
            // A single child was dropped from its meeting's list by link, so link also brings it
            // back, at the end of the list.
            link(model, std::nullopt, intFromSql(model->value(entityInfo(model->m_kind).meetingColumn)));
        }
    };

    deleteModel(model);
    try {
        // Writes everything pending in this context, not just the deletion. If it fails, the other
        // changes stay pending.
        save();
    } catch (const HistoryStoreError&) {
        undo();
        throw;
    }
}

bool ModelContext::hasChanges() const {
    if (!m_inserted.empty() || !m_deleted.empty()) return true;
    // A record can be in m_updated without a dirty column, and such a record alone is no reason to
    // save.
    return std::any_of(m_updated.begin(), m_updated.end(), [](auto* m) { return m->m_dirty != 0; });
}

// Writes all pending changes in one transaction: inserts, updates, deletions, then the key
// counters. The lists and dirty bits in memory are touched after the commit, so a failed save
// leaves them as they were and can be repeated. With nothing to write it returns without emitting
// didSave.
void ModelContext::save() {
    if (!hasChanges()) return;
    auto& db = m_container->connection();
    std::vector<StoreChange> changes;
    std::array<bool, kEntityKindCount> insertedKinds{};
    try {
        // Takes the write lock at the start, so a busy store shows up before any statement has
        // run. This has its own try block because a failed BEGIN leaves no transaction to roll
        // back.
        db.exec("BEGIN IMMEDIATE");
    } catch (const SqliteError& e) {
        throw HistoryStoreError(e.what());
    }
    try {
        for (EntityKind kind : kParentsFirst) {
            const auto& info = entityInfo(kind);
            std::string sql = std::string("INSERT INTO ") + info.table + " (Z_PK, Z_ENT, Z_OPT";
            std::string params = "?, ?, 1";
            for (const auto& c : info.columns) {
                sql += std::string(", ") + c.name;
                params += ", ?";
            }
            sql += ") VALUES (" + params + ")";
            std::optional<SqliteStatement> stmt;
            for (auto* model : m_inserted) {
                if (model->m_kind != kind) continue;
                if (!stmt) stmt.emplace(db.prepare(sql));
                stmt->reset();
                stmt->bind(1, model->m_primaryKey);
                stmt->bind(2, m_container->entityNumber(kind));
                for (std::size_t i = 0; i < model->m_values.size(); ++i)
                    stmt->bind(static_cast<int>(i) + 3, model->m_values[i]);
                stmt->step();
                StoreChange change{StoreChange::Kind::inserted, kind, model->m_primaryKey, {}};
                for (std::size_t i = 0; i < model->m_values.size(); ++i)
                    change.values.emplace_back(static_cast<int>(i), model->m_values[i]);
                changes.push_back(std::move(change));
                insertedKinds[index(kind)] = true;
            }
        }
        for (auto* model : m_updated) {
            // Records that are not persisted are left to the insert and delete loops.
            if (model->m_dirty == 0 || model->m_state != PersistentModel::State::persisted) continue;
            const auto& info = entityInfo(model->m_kind);
            StoreChange change{StoreChange::Kind::updated, model->m_kind, model->m_primaryKey, {}};
            std::string sql = std::string("UPDATE ") + info.table + " SET ";
            for (int i = 0; i < static_cast<int>(info.columns.size()); ++i) {
                // Bit i of m_dirty stands for column i. A value of 5 sets columns 0 and 2, which
                // become parameters 1 and 2, and the key becomes parameter 3. change.values keeps
                // the same order for the binding below.
                if (!(model->m_dirty & (std::uint64_t{1} << i))) continue;
                sql += std::string(info.columns[static_cast<std::size_t>(i)].name) + " = ?, ";
                change.values.emplace_back(i, model->m_values[static_cast<std::size_t>(i)]);
            }
            sql += "Z_OPT = COALESCE(Z_OPT, 0) + 1 WHERE Z_PK = ?";
            auto stmt = db.prepare(sql);
            int param = 1;
            for (const auto& [column, value] : change.values) stmt.bind(param++, value);
            stmt.bind(param, model->m_primaryKey);
            stmt.step();
            changes.push_back(std::move(change));
        }
        for (EntityKind kind : kChildrenFirst) {
            std::optional<SqliteStatement> stmt;
            for (auto* model : m_deleted) {
                if (model->m_kind != kind) continue;
                if (!stmt) stmt.emplace(db.prepare(std::string("DELETE FROM ") + entityInfo(kind).table + " WHERE Z_PK = ?"));
                stmt->reset();
                stmt->bind(1, model->m_primaryKey);
                stmt->step();
                changes.push_back({StoreChange::Kind::deleted, kind, model->m_primaryKey, {}});
            }
        }
        for (EntityKind kind : kParentsFirst) {
            if (!insertedKinds[index(kind)]) continue;
            // Raises the stored maximum and does not lower it: with 12 stored and 9 allocated
            // here, the row stays at 12.
            auto stmt = db.prepare("UPDATE Z_PRIMARYKEY SET Z_MAX = ?1 WHERE Z_ENT = ?2 AND (Z_MAX IS NULL OR Z_MAX < ?1)");
            stmt.bindAll({m_container->allocatedPrimaryKey(kind), m_container->entityNumber(kind)});
            stmt.step();
        }
        db.exec("COMMIT");
    } catch (const SqliteError& e) {
        // SQLite may have rolled back by itself after some errors, and ROLLBACK then fails. That
        // second error is dropped so that the first one is reported.
        try {
            db.exec("ROLLBACK");
        } catch (const SqliteError&) {
        }
        throw HistoryStoreError(e.what());
    }

    for (auto* model : m_inserted) {
        model->m_state = PersistentModel::State::persisted;
        model->m_dirty = 0;
    }
    m_inserted.clear();
    for (auto* model : m_updated) model->m_dirty = 0;
    m_updated.clear();
    // A copy, because markGone erases from m_deleted.
    const auto deleted = m_deleted;
    for (auto* model : deleted) markGone(model);
    m_deleted.clear();

    // Sent when this context is already settled, so slots that run in other contexts find no
    // pending changes left over from this save.
    m_container->broadcast(this, changes);
    emit didSave();
}

// Applies what another context has saved. The rows are already written, so nothing here is marked
// dirty. Records that this context does not hold are mostly left alone, as a later fetch or load
// reads them from the store.
void ModelContext::merge(const std::vector<StoreChange>& changes) {
    bool meetingsChangedHere = false;
    for (const auto& change : changes) {
        const auto& info = entityInfo(change.entity);
        switch (change.kind) {
        case StoreChange::Kind::inserted: {
            if (change.entity == EntityKind::meeting) {
                // No object is made for a new meeting: the signal lets listeners fetch again.
                meetingsChangedHere = true;
                break;
            }
            std::vector<SqlValue> values(info.columns.size());
            for (const auto& [column, value] : change.values) values[static_cast<std::size_t>(column)] = value;
            const auto key = intFromSql(values[static_cast<std::size_t>(info.meetingColumn)]);
            auto* meeting = key ? registeredMeeting(*key) : nullptr;
            if (!meeting || meeting->isDeleted()) break;
            const bool loaded =
                change.entity == EntityKind::segment ? meeting->m_segmentsLoaded : meeting->m_participantsLoaded;
            // An unloaded list will read the new row when it is loaded; a loaded one would miss
            // it, so the child is registered and linked here.
            if (!loaded || registered(change.entity, change.primaryKey)) break;
            auto* model = registerFetched(change.entity, change.primaryKey, std::move(values));
            link(model, std::nullopt, key);
            break;
        }
        case StoreChange::Kind::updated: {
            auto* model = registered(change.entity, change.primaryKey);
            if (!model || model->isDeleted()) break;
            for (const auto& [column, value] : change.values) {
                if (model->m_dirty & (std::uint64_t{1} << column)) continue;  // our own unsaved change wins
                auto& slot = model->m_values[static_cast<std::size_t>(column)];
                if (slot == value) continue;
                // Read before the slot is overwritten, since link needs the old meeting to take
                // the child off its list.
                const auto before = intFromSql(slot);
                slot = value;
                if (column == info.meetingColumn) link(model, before, intFromSql(value));
                model->didChange(column);
            }
            break;
        }
        case StoreChange::Kind::deleted: {
            auto* model = registered(change.entity, change.primaryKey);
            // A record that this context has deleted but not saved still goes through: markGone
            // takes it off m_deleted, so the next save does not delete it a second time.
            if (!model || model->m_state == PersistentModel::State::gone) break;
            if (change.entity == EntityKind::meeting) {
                cascade(static_cast<Meeting*>(model), true);
                meetingsChangedHere = true;
            } else {
                link(model, intFromSql(model->value(info.meetingColumn)), std::nullopt);
            }
            markGone(model);
            break;
        }
        }
    }
    // One signal for the whole batch, after the last change is applied.
    if (meetingsChangedHere) emit meetingsChanged();
}

}  // namespace velunt
