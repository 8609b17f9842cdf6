/*
 * Renders one meeting as a Markdown document or as plain text and returns the string; nothing is
 * written to disk here. markdown() starts from the lines of frontMatter(), then adds the heading,
 * details, recording link, summary sections and transcript, while plainText() gives only the
 * title, details and transcript. Both collect lines in a list that is joined once at the end, and
 * both take segments from sortedSegments(), names from speakerLabel() and times from timestamp().
 * The caller's time zone is applied to each date just before formatting, so one export shows a
 * single zone throughout.
 */
#include "export/history_exporter.h"

#include "core/text.h"
#include "export/meeting_summary_presentation.h"
#include "history/meeting.h"
#include "history/meeting_participant.h"
#include "history/meeting_segment.h"
#include "settings/shared_enums.h"

#include <QCoreApplication>
#include <QLocale>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velunt::HistoryExporter {

namespace {

// Plain string ordering: by code points.
bool codePointLess(const QString& a, const QString& b) { return text::codePoints(a) < text::codePoints(b); }

QDateTime inZone(const QDateTime& date, const QTimeZone& zone) { return date.toTimeZone(zone); }

}  // namespace

// MARK: - Small operations

std::vector<MeetingSegment*> sortedSegments(Meeting& meeting) {
    // Sorts a copy of the pointer list, so the meeting keeps its own order. The segments
    // themselves are not copied: the pointers are valid only as long as the meeting's segments
    // are.
    std::vector<MeetingSegment*> ordered = meeting.segments();
    std::stable_sort(ordered.begin(), ordered.end(), [](const MeetingSegment* a, const MeetingSegment* b) {
        // Segments that start at the same time fall back to their order number; if that is equal
        // too, the stable sort keeps them as the meeting lists them.
        if (a->start() != b->start()) return a->start() < b->start();
        return a->order() < b->order();
    });
    return ordered;
}

QString isoDate(const QDateTime& date, const QTimeZone& zone) {
    // The C locale keeps the digits and the format independent of the user's settings.
    return QLocale::c().toString(inZone(date, zone), QStringLiteral("yyyy-MM-dd"));
}

QString isoDateTime(const QDateTime& date, const QTimeZone& zone) {
    const QDateTime local = inZone(date, zone);
    QString result = QLocale::c().toString(local, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss"));
    // The offset is taken from the converted date, so it is the one in force at that moment,
    // daylight saving included.
    const int offset = local.offsetFromUtc();
    if (offset == 0) return result + QLatin1Char('Z');
    // The sign is printed separately, so the division works on the absolute value. An offset of
    // -12600 seconds gives 210 minutes and prints as -03:30; 32400 gives +09:00.
    const int minutes = std::abs(offset) / 60;
    return result + QString::asprintf("%c%02d:%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

QString displayDateTime(const QDateTime& date, const QTimeZone& zone) {
    return QLocale(QLocale::Korean, QLocale::SouthKorea).toString(inZone(date, zone), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString yamlQuoted(const QString& value) {
    QString escaped;
    escaped.reserve(value.size() + 2);
    escaped += QLatin1Char('"');
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        const char16_t u = c.unicode();
        // A valid surrogate pair is copied whole and the index moves past its second half. This
        // has to come first: the surrogate test further down would otherwise escape both halves of
        // an ordinary emoji.
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += value[++i];
        } else if (u == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (u == u'"') {
            escaped += QStringLiteral("\\\"");
        } else if (u == u'\n') {
            // Line breaks are tested before the general control case, which would also match them
            // and write \x0A instead of \n. Escaping them keeps the value on one line of the front
            // matter.
            escaped += QStringLiteral("\\n");
        } else if (u == u'\r') {
            escaped += QStringLiteral("\\r");
        } else if (u != u'\t' && text::isControl(u)) {
            // C0, DEL and C1 (U+0085, a line break to YAML, too): a reader takes none of them raw.
            escaped += QString::asprintf("\\x%02X", unsigned(u));
        } else if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF) {
            // Not characters a YAML stream may hold: a lone surrogate half and the two
            // non-characters of the basic plane.
            escaped += QString::asprintf("\\u%04X", unsigned(u));
        } else {
            escaped += c;
        }
    }
    escaped += QLatin1Char('"');
    return escaped;
}

QString yamlList(const QStringList& items) {
    QStringList quoted;
    for (const QString& item : items) quoted << yamlQuoted(item);
    // An empty list gives [], which is still a valid YAML sequence.
    return QLatin1Char('[') + quoted.join(QStringLiteral(", ")) + QLatin1Char(']');
}

QString sttEngineDisplayName(const Meeting& meeting) {
    const QString stored = meeting.sttEngine();
    const auto kind = fromRawValue<STTEngineKind>(stored);
    // A stored value that matches no known engine is shown as it stands, so the export still names
    // something.
    return kind ? displayName(*kind) : stored;
}

QString translationEngineDisplayName(const Meeting& meeting) {
    const QString stored = meeting.translationEngine();
    const auto kind = fromRawValue<TranslationEngineKind>(stored);
    return kind ? displayName(*kind) : stored;
}

std::optional<QString> speakerLabel(const MeetingSegment& segment, Meeting& meeting) {
    // A matching participant's name takes precedence over the role. An ID that matches no
    // participant is not an error: control falls through to the label of the segment's role, which
    // may be absent.
    if (const auto speaker = segment.speakerID()) {
        for (const MeetingParticipant* participant : meeting.participants())
            if (participant->id() == *speaker) return participant->displayName();
    }
    return displayLabel(segment.speakerRole());
}

QString timestamp(double seconds) {
    // Not a number, infinities and negative times show 00:00; absurdly large ones are held at a
    // bound that still fits the integer type.
    std::int64_t whole = 0;
    if (std::isfinite(seconds) && seconds > 0) whole = static_cast<std::int64_t>(std::min(seconds, 9.0e15));
    // Fractions are cut off and minutes are not carried into hours: 59.9 seconds gives 00:59 and
    // 3725 seconds gives 62:05. The field simply grows wider from 100 minutes on.
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(whole / 60), static_cast<long long>(whole % 60));
}

void appendBulletSection(const QString& title, const QStringList& items, QStringList& lines) {
    // No heading is written for an empty section.
    if (items.isEmpty()) return;
    lines << QStringLiteral("## ") + title << QString();
    for (const QString& item : items) lines << QStringLiteral("- ") + item;
    // The closing blank line separates this section from the next heading, so callers can append
    // sections one after another without adding their own spacing.
    lines << QString();
}

void appendSummarySections(const QString& summary, QStringList& lines) {
    // The presentation splits the summary text into its parts; only the parts that have content
    // are written, in the fixed order below.
    const MeetingSummaryPresentation presentation(summary);
    if (!presentation.overview.isEmpty())
        lines << QCoreApplication::translate("HistoryExporter", "## 개요") << QString() << presentation.overview << QString();
    appendBulletSection(QCoreApplication::translate("HistoryExporter", "핵심 논의"), presentation.discussions, lines);
    appendBulletSection(QCoreApplication::translate("HistoryExporter", "결정 사항"), presentation.decisions, lines);
    appendBulletSection(QCoreApplication::translate("HistoryExporter", "액션 아이템"), presentation.actions, lines);
    appendBulletSection(QCoreApplication::translate("HistoryExporter", "미해결 질문"), presentation.questions, lines);
}

// MARK: - Markdown

QStringList frontMatter(Meeting& meeting, const QTimeZone& zone) {
    std::vector<const MeetingParticipant*> participants(meeting.participants().begin(), meeting.participants().end());
    // Orders a copy by colour index, then by name, so the list does not depend on how the meeting
    // stores its participants unless both are equal.
    std::stable_sort(participants.begin(), participants.end(), [](const MeetingParticipant* a, const MeetingParticipant* b) {
        if (a->colorIndex() != b->colorIndex()) return a->colorIndex() < b->colorIndex();
        // Comparing code points differs from QString's own UTF-16 order for characters beyond the
        // basic plane: U+1F600 sorts after U+FF01 here, though its first surrogate, 0xD83D, is the
        // smaller unit.
        return codePointLess(a->displayName(), b->displayName());
    });
    QStringList names;
    for (const MeetingParticipant* participant : participants) names << participant->displayName();

    QStringList languages;
    bool hasTranslation = false;
    const auto& segments = meeting.segments();
    for (const MeetingSegment* segment : segments) {
        if (const auto code = segment->languageCode()) {
            const QString trimmed = text::trimmed(*code);
            // Compared after trimming, so "ko" and "ko " are listed once; the comparison is
            // case-sensitive.
            if (!trimmed.isEmpty() && !languages.contains(trimmed)) languages << trimmed;
        }
        // One segment with a translation that is more than blanks is enough to set the flag.
        if (const auto translated = segment->translatedText(); translated && !text::trimmed(*translated).isEmpty())
            hasTranslation = true;
    }
    // Makes the list independent of the order in which the languages were spoken.
    std::sort(languages.begin(), languages.end(), codePointLess);

    const auto ended = meeting.endedAt();
    const auto duration = meeting.durationMinutes();
    // Free text and stored values go through yamlQuoted(), since a colon or quote in a title would
    // otherwise break the YAML. The engines appear here as their stored values, not as the display
    // names used in the body. A meeting without an end is "ongoing" with an unquoted null, which
    // YAML reads as no value.
    return {
        QStringLiteral("---"),
        QStringLiteral("title: ") + yamlQuoted(meeting.title()),
        QStringLiteral("type: meeting"),
        QStringLiteral("source: velunt"),
        QStringLiteral("status: ") + (ended ? QStringLiteral("completed") : QStringLiteral("ongoing")),
        QStringLiteral("date: ") + isoDate(meeting.startedAt(), zone),
        QStringLiteral("started_at: ") + isoDateTime(meeting.startedAt(), zone),
        QStringLiteral("ended_at: ") + (ended ? isoDateTime(*ended, zone) : QStringLiteral("null")),
        QStringLiteral("duration_minutes: ") + (duration ? QString::number(*duration) : QStringLiteral("null")),
        QStringLiteral("participants: ") + yamlList(names),
        QStringLiteral("languages: ") + yamlList(languages),
        QStringLiteral("stt_engine: ") + yamlQuoted(meeting.sttEngine()),
        QStringLiteral("translation_engine: ") + yamlQuoted(meeting.translationEngine()),
        QStringLiteral("speaker_mode: ") + yamlQuoted(rawValue(meeting.speakerMode())),
        QStringLiteral("has_translation: ") + (hasTranslation ? QStringLiteral("true") : QStringLiteral("false")),
        QStringLiteral("segment_count: ") + QString::number(segments.size()),
        QStringLiteral("tags: [meeting, velunt]"),
        QStringLiteral("---"),
    };
}

QString markdown(Meeting& meeting, const std::optional<QString>& recordingLink, const QTimeZone& zone) {
    QStringList lines = frontMatter(meeting, zone);
    // The blank line after the closing "---" sets the body apart from the front matter.
    lines << QString() << QStringLiteral("# ") + meeting.title() << QString();

    const QString started = displayDateTime(meeting.startedAt(), zone);
    if (const auto ended = meeting.endedAt())
        lines << QCoreApplication::translate("HistoryExporter", "- 일시: %1 ~ %2").arg(started, displayDateTime(*ended, zone));
    else
        lines << QCoreApplication::translate("HistoryExporter", "- 일시: %1 ~ (진행 중)").arg(started);
    // Both names go into one arg() call, which fills the placeholders in a single pass, so a "%2"
    // inside a stored engine name is not replaced.
    lines << QCoreApplication::translate("HistoryExporter", "- 엔진: STT %1 · 번역 %2")
                 .arg(sttEngineDisplayName(meeting), translationEngineDisplayName(meeting));
    if (meeting.speakerMode() != SpeakerMode::off)
        lines << QCoreApplication::translate("HistoryExporter", "- 화자 구분: %1").arg(title(meeting.speakerMode()));
    lines << QString();

    std::optional<QString> link = recordingLink;
    // A link from the caller replaces the meeting's own recording URL, even when the string is
    // empty; only an absent one falls back to that URL. With neither, the link line is left out.
    if (!link) {
        if (const auto url = meeting.recordingURL()) link = QString::fromUtf8(url->toEncoded(QUrl::FullyEncoded));
    }
    if (link) {
        // The angle brackets let the Markdown target contain spaces and parentheses. The link is
        // inserted as given, so the caller must supply it already encoded.
        lines << QLatin1Char('[') + QCoreApplication::translate("HistoryExporter", "회의 녹음 듣기") + QStringLiteral("](<") +
                     *link + QStringLiteral(">)")
              << QString();
    }

    if (const auto summary = meeting.summary()) {
        const QString trimmed = text::trimmed(*summary);
        // A summary of blanks only adds nothing, not even a heading.
        if (!trimmed.isEmpty()) appendSummarySections(trimmed, lines);
    }

    // Written even when the meeting has no segments.
    lines << QCoreApplication::translate("HistoryExporter", "## 트랜스크립트") << QString();
    const QString translationPrefix = QCoreApplication::translate("HistoryExporter", "번역: ");
    for (MeetingSegment* segment : sortedSegments(meeting)) {
        const QString time = timestamp(segment->start());
        // With a label, time and speaker share the bold part, as in "- **[01:05] Speaker** text"
        // for a start of 65 seconds; without one, only the time is bold.
        if (const auto label = speakerLabel(*segment, meeting))
            lines << QStringLiteral("- **[") + time + QStringLiteral("] ") + *label + QStringLiteral("** ") + segment->originalText();
        else
            lines << QStringLiteral("- **[") + time + QStringLiteral("]** ") + segment->originalText();
        // The translation is indented by two spaces, which nests it as a sub-item of the segment's
        // bullet.
        if (const auto translated = segment->translatedText(); translated && !translated->isEmpty())
            lines << QStringLiteral("  - ") + translationPrefix + *translated;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

// MARK: - Plain text

QString plainText(Meeting& meeting, const QTimeZone& zone) {
    QStringList lines;
    lines << meeting.title();
    const QString started = displayDateTime(meeting.startedAt(), zone);
    if (const auto ended = meeting.endedAt())
        lines << started + QStringLiteral(" ~ ") + displayDateTime(*ended, zone);
    else
        lines << QCoreApplication::translate("HistoryExporter", "%1 ~ (진행 중)").arg(started);
    lines << QCoreApplication::translate("HistoryExporter", "STT: %1 · 번역: %2")
                 .arg(sttEngineDisplayName(meeting), translationEngineDisplayName(meeting));
    if (meeting.speakerMode() != SpeakerMode::off)
        lines << QCoreApplication::translate("HistoryExporter", "화자 구분: %1").arg(title(meeting.speakerMode()));
    lines << QString();
    // Follows the same order and uses the same label rules as the Markdown transcript, so the two
    // exports match segment by segment.
    for (MeetingSegment* segment : sortedSegments(meeting)) {
        QString line = QLatin1Char('[') + timestamp(segment->start()) + QStringLiteral("] ");
        if (const auto label = speakerLabel(*segment, meeting)) line += *label + QStringLiteral(": ");
        lines << line + segment->originalText();
        // The eight spaces equal the width of "[00:00] ", so the translation lines up with the
        // text after the time as long as the minutes have two digits.
        if (const auto translated = segment->translatedText(); translated && !translated->isEmpty())
            lines << QStringLiteral("        ") + *translated;
    }
    // join() puts breaks only between lines, so the last one gets its own.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace velunt::HistoryExporter
