// Operating-system error texts in the interface's words.

#include "core/errors.h"
#include "core/system_error_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>
#include <system_error>

namespace velunt {
namespace {

// Source literals are UTF-8, so they are decoded explicitly and not by the locale.
QString q(const char* text) { return QString::fromUtf8(text); }

TEST(SystemErrorText, CommonErrorsAreSaidInTheInterfacesWords) {
    // Each row holds for three routes: the bare errno value, the system's message inside a longer
    // text, and an exception carrying the code.
    const std::pair<int, const char*> rows[] = {
        {ENOSPC, "저장 공간이 부족합니다"},
        {EDQUOT, "디스크 사용 한도를 넘었습니다"},
        {EACCES, "접근 권한이 없습니다"},
        {EPERM, "허용되지 않은 작업입니다"},
        {ENOENT, "파일이나 폴더가 없습니다"},
        {EROFS, "읽기 전용 파일 시스템입니다"},
        {EIO, "입출력 오류가 발생했습니다"},
        {EMFILE, "열린 파일이 너무 많습니다"},
        {ENFILE, "시스템에 열린 파일이 너무 많습니다"},
        {ENAMETOOLONG, "파일 이름이 너무 깁니다"},
        {EEXIST, "같은 이름의 파일이 이미 있습니다"},
        {ENOTDIR, "경로 중간에 폴더가 아닌 항목이 있습니다"},
        {EISDIR, "파일이 아니라 폴더입니다"},
        {ENOTEMPTY, "폴더가 비어 있지 않습니다"},
        {EFBIG, "파일이 너무 큽니다"},
        {ENOMEM, "메모리가 부족합니다"},
        {EBUSY, "다른 프로그램이 사용 중입니다"},
    };
    for (const auto& [number, text] : rows) {
        // A failure inside the loop then names the errno text of its row.
        SCOPED_TRACE(std::strerror(number));
        EXPECT_EQ(systemErrorText(number), q(text));
        // The same error inside a text the system or Qt made.
        const QString system = QString::fromLocal8Bit(std::strerror(number));
        // Only the system's part is replaced; the "open: " in front of it stays.
        EXPECT_EQ(localizedSystemErrorText(QStringLiteral("open: ") + system), QStringLiteral("open: ") + q(text));
        // what() of this exception starts with "write: ", yet the description is the bare
        // translated text, so it comes from the error code and not from what().
        EXPECT_EQ(describeException(std::system_error(number, std::generic_category(), "write")), q(text));
    }
    // Others keep the system's text.
    for (const int number : {EPROTO, EXDEV, ETXTBSY}) {
        // The expected text is asked of strerror at run time because its wording depends on the C
        // library and locale. fromLocal8Bit copies it, so a later strerror call cannot change it.
        const QString system = QString::fromLocal8Bit(std::strerror(number));
        EXPECT_EQ(systemErrorText(number), system);
        EXPECT_EQ(localizedSystemErrorText(system), system);
    }
    // A text holding no known system message comes back unchanged, and an empty one stays empty.
    EXPECT_EQ(localizedSystemErrorText(QStringLiteral("empty file")), QStringLiteral("empty file"));
    EXPECT_EQ(localizedSystemErrorText(QString()), QString());
    // The store's library says a full disk and an I/O failure in words of its own.
    EXPECT_EQ(localizedSystemErrorText(QStringLiteral("database or disk is full")), q("저장 공간이 부족합니다"));
    EXPECT_EQ(localizedSystemErrorText(QStringLiteral("disk I/O error")), q("입출력 오류가 발생했습니다"));
    // Errors that are not the system's are left to their own words.
    EXPECT_EQ(describeException(std::runtime_error("boom")), QStringLiteral("boom"));
    // future_errc belongs to a category of its own, so its number must not be looked up as an
    // errno value. The result is the category's message alone.
    EXPECT_EQ(describeException(std::system_error(std::make_error_code(std::future_errc::no_state))),
              QString::fromStdString(std::make_error_code(std::future_errc::no_state).message()));
}

// Real failures of the file system, as Qt and the standard library report them.
TEST(SystemErrorText, RealFileFailuresAreSaidInTheInterfacesWords) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile missing(dir.filePath(QStringLiteral("no-such-folder/file.txt")));
    // WriteOnly would create a missing file, but not the missing folder above it, so this open
    // fails with ENOENT.
    ASSERT_FALSE(missing.open(QIODevice::WriteOnly));
    EXPECT_EQ(localizedSystemErrorText(missing.errorString()), q("파일이나 폴더가 없습니다"));

    // On Linux this device fails each write with ENOSPC, which gives a full disk without filling
    // one. Where it cannot be opened, the block is skipped.
    QFile full(QStringLiteral("/dev/full"));
    if (full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        // Unbuffered matters here: with a buffer the byte would be accepted and the error would
        // show only at a flush.
        EXPECT_EQ(full.write("x", 1), -1);
        EXPECT_EQ(localizedSystemErrorText(full.errorString()), q("저장 공간이 부족합니다"));
    }

    const std::filesystem::path file = QFile::encodeName(dir.filePath(QStringLiteral("plain"))).toStdString();
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    try {
        // "plain" is a regular file, so no folder can be made below it and the call throws with
        // ENOTDIR.
        std::filesystem::create_directories(file / "inside");
        FAIL() << "a folder was made inside a file";
    } catch (const std::filesystem::filesystem_error& e) {
        // The path is taken from the exception, since the library decides which level it reports.
        // Unlike the plain system_error above, a filesystem error keeps its path, in parentheses
        // after the translated text.
        EXPECT_EQ(describeException(e), q("경로 중간에 폴더가 아닌 항목이 있습니다 (%1)")
                                            .arg(QDir::toNativeSeparators(QString::fromStdString(e.path1().string()))));
    }
}

}  // namespace
}  // namespace velunt
