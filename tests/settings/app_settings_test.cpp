/*
 * Pins down how application settings travel between a JSON file and typed accessors: which stored
 * values a load accepts, what it falls back to, what a setter puts on disk and whom it tells. The
 * fixture keeps numbered store files in a temporary folder; writeStore prepares one, load opens it
 * as an AppSettings, and storeBytes and storeJson read the disk again without going through that
 * object. A table covers the load rules, while other tests drive setters and watch the file, the
 * Qt signals and the runtime callback. The last test turns to the language list and the standard
 * store.
 */
#include "settings/app_language_choice.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using namespace velunt;

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // QSettings caches a file per process: every fresh store content gets a file of its own.
    int generation = 0;
    // The name follows the counter, so writeStore changes what this returns. A test that never
    // calls writeStore works on settings-0.json, which does not exist until something is written.
    QString path() const { return dir.filePath(QStringLiteral("settings-%1.json").arg(generation)); }

    // Moves to the next file name before writing, so settings objects opened earlier keep their
    // old file. The file is closed on return, which puts the bytes on disk before load opens it. A
    // failed open ends only this helper, not the calling test.
    void writeStore(const QByteArray& json) {
        ++generation;
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }
    // A file that is missing or cannot be opened gives empty bytes, the same as an empty file;
    // tests that care about the difference ask QFile::exists.
    QByteArray storeBytes() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Broken or missing JSON turns into an empty object, so a lookup in it then gives an undefined
    // value instead of an error.
    QJsonObject storeJson() const { return QJsonDocument::fromJson(storeBytes()).object(); }
    // Opens the current path again on each call. Calling it after settings.reset() without a
    // writeStore in between is how the tests check that values survive a restart.
    std::unique_ptr<AppSettings> load() { return std::make_unique<AppSettings>(openDefaults(path())); }
};

QString hotKeyText(HotKeySpec spec) { return QStringLiteral("%1/%2").arg(spec.keyCode).arg(spec.carbonModifiers); }
// Joins the entries as key=value in the map's own order. The expected text
// "codex=,openAIAPI=gpt-x" relies on that being key order, since the stored JSON names openAIAPI
// first. An empty map gives an empty text.
QString mapText(const SummaryChoiceMap& map) {
    QStringList parts;
    for (auto it = map.begin(); it != map.end(); ++it) parts << it.key() + QLatin1Char('=') + it.value();
    return parts.join(QLatin1Char(','));
}

using Reader = std::function<QString(const AppSettings&)>;
// Each reader turns one setting into text, so that enumerations, numbers, Booleans, maps and hot
// keys fit one table and one comparison.
const Reader sttEngine = [](const AppSettings& s) { return rawValue(s.sttEngine()); };
const Reader whisperModel = [](const AppSettings& s) { return s.whisperModel(); };
const Reader mlxModel = [](const AppSettings& s) { return s.mlxModel(); };
const Reader translationEngine = [](const AppSettings& s) { return rawValue(s.translationEngine()); };
const Reader targetLanguage = [](const AppSettings& s) { return s.targetLanguage(); };
const Reader sourceLanguage = [](const AppSettings& s) { return s.sourceLanguage(); };
const Reader microphoneLanguage = [](const AppSettings& s) { return s.microphoneLanguage(); };
// QString::number drops trailing zeros: the default 16.0 of the font size reads "16", and the
// default opacity reads "0.92".
const Reader overlayOpacity = [](const AppSettings& s) { return QString::number(s.overlayOpacity()); };
const Reader overlayFontSize = [](const AppSettings& s) { return QString::number(s.overlayFontSize()); };
// Going through QVariant gives the words "true" and "false" that the table expects.
const Reader clickThrough = [](const AppSettings& s) { return QVariant(s.overlayClickThrough()).toString(); };
// The stored key is overlayShowOriginal, which differs from the accessor's name; the table must
// use the stored one.
const Reader showOriginal = [](const AppSettings& s) { return QVariant(s.showOriginalText()).toString(); };
const Reader waveform = [](const AppSettings& s) { return rawValue(s.overlayMiniWaveformStyle()); };
const Reader saveAudio = [](const AppSettings& s) { return QVariant(s.saveMeetingAudio()).toString(); };
const Reader captureMic = [](const AppSettings& s) { return QVariant(s.captureMicrophoneAudio()).toString(); };
const Reader speakerMode = [](const AppSettings& s) { return rawValue(s.lastUsedSpeakerMode()); };
const Reader askOnMic = [](const AppSettings& s) { return QVariant(s.askOnMicActivity()).toString(); };
const Reader folder = [](const AppSettings& s) { return s.transcriptFolderPath(); };
const Reader summaryEngine = [](const AppSettings& s) { return rawValue(s.summaryEngine()); };
const Reader summaryModels = [](const AppSettings& s) { return mapText(s.summaryModels()); };
const Reader summaryEfforts = [](const AppSettings& s) { return mapText(s.summaryEfforts()); };
const Reader translationHotKey = [](const AppSettings& s) { return hotKeyText(s.translationHotKey()); };
const Reader overlayHotKey = [](const AppSettings& s) { return hotKeyText(s.overlayHotKey()); };

// One row of the load table: what the file holds, which setting to look at and the text it must
// read as. A row whose stored value is refused expects the default.
struct LoadCase {
    const char* storeJson;  // the stored entries, as the members of a JSON object
    Reader read;
    const char* expected;
};

}  // namespace

// Fixes the defaults that the load table and the setter tests build on. A changed default must
// also be changed in the rows that fall back to it and in the tests that set an equal value on
// purpose.
TEST_F(AppSettingsTest, EmptyStoreGivesEveryDefaultAndStaysEmpty) {
    auto settings = load();
    EXPECT_EQ(settings->sttEngine(), STTEngineKind::whisper);
    EXPECT_EQ(settings->whisperModel(), "openai_whisper-small");
    EXPECT_EQ(settings->mlxModel(), "mlx-community/Qwen3-4B-4bit");
    EXPECT_EQ(settings->translationEngine(), TranslationEngineKind::mlx);
    EXPECT_EQ(settings->targetLanguage(), "ko");
    EXPECT_EQ(settings->sourceLanguage(), "en");
    EXPECT_EQ(settings->microphoneLanguage(), "auto");
    EXPECT_DOUBLE_EQ(settings->overlayOpacity(), 0.92);
    EXPECT_DOUBLE_EQ(settings->overlayFontSize(), 16.0);
    EXPECT_FALSE(settings->overlayClickThrough());
    EXPECT_TRUE(settings->showOriginalText());
    EXPECT_EQ(settings->overlayMiniWaveformStyle(), OverlayMiniWaveformStyle::clockTicks);
    EXPECT_TRUE(settings->saveMeetingAudio());
    EXPECT_TRUE(settings->captureMicrophoneAudio());
    EXPECT_EQ(settings->lastUsedSpeakerMode(), SpeakerMode::off);
    EXPECT_TRUE(settings->askOnMicActivity());
    EXPECT_EQ(settings->transcriptFolderPath(), "");
    EXPECT_EQ(settings->summaryEngine(), SummaryEngineKind::mlx);
    EXPECT_TRUE(settings->summaryModels().isEmpty());
    EXPECT_TRUE(settings->summaryEfforts().isEmpty());
    EXPECT_EQ(settings->translationHotKey(), (HotKeySpec{17, 2304}));
    EXPECT_EQ(settings->overlayHotKey(), (HotKeySpec{31, 2304}));
    EXPECT_EQ(settings->translationHotKey().displayString(), "Alt+Super+T");
    // No callback is installed by default, so a test that counts reports has to assign one first.
    EXPECT_FALSE(settings->onRuntimeSettingChange);

    // Destroying the object first gives a late write the chance to reach the disk, so the missing
    // file proves that loading alone saves nothing.
    settings.reset();
    EXPECT_FALSE(QFile::exists(path()));
    auto again = load();
    // The defaults live in the accessors and are not copied into the store: a fresh store still
    // lists no keys after being read through AppSettings.
    EXPECT_TRUE(again->defaults().allKeys().isEmpty());
}

// Loads one store per row and compares one setting. Unknown or mistyped values mostly fall back to
// the default, but not in each case: "foundationModels" becomes appleTranslation, while the
// unknown "deepl" becomes mlx. Model names differ as well: an unlisted whisperModel is replaced,
// whereas mlxModel takes any text, even an empty one.
TEST_F(AppSettingsTest, LoadRulesOverEveryKey) {
    // Booleans follow two rules. overlayClickThrough, off by default, also takes 1 and "YES" as
    // true; the settings that are on by default go off for a real false, so 0 or "false" leaves
    // them on. Hot keys are taken as a pair: key code 49 without modifiers gives 17/2304, not
    // 49/2304. The upper limit is inclusive: 4294967295 is kept, 4294967296 makes both fields fall
    // back, and so does a fraction such as 12.5.
    const std::vector<LoadCase> cases = {
        // engines: the Speech framework and the on-device model do not exist here
        {R"("sttEngine": "whisper")", sttEngine, "whisper"},
        {R"("sttEngine": "openAI")", sttEngine, "openAI"},
        {R"("sttEngine": "appleSpeech")", sttEngine, "whisper"},
        {R"("sttEngine": "Whisper")", sttEngine, "whisper"},
        {R"("sttEngine": 1)", sttEngine, "whisper"},
        {R"("translationEngine": "appleTranslation")", translationEngine, "appleTranslation"},
        {R"("translationEngine": "mlx")", translationEngine, "mlx"},
        {R"("translationEngine": "openAI")", translationEngine, "openAI"},
        {R"("translationEngine": "foundationModels")", translationEngine, "appleTranslation"},
        {R"("translationEngine": "deepl")", translationEngine, "mlx"},
        {R"("translationEngine": true)", translationEngine, "mlx"},
        // texts
        {R"("whisperModel": "openai_whisper-large-v3-v20240930_turbo")", whisperModel, "openai_whisper-large-v3-v20240930_turbo"},
        {R"("whisperModel": "openai_whisper-medium")", whisperModel, "openai_whisper-small"},
        {R"("whisperModel": 3)", whisperModel, "openai_whisper-small"},
        {R"("mlxModel": "someone/anything")", mlxModel, "someone/anything"},
        {R"("mlxModel": "")", mlxModel, ""},
        {R"("mlxModel": 4)", mlxModel, "mlx-community/Qwen3-4B-4bit"},
        {R"("targetLanguage": "auto")", targetLanguage, "auto"},
        {R"("targetLanguage": ["ja"])", targetLanguage, "ko"},
        {R"("sourceLanguage": "ja")", sourceLanguage, "ja"},
        {R"("sourceLanguage": null)", sourceLanguage, "en"},
        {R"("microphoneLanguage": "source")", microphoneLanguage, "source"},
        {R"("microphoneLanguage": false)", microphoneLanguage, "auto"},
        {R"("transcriptFolderPath": "~/Notes")", folder, "~/Notes"},
        {R"("transcriptFolderPath": 7)", folder, ""},
        // numbers, without range check
        {R"("overlayOpacity": 0.5)", overlayOpacity, "0.5"},
        {R"("overlayOpacity": 5)", overlayOpacity, "5"},
        {R"("overlayOpacity": "0.5")", overlayOpacity, "0.92"},
        {R"("overlayOpacity": true)", overlayOpacity, "0.92"},
        {R"("overlayFontSize": 40)", overlayFontSize, "40"},
        {R"("overlayFontSize": -3.5)", overlayFontSize, "-3.5"},
        {R"("overlayFontSize": "20")", overlayFontSize, "16"},
        // Booleans
        {R"("overlayClickThrough": true)", clickThrough, "true"},
        {R"("overlayClickThrough": 1)", clickThrough, "true"},
        {R"("overlayClickThrough": "YES")", clickThrough, "true"},
        {R"("overlayClickThrough": "no")", clickThrough, "false"},
        {R"("overlayClickThrough": {})", clickThrough, "false"},
        {R"("overlayShowOriginal": false)", showOriginal, "false"},
        {R"("overlayShowOriginal": 0)", showOriginal, "true"},
        {R"("overlayShowOriginal": "false")", showOriginal, "true"},
        {R"("saveMeetingAudio": false)", saveAudio, "false"},
        {R"("saveMeetingAudio": "false")", saveAudio, "true"},
        {R"("captureMicrophoneAudio": false)", captureMic, "false"},
        {R"("captureMicrophoneAudio": 0)", captureMic, "true"},
        {R"("askOnMicActivity": false)", askOnMic, "false"},
        {R"("askOnMicActivity": null)", askOnMic, "true"},
        // enumerations
        {R"("overlayMiniWaveformStyle": "tickTape")", waveform, "tickTape"},
        {R"("overlayMiniWaveformStyle": "bars")", waveform, "clockTicks"},
        {R"("lastUsedSpeakerMode": "sourceSeparated")", speakerMode, "sourceSeparated"},
        {R"("lastUsedSpeakerMode": "detailed")", speakerMode, "off"},
        {R"("lastUsedSpeakerMode": "SourceSeparated")", speakerMode, "off"},
        {R"("summaryEngine": "codex")", summaryEngine, "codex"},
        {R"("summaryEngine": "anthropicAPI")", summaryEngine, "anthropicAPI"},
        {R"("summaryEngine": "gemini")", summaryEngine, "mlx"},
        // summary maps: every value must be text
        {R"("summaryModels": {"openAIAPI": "gpt-x", "codex": ""})", summaryModels, "codex=,openAIAPI=gpt-x"},
        {R"("summaryModels": {"openAIAPI": "gpt-x", "mlx": 3})", summaryModels, ""},
        {R"("summaryModels": ["gpt-x"])", summaryModels, ""},
        {R"("summaryEfforts": {"codex": "high"})", summaryEfforts, "codex=high"},
        {R"("summaryEfforts": {"codex": null})", summaryEfforts, ""},
        // hot keys: both integers in 0…4294967295, or both fields take the default
        {R"("hotKeyTranslationKeyCode": 49, "hotKeyTranslationModifiers": 4608)", translationHotKey, "49/4608"},
        {R"("hotKeyTranslationKeyCode": 49)", translationHotKey, "17/2304"},
        {R"("hotKeyTranslationModifiers": 256)", translationHotKey, "17/2304"},
        {R"("hotKeyTranslationKeyCode": -1, "hotKeyTranslationModifiers": 256)", translationHotKey, "17/2304"},
        {R"("hotKeyTranslationKeyCode": 4294967296, "hotKeyTranslationModifiers": 256)", translationHotKey, "17/2304"},
        {R"("hotKeyTranslationKeyCode": 4294967295, "hotKeyTranslationModifiers": 0)", translationHotKey, "4294967295/0"},
        {R"("hotKeyTranslationKeyCode": 12.5, "hotKeyTranslationModifiers": 256)", translationHotKey, "17/2304"},
        {R"("hotKeyTranslationKeyCode": "12", "hotKeyTranslationModifiers": 256)", translationHotKey, "17/2304"},
        {R"("hotKeyOverlayKeyCode": 0, "hotKeyOverlayModifiers": 4096)", overlayHotKey, "0/4096"},
        {R"("hotKeyOverlayKeyCode": 0, "hotKeyOverlayModifiers": true)", overlayHotKey, "31/2304"},
    };
    for (const auto& c : cases) {
        // The braces are added here so that a row can hold several members, as the hot key rows
        // do.
        const QByteArray json = QByteArray("{") + c.storeJson + "}";
        writeStore(json);
        auto settings = load();
        EXPECT_EQ(c.read(*settings), QString::fromUtf8(c.expected)) << c.storeJson;
        // The object must be gone before the bytes are compared, otherwise a write made on
        // destruction would go unnoticed.
        settings.reset();
        // Compares bytes instead of parsed JSON, so saving a fallback value or merely reformatting
        // the file fails the row.
        EXPECT_EQ(storeBytes(), json) << "the loader must not rewrite " << c.storeJson;
    }
}

// Text that does not parse is treated like an empty store: the load goes through, and both a
// single value and a hot key pair come out as their defaults.
TEST_F(AppSettingsTest, UnreadableStoreLoadsDefaults) {
    writeStore("{ not json");
    auto settings = load();
    EXPECT_EQ(settings->targetLanguage(), "ko");
    EXPECT_EQ(settings->translationHotKey(), (HotKeySpec{17, 2304}));
}

// Follows a damaged file through its whole life: set aside on load, left alone by a later write,
// remembered by the next store on the same path, and not confused with a sound file.
TEST_F(AppSettingsTest, ADamagedStoreIsMovedAsideBeforeTheFirstWrite) {
    // The text breaks off inside the inner object, so it cannot be parsed even though its first
    // entry looks complete.
    const QByteArray damaged = R"({"whisperModel": "large-v3", "translationHotKey": {"keyCode": 3,)";
    writeStore(damaged);
    auto settings = load();
    // Asked before any setter runs: the copy must exist by the end of the load, because the first
    // write would otherwise replace the user's only version.
    const auto copy = settings->damagedSettingsCopy();
    ASSERT_TRUE(copy.has_value());
    // What follows ".damaged-" is left open; code that looks for such copies should rely on the
    // prefix alone.
    EXPECT_TRUE(copy->startsWith(path() + QStringLiteral(".damaged-"))) << copy->toStdString();
    QFile kept(*copy);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged) << "the user's file is kept byte for byte";

    settings->setTargetLanguage(QStringLiteral("ja"));
    // Reads the disk while the settings object is still alive, so the setter itself must have
    // written the file.
    EXPECT_EQ(storeJson().value(QStringLiteral("targetLanguage")).toString(), QStringLiteral("ja"));
    EXPECT_TRUE(QFile::exists(*copy)) << "the write went to a new file, not over the damaged one";
    EXPECT_FALSE(settings->writeError());

    // Every later store of the same file learns of it (the application tells the user once).
    auto again = std::make_unique<AppSettings>(openDefaults(path()));
    // The file at this path is sound by now, so parsing it again could not reveal the damage; the
    // path of the copy has to be found some other way.
    EXPECT_EQ(again->damagedSettingsCopy(), copy);
    // A sound file is left where it is.
    writeStore(R"({"targetLanguage": "ko"})");
    // writeStore has moved from settings-1.json to settings-2.json, so the copy belonging to the
    // first file must not be reported for the second.
    EXPECT_FALSE(load()->damagedSettingsCopy());
    // Still one copy: neither the setter, nor opening the first path again, nor loading the sound
    // file made another.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("*.damaged-*")}, QDir::Files).size(), 1);
}

// A failed write must neither go unseen nor flood the user, and it must not undo the value in
// memory.
TEST_F(AppSettingsTest, AWriteThatCannotReachTheFileIsReportedOnce) {
    // The store's folder cannot be made: a plain file is in its way (fails for every user, root too).
    QFile blocker(dir.filePath(QStringLiteral("blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Opening a store at an impossible path raises nothing by itself; the trouble comes up with
    // the first setter, after the spy is attached.
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("blocked/settings.json"))));
    QSignalSpy failed(&settings, &AppSettings::writeFailed);
    settings.setTargetLanguage(QStringLiteral("ja"));
    // A second write that fails right after the first: the error is already known, so no second
    // signal may follow.
    settings.setOverlayOpacity(0.5);
    EXPECT_EQ(failed.count(), 1) << "reported, once per failing stretch";
    ASSERT_TRUE(settings.writeError().has_value());
    // The error text ends with the path of the store.
    EXPECT_TRUE(settings.writeError()->endsWith(QStringLiteral("blocked/settings.json")));
    EXPECT_EQ(settings.targetLanguage(), QStringLiteral("ja")) << "the value still holds for this run";
}

// Covers the access rights on creation and their fate on later writes, in a folder two levels deep
// that does not exist yet.
TEST_F(AppSettingsTest, ANewSettingsFileAndFolderArePrivateAndAUsersChoiceIsKept) {
    const QString folder = dir.filePath(QStringLiteral("config/Velunt"));
    const QString file = folder + QStringLiteral("/settings.json");
    AppSettings settings(openDefaults(file));
    EXPECT_FALSE(QFile::exists(file)) << "opening writes nothing";
    // The first setter has to create both missing folders as well as the file.
    settings.setTargetLanguage(QStringLiteral("ja"));
    // Qt lists the rights of the owner and of the current user separately. The test process owns
    // the file, so read and write for the owner alone show up as four flags.
    EXPECT_EQ(QFile::permissions(file), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The mask leaves out the owner's own rights, which the folder needs, and requires that group
    // and others can neither list nor enter it.
    EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther),
              QFileDevice::Permissions{});

    // A file the user opened up on purpose stays that way across writes.
    const auto chosen = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup |
                        QFile::ReadOther;
    // Adds read access for group and others. A store that replaced the file with a new one without
    // carrying the rights over would lose this in the next write.
    ASSERT_TRUE(QFile::setPermissions(file, chosen));
    // The value differs from the "ja" stored above, so this is a real change that has to reach the
    // file.
    settings.setTargetLanguage(QStringLiteral("ko"));
    EXPECT_EQ(QFile::permissions(file), chosen);
}

// Sets each setting once, looks at the JSON types on disk and then loads the same file again. The
// first half catches values stored as text that should be numbers or Booleans; the second catches
// values that the loader would not accept back.
TEST_F(AppSettingsTest, SettersWriteTypedValuesThatReloadAsSet) {
    auto settings = load();
    // Each value here differs from the default, so a setter that stored nothing would show up
    // after the reload. Keep that in mind when a default changes.
    settings->setSttEngine(STTEngineKind::openAI);
    settings->setWhisperModel(QStringLiteral("openai_whisper-base"));
    settings->setMlxModel(QStringLiteral("mlx-community/gemma-3-4b-it-4bit"));
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    settings->setTargetLanguage(QStringLiteral("ja"));
    settings->setSourceLanguage(QStringLiteral("de"));
    settings->setMicrophoneLanguage(QStringLiteral("source"));
    settings->setOverlayOpacity(0.5);
    settings->setOverlayFontSize(20);
    settings->setOverlayClickThrough(true);
    settings->setShowOriginalText(false);
    settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::channelSplit);
    settings->setSaveMeetingAudio(false);
    settings->setCaptureMicrophoneAudio(false);
    settings->setLastUsedSpeakerMode(SpeakerMode::sourceSeparated);
    settings->setAskOnMicActivity(false);
    settings->setTranscriptFolderPath(QStringLiteral("/tmp/notes"));
    settings->setSummaryEngine(SummaryEngineKind::claudeCode);
    // The value comes first and the engine kind second; an entry is stored under the kind's raw
    // value.
    settings->setSummaryModel(QStringLiteral("opus"), SummaryEngineKind::claudeCode);
    settings->setSummaryEffort(QStringLiteral("high"), SummaryEngineKind::codex);
    settings->setTranslationHotKey({49, 4608});
    settings->setOverlayHotKey({122, 0});

    // Taken before the object is destroyed, so the setters must already have written to the file.
    const QJsonObject json = storeJson();
    EXPECT_EQ(json.value("sttEngine"), QJsonValue("openAI"));
    EXPECT_EQ(json.value("translationEngine"), QJsonValue("openAI"));
    EXPECT_EQ(json.value("overlayOpacity"), QJsonValue(0.5));
    // Set as the whole number 20, yet it must be stored as a JSON number: the loader refuses the
    // text "20" and would fall back to 16.
    EXPECT_TRUE(json.value("overlayFontSize").isDouble());
    EXPECT_EQ(json.value("overlayClickThrough"), QJsonValue(true));
    EXPECT_EQ(json.value("overlayShowOriginal"), QJsonValue(false));
    EXPECT_EQ(json.value("overlayMiniWaveformStyle"), QJsonValue("channelSplit"));
    EXPECT_EQ(json.value("lastUsedSpeakerMode"), QJsonValue("sourceSeparated"));
    // Only the kind that was set gets an entry; the built-in models of the other kinds are not
    // written out.
    EXPECT_EQ(json.value("summaryModels"), QJsonValue(QJsonObject{{"claudeCode", "opus"}}));
    EXPECT_EQ(json.value("summaryEfforts"), QJsonValue(QJsonObject{{"codex", "high"}}));
    // A hot key is spread over two separate keys, and both have to be present for the loader to
    // accept the pair.
    EXPECT_EQ(json.value("hotKeyTranslationKeyCode"), QJsonValue(49));
    EXPECT_EQ(json.value("hotKeyTranslationModifiers"), QJsonValue(4608));
    EXPECT_EQ(json.value("hotKeyOverlayKeyCode"), QJsonValue(122));
    // Zero modifiers must be written explicitly. If the entry were left out, the loader would find
    // half a pair and return 31/2304 instead of 122/0.
    EXPECT_EQ(json.value("hotKeyOverlayModifiers"), QJsonValue(0));

    // No writeStore in between, so load opens the same file that the setters have just filled.
    settings.reset();
    auto again = load();
    EXPECT_EQ(again->sttEngine(), STTEngineKind::openAI);
    EXPECT_EQ(again->whisperModel(), "openai_whisper-base");
    EXPECT_EQ(again->mlxModel(), "mlx-community/gemma-3-4b-it-4bit");
    EXPECT_EQ(again->translationEngine(), TranslationEngineKind::openAI);
    EXPECT_EQ(again->targetLanguage(), "ja");
    EXPECT_EQ(again->sourceLanguage(), "de");
    EXPECT_EQ(again->microphoneLanguage(), "source");
    EXPECT_DOUBLE_EQ(again->overlayOpacity(), 0.5);
    EXPECT_DOUBLE_EQ(again->overlayFontSize(), 20.0);
    EXPECT_TRUE(again->overlayClickThrough());
    EXPECT_FALSE(again->showOriginalText());
    EXPECT_EQ(again->overlayMiniWaveformStyle(), OverlayMiniWaveformStyle::channelSplit);
    EXPECT_FALSE(again->saveMeetingAudio());
    EXPECT_FALSE(again->captureMicrophoneAudio());
    EXPECT_EQ(again->lastUsedSpeakerMode(), SpeakerMode::sourceSeparated);
    EXPECT_FALSE(again->askOnMicActivity());
    EXPECT_EQ(again->transcriptFolderPath(), "/tmp/notes");
    EXPECT_EQ(again->summaryEngine(), SummaryEngineKind::claudeCode);
    EXPECT_EQ(again->summaryModel(SummaryEngineKind::claudeCode), "opus");
    EXPECT_EQ(again->summaryEffort(SummaryEngineKind::codex), "high");
    EXPECT_EQ(again->translationHotKey(), (HotKeySpec{49, 4608}));
    EXPECT_EQ(again->overlayHotKey(), (HotKeySpec{122, 0}));
}

// Settings that a running session depends on report through onRuntimeSettingChange. The comparison
// is made with the value in force, and the write happens whether or not the value changed.
TEST_F(AppSettingsTest, SessionSettingsReportOnlyRealChanges) {
    auto settings = load();
    std::vector<RuntimeSettingChange> reports;
    settings->onRuntimeSettingChange = [&](RuntimeSettingChange c) { reports.push_back(c); };
    // Watches the Qt signal alongside the callback; both must stay silent for an equal value and
    // both must follow a real change.
    QSignalSpy targetSpy(settings.get(), &AppSettings::targetLanguageChanged);

    // An equal value writes the key again but reports nothing.
    settings->defaults().remove(QStringLiteral("targetLanguage"));
    // "ko" is the value in force because the key is missing, so nothing has changed. That the
    // removed key is back in the file afterwards proves the write.
    settings->setTargetLanguage(QStringLiteral("ko"));
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(targetSpy.count(), 0);
    EXPECT_EQ(storeJson().value("targetLanguage"), QJsonValue("ko"));

    settings->setTargetLanguage(QStringLiteral("ja"));
    EXPECT_EQ(reports, (std::vector{RuntimeSettingChange::targetLanguage}));
    EXPECT_EQ(targetSpy.count(), 1);

    reports.clear();
    // Going to "ja" and back to the default "en" gives two reports: what counts is the value
    // before the call, not the default.
    settings->setSourceLanguage(QStringLiteral("ja"));
    settings->setSourceLanguage(QStringLiteral("en"));
    EXPECT_EQ(reports, (std::vector{RuntimeSettingChange::sourceLanguage, RuntimeSettingChange::sourceLanguage}));

    // Each of the eight session settings reports its own case, once, and the receiver already
    // sees the new value.
    reports.clear();
    QString seenInCallback;
    // Replaces the callback used above. Reading the setting from inside it shows the order of
    // steps: if the report came before the value was stored, seenInCallback would hold the old
    // "auto".
    settings->onRuntimeSettingChange = [&](RuntimeSettingChange c) {
        reports.push_back(c);
        if (c == RuntimeSettingChange::microphoneLanguage) seenInCallback = settings->microphoneLanguage();
    };
    settings->setSttEngine(STTEngineKind::openAI);
    // Repeats the call just made; the list checked below has no room for a second sttEngine entry.
    settings->setSttEngine(STTEngineKind::openAI);
    settings->setWhisperModel(QStringLiteral("openai_whisper-tiny"));
    settings->setMlxModel(QStringLiteral("a/b"));
    settings->setTranslationEngine(TranslationEngineKind::openAI);
    settings->setTargetLanguage(QStringLiteral("auto"));
    settings->setSourceLanguage(QStringLiteral("fr"));
    settings->setMicrophoneLanguage(QStringLiteral("ko"));
    settings->setCaptureMicrophoneAudio(false);
    settings->setCaptureMicrophoneAudio(false);
    using R = RuntimeSettingChange;
    // Compares the whole list, so a missing report, a double one or a different order fails alike.
    EXPECT_EQ(reports, (std::vector{R::sttEngine, R::whisperModel, R::mlxModel, R::translationEngine, R::targetLanguage,
                                    R::sourceLanguage, R::microphoneLanguage, R::captureMicrophoneAudio}));
    EXPECT_EQ(seenInCallback, "ko");
}

// These settings stay out of the runtime callback but still have change signals of their own, sent
// only when the value really differs.
TEST_F(AppSettingsTest, OtherSettingsNeverReportButTellObserversOfRealChanges) {
    auto settings = load();
    int reports = 0;
    settings->onRuntimeSettingChange = [&](RuntimeSettingChange) { ++reports; };
    QSignalSpy opacity(settings.get(), &AppSettings::overlayOpacityChanged);
    QSignalSpy clickThrough(settings.get(), &AppSettings::overlayClickThroughChanged);
    QSignalSpy hotKey(settings.get(), &AppSettings::translationHotKeyChanged);
    QSignalSpy folderSpy(settings.get(), &AppSettings::transcriptFolderPathChanged);

    // A real change, as the default is true. Most calls in this block change something, so a count
    // of zero reports means more than that nothing happened.
    settings->setSaveMeetingAudio(false);
    settings->setLastUsedSpeakerMode(SpeakerMode::sourceSeparated);
    settings->setTranscriptFolderPath(QStringLiteral("/x"));
    // The null string clears the folder. That is a second real change, from "/x" back to empty,
    // hence the two signals expected below.
    settings->setTranscriptFolderPath(QString());
    settings->setOverlayOpacity(0.92);
    // Only this call counts for the opacity signal; the 0.92 set just before equals the default.
    settings->setOverlayOpacity(0.6);
    settings->setOverlayFontSize(18);
    settings->setOverlayClickThrough(false);
    settings->setShowOriginalText(false);
    settings->setOverlayMiniWaveformStyle(OverlayMiniWaveformStyle::dotMatrix);
    settings->setAskOnMicActivity(false);
    settings->setSummaryEngine(SummaryEngineKind::openAIAPI);
    settings->setTranslationHotKey({17, 2304});
    // The key code is the same and only the modifiers differ, which is enough to make it another
    // hot key and send the single signal.
    settings->setTranslationHotKey({17, 4352});
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(opacity.count(), 1);
    EXPECT_EQ(clickThrough.count(), 0);
    EXPECT_EQ(hotKey.count(), 1);
    EXPECT_EQ(folderSpy.count(), 2);
    // Unchanged values are written all the same; a cleared folder is stored as the empty text.
    const QJsonObject json = storeJson();
    // The value was false all along and sent no signal, yet the key is in the file.
    EXPECT_EQ(json.value("overlayClickThrough"), QJsonValue(false));
    EXPECT_EQ(json.value("transcriptFolderPath"), QJsonValue(""));
}

// Models and efforts are kept per engine kind. An existing entry wins even when it is empty;
// without one, a kind has its own default, which is the empty text for codex.
TEST_F(AppSettingsTest, SummaryModelsAndEffortsFallBackPerKind) {
    auto settings = load();
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::mlx), "mlx-community/Qwen3-4B-4bit");
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::openAIAPI), "gpt-5-mini");
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::anthropicAPI), "claude-sonnet-5-5");
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::claudeCode), "sonnet");
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::codex), "");

    // The local model's default follows later changes of the local language model.
    settings->setMlxModel(QStringLiteral("mlx-community/gemma-3-1b-it-4bit"));
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::mlx), "mlx-community/gemma-3-1b-it-4bit");

    QSignalSpy models(settings.get(), &AppSettings::summaryModelsChanged);
    std::vector<RuntimeSettingChange> reports;
    settings->onRuntimeSettingChange = [&](RuntimeSettingChange c) { reports.push_back(c); };
    // The null string is stored as an empty entry; it does not remove the entry and bring the
    // default back.
    settings->setSummaryModel(QString(), SummaryEngineKind::anthropicAPI);
    settings->setSummaryModel(QString(), SummaryEngineKind::anthropicAPI);
    // Unlike the single-value setters, setSummaryModel signals again for an equal value, so a
    // listener must cope with repeats.
    EXPECT_EQ(models.count(), 2);  // told on every call
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::anthropicAPI), "");  // an empty entry is a choice
    // Once mlx has an entry of its own, the later change of mlxModel no longer shows through.
    settings->setSummaryModel(QStringLiteral("pinned"), SummaryEngineKind::mlx);
    settings->setMlxModel(QStringLiteral("other/model"));
    EXPECT_EQ(settings->summaryModel(SummaryEngineKind::mlx), "pinned");

    settings->setSummaryEffort(QStringLiteral("high"), SummaryEngineKind::mlx);
    settings->setSummaryEffort(QStringLiteral("low"), SummaryEngineKind::openAIAPI);
    // An effort can be stored for mlx, but reading it gives an empty text. The entry stays in the
    // file, as the JSON check below shows.
    EXPECT_EQ(settings->summaryEffort(SummaryEngineKind::mlx), "");
    EXPECT_EQ(settings->summaryEffort(SummaryEngineKind::openAIAPI), "low");
    EXPECT_EQ(settings->summaryEffort(SummaryEngineKind::codex), "");
    EXPECT_EQ(storeJson().value("summaryEfforts"), QJsonValue(QJsonObject{{"mlx", "high"}, {"openAIAPI", "low"}}));

    // Setting a whole map replaces it.
    QSignalSpy efforts(settings.get(), &AppSettings::summaryEffortsChanged);
    // The whole-map setter does compare: the second, equal map sends no signal, which is why the
    // count below is 1 and not 2.
    settings->setSummaryEfforts({{QStringLiteral("codex"), QStringLiteral("medium")}});
    settings->setSummaryEfforts({{QStringLiteral("codex"), QStringLiteral("medium")}});
    EXPECT_EQ(efforts.count(), 1);
    // "low" was stored for openAIAPI before; replacing the map dropped it instead of merging the
    // two.
    EXPECT_EQ(settings->summaryEffort(SummaryEngineKind::openAIAPI), "");
    EXPECT_EQ(storeJson().value("summaryEfforts"), QJsonValue(QJsonObject{{"codex", "medium"}}));
}

// A concrete target language is returned as it is, while "auto" is resolved through Qt's default
// locale.
TEST_F(AppSettingsTest, TargetLocaleLanguage) {
    auto settings = load();
    EXPECT_EQ(settings->targetLocaleLanguage(), "ko");
    settings->setTargetLanguage(QStringLiteral("ja"));
    EXPECT_EQ(settings->targetLocaleLanguage(), "ja");

    // Keeps the current default locale. It belongs to the whole process, so the last line has to
    // put it back for the tests that follow.
    const QLocale before;
    settings->setTargetLanguage(QStringLiteral("auto"));
    // Set after "auto" was chosen, and changed again below without touching the setting: the
    // locale must be looked up on each call. Only the language part is returned, so ko_KR gives
    // "ko".
    QLocale::setDefault(QLocale(QStringLiteral("ko_KR")));
    EXPECT_EQ(settings->targetLocaleLanguage(), "ko");
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    EXPECT_EQ(settings->targetLocaleLanguage(), "de");
    QLocale::setDefault(QLocale::c());
    // The C locale names no country's language of its own; the expected answer for it is English.
    EXPECT_EQ(settings->targetLocaleLanguage(), "en");
    // Reached even when a check above fails, because EXPECT macros do not leave the test.
    QLocale::setDefault(before);
}

// The choice is not stored under a name of its own but read from the AppleLanguages list. Tested
// in turn are the raw values, reading, writing to a given store and the overloads that use the
// standard store.
TEST_F(AppSettingsTest, AppLanguageChoiceReadsAndWritesTheLanguageList) {
    EXPECT_EQ(rawValue(AppLanguageChoice::system), "system");
    EXPECT_EQ(rawValue(AppLanguageChoice::korean), "ko");
    EXPECT_EQ(rawValue(AppLanguageChoice::english), "en");
    EXPECT_EQ(fromRawValue<AppLanguageChoice>(u"en"), AppLanguageChoice::english);
    // Only the exact raw value converts; the enumerator's name does not.
    EXPECT_FALSE(fromRawValue<AppLanguageChoice>(u"english").has_value());

    // The first entry decides, without its region: ["en-GB", "ko"] gives English. ["ja", "en"]
    // gives system, because the first language is not on offer and the second is not tried. The
    // list must also be well formed: a plain "en", or a number anywhere in the list, gives system
    // even if "en" comes first.
    const struct {
        const char* storeJson;
        AppLanguageChoice expected;
    } cases[] = {
        {"{}", AppLanguageChoice::system},
        {R"({"AppleLanguages": ["en-GB", "ko"]})", AppLanguageChoice::english},
        {R"({"AppleLanguages": ["ko-KR"]})", AppLanguageChoice::korean},
        {R"({"AppleLanguages": ["ja", "en"]})", AppLanguageChoice::system},
        {R"({"AppleLanguages": []})", AppLanguageChoice::system},
        {R"({"AppleLanguages": "en"})", AppLanguageChoice::system},
        {R"({"AppleLanguages": ["en", 3]})", AppLanguageChoice::system},
    };
    for (const auto& c : cases) {
        writeStore(c.storeJson);
        EXPECT_EQ(currentAppLanguageChoice(*openDefaults(path())), c.expected) << c.storeJson;
    }

    // The unrelated entry is there to show that changing the language leaves the rest of the store
    // alone.
    writeStore(R"({"targetLanguage": "ja"})");
    {
        // The inner scope destroys the store before the file is read, so that pending changes are
        // on disk by then. The second block does the same.
        auto store = openDefaults(path());
        apply(AppLanguageChoice::korean, *store);
    }
    // The list is written with the single entry "ko", without a region.
    EXPECT_EQ(storeJson().value("AppleLanguages"), QJsonValue(QJsonArray{"ko"}));
    EXPECT_EQ(currentAppLanguageChoice(*openDefaults(path())), AppLanguageChoice::korean);
    {
        auto store = openDefaults(path());
        apply(AppLanguageChoice::system, *store);
    }
    // Choosing system removes the key instead of storing an empty list, although both would read
    // back as system.
    EXPECT_FALSE(storeJson().contains("AppleLanguages"));
    EXPECT_EQ(storeJson().value("targetLanguage"), QJsonValue("ja"));

    // The standard store is the one the shared settings object uses.
    apply(AppLanguageChoice::english);
    EXPECT_EQ(currentAppLanguageChoice(), AppLanguageChoice::english);
    // The run needs XDG_CONFIG_HOME to be set, as the call above writes to the standard store
    // below that folder.
    EXPECT_TRUE(standardDefaultsPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/Velunt/"));
    // Opening the standard path by hand must show the same choice, which ties the overloads
    // without a store to this very file.
    EXPECT_EQ(currentAppLanguageChoice(*openDefaults(standardDefaultsPath())), AppLanguageChoice::english);
    // Compares addresses: each call must hand out the same object, not an equal copy.
    EXPECT_EQ(&AppSettings::shared(), &AppSettings::shared());
}
