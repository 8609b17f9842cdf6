// The shared HTTP sender against a local server that streams, drips and cuts its answers.

#include "core/http.h"

#include "support/fake_http_server.h"
#include "support/qt_message_capture.h"
#include "support/test_env.h"

#include <QFile>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <utility>
#include <thread>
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
    enum class Framing { declared, closeDelimited, chunked };
    struct Case {
        const char* name;
        Framing framing;
    };
    for (const Case& c : {Case{"declared", Framing::declared}, Case{"undeclared", Framing::closeDelimited},
                          Case{"chunked", Framing::chunked}}) {
        SCOPED_TRACE(c.name);
        // 300 MB, generated as the client takes it.
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply;
            reply.body = "[";
            reply.fillerBytes = 300LL * 1024 * 1024;
            reply.declaredLength = c.framing == Framing::declared ? -1 : -2;
            reply.closeAfterBody = c.framing == Framing::closeDelimited;
            reply.chunked = c.framing == Framing::chunked;
            return reply;
        });
        const bool measured = resetPeakResident();
        const qint64 before = peakResidentBytes();
        const http::Response response = get(server, limits);
        EXPECT_EQ(response.failure, http::Failure::tooLarge);
        EXPECT_FALSE(response.ok());
        EXPECT_TRUE(response.body.isEmpty());
        EXPECT_EQ(response.networkError, QStringLiteral("응답이 너무 큽니다 (한도 2 MB)."));
        if (measured && before > 0) {
            EXPECT_LT(peakResidentBytes() - before, 64LL * 1024 * 1024);
        }
        // The client stopped taking the body at the limit: the server could not hand the system
        // much more than that (the two ends' socket buffers hold the rest).
        EXPECT_LT(server.bytesSent(), limit + 48LL * 1024 * 1024) << server.bytesSent();
    }
}

// Streams a chunked body from a thread of its own, as fast as the connection takes it, the way a
// separate server process does: the client's reading alone holds it back. Counts the bytes the
// system took from it.
class ChunkFloodServer {
public:
    explicit ChunkFloodServer(qint64 most) {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 1) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, most] { serve(most); });
    }
    ~ChunkFloodServer() {
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) ::close(m_listener);
    }
    ChunkFloodServer(const ChunkFloodServer&) = delete;
    ChunkFloodServer& operator=(const ChunkFloodServer&) = delete;

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/answer").arg(m_port)); }
    qint64 bytesSent() const { return m_sent; }
    // Waits until the client is gone (or the whole body went out).
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }

private:
    void serve(qint64 most) {
        pollfd waiting{m_listener, POLLIN, 0};
        if (::poll(&waiting, 1, 60000) != 1) return;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        // A client that stops reading without closing ends the test's wait all the same.
        const timeval patience{60, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const auto n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<size_t>(n));
        }
        std::string out = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Sixteen chunks of 64 KB per write.
        const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
        std::string burst;
        for (int i = 0; i < 16; ++i) burst += chunk;
        qint64 sent = 0;
        size_t offset = 0;
        while (sent < most) {
            if (offset == out.size()) {
                out = burst;
                offset = 0;
            }
            const auto n = ::send(connection, out.data() + offset, out.size() - offset, MSG_NOSIGNAL);
            if (n <= 0) break;
            offset += static_cast<size_t>(n);
            sent += n;
            m_sent = sent;
        }
        ::close(connection);
    }

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::thread m_thread;
};

TEST(HttpLimits, AChunkedFloodStopsAtTheLimit) {
    constexpr qint64 limit = 2 * 1024 * 1024;
    http::Limits limits;
    limits.maxBodyBytes = limit;
    for (const char* verb : {"GET", "POST", "GET", "POST"}) {
        SCOPED_TRACE(verb);
        ChunkFloodServer server(1024LL * 1024 * 1024);
        QNetworkAccessManager manager;
        const http::Response response = test::await(http::send(manager, QNetworkRequest(server.url()), verb,
                                                               verb == QByteArray("POST") ? QByteArray("{}") : QByteArray(),
                                                               limits));
        EXPECT_EQ(response.failure, http::Failure::tooLarge);
        EXPECT_TRUE(response.body.isEmpty());
        server.join();
        // What the server got out is the limit, what Qt may hold and what the two ends' socket
        // buffers took: far below the gigabyte it had to send.
        EXPECT_LT(server.bytesSent(), limit + 12LL * 1024 * 1024) << server.bytesSent();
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

// The answer had begun: its text says that it was cut off, not that no connection was made.
TEST(HttpLimits, ABodyCutOffAfterTheStatusIsATransportFailure) {
    const QByteArray half = R"({"choices":[{"message":{"content":"half)";
    const QByteArray compressed = test::gzip(R"({"choices":[{"message":{"content":"whole"}}]})", 200);
    enum class Framing { declared, chunked, closeDelimited };
    struct Case {
        const char* name;
        Framing framing;
        QByteArray body;     // what is sent before the connection closes
        QByteArray coding;   // Content-Encoding, empty for none
        qint64 declared;     // Content-Length for Framing::declared
    };
    // A chunked body without compression that stops after a whole chunk is not in the table: Qt
    // does not always report the missing last chunk, and nothing in the body tells.
    const Case cases[] = {
        {"declared length", Framing::declared, half, {}, half.size() + 1000},
        {"gzip with a declared length", Framing::declared, compressed.left(compressed.size() / 2), "gzip", compressed.size()},
        {"gzip, chunked", Framing::chunked, compressed.left(compressed.size() / 2), "gzip", 0},
        {"gzip ending with the connection", Framing::closeDelimited, compressed.left(compressed.size() / 2), "gzip", 0},
    };
    for (const Case& c : cases) {
        for (const int status : {200, 201, 500}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << status);
            FakeHttpServer server([&](const auto&) {
                FakeHttpServer::Reply reply;
                reply.status = status;
                reply.body = c.body;
                if (!c.coding.isEmpty()) reply.headers.emplaceBack("Content-Encoding", c.coding);
                reply.declaredLength = c.framing == Framing::declared ? c.declared : -2;
                reply.chunked = c.framing == Framing::chunked;
                reply.unterminated = true;
                reply.closeAfterBody = true;
                return reply;
            });
            const http::Response response = get(server, {});
            EXPECT_EQ(response.failure, http::Failure::network);
            EXPECT_EQ(response.status, status);
            EXPECT_TRUE(response.body.isEmpty());
            EXPECT_EQ(response.networkError, c.framing == Framing::declared
                                                 ? QStringLiteral("응답 본문이 %1 중 %2에서 끊겼습니다.")
                                                       .arg(http::formatByteCount(c.declared),
                                                            http::formatByteCount(c.body.size()))
                                                 : QStringLiteral("응답이 완료되기 전에 끊겼습니다."));
        }
    }
}

// Error answers are answers, however they are framed; the body of one is read whole.
TEST(HttpLimits, ErrorStatusesWithWholeBodiesAreAnswersNotFailures) {
    const QByteArray error = R"({"error":{"message":"x"}})";
    enum class Framing { declared, chunked, gzip };
    const std::pair<Framing, const char*> framings[] = {
        {Framing::declared, "declared length"}, {Framing::chunked, "chunked"}, {Framing::gzip, "gzip"}};
    for (const auto& [framing, name] : framings) {
        for (const int status : {400, 401, 403, 404, 413, 422, 429, 500, 503}) {
            SCOPED_TRACE(testing::Message() << name << ", " << status);
            FakeHttpServer server([&](const auto&) {
                FakeHttpServer::Reply reply{status, error};
                if (framing == Framing::chunked) reply.chunked = true;
                if (framing == Framing::gzip) {
                    reply.body = test::gzip(error);
                    reply.headers.emplaceBack("Content-Encoding", "gzip");
                }
                return reply;
            });
            const http::Response response = get(server, {});
            EXPECT_TRUE(response.ok()) << response.networkError.toStdString();
            EXPECT_EQ(response.status, status);
            EXPECT_EQ(response.body, error);
        }
    }
}

TEST(HttpLimits, CompressedBodiesAreDecodedAsTheyArrive) {
    // Distinct lines, so that a piece decoded twice or left out shows.
    QByteArray text;
    for (int i = 0; i < 20000; ++i) text += "line " + QByteArray::number(i) + "\n";
    const QByteArray gzipped = test::gzip(text);
    // Two gzip members one after the other are one body.
    const QByteArray twoMembers = test::gzip(text.left(1000)) + test::gzip(text.mid(1000));
    // The "deflate" coding is zlib data, and as common clients do, bare deflate data is taken too.
    const auto zlib = [](const QByteArray& data) { return qCompress(data).mid(4); };  // without Qt's length prefix
    const auto bare = [&zlib](const QByteArray& data) { return zlib(data).mid(2).chopped(4); };  // nor zlib's wrapper
    const QByteArray shortText = text.left(300);
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray coding;
        bool chunked;
        const QByteArray& decoded;
        int dripIntervalMs = 0;  // a byte at a time
    };
    const Case cases[] = {
        {"gzip", gzipped, "gzip", false, text},
        {"gzip, chunked", gzipped, "gzip", true, text},
        {"x-gzip", gzipped, "x-gzip", false, text},
        {"two gzip members", twoMembers, "gzip", false, text},
        {"deflate", zlib(text), "deflate", false, text},
        {"deflate, a byte at a time", zlib(shortText), "deflate", false, shortText, 1},
        {"bare deflate", bare(text), "deflate", false, text},
        {"bare deflate, chunked", bare(text), "deflate", true, text},
        {"bare deflate, a byte at a time", bare(shortText), "deflate", false, shortText, 1},
        {"identity", text, "identity", false, text},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply{200, c.body};
            reply.headers.emplaceBack("Content-Encoding", c.coding);
            reply.chunked = c.chunked;
            reply.dripIntervalMs = c.dripIntervalMs;
            return reply;
        });
        const http::Response response = get(server, {});
        ASSERT_TRUE(response.ok()) << response.networkError.toStdString();
        EXPECT_EQ(response.body, c.decoded);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].headers.value("accept-encoding"), "gzip, deflate");
    }
}

// The decoded size is what counts against the limit, as it is decoded: a small compressed body
// that inflates without end stops at the limit, at once, and is never held.
TEST(HttpLimits, ACompressedBodyIsHeldToTheLimitAsItInflates) {
    http::Limits limits;
    limits.maxBodyBytes = 2 * 1024 * 1024;
    // Long enough for a transfer that hangs to show as the deadline, not as the answer.
    limits.whole = std::chrono::seconds(30);
    // 300 MB of zeros in about 300 KB.
    const QByteArray bomb = test::gzip(QByteArray(1024 * 1024, '\0'), 300);
    ASSERT_LT(bomb.size(), 1024 * 1024);
    FakeHttpServer server([&](const auto&) {
        FakeHttpServer::Reply reply{200, bomb};
        reply.headers.emplaceBack("Content-Encoding", "gzip");
        return reply;
    });
    const bool measured = resetPeakResident();
    const qint64 before = peakResidentBytes();
    const http::Response response = get(server, limits);
    EXPECT_EQ(response.failure, http::Failure::tooLarge);
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(response.networkError, QStringLiteral("응답이 너무 큽니다 (한도 2 MB)."));
    if (measured && before > 0) {
        EXPECT_LT(peakResidentBytes() - before, 64LL * 1024 * 1024);
    }

    // At the limit exactly it is read; one byte more is too much.
    limits.maxBodyBytes = 100000;
    for (const qint64 size : {qint64(100000), qint64(100001)}) {
        SCOPED_TRACE(size);
        FakeHttpServer exact([&](const auto&) {
            FakeHttpServer::Reply reply{200, test::gzip(QByteArray(1, 'x'), size)};
            reply.headers.emplaceBack("Content-Encoding", "gzip");
            return reply;
        });
        const http::Response atLimit = get(exact, limits);
        if (size == limits.maxBodyBytes) {
            ASSERT_TRUE(atLimit.ok()) << atLimit.networkError.toStdString();
            EXPECT_EQ(atLimit.body, QByteArray(size, 'x'));
        } else {
            EXPECT_EQ(atLimit.failure, http::Failure::tooLarge);
        }
    }
}

// A body whose coding is unknown or whose compressed data is damaged ends the request at once
// with a reason, whatever the status.
TEST(HttpLimits, ACompressedBodyThatCannotBeDecodedFailsAtOnce) {
    QByteArray text;
    for (int i = 0; i < 2000; ++i) text += R"({"choices":[{"message":{"content":"번역 )" + QByteArray::number(i) + "\"}}]}\n";
    const QByteArray gzipped = test::gzip(text);
    QByteArray flipped = gzipped;
    for (qsizetype i = gzipped.size() / 3; i < gzipped.size() / 3 + 16; ++i) flipped[i] = char(flipped[i] ^ 0x5a);
    QByteArray badChecksum = gzipped;
    badChecksum[badChecksum.size() - 8] = char(badChecksum[badChecksum.size() - 8] ^ 0xff);  // the CRC-32
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray coding;
        QString error;
    };
    const QString damaged = QStringLiteral("응답 본문의 gzip 압축이 손상되어 풀 수 없습니다.");
    const Case cases[] = {
        {"not compressed at all", "plain text, not gzip", "gzip", damaged},
        {"damaged in the middle", flipped, "gzip", damaged},
        {"wrong checksum", badChecksum, "gzip", damaged},
        {"whole length, stream stops early", gzipped.left(gzipped.size() - 100), "gzip", damaged},
        {"garbage after the stream", gzipped + "garbage", "gzip", damaged},
        {"deflate that is not", "not zlib data", "deflate", QStringLiteral("응답 본문의 deflate 압축이 손상되어 풀 수 없습니다.")},
        {"one byte of deflate", "x", "deflate", QStringLiteral("응답 본문의 deflate 압축이 손상되어 풀 수 없습니다.")},
        {"an unknown coding", gzipped, "br", QStringLiteral("응답 본문의 인코딩(br)을 풀 수 없습니다.")},
    };
    http::Limits limits;
    limits.whole = std::chrono::seconds(30);
    for (const Case& c : cases) {
        for (const int status : {200, 404}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << status);
            FakeHttpServer server([&](const auto&) {
                FakeHttpServer::Reply reply{status, c.body};
                reply.headers.emplaceBack("Content-Encoding", c.coding);
                return reply;
            });
            const http::Response response = get(server, limits);
            EXPECT_EQ(response.failure, http::Failure::undecodable);
            EXPECT_FALSE(response.ok());
            EXPECT_FALSE(response.timedOut);
            EXPECT_EQ(response.status, status);
            EXPECT_TRUE(response.body.isEmpty());
            EXPECT_EQ(response.networkError, c.error);
        }
    }
}

// Qt fails a 401 answer itself before it hands over the body (which it holds back while it
// decides about authentication), and any error answer once it ends: a body that cannot be decoded
// must not make the reader fail the reply a second time. The answer still says its status.
TEST(HttpLimits, AnErrorAnswerWhoseBodyCannotBeDecodedIsFailedOnce) {
    const QByteArray error = R"({"error":{"message":"Incorrect API key provided."}})";
    QByteArray damaged = test::gzip(error.repeated(50));
    for (qsizetype i = damaged.size() / 2; i < damaged.size() / 2 + 8; ++i) damaged[i] = char(damaged[i] ^ 0x5a);
    struct Case {
        const char* name;
        int status;
        QByteArray body;
        QByteArray coding;
        bool chunked;
        QString error;
    };
    const QString damagedText = QStringLiteral("응답 본문의 gzip 압축이 손상되어 풀 수 없습니다.");
    const QString unknownText = QStringLiteral("응답 본문의 인코딩(br)을 풀 수 없습니다.");
    const Case cases[] = {
        {"401, damaged gzip", 401, damaged, "gzip", false, damagedText},
        {"401, damaged gzip, chunked", 401, damaged, "gzip", true, damagedText},
        {"401, an unknown coding", 401, error, "br", false, unknownText},
        {"407, an unknown coding", 407, error, "br", false, unknownText},
        {"429, an unknown coding", 429, error, "br", false, unknownText},
        {"429, an unknown coding, chunked", 429, error, "br", true, unknownText},
        {"429, damaged gzip", 429, damaged, "gzip", false, damagedText},
        {"500, damaged gzip", 500, damaged, "gzip", false, damagedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::QtMessageCapture messages;
        FakeHttpServer server([&](const auto&) {
            FakeHttpServer::Reply reply{c.status, c.body};
            reply.headers.emplaceBack("Content-Encoding", c.coding);
            reply.chunked = c.chunked;
            return reply;
        });
        http::Limits limits;
        limits.whole = std::chrono::seconds(30);
        const http::Response response = get(server, limits);
        test::drainEvents();
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.failure, http::Failure::undecodable);
        EXPECT_EQ(response.networkError, c.error);
        EXPECT_TRUE(response.body.isEmpty());
        const QStringList twice = messages.containing(QStringLiteral("must only be called once"));
        EXPECT_TRUE(twice.isEmpty()) << twice.join(u'\n').toStdString();
    }
}

// An undecodable error answer that is read to its end is still held to the limits: one that
// never ends stops at the body limit or at the whole deadline.
TEST(HttpLimits, AnUndecodableErrorAnswerThatNeverEndsStillStops) {
    {
        SCOPED_TRACE("a flood");
        FakeHttpServer server([](const auto&) {
            FakeHttpServer::Reply reply{500, "not br data"};
            reply.headers.emplaceBack("Content-Encoding", "br");
            reply.fillerBytes = 512LL * 1024 * 1024;
            return reply;
        });
        http::Limits limits;
        limits.maxBodyBytes = 1024 * 1024;
        limits.whole = 60s;
        const http::Response response = get(server, limits);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.failure, http::Failure::undecodable);
        EXPECT_EQ(response.networkError, QStringLiteral("응답 본문의 인코딩(br)을 풀 수 없습니다."));
        EXPECT_LT(server.bytesSent(), 64LL * 1024 * 1024) << server.bytesSent();
    }
    {
        SCOPED_TRACE("a drip");
        FakeHttpServer server([](const auto&) {
            FakeHttpServer::Reply reply{429, "not gzip data"};
            reply.headers.emplaceBack("Content-Encoding", "gzip");
            reply.fillerBytes = 1 << 20;
            reply.dripIntervalMs = 50;
            return reply;
        });
        http::Limits limits;
        limits.idle = 30s;
        limits.whole = 700ms;
        const http::Response response = get(server, limits);
        EXPECT_EQ(response.status, 429);
        EXPECT_EQ(response.failure, http::Failure::undecodable);
        EXPECT_EQ(response.networkError, QStringLiteral("응답 본문의 gzip 압축이 손상되어 풀 수 없습니다."));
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
