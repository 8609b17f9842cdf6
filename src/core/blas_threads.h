#pragma once

// OpenBLAS's thread count is one setting for the whole process. Whoever sets it holds this lock
// for as long as it computes with that count (a Whisper transcription, a dense layer of the
// language model), so that nobody changes it under a computation that runs. Never destroyed: a
// computation may still hold it while the process ends. Any thread.

#include <mutex>

namespace velunt {

inline std::mutex& blasThreadsLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

}  // namespace velunt
