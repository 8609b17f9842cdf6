#pragma once

// Writes the meeting audio (meeting format blocks) into one AAC-LC file: MPEG-4 audio (.m4a),
// 48,000 Hz, mono, 96 kbit/s. The file is fragmented, so everything up to the last complete
// fragment survives a crash.

#include "core/errors.h"
#include "core/pcm_buffer.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace velunt {

class RecordingError : public Error {
public:
    using Error::Error;
};

// Where the encoded bytes go. The file output is the normal one; tests substitute their own.
class RecordingOutput {
public:
    virtual ~RecordingOutput() = default;
    // Writes all `size` bytes; false with `error` set when that fails.
    virtual bool write(const uint8_t* data, int size, QString& error) = 0;
    // Closes the output; false with `error` set when that fails.
    virtual bool close(QString& error) = 0;
};

// A file opened for writing (created new, or truncated).
std::unique_ptr<RecordingOutput> openRecordingFile(const QString& path);  // throws RecordingError

class MeetingAudioRecorder {
public:
    // Called at most once, on the writing thread, after the first write failure closed the file.
    using FailureCallback = std::function<void(const QString& url, const QString& description)>;

    struct FinishResult {
        int64_t frames = 0;
        std::optional<QString> error;
    };

    // A recorder on a new file "<UUID>.m4a" in the recordings folder (made on demand).
    static std::shared_ptr<MeetingAudioRecorder> create(FailureCallback onFailure = {});  // throws RecordingError

    // Opens `url` (a file path) for writing; `output` replaces the file output when given.
    MeetingAudioRecorder(const QString& url, FailureCallback onFailure = {},
                         std::unique_ptr<RecordingOutput> output = {});  // throws RecordingError
    ~MeetingAudioRecorder();
    MeetingAudioRecorder(const MeetingAudioRecorder&) = delete;
    MeetingAudioRecorder& operator=(const MeetingAudioRecorder&) = delete;

    // The recording file's path; its file name is what a meeting stores.
    const QString& url() const { return m_url; }

    // Writes one buffer in the meeting format; never throws. After a failure or finish() it
    // writes nothing.
    void append(const PcmBuffer& buffer);
    // Closes the file: frames written and the first failure (a failed trailer or close counts).
    // A second call returns the same and closes nothing.
    FinishResult finish();
    // Frames written so far (the recording's length at 48 kHz); any thread.
    int64_t framesWritten();

    // Application data "Velunt/Recordings".
    static QString recordingsDirectory();
    // The path of a stored recording name: only a bare "<name>.m4a" without "..", else nothing.
    // Neither creates the folder nor looks for the file.
    static std::optional<QString> recordingURL(const QString& storedName);

private:
    struct Encoder;
    struct State {
        std::unique_ptr<Encoder> file;
        int64_t frames = 0;
        std::optional<QString> error;
    };

    QString m_url;
    std::mutex m_mutex;
    State m_state;
    FailureCallback m_onFailure;
};

using MeetingAudioRecorderPtr = std::shared_ptr<MeetingAudioRecorder>;

}  // namespace velunt
