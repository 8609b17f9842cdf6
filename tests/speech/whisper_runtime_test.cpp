#include "speech/whisper_runtime.h"
#include "core/detached_work.h"
#include "speech/whisper_runtime_pool.h"
#include "speech/whisper_transcript_cleanup.h"

#include "fake_whisper_backend.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velunt;
using namespace velunt::test;

TEST(WhisperTranscriptCleanup, Table) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"[음악] 안녕하세요 (웃음)", "안녕하세요"},
        {"[BLANK_AUDIO]", ""},
        {"(   ) word", "word"},
        {"(Background    Noise) then", "then"},
        {"Hello [John]  there", "Hello [John] there"},
        {"open (paren never closed [music] x", "open (paren never closed x"},
        {"(outer (music) inner)", "(outer (music) inner)"},
        {"【박수】 좋아요", "좋아요"},
        {"《music》", ""},
        {"（笑） [ Applause ] \n done\t", "（笑） done"},
        {"〈silence〉a［noise］b", "a b"},
        {"", ""},
        {"  spaced\n\nout  ", "spaced out"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cleanTranscript(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
    EXPECT_EQ(whisperNoiseTags().size(), 30);
    EXPECT_EQ(removeNoiseBrackets(QStringLiteral("a (music) b"), QStringLiteral("("), QStringLiteral(")")),
              QStringLiteral("a   b"));
}

TEST(WhisperRuntime, LoadsFromTheFolderOrDownloads) {
    auto backend = std::make_shared<FakeWhisperBackend>();
    // Missing folder: downloaded, then loaded from the downloaded folder.
    auto fresh = std::make_shared<WhisperRuntime>(QStringLiteral("model-fresh"), backend);
    fresh->prepare();
    EXPECT_TRUE(fresh->isPrepared());
    EXPECT_EQ(backend->downloads, 1);
    EXPECT_EQ(backend->loads.size(), 1);

    // Only hidden files: counts as empty.
    const QString hiddenFolder = whisperModelRepositoryURL() + QStringLiteral("/model-hidden");
    QDir().mkpath(hiddenFolder);
    QFile(hiddenFolder + QStringLiteral("/.partial")).open(QIODevice::WriteOnly);
    auto hidden = std::make_shared<WhisperRuntime>(QStringLiteral("model-hidden"), backend);
    hidden->prepare();
    EXPECT_EQ(backend->downloads, 2);

    // Files present: loaded without a download; when the load fails, downloaded again.
    auto present = std::make_shared<WhisperRuntime>(QStringLiteral("model-fresh"), backend);
    present->prepare();
    EXPECT_EQ(backend->downloads, 2);
    backend->loadFailures = 1;
    auto broken = std::make_shared<WhisperRuntime>(QStringLiteral("model-fresh"), backend);
    broken->prepare();
    EXPECT_EQ(backend->downloads, 3);
    EXPECT_TRUE(broken->isPrepared());

    // Damaged and no fresh copy to be had (offline): the error names the damage and the folder,
    // not only the failed download.
    backend->loadFailures = 1;
    backend->downloadError = QStringLiteral("모델 허브에 연결할 수 없습니다: offline");
    auto offline = std::make_shared<WhisperRuntime>(QStringLiteral("model-fresh"), backend);
    try {
        offline->prepare();
        ADD_FAILURE() << "a damaged model that cannot be fetched again fails the preparation";
    } catch (const std::exception& e) {
        const QString text = describeException(e);
        EXPECT_TRUE(text.startsWith(QStringLiteral("Whisper 모델 파일이 손상되어 불러올 수 없습니다: ") +
                                    QDir::toNativeSeparators(whisperModelRepositoryURL() + QStringLiteral("/model-fresh")) +
                                    QStringLiteral(" (cannot load)")))
            << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("다시 내려받지도 못했습니다: 모델 허브에 연결할 수 없습니다: offline")))
            << text.toStdString();
    }
    EXPECT_FALSE(offline->isPrepared());
    EXPECT_EQ(backend->downloads, 4);
    // A model that is simply missing still reports the download's own error.
    auto missing = std::make_shared<WhisperRuntime>(QStringLiteral("model-missing"), backend);
    try {
        missing->prepare();
        ADD_FAILURE() << "nothing to load";
    } catch (const std::exception& e) {
        EXPECT_EQ(describeException(e), QStringLiteral("모델 허브에 연결할 수 없습니다: offline"));
    }
    backend->downloadError.clear();

    // A name that is not one path component never becomes a folder.
    for (const QString& name : {QStringLiteral("../escape"), QStringLiteral(".."), QStringLiteral("a/b"), QString()}) {
        auto bad = std::make_shared<WhisperRuntime>(name, backend);
        EXPECT_THROW(bad->prepare(), WhisperRuntime::RuntimeError) << name.toStdString();
    }
    EXPECT_EQ(backend->downloads, 5);
}

TEST(WhisperRuntime, ConcurrentPreparationsShareOneLoadAndOneError) {
    auto backend = std::make_shared<FakeWhisperBackend>();
    backend->holdDownloads = true;
    backend->downloadError = QStringLiteral("hub unreachable");
    auto runtime = std::make_shared<WhisperRuntime>(QStringLiteral("model-shared"), backend);
    std::vector<QString> errors(3);
    std::vector<std::thread> callers;
    std::atomic<int> entered{0};
    for (int i = 0; i < 3; ++i) {
        callers.emplace_back([&, i] {
            ++entered;
            try {
                runtime->prepare();
            } catch (const Error& e) {
                errors[std::size_t(i)] = e.description();
            }
        });
    }
    {
        std::unique_lock lock(backend->mutex);
        backend->downloadStarted.wait(lock, [&] { return backend->downloads > 0; });
    }
    // A caller that comes only after the failed load rightly starts over: let all three join the
    // running load before it ends (slow threads on a loaded machine need the grace period).
    while (entered.load() < 3) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    backend->releaseDownloads();
    for (auto& t : callers) t.join();
    EXPECT_EQ(backend->downloads, 1);
    for (const auto& e : errors) EXPECT_EQ(e, QStringLiteral("hub unreachable"));
    EXPECT_FALSE(runtime->isPrepared());
    // The next preparation starts over.
    backend->downloadError.clear();
    runtime->prepare();
    EXPECT_TRUE(runtime->isPrepared());
    EXPECT_EQ(backend->downloads, 2);
}

// The load goes on when its caller stops waiting: until it has ended it counts as detached work,
// which a quit does not leave to the destruction of static objects.
TEST(WhisperRuntime, ALoadLeftByItsCallerCountsAsDetachedWorkUntilItEnds) {
    const auto settled = [](int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (DetachedWork::count() != count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return DetachedWork::count() == count;
    };
    // The load threads of earlier tests end just after their callers have what they loaded.
    ASSERT_TRUE(settled(0));
    auto backend = std::make_shared<FakeWhisperBackend>();
    backend->holdDownloads = true;
    // A folder of its own every time: a model found there would be loaded without a download.
    const QString model = QStringLiteral("model-detached-") + QUuid::createUuid().toString(QUuid::Id128);
    auto runtime = std::make_shared<WhisperRuntime>(model, backend);
    std::stop_source stop;
    std::thread caller([&] { EXPECT_THROW(runtime->prepare(stop.get_token()), Cancelled); });
    {
        std::unique_lock lock(backend->mutex);
        backend->downloadStarted.wait(lock, [&] { return backend->downloads > 0; });
    }
    stop.request_stop();
    caller.join();
    EXPECT_EQ(DetachedWork::count(), 1);
    backend->releaseDownloads();
    EXPECT_TRUE(settled(0));
    EXPECT_TRUE(runtime->isPrepared());
}

TEST(WhisperRuntime, TranscriptionOutput) {
    auto backend = std::make_shared<FakeWhisperBackend>();
    auto runtime = std::make_shared<WhisperRuntime>(QStringLiteral("model-out"), backend);
    const std::vector<float> samples(1600, 0.1f);
    EXPECT_THROW(runtime->transcribe(samples, {}), WhisperRuntime::RuntimeError);  // not prepared
    runtime->prepare();
    backend->respond = [](std::span<const float>, const WhisperDecodingSettings&) {
        return std::vector<WhisperTranscriptionResult>{
            whisperResult(QString(), QStringLiteral("ko")),
            whisperResult(QStringLiteral(" [음악] Hello "), QStringLiteral("en"),
                          {whisperSegment(0.0f, 1.5f, QStringLiteral("[music]")), whisperSegment(1.5f, 2.0f, QStringLiteral(" Hello "))}),
            whisperResult(QStringLiteral("world (laughter)"), QStringLiteral("de")),
        };
    };
    const auto output = runtime->transcribe(samples, {});
    EXPECT_EQ(output.text, QStringLiteral("Hello world"));
    ASSERT_EQ(output.timedSegments.size(), 2u);
    EXPECT_EQ(output.timedSegments[0], (WhisperTimedTextSegment{0.0, 1.5, QString()}));  // kept although empty
    EXPECT_EQ(output.timedSegments[1].text, QStringLiteral("Hello"));
    EXPECT_EQ(output.detectedLanguage, QStringLiteral("en"));  // the first result with text

    backend->respond = [](std::span<const float>, const WhisperDecodingSettings&) {
        return std::vector<WhisperTranscriptionResult>{whisperResult(QString(), QString())};
    };
    EXPECT_FALSE(runtime->transcribe(samples, {}).detectedLanguage.has_value());

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(runtime->transcribe(samples, {}, stop.get_token()), Cancelled);
    // The slot was released every time: one more call goes through.
    EXPECT_NO_THROW(runtime->transcribe(samples, {}));
}

TEST(WhisperRuntime, TranscriptionsTakeTurnsInArrivalOrder) {
    auto backend = std::make_shared<FakeWhisperBackend>();
    auto runtime = std::make_shared<WhisperRuntime>(QStringLiteral("model-slot"), backend);
    runtime->prepare();
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
    int maxInside = 0;
    bool release = false;
    std::vector<std::size_t> order;
    backend->respond = [&](std::span<const float> samples, const WhisperDecodingSettings&) {
        std::unique_lock lock(mutex);
        ++inside;
        maxInside = std::max(maxInside, inside);
        order.push_back(samples.size());
        changed.notify_all();
        changed.wait(lock, [&] { return release || samples.size() != 1; });
        --inside;
        return std::vector<WhisperTranscriptionResult>{};
    };
    // The first caller holds the slot until released; the others queue in the order they ask.
    std::vector<std::thread> callers;
    callers.emplace_back([&] { runtime->transcribe(std::vector<float>(1, 0.f), {}); });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside == 1; });
    }
    for (std::size_t n = 2; n <= 4; ++n) {
        callers.emplace_back([&, n] { runtime->transcribe(std::vector<float>(n, 0.f), {}); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));  // a clear order of asking
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(order.size(), 1u);  // nobody else got in while the slot was held
        release = true;
        changed.notify_all();
    }
    for (auto& t : callers) t.join();
    EXPECT_EQ(maxInside, 1);
    EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 3, 4}));
}

TEST(WhisperRuntimePool, KeepsOneRuntime) {
    auto backend = std::make_shared<FakeWhisperBackend>();
    WhisperRuntimePool pool(backend);
    auto a = pool.runtime(QStringLiteral("pool-a"));
    EXPECT_EQ(pool.runtime(QStringLiteral("pool-a")), a);
    a->prepare();
    auto b = pool.runtime(QStringLiteral("pool-b"));
    EXPECT_NE(b, a);
    auto a2 = pool.runtime(QStringLiteral("pool-a"));
    EXPECT_NE(a2, a);
    a2->prepare();  // loaded again
    int loadsOfA = 0;
    for (const auto& load : backend->loads) loadsOfA += load.startsWith(QStringLiteral("pool-a@"));
    EXPECT_EQ(loadsOfA, 2);
}
