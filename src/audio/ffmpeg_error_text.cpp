/*
 * Lets FFmpeg describe the code in a fixed local buffer, then passes that text on for
 * localisation.
 */
#include "audio/ffmpeg_error_text.h"

#include "core/system_error_text.h"

extern "C" {
#include <libavutil/error.h>
}

namespace velunt {

QString ffmpegErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return localizedSystemErrorText(QString::fromUtf8(text));
}

}  // namespace velunt
