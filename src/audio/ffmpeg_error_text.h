#pragma once

#include <QString>

namespace velunt {

// FFmpeg's description of an error code, with a common system error said in the interface's words.
QString ffmpegErrorText(int code);

}  // namespace velunt
