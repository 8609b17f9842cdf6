/*
 * Builds the exceptions for model and speech-asset failures, each factory putting its details into
 * a translated message.
 */
#include "models/model_manager_errors.h"

#include "core/system_error_text.h"

#include <QCoreApplication>

namespace velunt {

namespace {
// Translation happens when the error is created, so the message keeps the language active at that
// moment.
QString translated(const char* context, const char* text) { return QCoreApplication::translate(context, text); }
}  // namespace

MLXModelError MLXModelError::invalidRepositoryID(const QString& id) {
    // The id is inserted after translation, because the lookup needs the text with its marker
    // intact.
    return MLXModelError(Kind::invalidRepositoryID, id,
                         translated("MLXModelError", "잘못된 HuggingFace 저장소 ID: '%1' (형식: namespace/name)").arg(id));
}

AppleSpeechError AppleSpeechError::localeUnsupported() {
    return AppleSpeechError(Kind::localeUnsupported,
                            translated("AppleSpeechError", "Apple 음성 인식이 이 언어(en_US)를 지원하지 않습니다."));
}

ModelFileError ModelFileError::invalidModelName(const QString& id) {
    return ModelFileError(translated("ModelFileError", "모델 이름을 폴더 이름으로 쓸 수 없습니다: '%1'").arg(id));
}

ModelFileError ModelFileError::noModelFile(const QString& id) {
    return ModelFileError(translated("ModelFileError", "이 모델은 내려받을 수 있는 파일이 없습니다: %1").arg(id));
}

ModelFileError ModelFileError::deletionFailed(const QString& path, int errorNumber) {
    // Passing both values in one call fills the markers in a single pass, so a path containing
    // "%2" is not altered.
    return ModelFileError(translated("ModelFileError", "모델을 삭제하지 못했습니다: %1 (%2)").arg(path, systemErrorText(errorNumber)));
}

}  // namespace velunt
