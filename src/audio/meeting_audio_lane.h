#pragma once

// The lanes a capture session hands out and the sources a level report names.

#include <functional>

namespace velunt {

// A session has either `mixed` alone (system audio and microphone in one signal) or `system` and
// `microphone` (speakers separated by source).
enum class MeetingAudioLane { mixed, system, microphone };

enum class MeetingAudioSource { system, microphone };

}  // namespace velunt
