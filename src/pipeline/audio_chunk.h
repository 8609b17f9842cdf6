#pragma once

#include "core/channel.h"
#include "core/pcm_buffer.h"

#include <QDateTime>

namespace velunt {

// One block of captured audio and the wall-clock time its producer obtained it. The buffer is
// shared, never written after the chunk is handed on.
struct AudioChunk {
    PcmBufferPtr buffer;
    QDateTime capturedAt;
};

using AudioStream = Receiver<AudioChunk>;
using AudioSink = Sender<AudioChunk>;

}  // namespace velunt
