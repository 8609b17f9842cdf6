#pragma once

// The vocabulary that settings, pipeline, overlay, history, export and the windows share.
// Stored strings are external formats: never change them.

#include "settings/string_enum.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace velunt {

enum class TranscriptSpeakerRole { me, remote, unknown };
enum class SpeakerMode { off, sourceSeparated, detailed };
enum class TranscriptAudioSource { mixed, system, microphone };
enum class STTEngineKind { whisper, appleSpeech, openAI };
enum class TranslationEngineKind { appleTranslation, mlx, openAI, foundationModels };
enum class SummaryEngineKind { mlx, openAIAPI, anthropicAPI, claudeCode, codex };
enum class OverlayMiniWaveformStyle { clockTicks, levelMeter, dotMatrix, tickTape, channelSplit };

template <>
struct StringEnum<TranscriptSpeakerRole> {
    static constexpr std::array cases{std::pair{TranscriptSpeakerRole::me, "me"},
                                      std::pair{TranscriptSpeakerRole::remote, "remote"},
                                      std::pair{TranscriptSpeakerRole::unknown, "unknown"}};
};
template <>
struct StringEnum<SpeakerMode> {
    static constexpr std::array cases{std::pair{SpeakerMode::off, "off"},
                                      std::pair{SpeakerMode::sourceSeparated, "sourceSeparated"},
                                      std::pair{SpeakerMode::detailed, "detailed"}};
};
template <>
struct StringEnum<TranscriptAudioSource> {
    static constexpr std::array cases{std::pair{TranscriptAudioSource::mixed, "mixed"},
                                      std::pair{TranscriptAudioSource::system, "system"},
                                      std::pair{TranscriptAudioSource::microphone, "microphone"}};
};
template <>
struct StringEnum<STTEngineKind> {
    static constexpr std::array cases{std::pair{STTEngineKind::whisper, "whisper"},
                                      std::pair{STTEngineKind::appleSpeech, "appleSpeech"},
                                      std::pair{STTEngineKind::openAI, "openAI"}};
};
template <>
struct StringEnum<TranslationEngineKind> {
    static constexpr std::array cases{std::pair{TranslationEngineKind::appleTranslation, "appleTranslation"},
                                      std::pair{TranslationEngineKind::mlx, "mlx"},
                                      std::pair{TranslationEngineKind::openAI, "openAI"},
                                      std::pair{TranslationEngineKind::foundationModels, "foundationModels"}};
};
template <>
struct StringEnum<SummaryEngineKind> {
    static constexpr std::array cases{std::pair{SummaryEngineKind::mlx, "mlx"},
                                      std::pair{SummaryEngineKind::openAIAPI, "openAIAPI"},
                                      std::pair{SummaryEngineKind::anthropicAPI, "anthropicAPI"},
                                      std::pair{SummaryEngineKind::claudeCode, "claudeCode"},
                                      std::pair{SummaryEngineKind::codex, "codex"}};
};
template <>
struct StringEnum<OverlayMiniWaveformStyle> {
    static constexpr std::array cases{std::pair{OverlayMiniWaveformStyle::clockTicks, "clockTicks"},
                                      std::pair{OverlayMiniWaveformStyle::levelMeter, "levelMeter"},
                                      std::pair{OverlayMiniWaveformStyle::dotMatrix, "dotMatrix"},
                                      std::pair{OverlayMiniWaveformStyle::tickTape, "tickTape"},
                                      std::pair{OverlayMiniWaveformStyle::channelSplit, "channelSplit"}};
};

// Display texts, looked up through the current translation on every call.
std::optional<QString> displayLabel(TranscriptSpeakerRole role);  // none for `unknown`
QString title(SpeakerMode mode);
QString detail(SpeakerMode mode);
QString title(OverlayMiniWaveformStyle style);
QString detail(OverlayMiniWaveformStyle style);
QString displayName(STTEngineKind kind);
QString displayName(TranslationEngineKind kind);  // "Apple Intelligence" is never translated
QString displayName(SummaryEngineKind kind);

// The kinds the settings offer for selection on this system. The Speech framework, the
// Translation framework and the on-device Apple Intelligence model do not exist here; the online
// engines are offered instead. Every other kind stays a valid stored value.
const std::vector<STTEngineKind>& selectableSTTEngineKinds();
const std::vector<TranslationEngineKind>& selectableTranslationEngineKinds();

}  // namespace velunt
