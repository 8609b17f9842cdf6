#pragma once

// Writes the meeting audio (meeting format blocks) into one AAC-LC file: MPEG-4 audio (.m4a),
// 48,000 Hz, mono, 96 kbit/s. The file is fragmented, so everything up to the last complete
// fragment survives a crash.
//
// A file that stops taking writes (a full disk) is cut back to its last complete fragment, so it
// stays a valid recording; the encoded audio is held in memory meanwhile and written once the file
// takes writes again (tried once a second of audio), so the recording goes on without a gap. Only
// when more than `maxHeldBytes` would be held, or the file cannot be cut back, does the recorder
// stop for good.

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
    // Cuts the output back to its first `size` bytes; later writes go on from there. False with
    // `error` set when that fails; an output that cannot do it keeps this default.
    virtual bool truncate(int64_t size, QString& error);
};

// A file opened for writing (created new, or truncated).
std::unique_ptr<RecordingOutput> openRecordingFile(const QString& path);  // throws RecordingError

class MeetingAudioRecorder {
public:
    // What became of the file, told on the writing thread outside the recorder's lock.
    enum class FileState {
        held,     // the file takes no writes: the audio is held in memory until it does
        writing,  // everything held reached the file; writing goes on as before
        stopped,  // the recorder gave up: the file keeps what reached it, later audio is lost
    };
    // `description` is the write failure (empty for `writing`). `held` and `writing` alternate;
    // `stopped` comes at most once and is the last.
    using FailureCallback = std::function<void(const QString& url, FileState state, const QString& description)>;

    // The most encoded audio held in memory while the file takes no writes: about 90 minutes.
    static constexpr std::size_t defaultMaxHeldBytes = 64u << 20;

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

    // Writes one buffer in the meeting format; never throws. After the recorder stopped or
    // finish() it writes nothing.
    void append(const PcmBuffer& buffer);
    // Closes the file: the frames that reached it and the first failure that lost audio (a failed
    // trailer or close counts; a file that took writes again after a while lost nothing). A second
    // call returns the same and closes nothing.
    FinishResult finish();
    // Frames taken so far (the recording's length at 48 kHz, held audio included); any thread.
    int64_t framesWritten();
    // Whether audio is held in memory because the file takes no writes.
    bool isHolding();
    void setMaxHeldBytes(std::size_t bytes);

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
        int64_t framesInFile = 0;     // frames whose audio reached the file
        int64_t framesAtLastTry = 0;  // frames taken when writing held audio was last tried
    };

    QString m_url;
    std::mutex m_mutex;
    State m_state;
    std::size_t m_maxHeldBytes = defaultMaxHeldBytes;
    FailureCallback m_onFailure;
};

using MeetingAudioRecorderPtr = std::shared_ptr<MeetingAudioRecorder>;

}  // namespace velunt
