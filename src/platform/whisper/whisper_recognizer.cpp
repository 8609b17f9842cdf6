#include "platform/whisper/whisper_recognizer.h"

#include "core/blas_threads.h"
#include "platform/whisper/whisper_compute.h"
#include "platform/whisper/whisper_decoding.h"
#include "platform/whisper/whisper_model.h"
#include "platform/whisper/whisper_model_hub.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>
#include <thread>

namespace velunt {

namespace {

// The model file of a folder: the variant's own ggml file when present, else the only
// non-hidden *.bin file.
QString findModelFile(const QString& folder, const QString& modelName) {
    const QDir dir(folder);
    if (const auto own = whisperModelFileName(modelName)) {
        const QFileInfo info(dir.filePath(*own));
        if (info.isFile())
            return info.filePath();
    }
    const QFileInfoList bins = dir.entryInfoList({QStringLiteral("*.bin")}, QDir::Files, QDir::Name);
    if (bins.size() == 1)
        return bins.front().filePath();
    return {};
}

// Four threads at most by default: the recognizer shares the processor with capture and
// translation, and synchronised matrix threads slow down sharply once cores are oversubscribed.
int defaultThreads() {
    const unsigned hw = std::thread::hardware_concurrency();
    return int(std::clamp(hw == 0 ? 4u : hw, 1u, 4u));
}

// OpenBLAS's thread count is process-wide: transcriptions of different recognizers take turns,
// and the language model's dense layers wait for them.
std::mutex& computeMutex() { return blasThreadsLock(); }

}  // namespace

WhisperRecognizer::WhisperRecognizer(const WhisperRecognizerConfig& config, std::unique_ptr<WhisperModel> model)
    : m_config(config), m_model(std::move(model)), m_scratch(std::make_unique<whisper::Scratch>()) {}

WhisperRecognizer::~WhisperRecognizer() = default;

std::unique_ptr<WhisperRecognizer> WhisperRecognizer::create(const WhisperRecognizerConfig& config) {
    const QString file = findModelFile(config.modelFolder, config.modelName);
    if (file.isEmpty())
        throw WhisperError(
            QCoreApplication::translate("WhisperRecognizer", "Whisper 모델 폴더에 모델 파일이 없습니다: %1")
                .arg(QDir::toNativeSeparators(config.modelFolder)));
    auto model = std::make_unique<WhisperModel>(WhisperModel::load(file));
    WhisperRecognizerConfig effective = config;
    if (effective.threadCount <= 0)
        effective.threadCount = defaultThreads();
    effective.audioContext = std::clamp(effective.audioContext, 0, model->hparams.nAudioCtx);
    return std::unique_ptr<WhisperRecognizer>(new WhisperRecognizer(effective, std::move(model)));
}

std::vector<WhisperTranscriptionResult> WhisperRecognizer::transcribe(std::span<const float> samples,
                                                                      const WhisperDecodingSettings& settings,
                                                                      std::stop_token stop) const {
    std::lock_guard lock(computeMutex());
    whisper::setComputeThreads(m_config.threadCount);
    return whisper::transcribe(*m_model, samples, settings, m_config.audioContext, *m_scratch, stop);
}

const QString& WhisperRecognizer::modelName() const { return m_config.modelName; }

QString WhisperRecognizer::modelFilePath() const { return m_model->path; }

bool WhisperRecognizer::isMultilingual() const { return m_model->special.multilingual; }

std::vector<QString> WhisperRecognizer::supportedLanguages() const {
    std::vector<QString> codes;
    for (int i = 0; i < m_model->special.languageCount; ++i)
        codes.push_back(QString::fromLatin1(whisperLanguageCodes()[size_t(i)]));
    return codes;
}

}  // namespace velunt
