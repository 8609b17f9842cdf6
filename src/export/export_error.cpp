/*
 * Builds the message of an export failure before the base class is constructed, from the path and
 * the best reason available.
 */
#include "export/export_error.h"

#include "core/system_error_text.h"

#include <QCoreApplication>

#include <cstring>

namespace velunt {

namespace {
QString describe(const QString& path, int systemError, const QString& cause) {
    QString reason = cause;
    // A cause given by the caller wins over the errno text; with neither, the message is the path
    // alone.
    if (reason.isEmpty() && systemError != 0) reason = systemErrorText(systemError);
    return reason.isEmpty() ? path : path + QStringLiteral(": ") + reason;
}
}  // namespace

ExportError::ExportError(Kind kind, const QString& path, int systemError, const QString& cause)
    : Error(describe(path, systemError, cause)), m_kind(kind), m_path(path), m_systemError(systemError) {}

ExportError ExportError::symbolicLinkAt(const QString& path) {
    return ExportError(Kind::symbolicLink, path, 0,
                       QCoreApplication::translate("ExportError", "이 이름에는 심볼릭 링크가 있어 내보내지 않았습니다"));
}

}  // namespace velunt
