#pragma once

// Where a meeting's sound, text and notes are processed (on this computer, or by an online
// service), and the texts of the history window that say so.

#include "history/meeting.h"
#include "settings/shared_enums.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace velunt {

class AppSettings;

// Who receives what an engine sends: the online service by its name, or the host it was sent to
// when that is not the service's own (an address set by OPENAI_BASE_URL or ANTHROPIC_BASE_URL);
// none for an engine of this computer. An empty host stands for the service's own.
std::optional<QString> onlineService(STTEngineKind kind, const QString& host = {});
std::optional<QString> onlineService(TranslationEngineKind kind, const QString& host = {});
std::optional<QString> onlineService(SummaryEngineKind kind, const QString& host = {});

// The engines that worked on a recorded meeting, as far as the store knows them.
struct ServedEngines {
    // The speech engines that transcribed it: those it kept, else the one it started with.
    std::vector<MeetingEngineUse> speech;
    // The translation engines its texts were given to; empty when none was. A meeting stored
    // before these were kept counts its configured engine when that is online (its texts may have
    // gone there) or when it holds translations.
    std::vector<MeetingEngineUse> translation;
};
ServedEngines servedEngines(const Meeting& meeting, bool hasTranslations);
// Whether the meeting holds a translated segment (its stored counters, else its segments).
bool meetingHasTranslations(Meeting& meeting);

// Where one part of a meeting's data went.
struct ProcessingDestination {
    // False when an engine is not one this version knows.
    bool known = true;
    // The receivers (see onlineService), each once; empty for this computer.
    QStringList services;
    bool operator==(const ProcessingDestination&) const = default;
};

// The engines behind a meeting's notes.
struct ProcessingEngines {
    ProcessingDestination speech;
    ProcessingDestination translation;
    // A recorded meeting's summary: where the engine that made it sent the notes, not known when
    // the meeting does not say which engine made it; none without a summary.
    std::optional<ProcessingDestination> summary;
    // Where a summary made now goes (the summary engine set now); none for this computer.
    std::optional<QString> nextSummary;
    // A recorded meeting's engines (their sound and text went where they went), or the settings'
    // for the meetings to come.
    bool recorded = false;

    // What served `meeting`, and the summary engine set now.
    static ProcessingEngines of(Meeting& meeting, SummaryEngineKind current);
    // The engines set now.
    static ProcessingEngines of(const AppSettings& settings);
};

// The sidebar card's texts.
struct ProcessingStatement {
    bool local = true;  // nothing went, or goes, to an online service
    QString heading;
    QString note;
    bool operator==(const ProcessingStatement&) const = default;
};

ProcessingStatement processingStatement(const ProcessingEngines& engines);

// The text above the summary button of a meeting without a summary, for the engine that would
// make it.
QString emptySummaryText(SummaryEngineKind engine);

}  // namespace velunt
