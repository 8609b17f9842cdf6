#include "platform/whisper/whisper_recognizer.h"

#include <QCoreApplication>

namespace velunt {

class WhisperModel {};

WhisperRecognizer::WhisperRecognizer(const WhisperRecognizerConfig& config, std::unique_ptr<WhisperModel> model)
    : m_config(config), m_model(std::move(model)) {}

WhisperRecognizer::~WhisperRecognizer() = default;

std::unique_ptr<WhisperRecognizer> WhisperRecognizer::create(const WhisperRecognizerConfig& config) {
    throw WhisperError(QCoreApplication::translate("WhisperRecognizer", "Whisper 모델을 불러올 수 없습니다: %1")
                           .arg(config.modelFolder));
}

std::vector<WhisperTranscriptionResult> WhisperRecognizer::transcribe(std::span<const float>,
                                                                      const WhisperDecodingSettings&,
                                                                      std::stop_token) const {
    return {};
}

const QString& WhisperRecognizer::modelName() const { return m_config.modelName; }
QString WhisperRecognizer::modelFilePath() const { return {}; }
bool WhisperRecognizer::isMultilingual() const { return false; }
std::vector<QString> WhisperRecognizer::supportedLanguages() const { return {}; }

}  // namespace velunt
