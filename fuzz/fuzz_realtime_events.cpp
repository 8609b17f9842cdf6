// Realtime recognition events: each input is a run of messages, one per line, through one parser.

#include "speech/openai_realtime_error.h"
#include "speech/openai_realtime_event_parser.h"

#include <QByteArray>
#include <QList>

#include <cmath>
#include <cstdlib>

// Feeds the lines to a single parser, so its state carries over between messages, and aborts when
// a result breaks a checked rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    velunt::OpenAIRealtimeEventParser parser;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& line : input.split('\n')) {
        try {
            for (const auto& event : parser.parse(QString::fromUtf8(line))) {
                if (const auto* final = std::get_if<velunt::STTFinal>(&event)) {
                    // Negated comparisons make NaN abort too; so does start 2 with end 1.
                    if (!(final->start >= 0) || !(final->end >= final->start)) std::abort();
                }
            }
        } catch (const velunt::OpenAIRealtimeError&) {
        }
        // Runs after a rejected line as well, because the exception is caught inside the loop.
        if (parser.items().size() > velunt::OpenAIRealtimeEventParser::maxOpenItems) std::abort();
    }
    return 0;
}
