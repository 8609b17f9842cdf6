#pragma once

// What every stored record shares: its row values, which of them changed since the last save,
// the context it belongs to and its row number.

#include "history/persistent_identifier.h"
#include "history/store_schema.h"

#include <cstdint>
#include <vector>

namespace velunt {

class Meeting;

class ModelContext;

class PersistentModel {
public:
    virtual ~PersistentModel() = default;
    PersistentModel(const PersistentModel&) = delete;
    PersistentModel& operator=(const PersistentModel&) = delete;

    EntityKind entityKind() const { return m_kind; }
    // The context the record was inserted into or fetched by; none before insertion and after
    // its deletion has been saved.
    ModelContext* modelContext() const { return m_state == State::gone ? nullptr : m_context; }
    // Invalid before the record was inserted into a context.
    PersistentIdentifier persistentModelID() const;
    // Deleted in its context (saved or not yet saved).
    bool isDeleted() const { return m_state == State::deleted || m_state == State::gone; }
    // Inserted and not saved yet.
    bool isInserted() const { return m_state == State::inserted; }
    bool hasChanges() const { return m_state == State::inserted || m_state == State::deleted || m_dirty != 0; }

protected:
    explicit PersistentModel(EntityKind kind);

    const SqlValue& value(int column) const { return m_values[static_cast<std::size_t>(column)]; }
    // Sets a value of a record that is not in a context yet (no change is reported).
    void initValue(int column, SqlValue value) { m_values[static_cast<std::size_t>(column)] = std::move(value); }
    // Stores a new value; true when it differs from the old one (then the column is written by
    // the next save and `didChange` runs).
    bool setValue(int column, SqlValue value);
    virtual void didChange(int column) = 0;
    // The meeting a child record's link column points to (none outside a context), and setting it:
    // only a meeting of the same context is linked, and the context is told of the move.
    Meeting* meetingAt(int column) const;
    void setMeetingAt(int column, Meeting* meeting);

private:
    friend class ModelContext;
    enum class State { transient, inserted, persisted, deleted, gone };

    EntityKind m_kind;
    std::vector<SqlValue> m_values;
    std::uint64_t m_dirty = 0;
    ModelContext* m_context = nullptr;
    std::int64_t m_primaryKey = 0;
    State m_state = State::transient;
};

}  // namespace velunt
