/*
 * Drives ModelManager through its public calls and checks the lists, sizes, progress and errors it
 * publishes. The fixture gives it a temporary Whisper folder, hub cache and settings file, so a
 * second manager over the same fixture behaves like a restart. Downloads go to a fake hub server,
 * or to a scripted source when the timing of a step matters, and the speech framework is replaced
 * by a scripted one. Downloads and speech checks finish later on the event loop, so the tests
 * start one, wait for the result and only then look at the state.
 */
#include "models/model_manager.h"

#include "core/errors.h"
#include "models/model_manager_errors.h"
#include "platform/apple/speech_framework.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/fake_hub_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace velunt;
using namespace std::chrono_literals;

namespace {

const QString kWhisperRepo = QStringLiteral("ggerganov/whisper.cpp");
// The two curated language models, in the order in which the manager lists them. Tests that need a
// tracked repository use one of these.
const QString kQwen = QStringLiteral("mlx-community/Qwen3-4B-4bit");
const QString kGemma = QStringLiteral("mlx-community/gemma-3-4b-it-4bit");

// Fills the data with a pattern that repeats every 53 bytes. As 53 divides no power of two, a
// block written at the wrong offset changes the content and shows up in a comparison with the
// original.
QByteArray bytes(qsizetype size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char(seed + i % 53);
    return data;
}

// Creates missing parent folders first. A failed ASSERT leaves only this helper, not the test that
// called it, though the failure is still recorded.
void writeFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The hub download with a scriptable prewarm step.
class TestWhisperSource : public HubWhisperModelSource {
public:
    // Records the call before it waits or fails, so a test can see that the step was reached while
    // it is still held, and can count failed calls too.
    QCoro::Task<> prewarm(QString variant, QString folder) override {
        prewarmed.append(variant + QLatin1Char('|') + folder);
        while (holdPrewarm) co_await QCoro::sleepFor(5ms);
        if (failPrewarm) throw Error(QStringLiteral("load failed"));
    }
    QStringList prewarmed;
    // While set, prewarm polls every 5 ms on the event loop and the download stays a running task.
    // The test has to clear it before waiting for the manager to become idle.
    bool holdPrewarm = false;
    bool failPrewarm = false;
};

// A source whose download reports progress and returns before that report is delivered.
class InstantWhisperSource : public WhisperModelSource {
public:
    QCoro::Task<QStringList> listVariants(std::stop_token) override { co_return QStringList{}; }
    // Creates the folder because the scan counts a folder as a model even when it is empty. There
    // is no suspension between the report and the return, so the download can end before the
    // report is handled.
    QCoro::Task<QString> download(QString, QString destination, hub::ProgressHandler progress, std::stop_token) override {
        QDir().mkpath(destination);
        progress(0.5);
        co_return destination;
    }
    QCoro::Task<> prewarm(QString, QString) override { co_return; }
};

// Hands the install step back to the framework that created it, as a closure. The stop token is
// ignored, so this request cannot be interrupted.
class FakeInstallRequest : public apple::AssetInstallationRequest {
public:
    explicit FakeInstallRequest(std::function<void()> run) : m_run(std::move(run)) {}
    void downloadAndInstall(std::stop_token) override { m_run(); }

private:
    std::function<void()> m_run;
};

// The speech framework of a system that has it, scripted.
class FakeSpeechFramework : public apple::SpeechFramework {
public:
    bool isTranscriberAvailable() const override { return available; }
    std::optional<QString> supportedLocale(const QString& identifier) override {
        std::lock_guard lock(mutex);
        askedLocale = identifier;
        // An empty answer stands for a language the framework does not offer; the manager turns it
        // into the localeUnsupported error checked at the end of the state test.
        if (!supportsEnglish) return std::nullopt;
        return QStringLiteral("en_US");
    }
    apple::AssetInventoryStatus assetStatus(const std::vector<apple::SpeechTranscriberConfiguration>& modules) override {
        std::lock_guard lock(mutex);
        ++statusCalls;
        // Keeps the configuration the manager asked about, so the test can check which options it
        // requests.
        lastModules = modules;
        if (statusThrows) throw Error(QStringLiteral("inventory broken"));
        return status;
    }
    std::shared_ptr<apple::AssetInstallationRequest> assetInstallationRequest(
        const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        std::lock_guard lock(mutex);
        // Comes before the offerRequest check: when both are set, a throwing request wins over a
        // missing one.
        if (requestThrows) throw Error(QStringLiteral("no request"));
        if (!offerRequest) return nullptr;
        // The closure takes the same mutex, which is not recursive. It must therefore run later,
        // from downloadAndInstall, when this function has already released its lock. It also holds
        // a plain this pointer, so the framework has to outlive the request.
        return std::make_shared<FakeInstallRequest>([this] {
            std::lock_guard lock(mutex);
            // Counted before the possible throw, so a failed attempt counts as well.
            ++installs;
            if (installThrows) throw Error(QStringLiteral("install failed"));
            // The manager checks again after an installation; this change is what lets that check
            // report installed.
            status = apple::AssetInventoryStatus::installed;
        });
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return std::nullopt;
    }
    // Needed only to complete the interface. Throwing makes an unexpected use visible as an error.
    std::unique_ptr<apple::SpeechAnalyzer> makeAnalyzer(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        throw Error(QStringLiteral("no analyzer"));
    }

    std::mutex mutex;
    bool available = true;
    bool supportsEnglish = true;
    bool statusThrows = false;
    bool requestThrows = false;
    bool offerRequest = true;
    bool installThrows = false;
    // The starting point of a system that could have the assets but has not installed them, which
    // the manager shows as notInstalled.
    apple::AssetInventoryStatus status = apple::AssetInventoryStatus::supported;
    int statusCalls = 0;
    int installs = 0;
    QString askedLocale;
    std::vector<apple::SpeechTranscriberConfiguration> lastModules;
};

// Shared ground of the manager tests. No manager is created here, because several tests must
// change the settings or the disk first, and some need more than one manager.
class ModelManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        whisperFolder = root.path() + QStringLiteral("/whisper");
        cacheFolder = root.path() + QStringLiteral("/hub");
        // The settings live in a file below the temporary folder, so nothing stored by one test is
        // seen by the next, while managers within one test share it.
        settings = std::make_unique<AppSettings>(openDefaults(root.path() + QStringLiteral("/settings.json")));
        whisperSource = std::make_shared<TestWhisperSource>();
    }

    // Uses the fixture's scripted source unless the test passes its own. Services is taken by
    // value, so filling in the default does not alter the caller's object.
    std::unique_ptr<ModelManager> make(ModelManager::Services services = {}) {
        if (!services.whisper) services.whisper = whisperSource;
        return std::make_unique<ModelManager>(whisperFolder, cacheFolder, *settings, settings->defaults(), services);
    }

    // Waits until no download of the manager runs any more.
    static void waitIdle(ModelManager& manager) {
        // The task list empties first; the events drained afterwards deliver what was still
        // queued, such as a last progress report, before the caller looks at the state.
        ASSERT_TRUE(test::waitUntil([&] { return manager.downloadTaskIDs().isEmpty(); }, 60s));
        test::drainEvents();
    }

    // Follows the layout of the hub cache: mlx-community/Qwen3-4B-4bit becomes
    // models--mlx-community--Qwen3-4B-4bit/snapshots below the cache folder.
    QString snapshotsOf(const QString& id) const {
        QString name = QStringLiteral("models--") + id;
        name.replace(QLatin1Char('/'), QLatin1String("--"));
        return cacheFolder + QLatin1Char('/') + name + QStringLiteral("/snapshots");
    }

    // Declared first, so it is destroyed last: the settings are gone before their folder is
    // removed.
    QTemporaryDir root;
    QString whisperFolder;
    QString cacheFolder;
    std::unique_ptr<AppSettings> settings;
    std::shared_ptr<TestWhisperSource> whisperSource;
};

}  // namespace

TEST_F(ModelManagerTest, OfferedWhisperListComesFromTheStoredKey) {
    struct Case {
        QVariant stored;  // invalid: key absent
        QStringList expected;
    };
    const QStringList all = builtInWhisperModelIDs();
    // The result follows the order of the built-in list, not the stored one, so small, tiny comes
    // back as tiny, small. Duplicates and unknown ids drop out. If nothing is left, or the value
    // is no list of strings, as with the bare string and the list holding a 3, the full built-in
    // list is offered.
    const Case cases[] = {
        {QStringList{"openai_whisper-small", "openai_whisper-tiny"}, {"openai_whisper-tiny", "openai_whisper-small"}},
        {QStringList{"openai_whisper-small", "openai_whisper-small", "nope"}, {"openai_whisper-small"}},
        {QStringList{"openai_whisper-medium", "other"}, all},
        {QStringList{}, all},
        {QVariant(), all},
        {QVariant(QStringLiteral("openai_whisper-tiny")), all},
        {QVariantList{QStringLiteral("openai_whisper-tiny"), 3}, all},
    };
    for (const auto& c : cases) {
        // An absent key and a stored empty list are different states on disk, so the row with an
        // invalid QVariant removes the key instead of writing an empty value.
        if (c.stored.isValid()) settings->defaults().setValue(ModelManager::availableWhisperModelsKey, c.stored);
        else settings->defaults().remove(ModelManager::availableWhisperModelsKey);
        // A new manager per row, since the stored list is taken over when a manager is created.
        EXPECT_EQ(make()->availableWhisperModels(), c.expected) << c.stored.toStringList().join(u',').toStdString();
    }
}

TEST_F(ModelManagerTest, DefaultFoldersAreTheWhisperFolderAndTheHubCache) {
    // Without explicit folders the manager derives them from XDG_DATA_HOME and HF_HOME. The
    // expectations read the same variables, so both must be set by the test environment.
    ModelManager manager(std::nullopt, std::nullopt, *settings, settings->defaults());
    EXPECT_EQ(manager.whisperModelsDirectory(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/Velunt/models/ggerganov/whisper.cpp"));
    EXPECT_EQ(manager.mlxCacheDirectory(), qEnvironmentVariable("HF_HOME") + QStringLiteral("/hub"));
}

TEST_F(ModelManagerTest, CuratedLanguageModelsIncludeTheConfiguredOne) {
    settings->setMlxModel(kGemma);
    // The configured model is already curated, so it is neither repeated nor moved to the front.
    EXPECT_EQ(make()->curatedMLXModels(), (QStringList{kQwen, kGemma}));
    settings->setMlxModel(QStringLiteral("someone/Other-4bit"));
    auto manager = make();
    // A configured model from outside the curated ones is put first.
    EXPECT_EQ(manager->curatedMLXModels(), (QStringList{"someone/Other-4bit", kQwen, kGemma}));
    // Later changes of the setting do not change the list.
    settings->setMlxModel(QStringLiteral("someone/Third-4bit"));
    // Still three entries, not four: the configured model is added only when the manager is
    // created.
    EXPECT_EQ(manager->curatedMLXModels().size(), 3);
}

TEST_F(ModelManagerTest, WhisperScanTable) {
    auto manager = make();
    // The folder does not exist.
    manager->refreshLocalModels();
    // A missing folder is the normal state before the first download, so it gives empty lists and
    // no error.
    EXPECT_TRUE(manager->downloadedWhisperModels().isEmpty());
    EXPECT_TRUE(manager->whisperDiskUsage().isEmpty());
    EXPECT_TRUE(manager->lastErrors().isEmpty());

    writeFile(whisperFolder + QStringLiteral("/stray.bin"));                                  // a plain file
    writeFile(whisperFolder + QStringLiteral("/.hidden/ggml-tiny.bin"));                      // a hidden folder
    writeFile(whisperFolder + QStringLiteral("/.incomplete/openai_whisper-base/ggml.bin"));   // a staged download
    QDir().mkpath(whisperFolder + QStringLiteral("/openai_whisper-tiny"));                    // empty: still a model
    writeFile(whisperFolder + QStringLiteral("/openai_whisper-small/ggml-small.bin"), bytes(10000, 'a'));
    writeFile(whisperFolder + QStringLiteral("/openai_whisper-small/.meta"), bytes(5000, 'b'));
    manager->refreshLocalModels();
    // The stray file and the two folders starting with a dot are left out. The staging folder
    // .incomplete has to be among them, or a half-finished download would be offered as a model.
    EXPECT_EQ(manager->downloadedWhisperModels(), (QStringList{"openai_whisper-small", "openai_whisper-tiny"}));
    EXPECT_EQ(manager->whisperDiskUsage().value(QStringLiteral("openai_whisper-tiny")), 0);
    // Allocated size: whole blocks of both files, hidden ones included.
    EXPECT_GE(manager->whisperDiskUsage().value(QStringLiteral("openai_whisper-small")), 15000);

    // A scan that finds the same state tells nobody.
    QSignalSpy downloaded(manager.get(), &ModelManager::downloadedWhisperModelsChanged);
    // The spies are created after the first scan, so they count only what the repeated scan emits.
    QSignalSpy usage(manager.get(), &ModelManager::whisperDiskUsageChanged);
    manager->refreshLocalModels();
    EXPECT_EQ(downloaded.count(), 0);
    EXPECT_EQ(usage.count(), 0);
}

TEST_F(ModelManagerTest, LanguageModelScanTable) {
    // Set before the manager is made, so that this id becomes one of the tracked models and its
    // empty snapshots folder is really looked at.
    settings->setMlxModel(QStringLiteral("someone/Configured-4bit"));
    // Qwen: a snapshot with a linked blob; gemma: only hidden entries; configured: empty snapshots.
    const QString qwen = snapshotsOf(kQwen) + QStringLiteral("/abc123");
    writeFile(snapshotsOf(kQwen) + QStringLiteral("/../blobs/blob1"), bytes(20000, 'q'));
    QDir().mkpath(qwen);
    // The target is relative to the folder of the link: two levels up from snapshots/abc123 is the
    // repository folder, which holds blobs.
    std::filesystem::create_symlink("../../blobs/blob1", (qwen + QStringLiteral("/model.safetensors")).toStdString());
    writeFile(snapshotsOf(kGemma) + QStringLiteral("/.partial"));
    QDir().mkpath(snapshotsOf(QStringLiteral("someone/Configured-4bit")));
    // A repository folder without snapshots, and a downloaded model that is not tracked.
    QDir().mkpath(cacheFolder + QStringLiteral("/models--a--b/blobs"));
    writeFile(snapshotsOf(QStringLiteral("someone/Untracked")) + QStringLiteral("/c1/config.json"));

    auto manager = make();
    manager->refreshLocalModels();
    EXPECT_EQ(manager->downloadedMLXModels(), QStringList{kQwen});
    // Models that are not downloaded get no entry at all, instead of one with size zero.
    EXPECT_EQ(manager->mlxDiskUsage().keys(), QStringList{kQwen});
    // The blob counts once; the link adds nothing.
    EXPECT_GE(manager->mlxDiskUsage().value(kQwen), 20000);
    // Below twice the blob's 20000 bytes: following the link and adding its target again would
    // reach at least 40000.
    EXPECT_LT(manager->mlxDiskUsage().value(kQwen), 40000);
    EXPECT_FALSE(ModelManager::isMLXModelDownloaded(QStringLiteral("a/b"), cacheFolder));
    // This check looks only at the cache folder, so it is true for a model the manager does not
    // track and therefore leaves out of its own list.
    EXPECT_TRUE(ModelManager::isMLXModelDownloaded(QStringLiteral("someone/Untracked"), cacheFolder));
    EXPECT_FALSE(ModelManager::isMLXModelDownloaded(QStringLiteral("nobody/Nothing"), cacheFolder));
    // A missing folder measures zero, so callers need no test for existence first.
    EXPECT_EQ(ModelManager::directorySize(cacheFolder + QStringLiteral("/missing")), 0);
}

TEST_F(ModelManagerTest, DeletionRemovesFoldersAndRecordsFailures) {
    auto manager = make();
    writeFile(whisperFolder + QStringLiteral("/openai_whisper-tiny/ggml-tiny.bin"));
    writeFile(snapshotsOf(kQwen) + QStringLiteral("/c/config.json"));
    // The folders were written without the manager, so a scan has to pick them up before there is
    // anything to delete.
    manager->refreshLocalModels();
    ASSERT_EQ(manager->downloadedWhisperModels(), QStringList{"openai_whisper-tiny"});
    ASSERT_EQ(manager->downloadedMLXModels(), QStringList{kQwen});

    manager->deleteWhisperModel(QStringLiteral("openai_whisper-tiny"));
    manager->deleteMLXModel(kQwen);
    EXPECT_TRUE(manager->downloadedWhisperModels().isEmpty());
    EXPECT_TRUE(manager->downloadedMLXModels().isEmpty());
    // The whole repository folder has to go, not just its snapshots; the blobs hold nearly all of
    // the bytes.
    EXPECT_FALSE(QFileInfo::exists(cacheFolder + QStringLiteral("/models--mlx-community--Qwen3-4B-4bit")));
    EXPECT_TRUE(manager->lastErrors().isEmpty());

    // Deleting what is already gone records the reason; the rescan shows it absent.
    manager->deleteWhisperModel(QStringLiteral("openai_whisper-tiny"));
    EXPECT_TRUE(manager->lastErrors().value(QStringLiteral("openai_whisper-tiny")).contains(QStringLiteral("폴더가 없습니다")));
    manager->deleteMLXModel(kQwen);
    EXPECT_TRUE(manager->lastErrors().contains(kQwen));

    // Ids that are no folder name delete nothing.
    writeFile(root.path() + QStringLiteral("/keep/file"));
    writeFile(whisperFolder + QStringLiteral("/keep.txt"));
    // What these ids would mean if simply appended to the Whisper folder: ".." is the temporary
    // root, "../keep" a neighbouring folder, and "" and "." the Whisper folder itself. The two
    // files written above would vanish with any of them.
    for (const QString& id : {QStringLiteral(".."), QStringLiteral("../keep"), QStringLiteral(""), QStringLiteral(".")}) {
        manager->deleteWhisperModel(id);
        EXPECT_TRUE(manager->lastErrors().contains(id)) << id.toStdString();
    }
    // Has the namespace/name shape, but the line break rules it out, so the slash alone does not
    // make an id valid.
    manager->deleteMLXModel(QStringLiteral("a\nb/c"));
    EXPECT_TRUE(manager->lastErrors().contains(QStringLiteral("a\nb/c")));
    EXPECT_TRUE(QFileInfo::exists(root.path() + QStringLiteral("/keep/file")));
    EXPECT_TRUE(QFileInfo::exists(whisperFolder + QStringLiteral("/keep.txt")));
}

TEST_F(ModelManagerTest, WhisperListingFilteredToBuiltInIds) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    auto manager = make();

    // A failed listing at first launch: the built-in list, the key stays unset.
    test::await(manager->refreshAvailableWhisperModels());
    // The fake hub has no such repository yet, so the listing fails. Leaving the key unset
    // matters: a stored list would look like the hub's answer after a restart.
    EXPECT_EQ(manager->availableWhisperModels(), builtInWhisperModelIDs());
    EXPECT_FALSE(settings->defaults().contains(ModelManager::availableWhisperModelsKey));

    hub.addFile(kWhisperRepo, QStringLiteral("ggml-large-v3-turbo.bin"), "t", true);
    hub.addFile(kWhisperRepo, QStringLiteral("ggml-small.bin"), "s", true);
    hub.addFile(kWhisperRepo, QStringLiteral("ggml-medium.bin"), "m", true);
    hub.addFile(kWhisperRepo, QStringLiteral("README.md"), "r");
    test::await(manager->refreshAvailableWhisperModels());
    // File names become variant ids: ggml-small.bin is openai_whisper-small, and
    // ggml-large-v3-turbo.bin is the id with the revision. Medium is on the hub but not built in,
    // so it is dropped, and the order is again that of the built-in list.
    const QStringList two{"openai_whisper-small", "openai_whisper-large-v3-v20240930_turbo"};
    EXPECT_EQ(manager->availableWhisperModels(), two);
    EXPECT_EQ(settings->defaults().value(ModelManager::availableWhisperModelsKey).toStringList(), two);
    // Survives a restart through the stored key.
    EXPECT_EQ(make()->availableWhisperModels(), two);

    // A failure later keeps the last list.
    hub.setListingStatus(kWhisperRepo, 500);
    test::await(manager->refreshAvailableWhisperModels());
    // Unlike the failure at first launch, there is a previous answer to keep, and it wins over the
    // built-in list.
    EXPECT_EQ(manager->availableWhisperModels(), two);

    // Only unknown variants: all five.
    hub.setListingStatus(kWhisperRepo, 0);
    // Only medium is left on the hub now, which is not a built-in id.
    hub.removeFile(kWhisperRepo, QStringLiteral("ggml-large-v3-turbo.bin"));
    hub.removeFile(kWhisperRepo, QStringLiteral("ggml-small.bin"));
    test::await(manager->refreshAvailableWhisperModels());
    EXPECT_EQ(manager->availableWhisperModels(), builtInWhisperModelIDs());
    // This listing succeeded, so the fallback is also stored and replaces the two ids from before.
    EXPECT_EQ(settings->defaults().value(ModelManager::availableWhisperModelsKey).toStringList(), builtInWhisperModelIDs());
}

TEST_F(ModelManagerTest, WhisperDownloadRunsPrewarmsAndMeasures) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    const QByteArray model = bytes(3 * 1024 * 1024, 'w');
    hub.addFile(kWhisperRepo, QStringLiteral("ggml-base.bin"), model, true);
    auto manager = make();
    std::vector<double> progress;
    // The signal also fires when the entry is removed at the end. Without the contains() check
    // that would append a 0 and spoil the ascending order tested below.
    QObject::connect(manager.get(), &ModelManager::downloadProgressChanged, [&] {
        if (manager->downloadProgress().contains(QStringLiteral("openai_whisper-base")))
            progress.push_back(manager->downloadProgress().value(QStringLiteral("openai_whisper-base")));
    });
    whisperSource->holdPrewarm = true;

    const QString id = QStringLiteral("openai_whisper-base");
    manager->downloadWhisperModel(id);
    // The task and its progress entry exist as soon as the call returns, before the event loop
    // runs, so a view can show the download immediately.
    EXPECT_TRUE(manager->hasDownloadTask(id));
    // The default of -1 tells a missing entry from one that stands at 0.0.
    EXPECT_EQ(manager->downloadProgress().value(id, -1), 0.0);
    ASSERT_TRUE(test::waitUntil([&] { return manager->prewarmingModels().contains(id); }, 60s));
    // While the model loads: still a task, the progress keeps its value, a second request changes nothing.
    EXPECT_TRUE(manager->downloadProgress().contains(id));
    QSignalSpy progressSpy(manager.get(), &ModelManager::downloadProgressChanged);
    manager->downloadWhisperModel(id);
    // The repeated request neither resets the progress to 0 nor starts a second task; the single
    // entry in prewarmed confirms it.
    EXPECT_EQ(progressSpy.count(), 0);
    // The model is loaded from its final folder, so the move out of the staging folder has to be
    // finished before prewarm is called.
    EXPECT_EQ(whisperSource->prewarmed, QStringList{id + QLatin1Char('|') + whisperFolder + QLatin1Char('/') + id});
    whisperSource->holdPrewarm = false;
    waitIdle(*manager);

    EXPECT_TRUE(manager->downloadProgress().isEmpty());
    EXPECT_TRUE(manager->prewarmingModels().isEmpty());
    EXPECT_TRUE(manager->lastErrors().isEmpty());
    EXPECT_EQ(manager->downloadedWhisperModels(), QStringList{id});
    // The size is present without a call to refreshLocalModels() here: the manager measures the
    // folder itself when a download ends.
    EXPECT_GE(manager->whisperDiskUsage().value(id), model.size());
    QFile file(whisperFolder + QStringLiteral("/openai_whisper-base/ggml-base.bin"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), model);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    // Equal neighbours are allowed, so repeated reports of one value pass, but progress must never
    // go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(ModelManagerTest, WhisperDownloadFailuresAndCancel) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    hub.addFile(kWhisperRepo, QStringLiteral("ggml-tiny.bin"), bytes(1024 * 1024, 't'), true);
    hub.addFile(kWhisperRepo, QStringLiteral("ggml-small.bin"), "s", true);
    auto manager = make();

    // A model that fails to load is still downloaded, without an error.
    whisperSource->failPrewarm = true;
    manager->downloadWhisperModel(QStringLiteral("openai_whisper-small"));
    // Loading the model ahead of use is optional. Its failure ends the task normally, and the
    // files stay usable.
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().isEmpty());
    EXPECT_EQ(manager->downloadedWhisperModels(), QStringList{"openai_whisper-small"});

    // A 404 shows in the last errors; no folder appears.
    hub.setFileStatus(kWhisperRepo, QStringLiteral("ggml-tiny.bin"), 404);
    // The failure setting from above is still on, but this download ends before it could reach
    // prewarm.
    manager->downloadWhisperModel(QStringLiteral("openai_whisper-tiny"));
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().value(QStringLiteral("openai_whisper-tiny")).contains(QStringLiteral("404")));
    EXPECT_EQ(manager->downloadedWhisperModels(), QStringList{"openai_whisper-small"});

    // Cancelled during the transfer: no error, progress, task or prewarming entry, no folder.
    hub.setFileStatus(kWhisperRepo, QStringLiteral("ggml-tiny.bin"), 0);
    // The file has 1048576 bytes, so a stop after 100000 leaves the transfer clearly unfinished
    // when it is cancelled.
    hub.pauseFileAfter(kWhisperRepo, QStringLiteral("ggml-tiny.bin"), 100000);
    manager->downloadWhisperModel(QStringLiteral("openai_whisper-tiny"));
    EXPECT_FALSE(manager->lastErrors().contains(QStringLiteral("openai_whisper-tiny")));  // cleared by the new start
    // Waits until the server really holds the connection; cancelling earlier might hit the request
    // before any byte has arrived.
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, 60s));
    manager->cancelDownload(QStringLiteral("openai_whisper-tiny"));
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().isEmpty());
    EXPECT_TRUE(manager->downloadProgress().isEmpty());
    EXPECT_TRUE(manager->prewarmingModels().isEmpty());
    EXPECT_EQ(manager->downloadedWhisperModels(), QStringList{"openai_whisper-small"});
    // The staging folder of the model has to go as well, not only the final one.
    EXPECT_FALSE(QFileInfo::exists(whisperFolder + QStringLiteral("/.incomplete/openai_whisper-tiny")));
    // The one call is that of small. Neither the 404 nor the cancelled download may go on to load
    // a model.
    EXPECT_EQ(whisperSource->prewarmed.size(), 1);

    // Cancelling an id without a task changes nothing.
    QSignalSpy any(manager.get(), &ModelManager::lastErrorsChanged);
    manager->cancelDownload(QStringLiteral("openai_whisper-base"));
    EXPECT_EQ(any.count(), 0);

    // Ids that cannot be a folder name, or have no file, fail before anything is written.
    for (const QString& id : {QStringLiteral("../openai_whisper-tiny"), QStringLiteral(".."),
                              QStringLiteral("openai_whisper-huge")}) {
        // The first two ids point outside the Whisper folder; openai_whisper-huge is a usable
        // folder name but has no matching file on the hub.
        manager->downloadWhisperModel(id);
        waitIdle(*manager);
        EXPECT_TRUE(manager->lastErrors().contains(id)) << id.toStdString();
    }
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/openai_whisper-tiny")));
    // Three file requests in total: small, tiny with the 404 and tiny cancelled. The three refused
    // ids asked for no file.
    EXPECT_EQ(hub.countRequests(QStringLiteral("/ggerganov/whisper.cpp/resolve/")), 3);
}

TEST_F(ModelManagerTest, LateProgressReportDoesNotReviveAnEndedDownload) {
    ModelManager::Services services;
    services.whisper = std::make_shared<InstantWhisperSource>();
    auto manager = make(services);
    // The source reports 0.5 and returns in the same step, so the task may already be over when
    // the report is handled.
    manager->downloadWhisperModel(QStringLiteral("openai_whisper-tiny"));
    waitIdle(*manager);
    // Extra rounds of the event loop give a late report its chance. If it were accepted, it would
    // create a progress entry that no task is left to remove.
    test::drainEvents(5);
    EXPECT_TRUE(manager->downloadProgress().isEmpty());
    EXPECT_EQ(manager->downloadedWhisperModels(), QStringList{"openai_whisper-tiny"});
}

TEST_F(ModelManagerTest, LanguageModelDownloadIntoTheManagersCache) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    const QByteArray weights = bytes(2 * 1024 * 1024, 'm');
    // Together with config.json and the chat template this is what a language model needs; the
    // README is there to show that other files are not fetched.
    hub.addFile(kQwen, QStringLiteral("model.safetensors"), weights, true);
    hub.addFile(kQwen, QStringLiteral("config.json"), "{}");
    hub.addFile(kQwen, QStringLiteral("chat_template.jinja"), "{{x}}");
    hub.addFile(kQwen, QStringLiteral("README.md"), "readme");
    auto manager = make();
    std::vector<double> progress;
    QObject::connect(manager.get(), &ModelManager::downloadProgressChanged, [&] {
        if (manager->downloadProgress().contains(kQwen)) progress.push_back(manager->downloadProgress().value(kQwen));
    });

    manager->downloadMLXModel(kQwen);
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().isEmpty());
    EXPECT_TRUE(manager->downloadProgress().isEmpty());
    EXPECT_EQ(manager->downloadedMLXModels(), QStringList{kQwen});
    EXPECT_GE(manager->mlxDiskUsage().value(kQwen), weights.size());
    // The snapshot folder is named after the commit the hub reports, so the path depends on the
    // fake server's value.
    const QString snapshot = snapshotsOf(kQwen) + QLatin1Char('/') + hub.commit(kQwen);
    // QDir::System makes the listing include links whose target is missing, so a broken one would
    // appear by name instead of hiding. The README must not be there.
    EXPECT_EQ(QDir(snapshot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              (QStringList{"chat_template.jinja", "config.json", "model.safetensors"}));
    // Nothing went to the default cache.
    EXPECT_FALSE(QFileInfo::exists(hub::defaultCacheDirectory() + QStringLiteral("/models--mlx-community--Qwen3-4B-4bit")));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Deleting removes the repository folder.
    manager->deleteMLXModel(kQwen);
    EXPECT_TRUE(manager->downloadedMLXModels().isEmpty());
    // Checks the repository folder itself, because an empty list alone would also result from
    // removing only the snapshots.
    EXPECT_FALSE(QFileInfo::exists(cacheFolder + QStringLiteral("/models--mlx-community--Qwen3-4B-4bit")));
}

TEST_F(ModelManagerTest, LanguageModelDownloadEdgeCases) {
    test::FakeHubServer hub;
    test::ScopedHubEndpoint endpoint(hub);
    auto manager = make();

    // Invalid ids: the task starts and ends at once with the message; nothing is asked of the hub.
    for (const QString& id : {QStringLiteral("Qwen3-4B-4bit"), QStringLiteral("/Qwen3-4B-4bit"), QStringLiteral("mlx-community/")}) {
        // The three ways to miss the namespace/name form: no slash, nothing before it and nothing
        // after it.
        manager->downloadMLXModel(id);
        waitIdle(*manager);
        EXPECT_EQ(manager->lastErrors().value(id),
                  QStringLiteral("잘못된 HuggingFace 저장소 ID: '") + id + QStringLiteral("' (형식: namespace/name)"));
    }
    // Proves that the id is checked before any request goes out.
    EXPECT_TRUE(hub.requests().isEmpty());
    EXPECT_TRUE(manager->downloadProgress().isEmpty());

    // A repository without matching files: an empty snapshot, not downloaded.
    hub.addFile(kGemma, QStringLiteral("README.md"), "only docs");
    manager->downloadMLXModel(kGemma);
    waitIdle(*manager);
    // Having nothing to fetch is no failure, but the snapshot is empty, so the model does not
    // count as downloaded either.
    EXPECT_FALSE(manager->lastErrors().contains(kGemma));
    EXPECT_TRUE(manager->downloadedMLXModels().isEmpty());

    // A repository that is not tracked downloads but is never listed or measured.
    hub.addFile(QStringLiteral("someone/Other-4bit"), QStringLiteral("config.json"), "{}");
    manager->downloadMLXModel(QStringLiteral("someone/Other-4bit"));
    waitIdle(*manager);
    // The files are on disk, yet the lists below stay empty, because the manager goes through its
    // tracked ids and not through the cache folder.
    EXPECT_TRUE(ModelManager::isMLXModelDownloaded(QStringLiteral("someone/Other-4bit"), cacheFolder));
    EXPECT_TRUE(manager->downloadedMLXModels().isEmpty());
    EXPECT_TRUE(manager->mlxDiskUsage().isEmpty());

    // A missing repository: the hub's 404 in the last errors.
    manager->downloadMLXModel(QStringLiteral("nobody/Missing-4bit"));
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().value(QStringLiteral("nobody/Missing-4bit")).contains(QStringLiteral("404")));

    // Cancelled during the transfer: no entries, no snapshot.
    hub.addFile(kQwen, QStringLiteral("model.safetensors"), bytes(1024 * 1024, 'c'), true);
    // 50000 of 1048576 bytes, so the cancel again comes in the middle of the file.
    hub.pauseFileAfter(kQwen, QStringLiteral("model.safetensors"), 50000);
    manager->downloadMLXModel(kQwen);
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, 60s));
    manager->cancelDownload(kQwen);
    waitIdle(*manager);
    EXPECT_FALSE(manager->lastErrors().contains(kQwen));
    EXPECT_FALSE(manager->downloadProgress().contains(kQwen));
    EXPECT_TRUE(manager->downloadedMLXModels().isEmpty());
    // Cancelling a first download also removes the repository folder, so no partial blob stays
    // behind.
    EXPECT_FALSE(QFileInfo::exists(cacheFolder + QStringLiteral("/models--mlx-community--Qwen3-4B-4bit")));

    // Path-traversal names from the hub are refused.
    hub.setListingBody(QStringLiteral("evil/Repo-4bit"),
                       R"({"sha":"0123456789abcdef0123456789abcdef01234567","siblings":[{"rfilename":"../../../../x.json","size":1,"blobId":"ab"}]})");
    // The name has four steps up. From hub/models--evil--Repo-4bit/snapshots/<commit> they lead to
    // the temporary root, which is where the last check looks for x.json.
    manager->downloadMLXModel(QStringLiteral("evil/Repo-4bit"));
    waitIdle(*manager);
    EXPECT_TRUE(manager->lastErrors().contains(QStringLiteral("evil/Repo-4bit")));
    EXPECT_FALSE(QFileInfo::exists(root.path() + QStringLiteral("/x.json")));
}

TEST_F(ModelManagerTest, SpeechAssetsAreUnsupportedOnThisSystem) {
    auto manager = make();
    EXPECT_EQ(manager->appleSpeechState(), AppleSpeechAssetState::unsupported());
    // Created after the manager, so it would catch a change caused by the scan or the install
    // call. Both must leave an unsupported state untouched, without even a short switch to
    // checking.
    QSignalSpy spy(manager.get(), &ModelManager::appleSpeechStateChanged);
    manager->refreshLocalModels();
    manager->installAppleSpeechAssets();
    test::drainEvents();
    EXPECT_EQ(manager->appleSpeechState(), AppleSpeechAssetState::unsupported());
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(manager->appleSpeechState().label(), QStringLiteral("이 시스템에서는 지원되지 않음"));
}

TEST_F(ModelManagerTest, SpeechAssetStateLogic) {
    auto speech = std::make_shared<FakeSpeechFramework>();
    speech->status = apple::AssetInventoryStatus::installed;
    ModelManager::Services services;
    services.speech = speech;
    auto manager = make(services);
    // With a framework present the state starts as checking, and creating the manager does not
    // query it yet; the first scan does.
    EXPECT_EQ(manager->appleSpeechState(), AppleSpeechAssetState::checking());
    EXPECT_EQ(speech->statusCalls, 0);

    // Waits for the state instead of comparing at once, since the answers arrive through the event
    // loop. On a timeout it prints the label actually reached.
    auto settle = [&](const AppleSpeechAssetState& expected) {
        EXPECT_TRUE(test::waitUntil([&] { return manager->appleSpeechState() == expected; }, 30s))
            << manager->appleSpeechState().label().toStdString();
    };
    manager->refreshLocalModels();
    // The scan returns before the answer is there, so the state is unchanged at this point.
    EXPECT_EQ(manager->appleSpeechState(), AppleSpeechAssetState::checking());
    settle(AppleSpeechAssetState::installed());
    EXPECT_EQ(speech->askedLocale, QStringLiteral("en_US"));
    ASSERT_EQ(speech->lastModules.size(), 1u);
    // The options belong to the assets being asked about: the manager wants interim results, but
    // no confidence values.
    EXPECT_TRUE(speech->lastModules[0].volatileResults);
    EXPECT_FALSE(speech->lastModules[0].transcriptionConfidence);

    struct Case {
        apple::AssetInventoryStatus status;
        AppleSpeechAssetState expected;
    };
    // downloading is shown as installing even if the manager did not start it, and a status of
    // unsupported is shown as notInstalled, not as the unsupported state of a system without the
    // framework.
    for (const Case& c : {Case{apple::AssetInventoryStatus::downloading, AppleSpeechAssetState::installing()},
                          Case{apple::AssetInventoryStatus::supported, AppleSpeechAssetState::notInstalled()},
                          Case{apple::AssetInventoryStatus::unsupported, AppleSpeechAssetState::notInstalled()}}) {
        speech->status = c.status;
        manager->checkAppleSpeechStatus();
        settle(c.expected);
    }

    speech->statusThrows = true;
    manager->checkAppleSpeechStatus();
    // An exception from the framework ends as a state carrying its text, so the user can read the
    // reason.
    settle(AppleSpeechAssetState::failed(QStringLiteral("inventory broken")));
    EXPECT_EQ(manager->appleSpeechState().label(), QStringLiteral("오류: inventory broken"));
    speech->statusThrows = false;

    // Installation: the request runs, then a fresh check.
    speech->status = apple::AssetInventoryStatus::supported;
    manager->installAppleSpeechAssets();
    // Set before the request has run, so the view reacts to the click immediately.
    EXPECT_EQ(manager->appleSpeechState(), AppleSpeechAssetState::installing());
    settle(AppleSpeechAssetState::installed());
    EXPECT_EQ(speech->installs, 1);

    // No request: just a fresh check.
    speech->offerRequest = false;
    // The installation above left the scripted status at installed; it is put back so that the
    // fresh check has something different to report.
    speech->status = apple::AssetInventoryStatus::supported;
    manager->installAppleSpeechAssets();
    settle(AppleSpeechAssetState::notInstalled());
    // Still one: without a request nothing is installed, and only the check runs.
    EXPECT_EQ(speech->installs, 1);

    speech->offerRequest = true;
    speech->installThrows = true;
    manager->installAppleSpeechAssets();
    settle(AppleSpeechAssetState::failed(QStringLiteral("install failed")));

    speech->requestThrows = true;
    manager->installAppleSpeechAssets();
    // installThrows is still set, but the request already fails while being created, so its
    // message is the one shown.
    settle(AppleSpeechAssetState::failed(QStringLiteral("no request")));

    speech->supportsEnglish = false;
    manager->checkAppleSpeechStatus();
    // The language is looked up before the status is asked, so the missing support decides and the
    // scripted status plays no part.
    settle(AppleSpeechAssetState::failed(AppleSpeechError::localeUnsupported().description()));
    EXPECT_EQ(AppleSpeechError::localeUnsupported().description(),
              QStringLiteral("Apple 음성 인식이 이 언어(en_US)를 지원하지 않습니다."));
}

TEST(AppleSpeechAssetState, Labels) {
    EXPECT_EQ(AppleSpeechAssetState::checking().label(), QStringLiteral("확인 중..."));
    EXPECT_EQ(AppleSpeechAssetState::notInstalled().label(), QStringLiteral("설치되지 않음"));
    EXPECT_EQ(AppleSpeechAssetState::installing().label(), QStringLiteral("설치 중..."));
    EXPECT_EQ(AppleSpeechAssetState::installed().label(), QStringLiteral("설치됨"));
    EXPECT_EQ(AppleSpeechAssetState::failed(QStringLiteral("x")).label(), QStringLiteral("오류: x"));
    // The message takes part in the comparison. The state test relies on it to tell "install
    // failed" from "no request", as both are failed states that follow each other.
    EXPECT_NE(AppleSpeechAssetState::failed(QStringLiteral("x")), AppleSpeechAssetState::failed(QStringLiteral("y")));
}
