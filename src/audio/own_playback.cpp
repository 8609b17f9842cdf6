#include "audio/own_playback.h"

namespace velunt {

OwnPlayback& OwnPlayback::instance() {
    // Never destroyed: the capture's threads and a player's worker may still ask it while the
    // process ends.
    static OwnPlayback* const playback = new OwnPlayback;
    return *playback;
}

}  // namespace velunt
