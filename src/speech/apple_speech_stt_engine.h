#pragma once

// Recognition with the system speech framework: one transcriber per configured locale over one
// analyzer; with two or more locales the automatic locale selection decides which results
// become events. Linux has no such framework (systemSpeechFramework() reports it unavailable);
// the engine runs over the framework interface, so any implementation of it can drive it.

#include "core/errors.h"
#include "pipeline/engines.h"
#include "speech/stt_worker_set.h"
#include "platform/apple/speech_framework.h"
#include "platform/langid/language_recognizer.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace velunt {

class AppleSpeechSTTEngine final : public STTEngine {
public:
    class EngineError : public Error {
    public:
        enum class Kind { localeUnsupported, formatUnavailable };
        static EngineError localeUnsupported();
        static EngineError formatUnavailable();
        Kind kind() const { return m_kind; }
        bool operator==(const EngineError& other) const { return m_kind == other.m_kind; }

    private:
        EngineError(Kind kind, const QString& description) : Error(description), m_kind(kind) {}
        Kind m_kind;
    };

    struct ConfiguredTranscriber {
        QString localeIdentifier;  // as configured; the language code of this transcriber's events
        apple::SpeechTranscriberConfiguration transcriber;
    };

    AppleSpeechSTTEngine(const QStringList& localeIdentifiers, QString diagnosticLabel,
                         std::shared_ptr<apple::SpeechFramework> framework = apple::systemSpeechFramework(),
                         const LanguageRecognizer& recognizer = LanguageRecognizer::shared());
    ~AppleSpeechSTTEngine() override;

    STTEventStream start(AudioStream audio) override;
    QCoro::Task<> stop() override;

    const QStringList& localeIdentifiers() const { return m_localeIdentifiers; }
    const QString& diagnosticLabel() const { return m_diagnosticLabel; }

    // One transcriber per identifier, in order; throws EngineError::localeUnsupported at the
    // first identifier without a supported equivalent.
    static std::vector<ConfiguredTranscriber> prepareTranscribers(const QStringList& localeIdentifiers,
                                                                  apple::SpeechFramework& framework);

    class Worker;

private:
    QStringList m_localeIdentifiers;
    QString m_diagnosticLabel;
    std::shared_ptr<apple::SpeechFramework> m_framework;
    const LanguageRecognizer& m_recognizer;
    STTWorkerSet<Worker> m_workers;
};

}  // namespace velunt
