// The exporter's file operations: names, the single-meeting export with its rename on a title
// change, the export of all meetings, and the writing of one document with its recording copy.

#include "export/history_exporter.h"

#include "core/path_component.h"
#include "core/text.h"
#include "export/export_error.h"
#include "export/export_file_system.h"
#include "history/history_store_error.h"
#include "history/meeting.h"
#include "history/model_context.h"

#include <QChar>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace velunt::HistoryExporter {

namespace {

// File names are capped below the usual 255-byte limit, leaving room for " (n)" and ".md".
constexpr qsizetype kMaxTitleBytes = 240;
constexpr qsizetype kMaxTitleCharacters = 80;

QString koreanDate(const QDateTime& date, const QTimeZone& zone, const QString& pattern) {
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(date.toTimeZone(zone), pattern);
}

QString joinPath(const QString& folder, const QString& name) {
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

bool isNumeric(const QString& digits) {
    if (digits.isEmpty()) return false;
    for (char32_t c : text::codePoints(digits))
        if (!QChar::isNumber(c)) return false;
    return true;
}

// The last path component without its last extension (a leading dot starts no extension).
QString nameWithoutExtension(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A stored name is used only when it is one bare "*.md" file name of the folder.
bool isStoredExportName(const QString& name) {
    return isSafePathComponent(name) && name.endsWith(QStringLiteral(".md")) && name.size() > 3;
}

}  // namespace

QString sanitizedTitle(const QString& title) {
    QString replaced = title;
    for (QChar& c : replaced) {
        switch (c.unicode()) {
            case '/': case '\\': case ':': case '?': case '%': case '*': case '|': case '"': case '<': case '>':
                c = QLatin1Char(' ');
                break;
            default:
                // Every control character (line breaks, tab, NUL, C1 included) is a blank: a file
                // name holds none, and a stored name with one would never be found again. The
                // line and paragraph separators break lines as well.
                if (text::isControl(c.unicode()) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                    c = QLatin1Char(' ');
                break;
        }
    }
    // Split at the space separators and the tab. Invisible format characters are dropped: bidi
    // controls would let a file viewer show the name in another order (another extension, say),
    // and zero-width characters would make two names that look alike.
    QStringList pieces;
    QString piece;
    for (char32_t c : text::codePoints(replaced)) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Format) continue;
        if (c == U'\t' || category == QChar::Separator_Space) {
            if (!piece.isEmpty()) pieces << piece;
            piece.clear();
        } else {
            piece += text::fromCodePoints(std::u32string(1, c));
        }
    }
    if (!piece.isEmpty()) pieces << piece;
    // No hidden file: leading dots go (with the blanks between them), so "." and ".." leave nothing.
    QString joined = pieces.join(QLatin1Char(' '));
    qsizetype lead = 0;
    while (lead < joined.size() && (joined[lead] == QLatin1Char('.') || joined[lead] == QLatin1Char(' '))) ++lead;
    joined.remove(0, lead);

    // At most 80 user-perceived characters, and whole characters only up to the byte cap.
    QString result;
    qsizetype bytes = 0, count = 0;
    for (const QString& character : text::graphemes(joined)) {
        if (count == kMaxTitleCharacters) break;
        const qsizetype size = character.toUtf8().size();
        if (bytes + size > kMaxTitleBytes) break;
        result += character;
        bytes += size;
        ++count;
    }
    return result;
}

QString fileTitle(const QString& title) {
    const QString sanitized = sanitizedTitle(title);
    return sanitized.isEmpty() ? QCoreApplication::translate("HistoryExporter", "회의") : sanitized;
}

QString datedFileName(const QDateTime& date, const QString& title, const QTimeZone& zone) {
    return koreanDate(date, zone, QStringLiteral("yyyy-MM-dd HHmm")) + QLatin1Char(' ') + fileTitle(title) +
           QStringLiteral(".md");
}

QString exportFolderName(const QDateTime& date, const QTimeZone& zone) {
    return QStringLiteral("Velunt 미팅 내보내기 ") + koreanDate(date, zone, QStringLiteral("yyyy-MM-dd HHmmss"));
}

bool matchesFileTitle(const QString& filePath, const QString& title) {
    const QString name = text::normalizedNFC(nameWithoutExtension(filePath));
    const QString wanted = text::normalizedNFC(title);
    if (name == wanted) return true;
    const QString prefix = wanted + QStringLiteral(" (");
    if (!name.startsWith(prefix) || !name.endsWith(QLatin1Char(')'))) return false;
    return isNumeric(name.mid(prefix.size(), name.size() - prefix.size() - 1));
}

QString uniqueFileURL(const QString& folder, const QString& baseName, const std::optional<QString>& extension,
                      const std::optional<QString>& existingFile) {
    const auto existing = existingFile ? exportfs::identity(*existingFile) : std::nullopt;
    const QString suffix = extension ? QLatin1Char('.') + *extension : QString();
    for (qint64 number = 1;; ++number) {
        const QString name =
            number == 1 ? baseName + suffix : baseName + QStringLiteral(" (%1)").arg(number) + suffix;
        const QString candidate = joinPath(folder, name);
        if (!exportfs::exists(candidate)) return candidate;
        if (existing && exportfs::identity(candidate) == existing) return candidate;
    }
}

void writeMarkdown(Meeting& meeting, const QString& filePath, const QTimeZone& zone) {
    std::optional<QString> link;
    if (meeting.endedAt()) {
        if (const auto recording = meeting.recordingURL()) {
            const QString source = recording->toLocalFile();
            const QString name = QFileInfo(source).fileName();
            const QString folder = joinPath(QFileInfo(filePath).absolutePath(), QStringLiteral("recordings"));
            exportfs::makeSubfolder(folder);
            const QString destination = joinPath(folder, name);
            if (!exportfs::exists(destination)) exportfs::copyFile(source, destination);
            link = QStringLiteral("recordings/") + name;
        }
    }
    exportfs::writeFile(filePath, markdown(meeting, link, zone).toUtf8());
}

void writePlainText(Meeting& meeting, const QString& filePath, const QTimeZone& zone) {
    exportfs::writeFile(filePath, plainText(meeting, zone).toUtf8());
}

QString exportMeeting(Meeting& meeting, const QString& folderPath, const QTimeZone& zone) {
    const QString folder = exportfs::expandTilde(folderPath);
    exportfs::makeFolders(folder);

    // The earlier export: the stored name, else the older dated name of the current title.
    QStringList candidates;
    if (const auto stored = meeting.markdownFileName(); stored && isStoredExportName(*stored))
        candidates << joinPath(folder, *stored);
    candidates << joinPath(folder, datedFileName(meeting.startedAt(), meeting.title(), zone));
    std::optional<QString> earlier;
    for (const QString& candidate : candidates) {
        if (exportfs::exists(candidate)) {
            earlier = candidate;
            break;
        }
    }

    // A link standing at the earlier name is neither moved nor written through.
    if (earlier && exportfs::isSymbolicLink(*earlier)) throw ExportError::symbolicLinkAt(*earlier);

    const QString title = fileTitle(meeting.title());
    QString target;
    if (earlier && matchesFileTitle(*earlier, title)) {
        target = *earlier;
    } else {
        target = uniqueFileURL(folder, title, QStringLiteral("md"), earlier);
        if (earlier && *earlier != target) {
            // The target is free or is the earlier file itself under another spelling; the rename
            // never replaces anything else, even when a file appears there meanwhile.
            const auto earlierIdentity = exportfs::identity(*earlier);
            const bool sameFile = earlierIdentity && exportfs::identity(target) == earlierIdentity;
            int error = 0;
            if (sameFile) {
                if (std::rename(QFile::encodeName(*earlier).constData(), QFile::encodeName(target).constData()) != 0)
                    error = errno;
            } else {
                error = exportfs::renameNoReplace(*earlier, target);
            }
            if (error != 0) throw ExportError(ExportError::Kind::rename, target, error);
        }
    }

    writeMarkdown(meeting, target, zone);

    const QString name = QFileInfo(target).fileName();
    if (meeting.markdownFileName() != name) {
        meeting.setMarkdownFileName(name);
        if (ModelContext* context = meeting.modelContext()) {
            try {
                context->save();
            } catch (const HistoryStoreError&) {
                // The file is written; the name is saved with the next successful save.
            }
        }
    }
    return target;
}

QString exportAllMeetings(const std::vector<Meeting*>& meetings, const QString& folderPath, const QDateTime& date,
                          const QTimeZone& zone) {
    const QString folder = exportfs::expandTilde(folderPath);
    exportfs::makeFolders(folder);
    const QString exportFolder = uniqueFileURL(folder, exportFolderName(date, zone), std::nullopt, std::nullopt);
    exportfs::makeFolder(exportFolder);

    std::vector<Meeting*> ordered = meetings;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Meeting* a, const Meeting* b) { return a->startedAt() < b->startedAt(); });
    for (Meeting* meeting : ordered) {
        const QString target = uniqueFileURL(exportFolder, fileTitle(meeting->title()), QStringLiteral("md"), std::nullopt);
        writeMarkdown(*meeting, target, zone);
    }
    return exportFolder;
}

}  // namespace velunt::HistoryExporter
