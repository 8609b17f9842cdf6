#pragma once

// The interfaces of recognition and translation engines.

#include "core/channel.h"
#include "pipeline/audio_chunk.h"
#include "pipeline/stt_event.h"

#include <QString>
#include <QStringList>

#include <stop_token>

#include <qcoro/qcorotask.h>

namespace velunt {

using STTEventStream = Receiver<STTEvent>;

// A recognition engine. start() returns the event stream at once (unbounded, never drops an
// event); all recognition runs in the engine's worker, which ends the stream normally or with
// its error. Dropping or cancelling the returned stream stops the worker. stop() stops the
// worker when there is one and never fails.
class STTEngine {
public:
    virtual ~STTEngine() = default;
    virtual STTEventStream start(AudioStream audio) = 0;
    virtual QCoro::Task<> stop() = 0;
};

// A translation engine: exactly one translation per input text, in input order, or the engine's
// own error. When `stop` is requested while a translation runs, the engine abandons it and throws
// Cancelled. shutdown() releases sessions, models or connections (cancelling what still runs); the
// engine is not used after it.
class TranslationEngine {
public:
    virtual ~TranslationEngine() = default;
    virtual QCoro::Task<QStringList> translate(QStringList texts, QString targetLanguage,
                                               std::stop_token stop = {}) = 0;
    virtual QCoro::Task<> shutdown() = 0;
};

}  // namespace velunt
