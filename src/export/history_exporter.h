#pragma once

// The exporter: stateless main-thread functions that render a meeting as a Markdown document or
// plain text and write Markdown exports to files. Every date is formatted in the time zone given
// (the system's by default). Paths are local file paths.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace velunt {

class Meeting;
class MeetingSegment;

namespace HistoryExporter {

// MARK: Documents

// The whole Markdown document. `recordingLink` is the link text of the recording (for example
// "recordings/<name>.m4a"); without it a recording is linked by its absolute file URL.
QString markdown(Meeting& meeting, const std::optional<QString>& recordingLink = std::nullopt,
                 const QTimeZone& zone = QTimeZone::systemTimeZone());
// The plain-text rendering: header lines and the transcript with translations.
QString plainText(Meeting& meeting, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The 18 front-matter lines, the "---" fences included.
QStringList frontMatter(Meeting& meeting, const QTimeZone& zone = QTimeZone::systemTimeZone());
// The segments by ascending start, equal starts by ascending order (stable).
std::vector<MeetingSegment*> sortedSegments(Meeting& meeting);

// "yyyy-MM-dd".
QString isoDate(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
// Internet date-time with whole seconds and the zone's offset ("+09:00", or "Z" for zero).
QString isoDateTime(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
// "yyyy-MM-dd HH:mm" (ko_KR).
QString displayDateTime(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());
// A YAML double-quoted scalar: backslash and double quote escaped, and every character a YAML
// reader would not take as it stands (controls, line breaks, non-characters) as an escape.
QString yamlQuoted(const QString& text);
// An inline YAML list of quoted scalars; "[]" when empty.
QString yamlList(const QStringList& items);

// The engine display names; a stored string that names no engine kind is returned as it is.
QString sttEngineDisplayName(const Meeting& meeting);
QString translationEngineDisplayName(const Meeting& meeting);

// "## title", an empty line, "- item" lines and an empty line; nothing for an empty list.
void appendBulletSection(const QString& title, const QStringList& items, QStringList& lines);
// The summary's sections as Markdown (overview first, then the four lists).
void appendSummarySections(const QString& summary, QStringList& lines);

// The participant matching the segment's speaker, else the label of its role; none for an
// unknown role.
std::optional<QString> speakerLabel(const MeetingSegment& segment, Meeting& meeting);
// "%02d:%02d" of whole minutes and seconds, cut toward zero; negative and non-finite give 00:00.
QString timestamp(double seconds);

// MARK: Files

// Writes the meeting into the export folder (a leading "~" expanded; created when missing) and
// returns the file's path. An earlier export of the meeting (its stored file name, else the older
// dated name) is written in place, or renamed first when the title changed. Stores the file name
// in the meeting and saves the meeting's context (a failed save is ignored). Throws ExportError.
QString exportMeeting(Meeting& meeting, const QString& folderPath, const QTimeZone& zone = QTimeZone::systemTimeZone());
// Writes every meeting (oldest first) into a new folder "Velunt 미팅 내보내기 <date>" inside the
// given folder and returns the new folder's path. Throws ExportError; what was written stays.
QString exportAllMeetings(const std::vector<Meeting*>& meetings, const QString& folderPath, const QDateTime& date,
                          const QTimeZone& zone = QTimeZone::systemTimeZone());
// Writes the Markdown document to `filePath` atomically as UTF-8; a finished meeting's recording is
// first copied into "recordings/" beside the file (unless a file of that name is there) and
// linked relatively. Throws ExportError.
void writeMarkdown(Meeting& meeting, const QString& filePath, const QTimeZone& zone = QTimeZone::systemTimeZone());
// Writes the plain-text rendering to `filePath` atomically as UTF-8, as documents are written.
// Throws ExportError.
void writePlainText(Meeting& meeting, const QString& filePath, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The first free path among "<folder>/<base>[.<ext>]", "<folder>/<base> (2)[.<ext>]", ...; a
// candidate that is `existingFile` itself (the same file on its volume) counts as free.
QString uniqueFileURL(const QString& folder, const QString& baseName, const std::optional<QString>& extension,
                      const std::optional<QString>& existingFile);
// The title made safe for a file name: no path or shell-special characters, no control
// characters, no line or paragraph separators, no invisible format characters (bidi controls,
// zero-width characters, byte order mark), blanks collapsed, no leading dot (no hidden file), at most 80 characters and at
// most 240 bytes; may be empty.
QString sanitizedTitle(const QString& title);
// The sanitized title, or "회의" when that is empty.
QString fileTitle(const QString& title);
// The older file name: "yyyy-MM-dd HHmm <file title>.md".
QString datedFileName(const QDateTime& date, const QString& title, const QTimeZone& zone = QTimeZone::systemTimeZone());
// True when the file's name without extension is the file title, or the file title with " (n)".
bool matchesFileTitle(const QString& filePath, const QString& fileTitle);
// "Velunt 미팅 내보내기 yyyy-MM-dd HHmmss".
QString exportFolderName(const QDateTime& date, const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace HistoryExporter

}  // namespace velunt
