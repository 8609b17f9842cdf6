#pragma once

// Which summary models can be chosen for an engine kind, which reasoning efforts each offers,
// their labels, and the rule that keeps the stored choice visible. Stateless.

#include "core/clock.h"
#include "settings/keychain_store.h"
#include "settings/shared_enums.h"
#include "summary/summary_engine.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <stop_token>

namespace velunt {

class SummaryModelCatalog {
public:
    // The choosable models of `kind`: for mlx one option per id of `localModels` (in order); for
    // the online services their model lists read with the key in `keychain`; for claudeCode a
    // fixed list; for codex the tool's own list after its default option. Throws
    // SummaryEngineError (missing key, HTTP status, tool missing or failed, timed out),
    // SummaryTransportError or ProcessStartError.
    static QCoro::Task<QList<SummaryModelOption>> models(SummaryEngineKind kind, QStringList localModels, KeychainStore keychain,
                                                         std::shared_ptr<Clock> clock = Clock::system(), std::stop_token stop = {});

    // The option for the codex tool's own default model: empty id, "Codex 기본 모델", the efforts
    // every given option offers (in the first option's order).
    static SummaryModelOption codexDefaultOption(const QList<SummaryModelOption>& options);

    // The display label of an effort value; unknown values unchanged.
    static QString effortLabel(const QString& effort);
    // The default choice (empty id) first, then one choice per effort of `model`.
    static QList<SummaryModelOption> effortOptions(const SummaryModelOption& model);
    // `options` unchanged when one has `selectedID`, else with an option for it in front.
    static QList<SummaryModelOption> optionsIncludingSelection(const QList<SummaryModelOption>& options, const QString& selectedID);

    // The filters over the services' and the tool's answers (an answer not in the expected form
    // gives an empty list).
    static QList<SummaryModelOption> claudeOptions();
    static QList<SummaryModelOption> openAIOptions(const QByteArray& body);
    static QList<SummaryModelOption> anthropicOptions(const QByteArray& body);
    static QList<SummaryModelOption> codexOptions(const QByteArray& standardOutput);

    static constexpr std::chrono::seconds codexListTimeout{30};
};

}  // namespace velunt
