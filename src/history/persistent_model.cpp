/*
 * Holds a record's column values and reports changes to its context. A change goes through
 * setValue, which ignores equal values, marks the column of a persisted record as dirty and then
 * calls didChange. A meeting link is stored as a row number and resolved through the context when
 * read.
 */
#include "history/persistent_model.h"

#include "history/meeting.h"
#include "history/model_container.h"
#include "history/model_context.h"

namespace velunt {

PersistentModel::PersistentModel(EntityKind kind)
    : m_kind(kind), m_values(entityInfo(kind).columns.size()) {}

PersistentIdentifier PersistentModel::persistentModelID() const {
    if (!m_context || m_primaryKey <= 0) return {};
    return {m_context->container().storeIdentifier(), QString::fromLatin1(entityInfo(m_kind).entityName), m_primaryKey};
}

bool PersistentModel::setValue(int column, SqlValue value) {
    auto& slot = m_values[static_cast<std::size_t>(column)];
    if (slot == value) return false;
    slot = std::move(value);
    if (m_state == State::persisted) {
        // One bit per column: column 3 sets the bit worth 8. The mask has room for 64 columns.
        m_dirty |= std::uint64_t{1} << column;
        m_context->noteUpdated(this);
    }
    didChange(column);
    return true;
}

Meeting* PersistentModel::meetingAt(int column) const {
    const auto key = intFromSql(value(column));
    auto* context = modelContext();
    if (!key || !context) return nullptr;
    return context->resolveMeeting(*key);
}

void PersistentModel::setMeetingAt(int column, Meeting* meeting) {
    // A null meeting passes this test, because it stands for removing the link.
    if (meeting && (!modelContext() || meeting->modelContext() != modelContext())) return;
    const auto before = intFromSql(value(column));
    const std::optional<std::int64_t> after =
        meeting ? std::optional<std::int64_t>(meeting->persistentModelID().primaryKey) : std::nullopt;
    if (before == after) return;
    setValue(column, optionalIntToSql(after));
    modelContext()->link(this, before, after);
}

}  // namespace velunt
