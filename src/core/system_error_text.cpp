#include "core/system_error_text.h"

#include <QCoreApplication>
#include <QDir>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velunt {

namespace {

struct KnownError {
    int number;
    // The system's text in the C locale; Qt also gives a few of these in English whatever the
    // locale.
    const char* systemText;
    const char* text;
    // The same failure as the SQLite library says it (the history store passes its texts on).
    const char* storeText = nullptr;
};

// Only errors a person can act on: a disk, a permission, a name, a file that is gone.
constexpr KnownError kKnownErrors[] = {
    {ENOSPC, "No space left on device", QT_TRANSLATE_NOOP("SystemError", "저장 공간이 부족합니다"), "database or disk is full"},
    {EDQUOT, "Disk quota exceeded", QT_TRANSLATE_NOOP("SystemError", "디스크 사용 한도를 넘었습니다")},
    {EACCES, "Permission denied", QT_TRANSLATE_NOOP("SystemError", "접근 권한이 없습니다")},
    {EPERM, "Operation not permitted", QT_TRANSLATE_NOOP("SystemError", "허용되지 않은 작업입니다")},
    {ENOENT, "No such file or directory", QT_TRANSLATE_NOOP("SystemError", "파일이나 폴더가 없습니다")},
    {EROFS, "Read-only file system", QT_TRANSLATE_NOOP("SystemError", "읽기 전용 파일 시스템입니다")},
    {EIO, "Input/output error", QT_TRANSLATE_NOOP("SystemError", "입출력 오류가 발생했습니다"), "disk I/O error"},
    // Before EMFILE, whose text begins this one.
    {ENFILE, "Too many open files in system", QT_TRANSLATE_NOOP("SystemError", "시스템에 열린 파일이 너무 많습니다")},
    {EMFILE, "Too many open files", QT_TRANSLATE_NOOP("SystemError", "열린 파일이 너무 많습니다")},
    {ENAMETOOLONG, "File name too long", QT_TRANSLATE_NOOP("SystemError", "파일 이름이 너무 깁니다")},
    {EEXIST, "File exists", QT_TRANSLATE_NOOP("SystemError", "같은 이름의 파일이 이미 있습니다")},
    {ENOTDIR, "Not a directory", QT_TRANSLATE_NOOP("SystemError", "경로 중간에 폴더가 아닌 항목이 있습니다")},
    {EISDIR, "Is a directory", QT_TRANSLATE_NOOP("SystemError", "파일이 아니라 폴더입니다")},
    {ENOTEMPTY, "Directory not empty", QT_TRANSLATE_NOOP("SystemError", "폴더가 비어 있지 않습니다")},
    {EFBIG, "File too large", QT_TRANSLATE_NOOP("SystemError", "파일이 너무 큽니다")},
    {ENOMEM, "Cannot allocate memory", QT_TRANSLATE_NOOP("SystemError", "메모리가 부족합니다")},
    {EBUSY, "Device or resource busy", QT_TRANSLATE_NOOP("SystemError", "다른 프로그램이 사용 중입니다")},
};

QString translatedText(const KnownError& known) { return QCoreApplication::translate("SystemError", known.text); }

QString systemText(int errorNumber) { return QString::fromLocal8Bit(std::strerror(errorNumber)); }

}  // namespace

QString systemErrorText(int errorNumber) {
    for (const KnownError& known : kKnownErrors)
        if (known.number == errorNumber) return translatedText(known);
    return systemText(errorNumber);
}

QString localizedSystemErrorText(const QString& text) {
    QString result = text;
    for (const KnownError& known : kKnownErrors) {
        // The system's text in the current locale, and the English one Qt and the C library's
        // exceptions may give.
        for (const QString& candidate :
             {systemText(known.number), QString::fromLatin1(known.systemText), QString::fromLatin1(known.storeText)}) {
            if (candidate.isEmpty() || !result.contains(candidate)) continue;
            return result.replace(candidate, translatedText(known));
        }
    }
    return result;
}

QString systemErrorDescription(const std::exception& e) {
    const auto* error = dynamic_cast<const std::system_error*>(&e);
    if (!error) return {};
    const std::error_code& code = error->code();
    const bool isErrno = code.category() == std::generic_category() || code.category() == std::system_category();
    const QString reason = isErrno ? systemErrorText(code.value()) : localizedSystemErrorText(QString::fromStdString(code.message()));
    if (const auto* fsError = dynamic_cast<const std::filesystem::filesystem_error*>(&e); fsError && !fsError->path1().empty())
        return QStringLiteral("%1 (%2)").arg(reason, QDir::toNativeSeparators(QString::fromStdString(fsError->path1().string())));
    return reason;
}

}  // namespace velunt
