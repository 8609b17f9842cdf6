/*
 * Builds the errors a summary engine throws and fetches the API key it needs. Each factory pairs a
 * kind with a finished, translated sentence and keeps the values it was given in separate fields,
 * so a caller can test those without parsing text. The sentence goes to the base class and takes
 * no part in equality. requireAPIKey reports an unavailable key through the same factories, so a
 * caller handles it like any other engine error.
 */
#include "summary/summary_engine.h"

#include "core/http.h"
#include "core/text.h"

#include <QCoreApplication>

namespace velunt {

namespace {
// The context must equal the one in each QT_TRANSLATE_NOOP below. That macro only marks the
// literal for extraction and returns it unchanged; the lookup happens here, and without a match
// the Korean source text is shown.
QString tr(const char* text) { return QCoreApplication::translate("SummaryEngineError", text); }
}  // namespace

SummaryEngineError SummaryEngineError::missingAPIKey(const QString& provider) {
    return SummaryEngineError(
        Kind::missingAPIKey,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 API 키가 없습니다. 설정 → AI 요약에서 키를 입력하세요.")).arg(provider),
        provider);
}

SummaryEngineError SummaryEngineError::httpError(const QString& provider, int status, const QString& body) {
    return SummaryEngineError(Kind::httpError, http::serviceErrorText(provider, status, body), provider, status, body);
}

SummaryEngineError SummaryEngineError::cliNotInstalled(const QString& tool) {
    return SummaryEngineError(
        Kind::cliNotInstalled,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1를 찾을 수 없습니다. 설치한 뒤 설정 → AI 요약에서 다시 확인하세요.")).arg(tool),
        tool);
}

SummaryEngineError SummaryEngineError::cliNotLoggedIn(const QString& tool) {
    return SummaryEngineError(
        Kind::cliNotLoggedIn,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1에 로그인되어 있지 않습니다. 터미널에서 로그인한 뒤 다시 시도하세요.")).arg(tool),
        tool);
}

SummaryEngineError SummaryEngineError::cliFailed(const QString& tool, std::int32_t status, const QString& message) {
    return SummaryEngineError(Kind::cliFailed,
                              tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 실행 실패 (종료 코드 %2): %3"))
                                  .arg(tool, QString::number(status), text::graphemePrefix(message, 200)),
                              tool, status, message);
}

SummaryEngineError SummaryEngineError::emptyResponse() {
    return SummaryEngineError(Kind::emptyResponse, tr(QT_TRANSLATE_NOOP("SummaryEngineError", "요약 결과가 비어 있습니다.")));
}

SummaryEngineError SummaryEngineError::timedOut() {
    return SummaryEngineError(Kind::timedOut, tr(QT_TRANSLATE_NOOP("SummaryEngineError", "요약 시간이 초과되었습니다.")));
}

SummaryEngineError SummaryEngineError::truncated(const QString& provider) {
    return SummaryEngineError(
        Kind::truncated,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 응답이 출력 한도에서 잘렸습니다. 잘린 요약은 저장하지 않았습니다.")).arg(provider),
        provider);
}

SummaryEngineError SummaryEngineError::refused(const QString& provider, const QString& message) {
    const QString description =
        message.isEmpty() ? tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 모델이 요약을 거절했습니다.")).arg(provider)
                          : tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 모델이 요약을 거절했습니다: %2"))
                                .arg(provider, text::graphemePrefix(message, 200));
    return SummaryEngineError(Kind::refused, description, provider, 0, message);
}

SummaryEngineError SummaryEngineError::outputTooLarge(const QString& tool, qint64 limitBytes) {
    // The formatted limit is also what the error stores, so two limits that format alike compare
    // equal.
    const QString limit = http::formatByteCount(limitBytes);
    return SummaryEngineError(
        Kind::outputTooLarge,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "%1 출력이 너무 커서 멈췄습니다 (한도 %2). 요약을 저장하지 않았습니다.")).arg(tool, limit),
        tool, 0, limit);
}

SummaryEngineError SummaryEngineError::summaryTooLong(qsizetype limitCharacters) {
    return SummaryEngineError(
        Kind::summaryTooLong,
        tr(QT_TRANSLATE_NOOP("SummaryEngineError", "요약 결과가 너무 깁니다 (한도 %1자). 요약을 저장하지 않았습니다.")).arg(limitCharacters),
        {}, 0, QString::number(limitCharacters));
}

// The kind has to be compared as well: emptyResponse and timedOut both leave name, status and text
// at their defaults and differ in nothing else.
bool SummaryEngineError::operator==(const SummaryEngineError& other) const {
    return m_kind == other.m_kind && m_name == other.m_name && m_status == other.m_status && m_text == other.m_text;
}

QString requireAPIKey(const QString& account, const QString& provider, const KeychainStore& keychain) {
    std::optional<QString> stored;
    try {
        stored = keychain.read(account);
    } catch (const std::exception&) {
        // A locked keyring or a missing Secret Service reads as no key.
        stored.reset();
    }
    // Trimming comes before the emptiness test: a stored "abc\n" is returned as "abc", while one
    // of blanks alone counts as missing.
    const QString key = stored ? text::trimmed(*stored) : QString();
    if (key.isEmpty()) throw SummaryEngineError::missingAPIKey(provider);
    return key;
}

}  // namespace velunt
