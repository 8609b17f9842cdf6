/*
 * Translates batches of text with sessions borrowed from the broker, once the language pair is
 * known to be installed. The first non-empty batch runs that check, using its first text when no
 * source language is configured; success sets a flag that lets later batches go straight to the
 * broker until shutdown() clears it. Downloading a language pack is a separate path: it shows the
 * broker's panel, obtains a session and races the blocking preparation, on its own thread, against
 * a timer. Pair problems surface as EngineError, while a requested stop surfaces as Cancelled.
 */
#include "translation/apple_translation_engine.h"

#include "core/channel.h"
#include "core/detached_work.h"
#include "translation/translation_instruction.h"

#include <QCoreApplication>

#include <thread>

namespace velunt {

namespace {
// The context must match the one in each QT_TRANSLATE_NOOP below, because Qt looks translations up
// by context and source text together; on a mismatch the untranslated text is shown.
QString tr(const char* text) { return QCoreApplication::translate("AppleTranslationEngine", text); }
}  // namespace

AppleTranslationEngine::EngineError AppleTranslationEngine::EngineError::languagePairUnsupported(const QString& target) {
    return EngineError(Kind::languagePairUnsupported,
                       tr(QT_TRANSLATE_NOOP("AppleTranslationEngine", "Apple 번역이 이 언어 조합을 지원하지 않습니다 (→ %1).")).arg(target),
                       target);
}

AppleTranslationEngine::EngineError AppleTranslationEngine::EngineError::languagePackNotReady(const QString& pair) {
    return EngineError(Kind::languagePackNotReady,
                       tr(QT_TRANSLATE_NOOP("AppleTranslationEngine", "Apple 번역 언어팩(%1)이 설치되지 않았습니다. 다운로드를 진행하세요.")).arg(pair),
                       pair);
}

AppleTranslationEngine::EngineError AppleTranslationEngine::EngineError::availabilityCheckFailed() {
    return EngineError(Kind::availabilityCheckFailed, tr(QT_TRANSLATE_NOOP("AppleTranslationEngine", "번역 가능 여부를 확인하지 못했습니다.")), {});
}

QString AppleTranslationEngine::pairText(const std::optional<QString>& source, const QString& target) {
    return (source ? minimalLanguageIdentifier(*source) : QStringLiteral("auto")) + QString::fromUtf8(" \u2192 ") +
           minimalLanguageIdentifier(target);
}

AppleTranslationEngine::AppleTranslationEngine(TranslationSessionBroker& broker, std::optional<QString> source, Dependencies dependencies)
    : m_broker(broker), m_source(std::move(source)), m_deps(std::move(dependencies)) {}

AppleTranslationEngine::AppleTranslationEngine(TranslationSessionBroker& broker, std::optional<QString> source)
    : AppleTranslationEngine(broker, std::move(source), Dependencies{}) {}

// The strings are taken by value so that they live in the coroutine frame across the suspension;
// the framework is only referenced and must outlive the task. An exception from status() itself
// passes through unchanged.
QCoro::Task<> AppleTranslationEngine::checkLanguagePair(apple::TranslationFramework& framework, QString source, QString target) {
    const QString pair = pairText(source, target);
    switch (co_await framework.status(source, target)) {
        case apple::LanguageAvailabilityStatus::installed: co_return;
        case apple::LanguageAvailabilityStatus::supported: throw EngineError::languagePackNotReady(pair);
        case apple::LanguageAvailabilityStatus::unsupported: throw EngineError::languagePairUnsupported(minimalLanguageIdentifier(target));
        default: throw EngineError::availabilityCheckFailed();
    }
}

QCoro::Task<QStringList> AppleTranslationEngine::translate(QStringList texts, QString targetLanguage, std::stop_token stop) {
    // An empty batch returns before the check, which needs a first text to look at.
    if (texts.isEmpty()) co_return QStringList{};
    if (!m_verifiedInstalled) {
        co_await verifyLanguagePair(texts.first(), targetLanguage);
        // Reached only when the check did not throw, so a failed check is repeated by the next
        // batch.
        m_verifiedInstalled = true;
    }
    auto box = co_await m_broker.session(targetLanguage, m_source, sessionTimeout, stop);
    QStringList result = co_await box->translate(texts);
    // The session's translate() is not given the token, so a stop requested meanwhile takes effect
    // here and the finished result is dropped.
    if (stop.stop_requested()) throw Cancelled();
    co_return result;
}

// Picks the source in order: the configured language, then the detector's answer for the first
// text, then none. Without a source the framework is asked to judge the text itself.
QCoro::Task<> AppleTranslationEngine::verifyLanguagePair(QString firstText, QString target) {
    std::optional<QString> source = m_source;
    // The detector is an empty std::function by default, and calling an empty one would throw,
    // hence the test.
    if (!source && m_deps.detectLanguage) source = m_deps.detectLanguage(firstText);
    if (source) {
        co_await checkLanguagePair(*m_deps.framework, *source, target);
        co_return;
    }
    apple::LanguageAvailabilityStatus status;
    try {
        status = co_await m_deps.framework->status(firstText, target, true);
    } catch (const Cancelled&) {
        // Cancelled needs its own handler, or the catch-all below would report a cancellation as a
        // failed availability check.
        throw;
    } catch (...) {
        throw EngineError::availabilityCheckFailed();
    }
    switch (status) {
        case apple::LanguageAvailabilityStatus::installed: co_return;
        // No source is known on this path, so for target "ko" the message names the pair "auto →
        // ko".
        case apple::LanguageAvailabilityStatus::supported: throw EngineError::languagePackNotReady(pairText(std::nullopt, target));
        case apple::LanguageAvailabilityStatus::unsupported: throw EngineError::languagePairUnsupported(minimalLanguageIdentifier(target));
        default: throw EngineError::availabilityCheckFailed();
    }
}

QCoro::Task<> AppleTranslationEngine::prepareLanguagePack(std::optional<QString> source, QString target) {
    // A concrete source is needed here: the argument wins, then the engine's own source, then
    // "en". With neither given and target "ko", the pair checked and shown is "en → ko".
    const QString from = source ? *source : m_source.value_or(QStringLiteral("en"));
    const auto status = co_await m_deps.framework->status(from, target);
    const QString pair = pairText(from, target);
    if (status == apple::LanguageAvailabilityStatus::installed) {
        m_verifiedInstalled = true;
        co_return;
    }
    // A status other than installed or unsupported continues to the download below.
    if (status == apple::LanguageAvailabilityStatus::unsupported) throw EngineError::languagePairUnsupported(minimalLanguageIdentifier(target));

    // From here on, each return and each rethrow has to hide the panel first, or it would stay
    // open after the attempt is over.
    m_broker.showPreparePanel(pair);
    std::shared_ptr<TranslationSessionBox> box;
    try {
        box = co_await m_broker.session(target, from, sessionTimeout);
    } catch (...) {
        m_broker.hidePreparePanel();
        throw;
    }
    try {
        co_await prepareWithTimeout(box, preparationTimeout);
    } catch (const Cancelled&) {
        m_broker.hidePreparePanel();
        // Running out of time arrives as Cancelled; the caller is told that the pack is still
        // missing instead.
        throw EngineError::languagePackNotReady(pair);
    } catch (...) {
        m_broker.hidePreparePanel();
        throw;
    }
    m_verifiedInstalled = true;
    m_broker.hidePreparePanel();
}

QCoro::Task<> AppleTranslationEngine::prepareWithTimeout(std::shared_ptr<TranslationSessionBox> box, Clock::Duration limit) {
    // The preparation races a timer; whichever ends the stream first decides.
    auto [events, outcome] = makeChannel<bool>();
    // Shared by the thread, the timer and this coroutine, because the thread may still be running
    // after this coroutine has ended.
    auto preparation = std::make_shared<std::stop_source>();
    // Nobody joins the preparation's thread: it counts as detached work for a quit.
    std::thread([counted = DetachedWork(), session = box->session(), events = events, preparation]() mutable {
        const DetachedWork running = std::move(counted);
        try {
            session->prepareTranslation(preparation->get_token());
            // The value marks success; a stream that ends without one is treated as cancelled by
            // the reader.
            events.send(true);
            events.finish();
        } catch (...) {
            events.finish(std::current_exception());
        }
        // Captures would otherwise be destroyed after the local `running`. Releasing them here
        // keeps the session's release inside the counted work.
        session.reset();
        events = {};
        preparation.reset();
    }).detach();

    // A plain timer, not a sleeping coroutine: once cancelled it keeps nothing waiting.
    const TimerHandle timer = m_deps.clock->schedule(limit, [events, preparation] {
        // The stream is finished before the stop is requested, so the timeout is the outcome seen
        // and not whatever error the stopped preparation ends with.
        events.finish(std::make_exception_ptr(Cancelled()));
        preparation->request_stop();
    });

    // The failure is stored instead of thrown at once, so that the timer is cancelled and the stop
    // requested on both outcomes.
    std::exception_ptr failure;
    try {
        const auto first = co_await outcome.next();
        if (!first) failure = std::make_exception_ptr(Cancelled());
    } catch (...) {
        failure = std::current_exception();
    }
    timer.cancel();
    preparation->request_stop();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<> AppleTranslationEngine::shutdown() {
    // The next translate() has to check the pair again.
    m_verifiedInstalled = false;
    co_return;
}

}  // namespace velunt
