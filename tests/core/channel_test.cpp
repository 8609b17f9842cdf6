/*
 * Checks the two ends that makeChannel returns: which values survive a full buffer, how an error
 * close is ordered after buffered values, and when the termination callback runs. Values enter
 * through send, finish closes the stream with or without an exception, and receive or next hands
 * out what is buffered before reporting the end. Most tests do everything on one thread, finishing
 * before they drain; only the last two add threads, to make the consumer really wait.
 */
#include "core/channel.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace velunt;

TEST(Channel, StalledConsumerSeesOnlyTheNewest64) {
    auto [tx, rx] = makeChannel<int>(64);
    // A send that pushes out an older value still returns true, so the loss shows only in
    // droppedCount.
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(i));
    tx.finish();
    std::vector<int> got;
    while (auto v = rx.receive()) got.push_back(*v);
    ASSERT_EQ(got.size(), 64u);
    // Of 0 to 999 the last 64 remain: 0 to 935 were dropped, which makes 936 both the first value
    // left and the number lost.
    EXPECT_EQ(got.front(), 936);
    EXPECT_EQ(got.back(), 999);
    EXPECT_EQ(rx.droppedCount(), 936u);
}

TEST(Channel, UnboundedKeepsEverythingInOrder) {
    auto [tx, rx] = makeChannel<int>();
    for (int i = 0; i < 5000; ++i) tx.send(i);
    tx.finish();
    int expected = 0;
    while (auto v = rx.receive()) EXPECT_EQ(*v, expected++);
    // Guards against the loop ending early, since an empty channel would pass the comparisons
    // above.
    EXPECT_EQ(expected, 5000);
}

TEST(Channel, ErrorCloseReachesTheConsumerAfterBufferedValues) {
    auto [tx, rx] = makeChannel<int>();
    tx.send(1);
    tx.finish(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(rx.receive(), 1);
    EXPECT_THROW(rx.receive(), std::runtime_error);
    EXPECT_EQ(rx.receive(), std::nullopt);  // the error is reported once
}

TEST(Channel, ConsumerGoingAwayFiresTerminationAndStopsTheProducer) {
    auto [tx, rx] = makeChannel<int>();
    std::optional<ChannelTermination> why;
    int calls = 0;
    tx.onTermination([&](ChannelTermination t) {
        why = t;
        ++calls;
    });
    {
        // Moving the receiver into this scope makes the closing brace the moment the consumer goes
        // away, with the value 1 still unread.
        Receiver<int> consumer = std::move(rx);
        tx.send(1);
    }  // consumer dropped
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(why, ChannelTermination::cancelled);
    EXPECT_FALSE(tx.send(2));
    tx.finish();
    EXPECT_EQ(calls, 1);
}

TEST(Channel, FinishFiresTerminationOnce) {
    auto [tx, rx] = makeChannel<int>();
    int calls = 0;
    tx.onTermination([&](ChannelTermination t) {
        EXPECT_EQ(t, ChannelTermination::finished);
        ++calls;
    });
    tx.finish();
    tx.finish();
    rx.cancel();
    EXPECT_EQ(calls, 1);
}

TEST(Channel, BlockingReceiveWakesOnSendAndOnStop) {
    auto [tx, rx] = makeChannel<int>();
    std::thread producer([tx = tx] {
        // Gives receive time to block first, so that the send has a waiting consumer to wake.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tx.send(42);
    });
    EXPECT_EQ(rx.receive(), 42);
    producer.join();

    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_EQ(rx.receive(stop.get_token()), std::nullopt);
    stopper.join();
    // A stop yields nullopt just as a closed channel does; this tells the two apart.
    EXPECT_FALSE(rx.isTerminated());
}

TEST(Channel, AwaitableFromTheMainThreadWithAWorkerProducer) {
    auto [tx, rx] = makeChannel<int>();
    std::thread producer([tx = tx] {
        for (int i = 0; i < 100; ++i) tx.send(i);
        tx.finish(std::make_exception_ptr(std::runtime_error("end")));
    });
    auto consume = [](Receiver<int>& in) -> QCoro::Task<int> {
        int sum = 0;
        try {
            while (auto v = co_await in.next()) sum += *v;
        } catch (const std::runtime_error&) {
            sum = -sum;
        }
        co_return sum;
    };
    // 0 to 99 add up to 4950, and the minus sign shows that the exception arrived through co_await
    // after the values.
    EXPECT_EQ(test::await(consume(rx)), -4950);
    producer.join();
}
