#pragma once

// Sending one text to a translation engine and checking the answer.

#include "pipeline/engines.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <stop_token>

namespace velunt {

// Translates the text as one batch: sentence by sentence when `alignsSentences` (the answers
// joined with a blank line, one paragraph per source sentence), else as one text. Throws
// TranslationSchedulerError for a wrong count or an empty answer, the engine's own errors as they
// are, and Cancelled when `stop` is requested.
QCoro::Task<QString> translateBatch(QString text, bool alignsSentences, std::shared_ptr<TranslationEngine> engine,
                                    QString target, std::stop_token stop = {});

// translateBatch with one immediate retry for any failure except a cancellation.
QCoro::Task<QString> runTranslationRequest(QString text, bool alignsSentences,
                                           std::shared_ptr<TranslationEngine> engine, QString target,
                                           std::stop_token stop = {});

}  // namespace velunt
