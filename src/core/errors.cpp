/*
 * Picks display text for an exception, trying the most specific source first.
 */
#include "core/errors.h"

#include "core/system_error_text.h"

namespace velunt {

QString describeException(const std::exception& e) {
    if (auto* error = dynamic_cast<const Error*>(&e)) return error->description();
    if (QString system = systemErrorDescription(e); !system.isEmpty()) return system;
    return QString::fromUtf8(e.what());
}

QString describeException(std::exception_ptr e) {
    // Rethrowing a null pointer is undefined, so null yields an empty string.
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return describeException(ex);
    } catch (...) {
        // Reached by thrown values not derived from std::exception, like an int.
        return QStringLiteral("unknown error");
    }
}

}  // namespace velunt
