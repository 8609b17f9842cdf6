/*
 * Turns the settings' enum values into the texts people see and lists the engine kinds offered for
 * selection. Each text function switches on its value, picks a Korean source text and passes it
 * with its context to one translation helper, which asks the application's installed translators
 * at that moment. Nothing translated is stored here, so a text fetched after the translators
 * change comes out in the new language, while one already handed out stays as it was. The
 * selection lists are separate from the names: a kind can have a display name without being
 * offered.
 */
#include "settings/shared_enums.h"

#include <QCoreApplication>

namespace velunt {

namespace {
// Returns the source text itself when no installed translator knows it, so the Korean literals are
// what shows without a catalogue.
QString tr(const char* context, const char* text) { return QCoreApplication::translate(context, text); }
}  // namespace

// None means that no label should be shown, which a caller can tell apart from an empty text.
std::optional<QString> displayLabel(TranscriptSpeakerRole role) {
    const char* c = "TranscriptSpeakerRole";
    switch (role) {
        // QT_TRANSLATE_NOOP only marks the literal for the extraction tool and yields it
        // unchanged; the lookup happens in tr(). The context therefore appears twice, once as a
        // literal the tool can read and once as `c` at run time.
        case TranscriptSpeakerRole::me: return tr(c, QT_TRANSLATE_NOOP("TranscriptSpeakerRole", "나"));
        case TranscriptSpeakerRole::remote: return tr(c, QT_TRANSLATE_NOOP("TranscriptSpeakerRole", "상대방"));
        case TranscriptSpeakerRole::unknown: return std::nullopt;
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case. This
    // line serves a value outside the enumerators, such as one cast from an integer.
    return std::nullopt;
}

// The short name of a mode; detail() gives the sentence that explains it. A new mode needs a case
// in both, or it shows as empty text.
QString title(SpeakerMode mode) {
    const char* c = "SpeakerMode";
    switch (mode) {
        case SpeakerMode::off: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "끔"));
        case SpeakerMode::sourceSeparated: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "나와 상대방"));
        case SpeakerMode::detailed: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "참석자별 분석"));
    }
    return {};
}

// Uses the same context as title(), so the texts of one enum stay together for translation.
QString detail(SpeakerMode mode) {
    const char* c = "SpeakerMode";
    switch (mode) {
        case SpeakerMode::off: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "화자 표시 없이 하나의 자막으로 봅니다"));
        // The computer's own sound output: "Mac 소리" in the original wording.
        case SpeakerMode::sourceSeparated: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "마이크와 컴퓨터 소리를 나눠 표시합니다"));
        case SpeakerMode::detailed: return tr(c, QT_TRANSLATE_NOOP("SpeakerMode", "회의 종료 후 원격 참석자를 세분화합니다"));
    }
    return {};
}

QString title(OverlayMiniWaveformStyle style) {
    const char* c = "OverlayMiniWaveformStyle";
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks: return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "시계 눈금"));
        case OverlayMiniWaveformStyle::levelMeter: return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "2채널 레벨미터"));
        case OverlayMiniWaveformStyle::dotMatrix: return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "도트 매트릭스"));
        case OverlayMiniWaveformStyle::tickTape: return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "계측 테이프"));
        case OverlayMiniWaveformStyle::channelSplit: return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "채널 분리"));
    }
    return {};
}

// The sentences describe how each style draws and which channel sits where: in levelMeter and
// channelSplit the remote side is above and the own microphone below. A change to that drawing
// order has to be matched here.
QString detail(OverlayMiniWaveformStyle style) {
    const char* c = "OverlayMiniWaveformStyle";
    switch (style) {
        case OverlayMiniWaveformStyle::clockTicks:
            return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "원 둘레 눈금을 바늘이 돌며 새로 씁니다. 가장 작게 차지합니다."));
        case OverlayMiniWaveformStyle::levelMeter:
            return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "윗줄은 상대방, 아랫줄은 내 마이크입니다. 최고치 칸이 잠시 남습니다."));
        case OverlayMiniWaveformStyle::dotMatrix:
            return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "사각 점이 소리 크기만큼 단계적으로 켜집니다."));
        case OverlayMiniWaveformStyle::tickTape:
            return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "가는 눈금이 한 칸씩 왼쪽으로 밀리며 최근 소리를 남깁니다."));
        case OverlayMiniWaveformStyle::channelSplit:
            return tr(c, QT_TRANSLATE_NOOP("OverlayMiniWaveformStyle", "위는 상대방, 아래는 내 마이크를 각진 막대로 나눠 보여줍니다."));
    }
    return {};
}

// Names every kind, including appleSpeech, which selectableSTTEngineKinds() leaves out, so a value
// that is not on offer still has a readable name. The brackets tell local engines from cloud ones.
QString displayName(STTEngineKind kind) {
    const char* c = "STTEngineKind";
    switch (kind) {
        case STTEngineKind::whisper: return tr(c, QT_TRANSLATE_NOOP("STTEngineKind", "Whisper (로컬)"));
        case STTEngineKind::appleSpeech: return tr(c, QT_TRANSLATE_NOOP("STTEngineKind", "Apple 음성 인식 (로컬)"));
        case STTEngineKind::openAI: return tr(c, QT_TRANSLATE_NOOP("STTEngineKind", "OpenAI (클라우드)"));
    }
    return {};
}

QString displayName(TranslationEngineKind kind) {
    const char* c = "TranslationEngineKind";
    switch (kind) {
        case TranslationEngineKind::appleTranslation: return tr(c, QT_TRANSLATE_NOOP("TranslationEngineKind", "Apple 번역 (로컬)"));
        case TranslationEngineKind::mlx: return tr(c, QT_TRANSLATE_NOOP("TranslationEngineKind", "AI 모델 번역 (로컬)"));
        case TranslationEngineKind::openAI: return tr(c, QT_TRANSLATE_NOOP("TranslationEngineKind", "OpenAI (클라우드)"));
        // A proper name that reads the same in both languages, so it bypasses the translators.
        case TranslationEngineKind::foundationModels: return QStringLiteral("Apple Intelligence");
    }
    return {};
}

// The brackets say what a kind relies on: a local model, the user's own API key, or a
// subscription.
QString displayName(SummaryEngineKind kind) {
    const char* c = "SummaryEngineKind";
    switch (kind) {
        case SummaryEngineKind::mlx: return tr(c, QT_TRANSLATE_NOOP("SummaryEngineKind", "AI 모델 (로컬)"));
        case SummaryEngineKind::openAIAPI: return tr(c, QT_TRANSLATE_NOOP("SummaryEngineKind", "OpenAI API (내 키)"));
        case SummaryEngineKind::anthropicAPI: return tr(c, QT_TRANSLATE_NOOP("SummaryEngineKind", "Anthropic API (내 키)"));
        case SummaryEngineKind::claudeCode: return tr(c, QT_TRANSLATE_NOOP("SummaryEngineKind", "Claude 구독 (Claude Code)"));
        case SummaryEngineKind::codex: return tr(c, QT_TRANSLATE_NOOP("SummaryEngineKind", "ChatGPT 구독 (Codex)"));
    }
    return {};
}

// Built on the first call and shared by reference afterwards, so callers may keep the reference. A
// new enumerator is not offered until it is added here.
const std::vector<STTEngineKind>& selectableSTTEngineKinds() {
    static const std::vector<STTEngineKind> kinds{STTEngineKind::whisper, STTEngineKind::openAI};
    return kinds;
}

// Leaves out appleTranslation and foundationModels, though displayName() still names both. Code
// that looks up a current kind in this list must expect not to find it.
const std::vector<TranslationEngineKind>& selectableTranslationEngineKinds() {
    static const std::vector<TranslationEngineKind> kinds{TranslationEngineKind::mlx, TranslationEngineKind::openAI};
    return kinds;
}

}  // namespace velunt
