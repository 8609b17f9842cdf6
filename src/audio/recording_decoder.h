#pragma once

// Reads a recording file's sound as interleaved 32-bit float samples at the file's own rate and
// channel count, from its beginning or from any place in it. A recording cut short by a crash (a
// fragmented file whose header gives no length, its last fragment incomplete) reads up to where
// its sound ends. Blocking calls for one worker thread.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stop_token>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwrContext;

namespace velunt {

class RecordingDecoder {
public:
    // Opens the file's audio stream and its decoder; throws Error with FFmpeg's words when the
    // file does not open, holds no audio or has no decoder here. Once `stop` is requested, every
    // read of the file ends at once (the opening throws, reads end the sound).
    explicit RecordingDecoder(const QString& path, std::stop_token stop = {});
    ~RecordingDecoder();
    RecordingDecoder(const RecordingDecoder&) = delete;
    RecordingDecoder& operator=(const RecordingDecoder&) = delete;

    int sampleRate() const { return m_rate; }
    int channelCount() const { return m_channels; }

    // Goes on from `seconds` into the recording (0: its beginning). A file the demuxer cannot seek
    // in is read again from its beginning up to there; throws Cancelled when `stop` is requested
    // meanwhile, Error when the file can no longer be read.
    void seek(double seconds, std::stop_token stop = {});
    // The next decoded samples, interleaved; empty at the end of the sound.
    std::vector<float> read();

private:
    void open();
    void close();
    bool nextPacket();
    void skipTo(int64_t timestamp, std::stop_token stop);
    std::vector<float> convert();

    QByteArray m_path;
    std::stop_token m_stop;
    AVFormatContext* m_input = nullptr;
    AVCodecContext* m_decoder = nullptr;
    SwrContext* m_resampler = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    int m_rate = 0;
    int m_channels = 0;
    // The stream's time base and the timestamp of position 0.
    double m_timeBase = 0;
    int64_t m_origin = 0;
    // A packet read ahead (by a seek) that is decoded first.
    bool m_packetPending = false;
    bool m_flushed = false;
    bool m_ended = false;
    // Samples before this position (seconds) are dropped: the decoder starts a little before the
    // place a seek asks for.
    double m_dropBefore = 0;
};

}  // namespace velunt
