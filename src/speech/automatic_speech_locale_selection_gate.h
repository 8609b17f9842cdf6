#pragma once

#include "speech/automatic_speech_locale_selector.h"

#include <mutex>
#include <optional>
#include <vector>

namespace velunt {

// The selector shared by the result readers of all transcribers of one engine start; it decides
// one candidate at a time, in the order of arrival, and remembers the last unfinished emission.
class AutomaticSpeechLocaleSelectionGate {
public:
    struct Emission {
        SpeechLocaleSelection selection;
        QString text;
        double start = 0;  // the candidate's own times
        double end = 0;
        bool isFinal = false;
        bool operator==(const Emission&) const = default;
    };

    // The emissions a candidate causes, in order: none when it is dropped, else its own. When it
    // replaces an open segment that was never finalized, that segment's last emission comes
    // first, as final, so that its partial does not stay on screen for good.
    std::vector<Emission> process(const SpeechLocaleCandidate& candidate, const QString& text);

    // The last non-final emission, once; none afterwards.
    std::optional<Emission> takePending();

    AutomaticSpeechLocaleSelector selector() const;

private:
    mutable std::mutex m_mutex;
    AutomaticSpeechLocaleSelector m_selector;
    std::optional<Emission> m_pending;
};

}  // namespace velunt
