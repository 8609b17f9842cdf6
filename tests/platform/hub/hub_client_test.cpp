/*
 * Runs HubClient against a fake hub server and a temporary cache folder, and checks the files left
 * on disk as well as the errors thrown. Repository ids, file patterns and the choice of cache
 * folder are tested first, without a server. HubClientTest then downloads snapshots into the cache
 * layout, and HubFolderDownloadTest extends it for downloads into a named folder. A test sets up
 * the server's behaviour, such as a dropped connection or a forged listing, and then waits for the
 * client's task. Server settings and cached files last through a test, so its later steps depend
 * on the earlier ones.
 */
#include "platform/hub/file_pattern.h"
#include "platform/hub/hub_client.h"
#include "platform/hub/hub_error.h"
#include "platform/hub/repo_id.h"

#include "core/errors.h"
#include "support/fake_hub_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace velunt;
using namespace velunt::hub;

namespace {

const QString kRepo = QStringLiteral("mlx-community/Tiny-4bit");

// Fills each byte with seed + (i * 31) % 97, so the offsets from the seed run 0, 31, 62, 93, 27
// and repeat only after 97 bytes. Misplaced data therefore shows: byte 1000000 is at step 27 of
// the cycle, so a resume that began again at byte 0 would not match. The buffer may start
// uninitialized because the loop writes all of it.
QByteArray pattern(qsizetype size, char seed) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) data[i] = char(seed + (i * 31) % 97);
    return data;
}

// A file that cannot be opened reads as empty, so comparing it with non-empty content fails the
// test without a separate check for existence.
QByteArray readFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Returns the text stored in the link, not the file it leads to, so tests can tell a relative link
// from an absolute one. With the error code passed in, a path that is no link gives an empty
// string instead of an exception.
QString linkTarget(const QString& path) {
    std::error_code error;
    return QString::fromStdString(std::filesystem::read_symlink(path.toStdString(), error).string());
}

// Runs `body` and returns a copy of the HubError it throws, so a test can check several properties
// of it. Other exceptions pass through and fail the test. ADD_FAILURE is used because the fatal
// assertions cannot stand in a function that returns a value. The placeholder returned after it
// may even have the expected kind, but the recorded failure still counts.
template <class F>
HubError expectHubError(F&& body) {
    try {
        body();
    } catch (const HubError& error) {
        return error;
    }
    ADD_FAILURE() << "no HubError thrown";
    return HubError::badResponse(QString());
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own server and
// an empty cache.
class HubClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // usable cache folder.
        ASSERT_TRUE(cache.isValid());
        hub.addFile(kRepo, QStringLiteral("config.json"), R"({"model_type":"qwen3"})");
        // The last argument marks a large file. Such a file is listed under the SHA-256 of its
        // content, while the others go by their git blob id; the expected blob names below depend
        // on this.
        hub.addFile(kRepo, QStringLiteral("model.safetensors"), weights, true);
        hub.addFile(kRepo, QStringLiteral("chat_template.jinja"), "{{ messages }}");
        hub.addFile(kRepo, QStringLiteral("sub/extra.json"), "{}");
        // The patterns in download() pick this file although it lies in a subfolder. README.md and
        // convert.py match none of them, which leaves four of the six files.
        hub.addFile(kRepo, QStringLiteral("README.md"), "# readme");
        hub.addFile(kRepo, QStringLiteral("convert.py"), "print('x')");
    }

    QString repoFolder() const { return cache.path() + QStringLiteral("/models--mlx-community--Tiny-4bit"); }
    RepoId repo() const { return *RepoId::parse(kRepo); }

    // Downloads the snapshot of `main` and blocks until it is done, so the progress pointer only
    // has to live as long as this call. A null pointer means that progress is ignored.
    QString download(HubClient& client, std::vector<double>* progress = nullptr, std::stop_token stop = {}) {
        return test::await(client.snapshotDownload(
            repo(), QStringLiteral("main"),
            {QStringLiteral("*.safetensors"), QStringLiteral("*.json"), QStringLiteral("*.jinja")},
            [progress](double f) {
                if (progress) progress->push_back(f);
            },
            stop));
    }

    test::FakeHubServer hub;
    QTemporaryDir cache;
    // 3145745 bytes, well past the points at which tests drop or pause the transfer. The odd 17
    // bytes keep the size from being a multiple of a round buffer size.
    const QByteArray weights = pattern(3 * 1024 * 1024 + 17, 'a');
};

}  // namespace

// Leading slashes are skipped, then the first slash splits owner from name and the rest is kept as
// it is: `a//b` gives `a` and `/b`. Both parts must be non-empty, so `/Qwen3-4B-4bit` fails,
// because nothing is left to split once its leading slash is gone.
TEST(RepoId, ParsesOwnerAndNameLikeTheHub) {
    struct Case { const char* id; const char* owner; const char* name; };
    const Case valid[] = {
        {"mlx-community/Qwen3-4B-4bit", "mlx-community", "Qwen3-4B-4bit"},
        {"//mlx-community/Qwen3-4B-4bit", "mlx-community", "Qwen3-4B-4bit"},
        {"owner/name/with/slashes", "owner", "name/with/slashes"},
        {"a//b", "a", "/b"},
    };
    for (const auto& c : valid) {
        const auto repo = RepoId::parse(QString::fromUtf8(c.id));
        ASSERT_TRUE(repo) << c.id;
        EXPECT_EQ(repo->owner, QString::fromUtf8(c.owner));
        EXPECT_EQ(repo->name, QString::fromUtf8(c.name));
    }
    for (const char* id : {"", "Qwen3-4B-4bit", "/Qwen3-4B-4bit", "mlx-community/", "/", "//"})
        EXPECT_FALSE(RepoId::parse(QString::fromUtf8(id))) << id;
    EXPECT_EQ(RepoId::parse(QStringLiteral("mlx-community/Qwen3-4B-4bit"))->cacheFolderName(),
              QStringLiteral("models--mlx-community--Qwen3-4B-4bit"));
    // Slashes inside the name become `--` too, so the cache folder stays a single path component.
    EXPECT_EQ(RepoId::parse(QStringLiteral("a/b/c"))->cacheFolderName(), QStringLiteral("models--a--b--c"));
}

// A pattern must cover the path from start to end, which is why `config.json.bak` and
// `xmodel.safetensors` fail. The star also crosses slashes, so `*.json` takes `sub/dir/x.json`,
// and it may stand for nothing at all, as with the empty path.
TEST(FilePattern, MatchesLikeShellPatternsOverWholePaths) {
    struct Case { const char* path; const char* pattern; bool match; };
    const Case cases[] = {
        {"model.safetensors", "*.safetensors", true},   {"model-00001-of-00002.safetensors", "*.safetensors", true},
        {"config.json", "*.json", true},                {"sub/dir/x.json", "*.json", true},
        {"config.json.bak", "*.json", false},           {"chat_template.jinja", "*.jinja", true},
        {"README.md", "*.json", false},                 {"ggml-tiny.bin", "ggml-?iny.bin", true},
        {"anything", "*", true},                        {"", "*", true},
        {"model.safetensors", "model*.safetensors", true}, {"xmodel.safetensors", "model*", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesFilePattern(QString::fromUtf8(c.path), QString::fromUtf8(c.pattern)), c.match)
            << c.path << " ~ " << c.pattern;
    // An empty pattern list selects every file instead of none.
    EXPECT_TRUE(matchesAnyFilePattern(QStringLiteral("a.txt"), {}));
}

TEST(HubCache, DefaultFolderFollowsTheHubVariables) {
    const QByteArray oldHome = qgetenv("HF_HOME");
    // HF_HUB_CACHE is used as it stands, HF_HOME gets `/hub` added and XDG_CACHE_HOME gets
    // `/huggingface/hub`. Each variable is unset before the next one is tried, so that it cannot
    // decide the result.
    qputenv("HF_HUB_CACHE", "/tmp/hub-cache");
    EXPECT_EQ(defaultCacheDirectory(), QStringLiteral("/tmp/hub-cache"));
    qunsetenv("HF_HUB_CACHE");
    qputenv("HF_HOME", "/tmp/hf-home");
    EXPECT_EQ(defaultCacheDirectory(), QStringLiteral("/tmp/hf-home/hub"));
    qunsetenv("HF_HOME");
    const QByteArray oldXdg = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", "/tmp/xdg-cache");
    EXPECT_EQ(defaultCacheDirectory(), QStringLiteral("/tmp/xdg-cache/huggingface/hub"));
    qputenv("XDG_CACHE_HOME", oldXdg);
    qputenv("HF_HOME", oldHome);
}

TEST_F(HubClientTest, ListsFilesWithSizesAndCommit) {
    HubClient client(cache.path(), hub.url());
    const RepoInfo info = test::await(client.listFiles(repo()));
    EXPECT_EQ(info.commit, hub.commit(kRepo));
    ASSERT_EQ(info.files.size(), 6);
    const RepoFile* weightsFile = info.file(QStringLiteral("model.safetensors"));
    // Fatal, because the pointer is null when the listing lacks the file and the next lines read
    // through it.
    ASSERT_TRUE(weightsFile);
    EXPECT_EQ(weightsFile->size, weights.size());
    EXPECT_EQ(weightsFile->etag(), test::sha256Hex(weights));
    const RepoFile* config = info.file(QStringLiteral("config.json"));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->etag(), test::gitBlobId(R"({"model_type":"qwen3"})"));
}

TEST_F(HubClientTest, ListingFailuresAreHubErrors) {
    HubClient client(cache.path(), hub.url());
    const HubError missing = expectHubError([&] { test::await(client.listFiles(*RepoId::parse(QStringLiteral("no/such")))); });
    EXPECT_EQ(missing.kind(), HubError::Kind::httpStatus);
    EXPECT_EQ(missing.status(), 404);
    EXPECT_FALSE(missing.description().isEmpty());

    // The forged body stays in place for the rest of the test. Offline still gives a network error
    // afterwards, since then no answer arrives that could be parsed.
    hub.setListingBody(kRepo, "not json");
    EXPECT_EQ(expectHubError([&] { test::await(client.listFiles(repo())); }).kind(), HubError::Kind::badResponse);

    hub.setOffline(true);
    EXPECT_EQ(expectHubError([&] { test::await(client.listFiles(repo())); }).kind(), HubError::Kind::network);

    // Plain HTTP goes only to this machine.
    HubClient remote(cache.path(), QUrl(QStringLiteral("http://example.com")));
    const int before = hub.requests().size();
    EXPECT_EQ(expectHubError([&] { test::await(remote.listFiles(repo())); }).kind(), HubError::Kind::disallowedUrl);
    EXPECT_EQ(hub.requests().size(), before);
}

TEST_F(HubClientTest, EndpointComesFromTheEnvironment) {
    // Must come before the client, which is built without a URL and takes its endpoint from the
    // environment that this object sets for the scope.
    test::ScopedHubEndpoint endpoint(hub);
    HubClient client(cache.path());
    EXPECT_EQ(client.endpoint(), hub.url());
    EXPECT_EQ(test::await(client.listFiles(repo())).commit, hub.commit(kRepo));
}

TEST_F(HubClientTest, SnapshotDownloadWritesTheStandardCacheLayout) {
    HubClient client(cache.path(), hub.url());
    std::vector<double> progress;
    const QString snapshot = download(client, &progress);
    const QString commit = hub.commit(kRepo);
    EXPECT_EQ(snapshot, repoFolder() + QStringLiteral("/snapshots/") + commit);

    // Only the selected files, as relative links into blobs named by their etag.
    QStringList names = QDir(snapshot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    EXPECT_EQ(names, (QStringList{"chat_template.jinja", "config.json", "model.safetensors", "sub"}));
    // A link is relative to the folder that holds it. From `snapshots/<commit>` two steps up reach
    // the repository folder; `sub/extra.json` lies one level deeper and needs three.
    EXPECT_EQ(linkTarget(snapshot + QStringLiteral("/model.safetensors")),
              QStringLiteral("../../blobs/") + test::sha256Hex(weights));
    EXPECT_EQ(linkTarget(snapshot + QStringLiteral("/sub/extra.json")),
              QStringLiteral("../../../blobs/") + test::gitBlobId("{}"));
    EXPECT_EQ(readFile(snapshot + QStringLiteral("/model.safetensors")), weights);
    EXPECT_EQ(readFile(snapshot + QStringLiteral("/sub/extra.json")), QByteArray("{}"));
    EXPECT_EQ(readFile(repoFolder() + QStringLiteral("/refs/main")), commit.toUtf8());
    EXPECT_TRUE(QFileInfo(repoFolder() + QStringLiteral("/blobs/") + test::sha256Hex(weights)).isFile());
    EXPECT_EQ(hub.countRequests(QStringLiteral("/mlx-community/Tiny-4bit/resolve/")), 4);
    // All four files are requested by commit and none by `main`, so a branch that moves during a
    // download cannot mix two versions in one snapshot.
    EXPECT_EQ(hub.countRequests(QStringLiteral("/mlx-community/Tiny-4bit/resolve/") + commit), 4);

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    // The lambda only builds the failure message: it lists the reported values, so that a step
    // backwards can be found.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << QStringList([&] {
        QStringList values;
        for (double f : progress) values << QString::number(f, 'g', 8);
        return values;
    }()).join(u' ').toStdString();

    // A second download finds every blob in place and fetches nothing.
    download(client);
    EXPECT_EQ(hub.countRequests(QStringLiteral("/mlx-community/Tiny-4bit/resolve/")), 4);
}

TEST_F(HubClientTest, OfflineUsesAnExistingSnapshotOnly) {
    HubClient client(cache.path(), hub.url());
    hub.setOffline(true);
    // With nothing in the cache there is no snapshot to fall back on, so the network error gets
    // through. After one complete download the same call returns the existing folder even though
    // the hub is offline.
    EXPECT_EQ(expectHubError([&] { download(client); }).kind(), HubError::Kind::network);
    EXPECT_FALSE(QFileInfo::exists(repoFolder() + QStringLiteral("/snapshots/") + hub.commit(kRepo)));

    hub.setOffline(false);
    const QString snapshot = download(client);
    hub.setOffline(true);
    EXPECT_EQ(download(client), snapshot);
    // An HTTP error is an answer, not a missing network: it is reported.
    hub.setOffline(false);
    hub.setListingStatus(kRepo, 500);
    EXPECT_EQ(expectHubError([&] { download(client); }).status(), 500);
}

TEST_F(HubClientTest, InterruptedBlobResumesWithARangeRequest) {
    HubClient client(cache.path(), hub.url());
    // The server cuts the connection only once, so the second download below can finish. The first
    // 1000000 bytes stay on disk in the `.incomplete` file.
    hub.dropFileOnceAfter(kRepo, QStringLiteral("model.safetensors"), 1000000);
    // The hub answered: the text says that its answer was cut off, not that it could not be reached.
    const HubError cut = expectHubError([&] { download(client); });
    EXPECT_EQ(cut.kind(), HubError::Kind::network);
    EXPECT_EQ(cut.description(), QStringLiteral("모델 허브의 응답이 완료되기 전에 끊겼습니다: model.safetensors"));
    const QString partial = repoFolder() + QStringLiteral("/blobs/") + test::sha256Hex(weights) + QStringLiteral(".incomplete");
    EXPECT_EQ(QFileInfo(partial).size(), 1000000);
    // A partial download never shows as a snapshot.
    EXPECT_TRUE(QDir(repoFolder() + QStringLiteral("/snapshots")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

    const QString snapshot = download(client);
    EXPECT_EQ(readFile(snapshot + QStringLiteral("/model.safetensors")), weights);
    EXPECT_FALSE(QFileInfo::exists(partial));
    // Offsets count from zero, so with 1000000 bytes on disk the first missing byte is number
    // 1000000. Matching content alone would not prove a resume; the range in the request does.
    bool sawRange = false;
    for (const auto& request : hub.requests())
        if (request.path.endsWith(QLatin1String("model.safetensors")) && request.range == "bytes=1000000-") sawRange = true;
    EXPECT_TRUE(sawRange);
}

TEST_F(HubClientTest, ServerWithoutRangesSendsTheWholeFileAgain) {
    HubClient client(cache.path(), hub.url());
    hub.dropFileOnceAfter(kRepo, QStringLiteral("model.safetensors"), 500000);
    EXPECT_THROW(download(client), HubError);
    // The server now answers a range request with the whole file. The 500000 bytes already on disk
    // must be replaced: appending to them would give 3645745 bytes instead of 3145745.
    hub.setRangeSupported(false);
    const QString snapshot = download(client);
    EXPECT_EQ(readFile(snapshot + QStringLiteral("/model.safetensors")), weights);
}

TEST_F(HubClientTest, CancelAbortsDeletesThePartialFileAndThrowsCancelled) {
    HubClient client(cache.path(), hub.url());
    hub.pauseFileAfter(kRepo, QStringLiteral("model.safetensors"), 200000);
    std::stop_source stop;
    auto task = client.snapshotDownload(repo(), QStringLiteral("main"), {QStringLiteral("*.safetensors")}, {},
                                        stop.get_token());
    // The task is already running before it is awaited. Waiting for the paused connection and then
    // for bytes on disk makes the cancellation land in the middle of a transfer; an earlier stop
    // would leave no partial file to delete.
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, std::chrono::seconds(30)));
    const QString partial = repoFolder() + QStringLiteral("/blobs/") + test::sha256Hex(weights) + QStringLiteral(".incomplete");
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(partial).size() > 0; }, std::chrono::seconds(30)));
    stop.request_stop();
    EXPECT_THROW(test::await(std::move(task)), Cancelled);
    // Unlike a dropped connection, a cancellation keeps nothing for a resume. The repository
    // folder goes as well, since this download had created it and nothing else is in it.
    EXPECT_FALSE(QFileInfo::exists(partial));
    EXPECT_FALSE(QFileInfo::exists(repoFolder()));
}

// Names from the hub that cannot be used as paths are refused, and the error says which name is
// wrong: the file's path, its blob id (missing or unsafe) or the commit.
TEST_F(HubClientTest, UnsafeNamesFromTheHubAreRefused) {
    HubClient client(cache.path(), hub.url());
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    struct Case {
        const char* listing;
        const char* why;
        HubError::Kind kind;
        QString description;
    };
    const auto unsafe = [](const char* name) { return QStringLiteral("안전하지 않은 파일 이름이라 받지 않았습니다: %1").arg(QString::fromUtf8(name)); };
    // Shared by three cases that must all read as a missing id: no `blobId`, an empty one, and a
    // large file whose `lfs` entry has only a size.
    const QString noBlobId = QStringLiteral("모델 허브의 파일 목록에 이 파일의 blob id가 없습니다: config.json");
    const Case cases[] = {
        {R"({"sha":"%1","siblings":[{"rfilename":"../../../evil.json","size":2,"blobId":"aa"}]})", "file path",
         HubError::Kind::unsafeName, unsafe("../../../evil.json")},
        {R"({"sha":"%1","siblings":[{"rfilename":"/etc/evil.json","size":2,"blobId":"aa"}]})", "absolute path",
         HubError::Kind::unsafeName, unsafe("/etc/evil.json")},
        {R"({"sha":"%1","siblings":[{"rfilename":"ok.json","size":2,"blobId":"../../x"}]})", "blob id",
         HubError::Kind::unsafeName,
         QStringLiteral("모델 허브의 파일 목록에 있는 blob id가 안전한 파일 이름이 아니라 받지 않았습니다: ok.json (../../x)")},
        {R"({"sha":"%1","siblings":[{"rfilename":"config.json","size":2}]})", "no blob id", HubError::Kind::badResponse,
         noBlobId},
        {R"({"sha":"%1","siblings":[{"rfilename":"config.json","size":2,"blobId":""}]})", "an empty blob id",
         HubError::Kind::badResponse, noBlobId},
        {R"({"sha":"%1","siblings":[{"rfilename":"config.json","size":2,"lfs":{"size":2}}]})", "large file without ids",
         HubError::Kind::badResponse, noBlobId},
        {R"({"sha":"../../escape","siblings":[{"rfilename":"ok.json","size":2,"blobId":"aa"}]})", "commit",
         HubError::Kind::unsafeName, QStringLiteral("모델 허브가 알려 준 커밋 이름이 안전하지 않아 받지 않았습니다: ../../escape")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Puts the valid commit into the listing so that only the name under test is wrong. The
        // last case has no `%1` and keeps its own bad commit; Qt merely logs a warning for it.
        hub.setListingBody(kRepo, QString::fromUtf8(c.listing).arg(commit).toUtf8());
        const HubError error = expectHubError([&] { download(client); });
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.description(), c.description);
    }
    // These are the places the bad names would lead to. From `snapshots/<commit>`, three steps up
    // end in the cache folder, hence `evil.json` there; from `snapshots`, the commit's two steps
    // up end there too, hence `escape`.
    EXPECT_FALSE(QFileInfo::exists(cache.path() + QStringLiteral("/evil.json")));
    EXPECT_FALSE(QFileInfo::exists(cache.path() + QStringLiteral("/escape")));
    EXPECT_EQ(hub.countRequests(QStringLiteral("/mlx-community/Tiny-4bit/resolve/")), 0);
}

TEST_F(HubClientTest, ListedSizesWhoseSumOverflowsAreRefused) {
    HubClient client(cache.path(), hub.url());
    const QString commit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
    // Each size fits a signed 64-bit integer, whose maximum is about 9.22e18, but their sum of
    // 1.8e19 does not. Unchecked, the total that progress is measured against would overflow.
    hub.setListingBody(kRepo, QString::fromUtf8(R"({"sha":"%1","siblings":[)"
                                                R"({"rfilename":"a.json","size":9000000000000000000,"blobId":"aa"},)"
                                                R"({"rfilename":"b.json","size":9000000000000000000,"blobId":"bb"}]})")
                                  .arg(commit)
                                  .toUtf8());
    EXPECT_EQ(expectHubError([&] { download(client); }).kind(), HubError::Kind::badResponse);
    // One size past what a file can have is refused on its own.
    hub.setListingBody(kRepo, QString::fromUtf8(R"({"sha":"%1","siblings":[{"rfilename":"a.json","size":1e19,"blobId":"aa"}]})")
                                  .arg(commit)
                                  .toUtf8());
    EXPECT_EQ(expectHubError([&] { download(client); }).kind(), HubError::Kind::badResponse);
    EXPECT_EQ(hub.countRequests(QStringLiteral("/mlx-community/Tiny-4bit/resolve/")), 0);
}

TEST_F(HubClientTest, RedirectsAreFollowedOnlyToAllowedHosts) {
    HubClient client(cache.path(), hub.url());
    hub.setRedirectFiles(true);
    const QString snapshot = download(client);
    EXPECT_EQ(readFile(snapshot + QStringLiteral("/model.safetensors")), weights);
    EXPECT_GE(hub.countRequests(QStringLiteral("/cdn/")), 1);

    // A fresh cache is needed here: the first one already holds the blobs, so a client using it
    // would fetch nothing and never meet the redirect.
    QTemporaryDir other;
    HubClient second(other.path(), hub.url());
    hub.setRedirectFiles(true, QUrl(QStringLiteral("http://example.com/blob")));
    EXPECT_EQ(expectHubError([&] {
                  test::await(second.snapshotDownload(repo(), QStringLiteral("main"), {QStringLiteral("*.json")}));
              }).kind(),
              HubError::Kind::disallowedUrl);
}

TEST_F(HubClientTest, NoMatchingFilesLeavesNoSnapshot) {
    HubClient client(cache.path(), hub.url());
    const QString snapshot =
        test::await(client.snapshotDownload(repo(), QStringLiteral("main"), {QStringLiteral("*.gguf")}));
    // The call succeeds and returns the path the snapshot would have, but the folder is not
    // created. A caller cannot take the returned path as proof that files exist.
    EXPECT_EQ(snapshot, repoFolder() + QStringLiteral("/snapshots/") + hub.commit(kRepo));
    EXPECT_TRUE(QDir(repoFolder() + QStringLiteral("/snapshots")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
}

// A file that goes on past its listed size is stopped there, and nothing of it stays.
TEST_F(HubClientTest, AFileLongerThanListedIsStoppedAtItsListedSize) {
    HubClient client(cache.path(), hub.url());
    // The real config.json has 22 bytes, more than the 10 listed here. The repository's real
    // commit is used because this listing is accepted and the file is then requested by that
    // commit.
    hub.setListingBody(kRepo, QString::fromUtf8(R"({"sha":"%1","siblings":[{"rfilename":"config.json","size":10,"blobId":"aa"}]})")
                                  .arg(hub.commit(kRepo))
                                  .toUtf8());
    const HubError error = expectHubError([&] { download(client); });
    EXPECT_EQ(error.kind(), HubError::Kind::sizeMismatch);
    EXPECT_EQ(error.description(), QStringLiteral("내려받는 파일이 목록의 크기(10 바이트)보다 커서 멈췄습니다: config.json"));
    EXPECT_FALSE(QFileInfo::exists(repoFolder() + QStringLiteral("/blobs/aa")));
    EXPECT_FALSE(QFileInfo::exists(repoFolder() + QStringLiteral("/blobs/aa.incomplete")));
}

TEST_F(HubClientTest, FileErrorsAreReported) {
    HubClient client(cache.path(), hub.url());
    hub.setFileStatus(kRepo, QStringLiteral("config.json"), 404);
    const HubError error = expectHubError([&] { download(client); });
    EXPECT_EQ(error.status(), 404);
    EXPECT_TRUE(error.description().contains(QLatin1String("config.json")));
    // One failed file is enough: the snapshot folder does not appear with only part of the
    // selected files in it.
    EXPECT_FALSE(QFileInfo::exists(repoFolder() + QStringLiteral("/snapshots/") + hub.commit(kRepo)));
}

// Adds a second repository and downloads into a folder named by the caller, with plain files in
// place of links into a blob store.
class HubFolderDownloadTest : public HubClientTest {
protected:
    void SetUp() override {
        // The base SetUp is not run by itself once it is overridden, so it is called here to check
        // the cache and fill the first repository.
        HubClientTest::SetUp();
        hub.addFile(kWhisper, QStringLiteral("ggml-tiny.bin"), tiny, true);
        hub.addFile(kWhisper, QStringLiteral("ggml-base.bin"), "base", true);
        folder = cache.path() + QStringLiteral("/models/ggerganov/whisper.cpp");
    }
    QString fetch(const QString& file, const QString& id, std::vector<double>* progress = nullptr,
                  std::stop_token stop = {}) {
        // A new client for each call, so whatever carries over between two fetches, such as a
        // partial file to resume, must come from disk.
        HubClient client(cache.path(), hub.url());
        return test::await(client.downloadFiles(*RepoId::parse(kWhisper), QStringLiteral("main"), {file},
                                                folder + QLatin1Char('/') + id,
                                                [progress](double f) {
                                                    if (progress) progress->push_back(f);
                                                },
                                                stop));
    }
    // Hidden entries are left out on purpose: unfinished files are staged in `.incomplete` inside
    // this folder, and tests use this list to see what a user of the folder would take for a
    // model.
    QStringList visibleEntries() const {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    const QString kWhisper = QStringLiteral("ggerganov/whisper.cpp");
    const QByteArray tiny = pattern(2 * 1024 * 1024, 'x');
    QString folder;
};

TEST_F(HubFolderDownloadTest, FilesLandInTheNamedFolderOnlyWhenComplete) {
    std::vector<double> progress;
    const QString destination = fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("openai_whisper-tiny"), &progress);
    EXPECT_EQ(destination, folder + QStringLiteral("/openai_whisper-tiny"));
    EXPECT_EQ(readFile(destination + QStringLiteral("/ggml-tiny.bin")), tiny);
    // Hidden entries are included here, so a staging file left inside the finished folder would
    // fail the check.
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{QStringLiteral("ggml-tiny.bin")});
    EXPECT_EQ(visibleEntries(), QStringList{QStringLiteral("openai_whisper-tiny")});
    EXPECT_EQ(progress.front(), 0.0);
    EXPECT_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    // Downloading again replaces the folder (a model that would not load is fetched anew).
    QFile stray(destination + QStringLiteral("/stray"));
    ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
    stray.close();
    fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("openai_whisper-tiny"));
    EXPECT_FALSE(QFileInfo::exists(destination + QStringLiteral("/stray")));
    EXPECT_EQ(readFile(destination + QStringLiteral("/ggml-tiny.bin")), tiny);
}

TEST_F(HubFolderDownloadTest, FailuresLeaveNoModelFolder) {
    hub.setFileStatus(kWhisper, QStringLiteral("ggml-tiny.bin"), 404);
    EXPECT_EQ(expectHubError([&] { fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("openai_whisper-tiny")); }).status(), 404);
    // This file is not in the repository's listing, which gives fileNotFound, whereas the listed
    // file above failed with the server's 404.
    EXPECT_EQ(expectHubError([&] { fetch(QStringLiteral("ggml-huge.bin"), QStringLiteral("openai_whisper-huge")); }).kind(),
              HubError::Kind::fileNotFound);
    // Both parts of the target are checked: a file name that climbs out of the folder, and below
    // it `..` as the name of the folder itself.
    EXPECT_EQ(expectHubError([&] { fetch(QStringLiteral("../ggml-tiny.bin"), QStringLiteral("x")); }).kind(),
              HubError::Kind::unsafeName);
    EXPECT_EQ(expectHubError([&] { fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("..")); }).kind(),
              HubError::Kind::unsafeName);
    EXPECT_TRUE(visibleEntries().isEmpty());

    // A dropped connection keeps the partial file for a resume, outside the model folder.
    hub.setFileStatus(kWhisper, QStringLiteral("ggml-tiny.bin"), 0);
    hub.dropFileOnceAfter(kWhisper, QStringLiteral("ggml-tiny.bin"), 300000);
    EXPECT_EQ(expectHubError([&] { fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("openai_whisper-tiny")); }).kind(),
              HubError::Kind::network);
    EXPECT_TRUE(visibleEntries().isEmpty());
    fetch(QStringLiteral("ggml-tiny.bin"), QStringLiteral("openai_whisper-tiny"));
    EXPECT_EQ(readFile(folder + QStringLiteral("/openai_whisper-tiny/ggml-tiny.bin")), tiny);
    // The second fetch must ask for byte 300000 onwards. As each fetch has its own client, the
    // resume point can only come from the size of the staged file.
    bool sawRange = false;
    for (const auto& request : hub.requests())
        if (request.range == "bytes=300000-") sawRange = true;
    EXPECT_TRUE(sawRange);

    // A listing that names no blob for the file says so.
    hub.setListingBody(kWhisper, R"({"sha":"0123456789abcdef0123456789abcdef01234567","siblings":[{"rfilename":"ggml-base.bin","size":4}]})");
    const HubError noBlob = expectHubError([&] { fetch(QStringLiteral("ggml-base.bin"), QStringLiteral("openai_whisper-base")); });
    EXPECT_EQ(noBlob.kind(), HubError::Kind::badResponse);
    EXPECT_EQ(noBlob.description(), QStringLiteral("모델 허브의 파일 목록에 이 파일의 blob id가 없습니다: ggml-base.bin"));
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/openai_whisper-base")));
}

TEST_F(HubFolderDownloadTest, CancelLeavesNoFolderAndNoStagedFiles) {
    // Holds the transfer open after 100000 bytes, so the stop request arrives while the file is
    // incomplete and staged data may exist.
    hub.pauseFileAfter(kWhisper, QStringLiteral("ggml-tiny.bin"), 100000);
    std::stop_source stop;
    HubClient client(cache.path(), hub.url());
    auto task = client.downloadFiles(*RepoId::parse(kWhisper), QStringLiteral("main"), {QStringLiteral("ggml-tiny.bin")},
                                     folder + QStringLiteral("/openai_whisper-tiny"), {}, stop.get_token());
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, std::chrono::seconds(30)));
    stop.request_stop();
    EXPECT_THROW(test::await(std::move(task)), Cancelled);
    // The staging folder must go too. It is hidden and visibleEntries() would not show it, so it
    // is checked by name.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/.incomplete")));
    EXPECT_TRUE(visibleEntries().isEmpty());
}
