/*
 * Lets tests drive WhisperRuntime without a real model. The backend hands out transcribers that
 * refer back to it, so calls from every transcriber land in one log and are answered by one
 * function; the backend must therefore outlive them. One mutex guards the shared state, and two
 * condition variables let a test hold a download in progress and notice that it has begun.
 */
#pragma once

// A scripted stand-in for the on-device recognizer behind WhisperRuntime: it records every
// load, download and transcription and answers transcriptions with a test's function.

#include "speech/whisper_model_folder.h"
#include "speech/whisper_runtime.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace velunt::test {

// Keeps the number of samples only, because the span passed to the transcriber belongs to the
// caller.
struct TranscriptionCall {
    std::size_t sampleCount = 0;
    WhisperDecodingSettings settings;
};

class FakeWhisperBackend : public WhisperRecognizerBackend {
public:
    using Respond = std::function<std::vector<WhisperTranscriptionResult>(std::span<const float>,
                                                                          const WhisperDecodingSettings&)>;

    class Transcriber : public WhisperTranscriber {
    public:
        explicit Transcriber(FakeWhisperBackend& owner) : m_owner(owner) {}
        std::vector<WhisperTranscriptionResult> transcribe(std::span<const float> samples,
                                                           const WhisperDecodingSettings& settings,
                                                           std::stop_token stop) override {
            // The function is copied under the lock and called outside it, so an answer that
            // blocks does not hold up the backend, and one that calls takeCalls does not deadlock.
            Respond respond;
            {
                std::lock_guard lock(m_owner.mutex);
                m_owner.calls.push_back({samples.size(), settings});
                respond = m_owner.respond;
            }
            // Checked after logging, so a call that was already cancelled still shows up in calls.
            if (stop.stop_requested()) throw Cancelled();
            return respond ? respond(samples, settings) : std::vector<WhisperTranscriptionResult>{};
        }

    private:
        FakeWhisperBackend& m_owner;
    };

    std::shared_ptr<WhisperTranscriber> makeRecognizer(const QString& model, const QString& modelFolder) override {
        std::lock_guard lock(mutex);
        loads.append(model + QLatin1Char('@') + modelFolder);
        // Each failure uses up one: with loadFailures at 2, two loads throw and the third
        // succeeds. Failed attempts are recorded in loads too.
        if (loadFailures > 0) {
            --loadFailures;
            throw WhisperError(QStringLiteral("cannot load"));
        }
        return std::make_shared<Transcriber>(*this);
    }

    QString downloadModel(const QString& model, const QString& downloadBase, std::stop_token) override {
        std::unique_lock lock(mutex);
        ++downloads;
        downloadStarted.notify_all();
        // Waiting releases the mutex, so a test can call releaseDownloads meanwhile. The stop
        // token is not watched, so a held download ends only on release.
        downloadGate.wait(lock, [&] { return !holdDownloads; });
        // Thrown before the folder is created, so a failed download leaves no files behind.
        if (!downloadError.isEmpty()) throw WhisperError(downloadError);
        const QString folder = whisperModelRepositoryURL() + QLatin1Char('/') + model;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/ggml-fake.bin"));
        file.open(QIODevice::WriteOnly);
        file.write("fake");
        (void)downloadBase;
        return folder;
    }

    void releaseDownloads() {
        std::lock_guard lock(mutex);
        holdDownloads = false;
        downloadGate.notify_all();
    }

    std::vector<TranscriptionCall> takeCalls() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }

    std::mutex mutex;
    std::condition_variable downloadGate;
    std::condition_variable downloadStarted;
    bool holdDownloads = false;
    QString downloadError;
    int loadFailures = 0;
    int downloads = 0;
    QStringList loads;
    std::vector<TranscriptionCall> calls;
    Respond respond;
};

inline WhisperTranscriptionResult whisperResult(const QString& text, const QString& language = QStringLiteral("en"),
                                                std::vector<WhisperSegment> segments = {}) {
    WhisperTranscriptionResult result;
    result.text = text;
    result.language = language;
    result.segments = std::move(segments);
    return result;
}

inline WhisperSegment whisperSegment(float start, float end, const QString& text) {
    WhisperSegment segment;
    segment.start = start;
    segment.end = end;
    segment.text = text;
    return segment;
}

}  // namespace velunt::test
