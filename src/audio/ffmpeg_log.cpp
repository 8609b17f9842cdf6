#include "audio/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <string>
#include <vector>

Q_LOGGING_CATEGORY(lcFfmpeg, "velunt.ffmpeg", QtWarningMsg)

namespace velunt {

namespace {

// FFmpeg says a line in one or more calls, only the last of which ends it with a newline; each
// thread assembles its own lines. `printPrefix` is FFmpeg's own note of whether the next part
// begins a line (and so gets the "[demuxer @ 0x...]" prefix of the object that speaks).
struct PendingLine {
    std::string text;
    int level = AV_LOG_TRACE;
    int printPrefix = 1;
};

thread_local PendingLine t_line;

void logLine(int level, const std::string& line) {
    if (line.empty()) return;
    if (level <= AV_LOG_FATAL) {
        qCWarning(lcFfmpeg, "%s", line.c_str());
    } else if (level <= AV_LOG_ERROR) {
        qCInfo(lcFfmpeg, "%s", line.c_str());
    } else {
        qCDebug(lcFfmpeg, "%s", line.c_str());
    }
}

void onFfmpegMessage(void* context, int level, const char* format, va_list arguments) {
    level &= 0xff;  // the bits above are a colour
    // What FFmpeg would print by default; its verbose and debugging notes are left out.
    if (level > AV_LOG_INFO) return;
    PendingLine& line = t_line;

    va_list again;
    va_copy(again, arguments);
    const int prefixBefore = line.printPrefix;
    char part[512];
    int length = av_log_format_line2(context, level, format, arguments, part, sizeof part, &line.printPrefix);
    if (length >= static_cast<int>(sizeof part)) {
        std::vector<char> longer(static_cast<std::size_t>(length) + 1);
        line.printPrefix = prefixBefore;
        length = av_log_format_line2(context, level, format, again, longer.data(), static_cast<int>(longer.size()),
                                     &line.printPrefix);
        if (length > 0) line.text.append(longer.data(), std::min<std::size_t>(static_cast<std::size_t>(length), longer.size() - 1));
    } else if (length > 0) {
        line.text.append(part, static_cast<std::size_t>(length));
    }
    va_end(again);
    line.level = std::min(line.level, level);

    // Every whole line goes out; what follows the last newline waits for the rest of its line.
    std::size_t start = 0;
    for (std::size_t end; (end = line.text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string whole = line.text.substr(start, end - start);
        if (!whole.empty() && whole.back() == '\r') whole.pop_back();
        logLine(line.level, whole);
    }
    if (start > 0) {
        line.text.erase(0, start);
        line.level = line.text.empty() ? AV_LOG_TRACE : level;
    }
}

}  // namespace

void routeFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&onFfmpegMessage); });
}

}  // namespace velunt
