#pragma once

// Where a meeting's sound, text and notes are processed (on this computer, or by an online
// service), and the texts of the history window that say so.

#include "settings/shared_enums.h"

#include <QString>

#include <optional>

namespace velunt {

class AppSettings;
class Meeting;

// The online service an engine sends what it works on to; none for an engine of this computer.
std::optional<QString> onlineService(STTEngineKind kind);
std::optional<QString> onlineService(TranslationEngineKind kind);
std::optional<QString> onlineService(SummaryEngineKind kind);

// The engines behind a meeting's notes.
struct ProcessingEngines {
    // None when a meeting's stored engine is not one this version knows.
    std::optional<STTEngineKind> speech;
    std::optional<TranslationEngineKind> translation;
    // The summary engine set now: the one that makes the next summary (a meeting does not record
    // which engine made its summary).
    SummaryEngineKind summary = SummaryEngineKind::mlx;
    // A recorded meeting's engines (their sound and text went where they went), or the settings'
    // for the meetings to come.
    bool recorded = false;

    // A meeting's stored speech and translation engines.
    static ProcessingEngines of(const Meeting& meeting, SummaryEngineKind summary);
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
