/*
 * Holds the stored strings of the settings enums in place. One template sends each value of an
 * enum to its string and back through both readers, where fromRawValue answers a bad string with
 * nullopt and decodeRawValue throws; the other lists the strings in the order of allCases. The
 * tests apply them to seven enums, then check some display texts and which engines can be
 * selected.
 */
#include "settings/shared_enums.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace velunt;

namespace {
template <class E>
void expectRoundTripAndNearMissesRefused() {
    for (E value : allCases<E>()) {
        const QString raw = rawValue(value);
        ASSERT_FALSE(raw.isEmpty());
        EXPECT_EQ(fromRawValue<E>(raw), value) << raw.toStdString();
        EXPECT_EQ(decodeRawValue<E>(raw), value);
        // Matching is exact. For sourceSeparated the misses are SOURCESEPARATED, SourceSeparated,
        // a space before or after, and sourceseparated. A string that is all lower case has no
        // such last variant, so mlx gets an x added and becomes mlxx.
        for (const QString& miss : {raw.toUpper(), raw.left(1).toUpper() + raw.mid(1), QLatin1Char(' ') + raw,
                                    raw + QLatin1Char(' '), raw.toLower() == raw ? raw + QLatin1Char('x') : raw.toLower()}) {
            // A variant can equal the string itself, for example when it begins with a capital,
            // and is then no miss.
            if (miss == raw) continue;
            EXPECT_FALSE(fromRawValue<E>(miss).has_value()) << miss.toStdString();
            EXPECT_THROW(decodeRawValue<E>(miss), std::invalid_argument);
        }
    }
    EXPECT_FALSE(fromRawValue<E>(QString()).has_value());
}

template <class E>
QStringList raws() {
    QStringList out;
    for (E value : allCases<E>()) out << rawValue(value);
    return out;
}
}  // namespace

TEST(SharedEnums, StoredStringsRoundTripAndNearMissesAreRefused) {
    expectRoundTripAndNearMissesRefused<TranscriptSpeakerRole>();
    expectRoundTripAndNearMissesRefused<SpeakerMode>();
    expectRoundTripAndNearMissesRefused<TranscriptAudioSource>();
    expectRoundTripAndNearMissesRefused<STTEngineKind>();
    expectRoundTripAndNearMissesRefused<TranslationEngineKind>();
    expectRoundTripAndNearMissesRefused<SummaryEngineKind>();
    expectRoundTripAndNearMissesRefused<OverlayMiniWaveformStyle>();
    // The start of a valid string, here of appleSpeech, is not enough.
    EXPECT_FALSE(fromRawValue<STTEngineKind>(u"apple").has_value());
    EXPECT_FALSE(fromRawValue<SpeakerMode>(u"Off").has_value());
}

// The expected strings are written out because the round trip alone would still pass if a case
// were renamed or moved.
TEST(SharedEnums, AllCasesInDeclarationOrder) {
    EXPECT_EQ(raws<TranscriptSpeakerRole>(), (QStringList{"me", "remote", "unknown"}));
    EXPECT_EQ(raws<SpeakerMode>(), (QStringList{"off", "sourceSeparated", "detailed"}));
    EXPECT_EQ(raws<TranscriptAudioSource>(), (QStringList{"mixed", "system", "microphone"}));
    EXPECT_EQ(raws<STTEngineKind>(), (QStringList{"whisper", "appleSpeech", "openAI"}));
    EXPECT_EQ(raws<TranslationEngineKind>(), (QStringList{"appleTranslation", "mlx", "openAI", "foundationModels"}));
    EXPECT_EQ(raws<SummaryEngineKind>(), (QStringList{"mlx", "openAIAPI", "anthropicAPI", "claudeCode", "codex"}));
    EXPECT_EQ(raws<OverlayMiniWaveformStyle>(),
              (QStringList{"clockTicks", "levelMeter", "dotMatrix", "tickTape", "channelSplit"}));
}

TEST(SharedEnums, DisplayTexts) {
    EXPECT_EQ(displayLabel(TranscriptSpeakerRole::me), QStringLiteral("나"));
    EXPECT_EQ(displayLabel(TranscriptSpeakerRole::remote), QStringLiteral("상대방"));
    // There is no label for an unknown speaker, so callers must be ready for nullopt.
    EXPECT_FALSE(displayLabel(TranscriptSpeakerRole::unknown).has_value());
    EXPECT_EQ(displayName(TranslationEngineKind::foundationModels), QStringLiteral("Apple Intelligence"));
    EXPECT_EQ(title(SpeakerMode::sourceSeparated), QStringLiteral("나와 상대방"));
    EXPECT_EQ(displayName(SummaryEngineKind::codex), QStringLiteral("ChatGPT 구독 (Codex)"));
}

// These lists are shorter than allCases: appleSpeech can still be read from stored settings but is
// not offered, so a decoded value need not be selectable.
TEST(SharedEnums, SelectableKindsAreWhatRunsHere) {
    EXPECT_EQ(selectableSTTEngineKinds(), (std::vector{STTEngineKind::whisper, STTEngineKind::openAI}));
    EXPECT_EQ(selectableTranslationEngineKinds(), (std::vector{TranslationEngineKind::mlx, TranslationEngineKind::openAI}));
}
