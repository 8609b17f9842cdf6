#include "pipeline/stt_event.h"

namespace velunt {

std::optional<QString> languageCode(const STTEvent& event) {
    if (auto* p = std::get_if<STTPartial>(&event)) return p->languageCode;
    if (auto* f = std::get_if<STTFinal>(&event)) return f->languageCode;
    return std::nullopt;
}

}  // namespace velunt
