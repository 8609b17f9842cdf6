#pragma once

// On-device Whisper recognition of one lane: a feeder converts every chunk to 16 kHz mono and
// queues it; a decoder loop takes what has been queued, hands it to the rolling-window decoder
// and sleeps for a time chosen by what the decoder did. When the lane's audio ends, what is left
// is decoded and its finals are emitted before the event stream ends.

#include "core/clock.h"
#include "pipeline/engines.h"
#include "speech/stt_worker_set.h"
#include "speech/whisper_language_configuration.h"
#include "speech/whisper_runtime_pool.h"

#include <QString>
#include <QUuid>

#include <chrono>
#include <functional>
#include <span>
#include <memory>
#include <mutex>
#include <vector>

namespace velunt {

struct WhisperDiagnosticsContext {
    QUuid sessionID;
    QString model;
    QString lane;
};

// What a Whisper engine runs on; the defaults serve the application, tests replace them.
struct WhisperSTTEngineEnvironment {
    WhisperRuntimePool* pool = nullptr;  // none: WhisperRuntimePool::shared()
    std::shared_ptr<Clock> clock;        // none: Clock::system()
    std::function<std::vector<bool>(std::span<const float>)> voiceMask;  // none: the detector's
};

class WhisperSTTEngine final : public STTEngine {
public:
    // How long stop() waits, once the audio has ended, for the last window's finals.
    static constexpr std::chrono::seconds kFlushWait{20};

    using Environment = WhisperSTTEngineEnvironment;

    WhisperSTTEngine(QString modelName, WhisperLanguageConfiguration languageConfiguration,
                     WhisperDiagnosticsContext diagnosticsContext, Environment environment = {});
    ~WhisperSTTEngine() override;

    STTEventStream start(AudioStream audio) override;
    // Cancels the worker. When the audio stream has already ended, it first waits (at most
    // kFlushWait) for the worker to decode the rest and end the event stream.
    QCoro::Task<> stop() override;

    const QString& modelName() const { return m_modelName; }
    const WhisperLanguageConfiguration& languageConfiguration() const { return m_languageConfiguration; }
    const WhisperDiagnosticsContext& diagnosticsContext() const { return m_diagnosticsContext; }

    class Worker;

private:
    QString m_modelName;
    WhisperLanguageConfiguration m_languageConfiguration;
    WhisperDiagnosticsContext m_diagnosticsContext;
    Environment m_environment;
    STTWorkerSet<Worker> m_workers;
};

// The decoder loop's pause after a step.
std::chrono::milliseconds whisperDecoderSleep(const struct DecoderStepOutcome& outcome);

}  // namespace velunt
