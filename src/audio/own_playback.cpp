#include "audio/own_playback.h"

namespace velunt {

OwnPlayback& OwnPlayback::instance() {
    static OwnPlayback playback;
    return playback;
}

}  // namespace velunt
