// Listing and downloading Whisper models through the hub client, against the fake hub server.

#include "platform/whisper/whisper_fixtures.h"
#include "platform/whisper/whisper_model_hub.h"
#include "platform/whisper/whisper_recognizer.h"
#include "support/fake_hub_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velunt {
namespace {

const QString kRepo = QStringLiteral("ggerganov/whisper.cpp");

// The lambda runs once, on the first call, and later calls get the stored bytes. The bytes are
// read into memory because the temporary directory, and the file in it, are gone when the lambda
// returns. An empty array means that the model could not be built or read, so callers check for
// that first.
QByteArray tinyModelBytes() {
    static QByteArray bytes = [] {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("m.bin"));
        if (!test::makeWhisperModel(path, QStringLiteral("q8_0")))
            return QByteArray();
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    return bytes;
}

TEST(WhisperModelDownload, ListsTheVariantsTheRepositoryHolds) {
    test::FakeHubServer hub;
    hub.addFile(kRepo, QStringLiteral("README.md"), "models");
    hub.addFile(kRepo, QStringLiteral("ggml-small.bin"), "x", true);
    hub.addFile(kRepo, QStringLiteral("ggml-tiny.bin"), "x", true);
    hub.addFile(kRepo, QStringLiteral("ggml-large-v3-turbo.bin"), "x", true);
    hub.addFile(kRepo, QStringLiteral("ggml-small-q5_1.bin"), "x", true);
    test::ScopedHubEndpoint endpoint(hub);
    const QStringList variants = test::await(listWhisperModelVariants());
    // The files are added as small, tiny, large and expected as large, small, tiny, so the list
    // does not follow the order of adding. README.md and ggml-small-q5_1.bin have no variant name
    // and drop out: five files give three variants.
    EXPECT_EQ(variants, (QStringList{QStringLiteral("openai_whisper-large-v3-v20240930_turbo"),
                                     QStringLiteral("openai_whisper-small"), QStringLiteral("openai_whisper-tiny")}));

    // A failed listing has to surface as an exception, since an empty list would look like a
    // repository without models.
    hub.setListingStatus(kRepo, 500);
    EXPECT_THROW(test::await(listWhisperModelVariants()), Error);
}

TEST(WhisperModelDownload, DownloadsTheVariantFileIntoItsFolderAndLoads) {
    const QByteArray model = tinyModelBytes();
    ASSERT_FALSE(model.isEmpty());
    test::FakeHubServer hub;
    hub.addFile(kRepo, QStringLiteral("ggml-tiny.bin"), model, true);
    hub.addFile(kRepo, QStringLiteral("ggml-base.bin"), "other", true);
    test::ScopedHubEndpoint endpoint(hub);
    QTemporaryDir base;

    // The callback writes here by reference, so the vector has to outlive the awaited download.
    std::vector<double> progress;
    const QString folder = test::await(downloadWhisperModel(QStringLiteral("openai_whisper-tiny"), base.path(),
                                                            [&](double f) { progress.push_back(f); }));
    // Canonical paths make the comparison hold when the temporary directory is reached through a
    // symbolic link. They are empty for paths that do not exist, which opening the file below
    // rules out.
    EXPECT_EQ(QFileInfo(folder).canonicalFilePath(),
              QFileInfo(base.filePath(QStringLiteral("models/ggerganov/whisper.cpp/openai_whisper-tiny")))
                  .canonicalFilePath());
    QFile file(QDir(folder).filePath(QStringLiteral("ggml-tiny.bin")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), model);
    // The exact list shows that the other model on the hub was not fetched and that no partial
    // file stays beside the finished one.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("ggml-tiny.bin")});
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    // Creating a recognizer needs a real model, which is why this test serves generated bytes
    // where the others serve "x".
    WhisperRecognizerConfig config;
    config.modelName = QStringLiteral("openai_whisper-tiny");
    config.modelFolder = folder;
    EXPECT_NO_THROW(WhisperRecognizer::create(config));
}

TEST(WhisperModelDownload, FailuresLeaveNoModelFolder) {
    test::FakeHubServer hub;
    hub.addFile(kRepo, QStringLiteral("ggml-tiny.bin"), "x", true);
    test::ScopedHubEndpoint endpoint(hub);
    QTemporaryDir base;
    const QString folder = whisperModelFolder(base.path(), QStringLiteral("openai_whisper-tiny"));

    // A variant without a ggml file never reaches the hub.
    EXPECT_THROW(test::await(downloadWhisperModel(QStringLiteral("distil-whisper_distil-large-v3"), base.path())),
                 WhisperError);
    // This has to be checked before the downloads below, which may add requests of their own.
    EXPECT_EQ(hub.requests().size(), 0);

    hub.setFileStatus(kRepo, QStringLiteral("ggml-tiny.bin"), 404);
    EXPECT_THROW(test::await(downloadWhisperModel(QStringLiteral("openai_whisper-tiny"), base.path())), Error);
    EXPECT_FALSE(QFileInfo::exists(folder));

    // Status 0 replaces the 404, so that the next failure comes from the stop token and not from
    // the server.
    hub.setFileStatus(kRepo, QStringLiteral("ggml-tiny.bin"), 0);
    std::stop_source stop;
    // The stop is requested before the download starts, so even a download that has not begun must
    // report Cancelled.
    stop.request_stop();
    EXPECT_THROW(test::await(downloadWhisperModel(QStringLiteral("openai_whisper-tiny"), base.path(), {},
                                                  stop.get_token())),
                 Cancelled);
    EXPECT_FALSE(QFileInfo::exists(folder));
}

}  // namespace
}  // namespace velunt
