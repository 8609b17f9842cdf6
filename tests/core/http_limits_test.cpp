// The shared HTTP sender against a local server that streams, drips and cuts its answers.

#include "core/http.h"

#include "support/fake_http_server.h"
#include "support/test_env.h"

#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;

http::Response get(const FakeHttpServer& server, const http::Limits& limits) {
    QNetworkAccessManager manager;
    return test::await(http::send(manager, QNetworkRequest(server.url(QStringLiteral("/answer"))), "GET", {}, limits));
}

// Resident memory of this process at its peak since the last reset, in bytes.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool resetPeakResident() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

TEST(HttpLimits, AnOversizedBodyEndsAtTheLimitAndIsNeverHeld) {
    constexpr qint64 limit = 2 * 1024 * 1024;
    http::Limits limits;
    limits.maxBodyBytes = limit;
    struct Case {
        const char* name;
        qint64 declared;  // -1: the true length, -2: none (ends with the connection)
    };
    for (const Case& c : {Case{"declared", -1}, Case{"undeclared", -2}}) {
        SCOPED_TRACE(c.name);
        // 300 MB, generated as the client takes it.
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply;
            reply.body = "[";
            reply.fillerBytes = 300LL * 1024 * 1024;
            reply.declaredLength = c.declared;
            reply.closeAfterBody = c.declared == -2;
            return reply;
        });
        const bool measured = resetPeakResident();
        const qint64 before = peakResidentBytes();
        const http::Response response = get(server, limits);
        EXPECT_EQ(response.failure, http::Failure::tooLarge);
        EXPECT_FALSE(response.ok());
        EXPECT_TRUE(response.body.isEmpty());
        EXPECT_EQ(response.networkError, QStringLiteral("응답이 너무 큽니다 (한도 2 MB)."));
        if (measured && before > 0) EXPECT_LT(peakResidentBytes() - before, 64LL * 1024 * 1024);
    }
}

TEST(HttpLimits, ABodyAtTheLimitIsRead) {
    http::Limits limits;
    limits.maxBodyBytes = 1000;
    FakeHttpServer server([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = "{}";
        reply.fillerBytes = 998;
        return reply;
    });
    const http::Response response = get(server, limits);
    ASSERT_TRUE(response.ok()) << response.networkError.toStdString();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "{}" + QByteArray(998, ' '));
}

TEST(HttpLimits, ADripEndsAtTheWholeDeadline) {
    // One byte every 50 ms keeps the idle timer content for ever; the whole deadline does not.
    FakeHttpServer server([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.body = "{\"choices\":[]}";
        reply.fillerBytes = 1 << 20;
        reply.dripIntervalMs = 50;
        return reply;
    });
    http::Limits limits;
    limits.idle = 30s;
    limits.whole = 700ms;
    const http::Response response = get(server, limits);
    EXPECT_EQ(response.failure, http::Failure::deadline);
    EXPECT_TRUE(response.timedOut);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(response.networkError, QStringLiteral("응답이 제한 시간(1초) 안에 끝나지 않았습니다."));
}

TEST(HttpLimits, ATransferBelowTheMinimumRateEnds) {
    FakeHttpServer server([](const auto&) {
        FakeHttpServer::Reply reply;
        reply.fillerBytes = 1 << 20;
        reply.dripIntervalMs = 50;
        return reply;
    });
    http::Limits limits;
    limits.idle = 30s;
    limits.whole = 0ms;
    limits.rateWindow = 400ms;
    limits.minimumBytes = 1024;
    const http::Response response = get(server, limits);
    EXPECT_EQ(response.failure, http::Failure::tooSlow);
    EXPECT_TRUE(response.body.isEmpty());
}

TEST(HttpLimits, ABodyCutOffAfterTheStatusIsATransportFailure) {
    for (const int status : {200, 201, 500}) {
        SCOPED_TRACE(status);
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply;
            reply.status = status;
            reply.body = R"({"choices":[{"message":{"content":"half)";
            reply.declaredLength = reply.body.size() + 1000;
            reply.closeAfterBody = true;
            return reply;
        });
        const http::Response response = get(server, {});
        EXPECT_EQ(response.failure, http::Failure::network);
        EXPECT_FALSE(response.networkError.isEmpty());
        EXPECT_TRUE(response.body.isEmpty());
    }
}

TEST(HttpLimits, ErrorStatusesWithWholeBodiesAreAnswersNotFailures) {
    for (const int status : {401, 404, 429, 500, 503}) {
        SCOPED_TRACE(status);
        FakeHttpServer server([&](const auto&) { return FakeHttpServer::Reply{status, R"({"error":"x"})"}; });
        const http::Response response = get(server, {});
        EXPECT_TRUE(response.ok()) << response.networkError.toStdString();
        EXPECT_EQ(response.status, status);
        EXPECT_EQ(response.body, R"({"error":"x"})");
    }
}

TEST(HttpLimits, ByteCountsForPeople) {
    EXPECT_EQ(http::formatByteCount(4 * 1024 * 1024), QStringLiteral("4 MB"));
    EXPECT_EQ(http::formatByteCount(1536 * 1024), QStringLiteral("1.5 MB"));
    EXPECT_EQ(http::formatByteCount(512 * 1024), QStringLiteral("512 KB"));
    EXPECT_EQ(http::formatByteCount(300), QStringLiteral("300 바이트"));
}

}  // namespace
}  // namespace velunt
