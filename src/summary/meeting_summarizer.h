#pragma once

// Turns one stored meeting into a summary: a bounded, speaker-labelled transcript of its
// segments, the engine of the chosen kind, and one fixed system prompt that fixes the layout of
// every summary. Main thread; keeps no state between calls and stores nothing.

#include "core/clock.h"
#include "core/errors.h"
#include "settings/keychain_store.h"
#include "settings/shared_enums.h"
#include "summary/summary_engine.h"
#include "translation/mlx_model_runtime.h"

#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace velunt {

class Meeting;
class MeetingSegment;

class MeetingSummarizer {
public:
    class SummarizerError : public Error {
    public:
        enum class Kind { emptyTranscript };
        static SummarizerError emptyTranscript();
        Kind kind() const { return Kind::emptyTranscript; }
        bool operator==(const SummarizerError&) const { return true; }

    private:
        using Error::Error;
    };

    // What the engines need besides the choices: the key store and, for tests, the local model
    // runtime and the clock of the tools' deadline.
    struct Services {
        KeychainStore keychain;
        std::shared_ptr<MLXModelRuntime> mlxRuntime = MLXModelRuntime::standard();
        std::shared_ptr<Clock> clock = Clock::system();
    };

    // One segment's candidate lines: the labelled original, and the labelled translation when one
    // is stored (also an empty one). A blank text gives an empty line.
    struct TranscriptLines {
        QString original;
        std::optional<QString> translated;
    };

    static constexpr qsizetype localBudget = 8000;
    static constexpr qsizetype onlineBudget = 150000;
    // The longest summary any engine may return (UTF-16 units); a longer one is refused with
    // SummaryEngineError::summaryTooLong and never stored. The prompt asks for a page.
    static constexpr qsizetype maxSummaryLength = 100000;
    static constexpr std::chrono::seconds toolTimeout{600};

    // The fixed system prompt (16 lines, no final line feed).
    static const QString& systemPrompt();
    // "(앞부분 생략)" and a line feed, in front of a transcript whose oldest lines were dropped.
    static QString omissionMarker();
    static qsizetype budget(SummaryEngineKind kind);
    // The host the engine of `kind` sends the transcript to: the service's API address (below
    // OPENAI_BASE_URL / ANTHROPIC_BASE_URL); empty for the local engine and for the tools, which
    // reach their services on their own.
    static QString serviceHost(SummaryEngineKind kind);

    // The summary of `meeting` by the engine of `kind` with `model` and `effort` (empty: none).
    // Returns the engine's text unchanged. Throws SummarizerError::emptyTranscript before anything
    // is looked up when no segment has text, SummaryEngineError (missing key first of all) and
    // whatever the engine lets through. `meeting` is read before the first suspension only.
    static QCoro::Task<QString> summarize(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                                          std::stop_token stop = {});
    static QCoro::Task<QString> summarize(Meeting& meeting, SummaryEngineKind kind, QString model, QString effort,
                                          Services services, std::stop_token stop = {});

    // The speaker label of a segment within its meeting: the matching participant's name, else
    // "나" / "상대방" by role, else none.
    static std::optional<QString> speakerLabel(const MeetingSegment& segment, Meeting& meeting);
    static TranscriptLines transcriptLine(const MeetingSegment& segment, Meeting& meeting);
    // One line per segment (the trimmed translation when not empty, else the trimmed original,
    // else none), then the newest lines whose grapheme counts plus one fit `limit`, oldest
    // first. When even the newest line does not fit, that line is cut to what fits, at a
    // grapheme boundary. A marker leads when lines were dropped or cut.
    static QString boundedTranscript(const std::vector<TranscriptLines>& lines, qsizetype limit);
    // The transcript the engine gets for `meeting`.
    static QString transcript(Meeting& meeting, SummaryEngineKind kind);
    // The stored key of an online engine's `kind`, trimmed; throws missingAPIKey. Blocks while the
    // keyring waits for its password: `summarize` calls it on a thread of its own.
    static QString readAPIKey(SummaryEngineKind kind, const KeychainStore& keychain);
    // The engine of `kind`; the online engines take `apiKey` (see readAPIKey).
    static std::unique_ptr<SummaryEngine> makeEngine(SummaryEngineKind kind, const QString& model, const QString& effort,
                                                     const Services& services, const QString& apiKey = {});
};

}  // namespace velunt
