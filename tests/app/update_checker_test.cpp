/*
 * Checks version comparison, the moments at which an update check is possible, the result drawn
 * from a feed reply, and the feed addresses that are accepted. The checks that reach the network
 * share one path: a local fake server supplies the feed, a checker is built from its address and
 * the running version, then started, and the task it returns is awaited. Starting comes first,
 * because a checker does not report a check as possible before that. The last test sets a
 * process-wide environment variable and removes it again.
 */
#include "app/update_checker.h"
#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::FakeHttpServer;

// Parts are compared as numbers, so 10 beats 9. Missing parts count as 0, a leading "v" is dropped
// and a suffix after a hyphen is ignored. The result is 1, 0 or -1, seen from the first argument.
TEST(UpdateChecker, VersionComparison) {
    const std::vector<std::tuple<QString, QString, int>> cases = {
        {QStringLiteral("1.10.0"), QStringLiteral("1.9.3"), 1}, {QStringLiteral("0.1"), QStringLiteral("0.1.0"), 0},
        {QStringLiteral("v2.0"), QStringLiteral("1.99"), 1},    {QStringLiteral("0.1.0"), QStringLiteral("0.2.0"), -1},
        {QStringLiteral("1.2.0-beta"), QStringLiteral("1.2"), 0},
    };
    for (const auto& [a, b, expected] : cases) EXPECT_EQ(UpdateChecker::compareVersions(a, b), expected) << a.toStdString();
}

TEST(UpdateChecker, CanCheckFollowsStartFeedAndRunningCheck) {
    // No usable feed: never possible. Plain HTTP to another host is refused.
    UpdateChecker none(QUrl(), QStringLiteral("0.1.0"));
    none.start();
    EXPECT_FALSE(none.canCheckForUpdates());
    UpdateChecker plain(QUrl(QStringLiteral("http://example.org/feed.json")), QStringLiteral("0.1.0"));
    plain.start();
    EXPECT_FALSE(plain.canCheckForUpdates());

    FakeHttpServer server([](const FakeHttpServer::Request&) {
        return FakeHttpServer::Reply{200, R"({"version":"0.1.0","url":"https://example.org/r"})", {}, 300};
    });
    UpdateChecker checker(server.url(QStringLiteral("/feed.json")), QStringLiteral("0.1.0"));
    QList<bool> changes;
    // Connected before start, so the first change to true is recorded too.
    QObject::connect(&checker, &UpdateChecker::canCheckForUpdatesChanged, [&](bool v) { changes << v; });
    EXPECT_FALSE(checker.canCheckForUpdates());  // not started
    checker.start();
    EXPECT_TRUE(checker.canCheckForUpdates());
    // The check is under way as soon as the call returns: the state has already changed before the
    // task is awaited.
    auto task = checker.checkForUpdates();
    EXPECT_FALSE(checker.canCheckForUpdates());  // while the check runs
    const UpdateChecker::Result result = test::await(std::move(task));
    EXPECT_EQ(result.kind, UpdateChecker::Result::Kind::upToDate);
    EXPECT_TRUE(checker.canCheckForUpdates());
    // One signal per change: started, check running, check finished. The initial false is not
    // signalled.
    EXPECT_EQ(changes, QList<bool>({true, false, true}));
}

TEST(UpdateChecker, FeedResults) {
    struct Case {
        int status;
        QByteArray body;
        UpdateChecker::Result::Kind kind;
        QString link;
    };
    // The running version is 0.1.0, so 0.2.0 and 1.0 are available, while 0.1.0 and 0.0.9 are up
    // to date. A link is expected only with an available version: the 0.0.9 feed has a valid one,
    // yet the result's is empty. A version that is not a number fails like broken JSON or a 404.
    const std::vector<Case> cases = {
        {200, R"({"version":"0.2.0","url":"https://example.org/release"})", UpdateChecker::Result::Kind::available,
         QStringLiteral("https://example.org/release")},
        // A link that is no web page is not shown.
        {200, R"({"version":"1.0","url":"file:///usr/bin/sh"})", UpdateChecker::Result::Kind::available, {}},
        {200, R"({"version":"0.1.0"})", UpdateChecker::Result::Kind::upToDate, {}},
        {200, R"({"version":"0.0.9","url":"https://example.org/old"})", UpdateChecker::Result::Kind::upToDate, {}},
        {200, R"({"version":"<b>new</b>"})", UpdateChecker::Result::Kind::failed, {}},
        {200, "not json", UpdateChecker::Result::Kind::failed, {}},
        {404, "", UpdateChecker::Result::Kind::failed, {}},
    };
    for (const Case& c : cases) {
        // A server per case keeps the request count below at one. The handler refers to c, which
        // lives as long as the server does.
        FakeHttpServer server([&](const FakeHttpServer::Request&) { return FakeHttpServer::Reply{c.status, c.body}; });
        UpdateChecker checker(server.url(QStringLiteral("/feed.json")), QStringLiteral("0.1.0"));
        checker.start();
        std::optional<UpdateChecker::Result> reported;
        // The result is delivered twice, through this callback and through the awaited task, and
        // both must agree on the kind.
        checker.onResult = [&](const UpdateChecker::Result& r) { reported = r; };
        const UpdateChecker::Result result = test::await(checker.checkForUpdates());
        EXPECT_EQ(result.kind, c.kind) << c.body.toStdString();
        EXPECT_EQ(result.link.toString(), c.link) << c.body.toStdString();
        ASSERT_TRUE(reported.has_value());
        EXPECT_EQ(reported->kind, c.kind);
        // Exactly one request, also for the failing cases: a failed check is not repeated by
        // itself.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].method, QByteArray("GET"));
    }
}

TEST(UpdateChecker, AnOversizedOrCutFeedFails) {
    struct Case {
        const char* name;
        FakeHttpServer::Reply reply;
        QString error;
    };
    FakeHttpServer::Reply huge{200, R"({"version":"9.9.9","notes":")"};
    // 300 * 1024 * 1024 is 314,572,800 bytes, far above the 1 MB limit named in the expected
    // error. The version 9.9.9 would count as an update if the start of the body were enough.
    huge.fillerBytes = 300LL * 1024 * 1024;
    FakeHttpServer::Reply cut{200, R"({"version":"9.9.9","url":"https://exa)"};
    // Announces 100 bytes more than the body has and then closes, so the transfer ends early. The
    // two cases have different messages, which shows that a cut transfer is told apart from an
    // oversized one.
    cut.declaredLength = cut.body.size() + 100;
    cut.closeAfterBody = true;
    const Case cases[] = {
        {"oversized", huge, QStringLiteral("업데이트 정보가 너무 큽니다 (한도 1 MB).")},
        {"cut", cut, QStringLiteral("업데이트 정보를 받지 못했습니다.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&](const FakeHttpServer::Request&) { return c.reply; });
        UpdateChecker checker(server.url(QStringLiteral("/feed.json")), QStringLiteral("0.1.0"));
        checker.start();
        const UpdateChecker::Result result = test::await(checker.checkForUpdates());
        EXPECT_EQ(result.kind, UpdateChecker::Result::Kind::failed);
        EXPECT_EQ(result.error, c.error);
    }
}

TEST(UpdateChecker, FeedFromEnvironmentAllowsLoopbackOnly) {
    qputenv("VELUNT_UPDATE_FEED_URL", "http://127.0.0.1:8080/feed.json");
    EXPECT_EQ(UpdateChecker::configuredFeedUrl(), QUrl(QStringLiteral("http://127.0.0.1:8080/feed.json")));
    qputenv("VELUNT_UPDATE_FEED_URL", "http://updates.example.org/feed.json");
    EXPECT_TRUE(UpdateChecker::configuredFeedUrl().isEmpty());
    qputenv("VELUNT_UPDATE_FEED_URL", "https://updates.example.org/feed.json");
    EXPECT_EQ(UpdateChecker::configuredFeedUrl(), QUrl(QStringLiteral("https://updates.example.org/feed.json")));
    // The environment belongs to the whole process, so a value left here would reach later tests.
    qunsetenv("VELUNT_UPDATE_FEED_URL");
}

}  // namespace
}  // namespace velunt
