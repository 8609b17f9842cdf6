/*
 * Builds the runner's errors, one factory per kind, each pairing the kind with a Korean sentence
 * for people; the texts are looked up in the "LLMError" translation context.
 */
#include "platform/llm/llm_error.h"

#include <QCoreApplication>

namespace velunt::llm {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("LLMError", text); }
}  // namespace

LLMError LLMError::malformedFile(const QString& file, const QString& reason) {
    // The two-argument arg() fills both places in one pass, so a "%2" inside the file name stays
    // as it is.
    return LLMError(Kind::malformedFile, tr("모델 파일이 올바르지 않습니다 (%1): %2").arg(file, reason));
}

LLMError LLMError::missingFile(const QString& file) {
    return LLMError(Kind::missingFile, tr("모델 파일이 없습니다: %1").arg(file));
}

LLMError LLMError::unsupportedModel(const QString& reason) {
    return LLMError(Kind::unsupportedModel, tr("지원하지 않는 모델입니다: %1").arg(reason));
}

LLMError LLMError::missingChatTemplate() {
    return LLMError(Kind::missingChatTemplate, tr("이 모델에는 대화 템플릿이 없어 사용할 수 없습니다."));
}

LLMError LLMError::contextTooLong(qint64 tokens, qint64 limit) {
    return LLMError(Kind::contextTooLong,
                    tr("입력이 모델의 문맥 길이를 넘습니다 (%1 / %2 토큰).").arg(tokens).arg(limit));
}

}  // namespace velunt::llm
