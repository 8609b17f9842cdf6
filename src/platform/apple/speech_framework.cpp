/*
 * Joins the runs of a transcription result into plain text and supplies the Linux speech
 * framework, whose queries all answer "nothing here" and whose analyzer factory throws.
 */
#include "platform/apple/speech_framework.h"

#include "core/errors.h"

#include <QCoreApplication>

namespace velunt::apple {

// Runs are appended in order with no separator, so any spacing must already be in them; no runs
// give an empty string.
QString SpeechTranscriptionResult::plainText() const {
    QString text;
    for (const auto& run : runs) text += run.text;
    return text;
}

namespace {

class LinuxSpeechFramework final : public SpeechFramework {
public:
    bool isTranscriberAvailable() const override { return false; }
    std::optional<QString> supportedLocale(const QString&) override { return std::nullopt; }
    AssetInventoryStatus assetStatus(const std::vector<SpeechTranscriberConfiguration>&) override {
        return AssetInventoryStatus::unsupported;
    }
    std::shared_ptr<AssetInstallationRequest> assetInstallationRequest(
        const std::vector<SpeechTranscriberConfiguration>&) override {
        return nullptr;
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<SpeechTranscriberConfiguration>&) override {
        return std::nullopt;
    }
    std::unique_ptr<SpeechAnalyzer> makeAnalyzer(const std::vector<SpeechTranscriberConfiguration>&) override {
        // The return type could hold null, but the interface promises a throw, so callers need no
        // null check on the analyzer.
        throw Error(QCoreApplication::translate("SpeechFramework", "이 시스템에서는 음성 인식 프레임워크를 사용할 수 없습니다."));
    }
};

}  // namespace

std::shared_ptr<SpeechFramework> systemSpeechFramework() {
    // Built on the first call and shared by every later one; the object has no state of its own.
    static const auto framework = std::make_shared<LinuxSpeechFramework>();
    return framework;
}

}  // namespace velunt::apple
