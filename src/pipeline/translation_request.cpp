#include "pipeline/translation_request.h"

#include "core/errors.h"
#include "core/text.h"
#include "pipeline/sentence_helpers.h"
#include "pipeline/translation_scheduler_error.h"

#include <QCoreApplication>

namespace velunt {

TranslationSchedulerError TranslationSchedulerError::resultCountMismatch(qsizetype expected, qsizetype actual) {
    return TranslationSchedulerError(
        Kind::resultCountMismatch,
        QCoreApplication::translate("TranslationSchedulerError", "번역 결과 수가 요청과 다릅니다. (요청 %1개, 결과 %2개)")
            .arg(expected)
            .arg(actual),
        expected, actual);
}

TranslationSchedulerError TranslationSchedulerError::emptyResult() {
    return TranslationSchedulerError(Kind::emptyResult,
                                     QCoreApplication::translate("TranslationSchedulerError", "번역 결과가 비어 있습니다."),
                                     0, 0);
}

QCoro::Task<QString> translateBatch(QString text, bool alignsSentences, std::shared_ptr<TranslationEngine> engine,
                                    QString target, std::stop_token stop) {
    const QStringList batch = alignsSentences ? sentences(text) : QStringList{text};
    if (stop.stop_requested()) throw Cancelled();
    const QStringList answers = co_await engine->translate(batch, target, stop);
    if (answers.size() != batch.size()) throw TranslationSchedulerError::resultCountMismatch(batch.size(), answers.size());
    QStringList trimmedAnswers;
    for (const QString& answer : answers) {
        QString t = text::trimmed(answer);
        if (t.isEmpty()) throw TranslationSchedulerError::emptyResult();
        trimmedAnswers << t;
    }
    co_return trimmedAnswers.join(alignsSentences ? QStringLiteral("\n\n") : QString());
}

QCoro::Task<QString> runTranslationRequest(QString text, bool alignsSentences,
                                           std::shared_ptr<TranslationEngine> engine, QString target,
                                           std::stop_token stop) {
    for (int attempt = 0;; ++attempt) {
        std::exception_ptr failure;
        try {
            co_return co_await translateBatch(text, alignsSentences, engine, target, stop);
        } catch (const Cancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
        }
        // An engine that gives up on a stop request with an error of its own is cancelled too.
        if (stop.stop_requested()) throw Cancelled();
        if (attempt == 1) std::rethrow_exception(failure);
    }
}

}  // namespace velunt
