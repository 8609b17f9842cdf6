/*
 * Runs the notification manager against a fake notification service on the session bus and checks
 * what is sent, replaced, closed and answered. A post goes out as an asynchronous call; the
 * service's answer brings the notice's id, which notificationPosted reports, and clicks and
 * closings come back later as signals. The tests therefore wait for each effect before they check
 * it. Those using the fake need its service name free and are skipped otherwise, so a desktop with
 * its own notification service skips them. The last test starts a private bus on which no such
 * service exists.
 */
#include "app/notification_manager.h"
#include "fake_notification_server.h"
#include "support/test_env.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using test::FakeNotificationServer;

class NotificationManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running at all. It applies to the whole
        // fixture, including the test that brings its own bus.
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
    }

    // Posts through `post` and waits for the service's answer.
    static uint postAndWait(NotificationManager& manager, const std::function<void()>& post) {
        // Empty until an answer is in, which keeps "no answer yet" apart from an answer of 0, the
        // id reported when a post fails.
        std::optional<uint> id;
        // Connected before posting so that the answer cannot be missed. It takes the answer to any
        // post, so earlier posts should have been answered before the next one is made this way.
        auto connection = QObject::connect(&manager, &NotificationManager::notificationPosted, [&](uint v) { id = v; });
        post();
        test::waitUntil([&] { return id.has_value(); }, std::chrono::seconds(30));
        // The lambda refers to a local variable, so it must not stay connected after this function
        // returns.
        QObject::disconnect(connection);
        // A timeout gives 0 as well, which is why callers that rely on the id check it against 0
        // first.
        return id.value_or(0);
    }
};

TEST_F(NotificationManagerTest, MicActivityArgumentsAndActions) {
    // The service is created before the manager so that its name is already on the bus when the
    // manager is set up and posts.
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    int recording = 0, captions = 0, options = 0;
    manager.onStartRecording = [&] { ++recording; };
    manager.onStartCaptionsOnly = [&] { ++captions; };
    manager.onShowTranslationOptions = [&] { ++options; };

    // Posting the same kind twice must give two separate notices, each with an id of its own, so
    // that an action can be traced to the one it belongs to.
    const uint first = postAndWait(manager, [&] { manager.postMicActivity(); });
    const uint second = postAndWait(manager, [&] { manager.postMicActivity(); });
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    ASSERT_EQ(server.calls().size(), 2);
    const FakeNotificationServer::Call& call = server.calls()[0];
    EXPECT_EQ(call.appName, QStringLiteral("Velunt"));
    EXPECT_EQ(call.replacesId, 0u);  // two notifications stay two
    EXPECT_EQ(server.calls()[1].replacesId, 0u);
    EXPECT_EQ(call.summary, QStringLiteral("회의가 감지되었습니다"));
    EXPECT_EQ(call.body, QStringLiteral("마이크가 사용 중입니다. 자막만 보거나 회의 기록을 남길 수 있습니다."));
    // The list is flat, alternating an action's key with its label. Here that makes three actions:
    // the click on the notice itself and two buttons.
    EXPECT_EQ(call.actions, QStringList({QStringLiteral("default"), QString(), QStringLiteral("START_RECORDING"),
                                         QStringLiteral("기록하며 시작"), QStringLiteral("START_CAPTIONS_ONLY"),
                                         QStringLiteral("자막만 보기")}));
    // In the desktop notification protocol an urgency of 2 means critical.
    EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), 2);
    // The ids come from the service, while the identifier is the manager's own: a common prefix
    // with a part that differs for each notice.
    EXPECT_NE(manager.posted().value(first).identifier, manager.posted().value(second).identifier);
    EXPECT_TRUE(manager.posted().value(first).identifier.startsWith(QStringLiteral("mic-activity-")));

    server.invokeAction(first, QStringLiteral("START_RECORDING"));
    ASSERT_TRUE(test::waitUntil([&] { return recording == 1; }, std::chrono::seconds(30)));
    server.invokeAction(second, QStringLiteral("START_CAPTIONS_ONLY"));
    ASSERT_TRUE(test::waitUntil([&] { return captions == 1; }, std::chrono::seconds(30)));
    // The second notice has already been acted on once and still responds, so an action alone does
    // not make the manager forget it.
    server.invokeAction(second, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return options == 1; }, std::chrono::seconds(30)));

    // An unknown id and an unknown action are ignored.
    server.invokeAction(9999, QStringLiteral("START_RECORDING"));
    // The id is known here but the key is not, the reverse of the line above.
    server.invokeAction(first, QStringLiteral("SOMETHING_ELSE"));
    // A closed notification is forgotten: a late action on it does nothing.
    server.close(first);
    // The closing arrives as a signal, so the entry disappears some time after the call. Waiting
    // for it makes the next action a late one.
    ASSERT_TRUE(test::waitUntil([&] { return !manager.posted().contains(first); }, std::chrono::seconds(30)));
    server.invokeAction(first, QStringLiteral("START_RECORDING"));
    // The marker: a later action arrives after the ignored ones.
    server.invokeAction(second, QStringLiteral("START_RECORDING"));
    // Messages from one sender arrive in order, so once this action has counted the ignored ones
    // have been handled too. The total is 2: one from the first notice, one from here.
    ASSERT_TRUE(test::waitUntil([&] { return recording == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(recording, 2);
    EXPECT_EQ(captions, 1);
    EXPECT_EQ(options, 1);
}

TEST_F(NotificationManagerTest, SummaryFailedOpensItsMeetingOnClickOnly) {
    // This service announces body-markup, which means it reads the body as markup, so the manager
    // has to escape plain text before sending it.
    FakeNotificationServer server({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    QVariantList opened;
    manager.onOpenMeeting = [&](const QVariant& id) { opened << id; };
    // Let the capabilities arrive so texts are escaped for this markup-rendering server.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));

    const uint id = postAndWait(manager, [&] {
        manager.postSummaryFailed(QStringLiteral("meeting-42"), QStringLiteral("Q&A <plan>"), QStringLiteral("모델 오류"));
    });
    // A failure without a meeting is still posted, but a click on it has nothing to open.
    const uint withoutMeeting = postAndWait(manager, [&] {
        manager.postSummaryFailed(QVariant(), QStringLiteral("제목"), QStringLiteral("오류"));
    });
    ASSERT_EQ(server.calls().size(), 2);
    const FakeNotificationServer::Call& call = server.calls()[0];
    EXPECT_EQ(call.summary, QStringLiteral("회의 요약에 실패했습니다"));
    // The meeting's title and the error are joined by a line break after escaping: & becomes &amp;
    // and <plan> becomes &lt;plan&gt;.
    EXPECT_EQ(call.body, QStringLiteral("Q&amp;A &lt;plan&gt;\n모델 오류"));
    // No buttons: only the click on the notification itself.
    EXPECT_EQ(call.actions, QStringList({QStringLiteral("default"), QString()}));
    EXPECT_EQ(manager.posted().value(id).category, NotificationManager::summaryFailedCategory);

    server.invokeAction(id, QStringLiteral("other"));           // not the click: nothing
    server.invokeAction(withoutMeeting, QStringLiteral("default"));  // no meeting: nothing
    // Sent last on purpose. The two actions before it are handled first, so anything they opened
    // would stand ahead of meeting-42 in the list.
    server.invokeAction(id, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(30)));
    // The condition is never true, so the full 200 ms pass and an unwanted second opening would
    // have time to show up.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(opened, QVariantList{QStringLiteral("meeting-42")});
}

// Covers the same route as the failed summary for a failed export, which has its own category but
// opens its meeting through the same callback.
TEST_F(NotificationManagerTest, AFailedExportIsSaidWithItsMeetingWhichAClickOpens) {
    FakeNotificationServer server({QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("body-markup")});
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    QVariantList opened;
    manager.onOpenMeeting = [&](const QVariant& id) { opened << id; };
    // Lets the full 300 ms pass so the service's capabilities can arrive. A post made before that
    // could not know whether its text has to be escaped.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));

    const uint id = postAndWait(manager, [&] {
        // The title itself contains tags, which have to appear as text and not turn the word bold.
        manager.postExportFailed(QStringLiteral("meeting-7"), QStringLiteral("<b>주간</b> 회의"),
                                 QStringLiteral("/home/u/회의록: Permission denied"));
    });
    // Asserted rather than expected, because the first call is read right below.
    ASSERT_EQ(server.calls().size(), 1);
    const FakeNotificationServer::Call& call = server.calls()[0];
    EXPECT_EQ(call.summary, QStringLiteral("회의 기록 파일을 저장하지 못했습니다"));
    EXPECT_EQ(call.body, QStringLiteral("&lt;b&gt;주간&lt;/b&gt; 회의\n/home/u/회의록: Permission denied"));
    EXPECT_EQ(call.actions, QStringList({QStringLiteral("default"), QString()}));
    EXPECT_EQ(manager.posted().value(id).category, NotificationManager::exportFailedCategory);

    server.invokeAction(id, QStringLiteral("default"));
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(opened, QVariantList{QStringLiteral("meeting-7")});
}

// The counterpart to the markup tests: without body-markup the service shows the body as it is, so
// escaping would put &lt; and &amp; in front of the user.
TEST_F(NotificationManagerTest, OtherNotificationsHaveNoActionsAndKeepPlainTextsWithoutMarkup) {
    FakeNotificationServer server;  // no body-markup
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    // Waits for the capabilities here as well, so the plain texts are the result of an answer
    // without body-markup and not of an answer still on its way.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    postAndWait(manager, [&] { manager.postTranslationFallback(QStringLiteral("ko → <x>")); });
    postAndWait(manager, [&] { manager.postLanguagePackStarted(QStringLiteral("ko → en")); });
    postAndWait(manager, [&] { manager.postLanguagePackCompleted(QStringLiteral("ko → en")); });
    postAndWait(manager, [&] { manager.postLanguagePackFailed(QStringLiteral("실패 & 끝")); });
    ASSERT_EQ(server.calls().size(), 4);
    EXPECT_EQ(server.calls()[0].summary, QStringLiteral("AI 모델 번역으로 전환했습니다"));
    EXPECT_EQ(server.calls()[0].body,
              QStringLiteral("Apple 번역이 지원하지 않는 언어(ko → <x>)라 AI 모델 번역(로컬)을 사용합니다. 처음에는 모델 "
                             "다운로드로 시간이 걸릴 수 있습니다."));
    EXPECT_EQ(server.calls()[1].body,
              QStringLiteral("ko → en 언어팩 다운로드 창을 열었습니다. Apple 확인 창에서 다운로드를 승인하세요."));
    EXPECT_EQ(server.calls()[2].summary, QStringLiteral("Apple 번역 언어팩 준비 완료"));
    EXPECT_EQ(server.calls()[2].body, QStringLiteral("ko → en 번역을 다시 시작할 수 있습니다."));
    EXPECT_EQ(server.calls()[3].body, QStringLiteral("실패 & 끝"));
    // Not even the click on the notice is offered as an action, so these four are purely
    // informative.
    for (const auto& call : server.calls()) EXPECT_TRUE(call.actions.isEmpty());
    // Notifications without a category are not kept.
    EXPECT_TRUE(manager.posted().isEmpty());
}

// Follows the single recording notice through its life: replaced by the next state, withdrawn,
// withdrawn before its id is known, overtaken by a newer post, and dismissed by the user.
TEST_F(NotificationManagerTest, TheRecordingNoticeIsReplacedByItsNextStateAndTakenBackWhenItIsOver) {
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();

    // Held, then stopped: one notice on the desktop, the newer text in place of the older.
    const uint held = postAndWait(manager, [&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); });
    ASSERT_NE(held, 0u);
    EXPECT_EQ(server.calls().last().summary, QStringLiteral("녹음을 저장하지 못하고 있습니다"));
    EXPECT_EQ(server.calls().last().replacesId, 0u);
    const uint stopped = postAndWait(manager, [&] { manager.postRecordingInterrupted(false, QStringLiteral("disk full")); });
    // The second post names the first one's id, which asks the service to put the new text in its
    // place. This fake then answers with the same id, so one notice remains on show.
    EXPECT_EQ(server.calls().last().replacesId, held);
    EXPECT_EQ(server.calls().last().summary, QStringLiteral("녹음 저장이 중단되었습니다"));
    EXPECT_EQ(stopped, held);
    EXPECT_EQ(server.shown(), QList<uint>{held});

    // Its state is over: closed by the id the service gave; a second withdrawal asks nothing.
    manager.withdrawRecordingInterrupted();
    ASSERT_TRUE(test::waitUntil([&] { return server.shown().isEmpty(); }, std::chrono::seconds(30)));
    // This also prepares the check further down: if the repeated withdrawal sent another request,
    // the second entry of this list would be the old id and not the early one.
    EXPECT_EQ(server.closeRequests(), QList<uint>{held});
    manager.withdrawRecordingInterrupted();

    // Taken back before the service answered the post: closed once the id arrives.
    const uint early = postAndWait(manager, [&] {
        manager.postRecordingInterrupted(true, QStringLiteral("disk full"));
        // Called in the same breath as the post, before the answer can be processed. The manager
        // has no id to close yet, so it has to remember the withdrawal until one arrives.
        manager.withdrawRecordingInterrupted();
    });
    ASSERT_NE(early, 0u);
    ASSERT_TRUE(test::waitUntil([&] { return server.closeRequests().size() == 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests().last(), early);
    EXPECT_TRUE(server.shown().isEmpty());

    // Two states posted before the first was answered: only the newer stays.
    std::optional<uint> latest;
    int answers = 0;
    // Stays connected for the rest of the test, so later posts change latest as well; it is read
    // before they are made.
    QObject::connect(&manager, &NotificationManager::notificationPosted, [&](uint id) {
        ++answers;
        latest = id;
    });
    manager.postRecordingInterrupted(true, QStringLiteral("disk full"));
    manager.postRecordingInterrupted(false, QStringLiteral("disk full"));
    // Waits for both the two answers and the single notice, because the last answer alone does not
    // say that the older notice has gone from the desktop.
    ASSERT_TRUE(test::waitUntil([&] { return answers == 2 && server.shown().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.shown(), QList<uint>{*latest});
    EXPECT_EQ(server.calls().last().summary, QStringLiteral("녹음 저장이 중단되었습니다"));

    // Dismissed by the user: the next notice is a new one, not a replacement of a gone one.
    server.close(*latest, 2);
    // Another post's answer comes after that signal: once it is in, the signal has been handled.
    postAndWait(manager, [&] { manager.postLanguagePackFailed(QStringLiteral("barrier")); });
    postAndWait(manager, [&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); });
    // A 0 asks for a new notice. Naming the dismissed id would refer to something the user has
    // already sent away.
    EXPECT_EQ(server.calls().last().replacesId, 0u);
}

// The recording notice's title says what became of the recording: held, stopped, or never begun
// (a recordings folder that links to nowhere); a later state takes the same notice's place.
TEST_F(NotificationManagerTest, TheRecordingNoticeTitleSaysWhatBecameOfTheRecording) {
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    // One state of the notice: the call that posts it and the texts expected for it. The call
    // refers to the manager above, so it has to run while that exists.
    struct Case {
        std::function<void()> post;
        QString title;
        QString body;
    };
    // The order matters, since each row is posted over the one before and must receive the same
    // id.
    const Case cases[] = {
        {[&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); },
         QStringLiteral("녹음을 저장하지 못하고 있습니다"),
         QStringLiteral("저장 공간이 생기면 녹음을 이어서 저장합니다. 자막과 회의 기록은 계속됩니다. 오류: disk full")},
        {[&] { manager.postRecordingInterrupted(false, QStringLiteral("disk full")); },
         QStringLiteral("녹음 저장이 중단되었습니다"), QStringLiteral("자막과 회의 기록은 계속됩니다. disk full")},
        {[&] { manager.postRecordingNotStarted(QStringLiteral("link to nowhere")); }, QStringLiteral("녹음을 시작하지 못했습니다"),
         QStringLiteral("자막과 회의 기록은 계속됩니다. link to nowhere")},
    };
    // The first row's id, against which the later rows are compared. 0 marks it as not set yet,
    // which is possible because an id of 0 has been ruled out before it is stored.
    uint first = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        const uint id = postAndWait(manager, c.post);
        ASSERT_NE(id, 0u);
        if (first == 0) first = id;
        EXPECT_EQ(id, first);
        EXPECT_EQ(server.calls().last().summary, c.title);
        EXPECT_EQ(server.calls().last().body, c.body);
    }
    EXPECT_EQ(server.shown(), QList<uint>{first});
}

// The manager keeps one current notice for the recording and another for the sound. Posting,
// replacing or withdrawing one must leave the other as it is.
TEST_F(NotificationManagerTest, TheLostSoundNoticeGoesItsOwnWayBesideTheRecordingNotice) {
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    const QString reason = QString::fromUtf8("사운드 서버와의 연결이 끊겼습니다");

    const uint recording = postAndWait(manager, [&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); });
    const uint lost = postAndWait(manager, [&] { manager.postSoundInterrupted(true, reason); });
    ASSERT_NE(lost, 0u);
    EXPECT_NE(lost, recording);
    // The recording notice is on show at this moment, yet the sound notice does not replace it: 0
    // asks for a notice of its own.
    EXPECT_EQ(server.calls().last().replacesId, 0u);
    EXPECT_EQ(server.calls().last().summary, QString::fromUtf8("소리가 끊겨 다시 연결하는 중입니다"));
    EXPECT_TRUE(server.calls().last().body.contains(reason));

    // Only the microphone's sound lost (the system audio came back first): said in the same
    // notice, naming the microphone.
    const uint microphone = postAndWait(manager, [&] { manager.postMicrophoneInterrupted(reason); });
    // The microphone's loss shares the sound notice's place, so the service is given the id of the
    // reconnect notice.
    EXPECT_EQ(server.calls().last().replacesId, lost);
    EXPECT_EQ(microphone, lost);
    EXPECT_EQ(server.calls().last().summary, QString::fromUtf8("마이크 소리가 끊겼습니다"));
    EXPECT_TRUE(server.calls().last().body.contains(reason));

    // Not back in time: the end takes the reconnect's place.
    const uint ended = postAndWait(manager, [&] { manager.postSoundInterrupted(false, reason); });
    EXPECT_EQ(server.calls().last().replacesId, lost);
    EXPECT_EQ(server.calls().last().summary, QString::fromUtf8("소리가 돌아오지 않아 세션을 끝냈습니다"));
    EXPECT_EQ(ended, lost);
    // Four posts have left two notices, the recording's untouched and the sound's with its third
    // text.
    EXPECT_EQ(server.shown(), QList<uint>({recording, lost}));

    // Each is taken back by its own id.
    manager.withdrawSoundInterrupted();
    ASSERT_TRUE(test::waitUntil([&] { return server.shown().size() == 1; }, std::chrono::seconds(30)));
    // Exactly one request with the sound's id: withdrawing it did not touch the recording.
    EXPECT_EQ(server.closeRequests(), QList<uint>{lost});
    EXPECT_EQ(server.shown(), QList<uint>{recording});
    manager.withdrawRecordingInterrupted();
    ASSERT_TRUE(test::waitUntil([&] { return server.shown().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests(), QList<uint>({lost, recording}));

    // Dismissed by the user: the next loss is a new notice.
    const uint next = postAndWait(manager, [&] { manager.postSoundInterrupted(true, reason); });
    // The reason 2 is the protocol's code for a notice dismissed by the user. The post after it
    // serves as a barrier, as its answer arrives behind this signal.
    server.close(next, 2);
    postAndWait(manager, [&] { manager.postLanguagePackFailed(QStringLiteral("barrier")); });
    postAndWait(manager, [&] { manager.postSoundInterrupted(true, reason); });
    EXPECT_EQ(server.calls().last().replacesId, 0u);
}

// Only the reconnect of the sound that the session needs is urgent and stays until it is taken
// back; the microphone's loss (the session goes on) and the session's end are ordinary notices
// that expire, so none of them is still on the desktop long after.
TEST_F(NotificationManagerTest, OnlyTheSoundsReconnectStaysUpTheOtherSoundNoticesExpire) {
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    NotificationManager manager;
    manager.configure();
    const QString reason = QString::fromUtf8("사운드 서버와의 연결이 끊겼습니다");
    // One sound state with the urgency it must carry and whether it goes away by itself.
    struct Case {
        const char* name;
        std::function<void()> post;
        int urgency;
        bool expires;
    };
    // Lasting and expiring states alternate, although they all use the same notice. That shows
    // urgency and timeout are set by each post and not carried over from the text it replaces.
    const Case cases[] = {
        {"reconnecting", [&] { manager.postSoundInterrupted(true, reason); }, 2, false},
        {"the microphone alone", [&] { manager.postMicrophoneInterrupted(reason); }, 1, true},
        {"reconnecting again", [&] { manager.postSoundInterrupted(true, reason); }, 2, false},
        {"the session ended", [&] { manager.postSoundInterrupted(false, reason); }, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(postAndWait(manager, c.post), 0u);
        const FakeNotificationServer::Call& call = server.calls().last();
        // In the protocol 1 is normal and 2 is critical.
        EXPECT_EQ(call.hints.value(QStringLiteral("urgency")).toInt(), c.urgency);
        if (c.expires) {
            EXPECT_EQ(call.expireTimeout, NotificationManager::expiringNoticeTimeoutMs);
            // Checked separately because a timeout of 0 would mean that the notice never expires,
            // the opposite of what is wanted here.
            EXPECT_GT(call.expireTimeout, 0);
        } else {
            // With -1 the manager names no time of its own and leaves it to the service, which
            // together with the critical urgency is what keeps the notice up.
            EXPECT_EQ(call.expireTimeout, -1);
        }
    }
    EXPECT_EQ(server.shown().size(), 1) << "one notice, each state in the place of the one before";
}

// A service may answer a replace with a new id and show the new notice beside the older one: the
// older one is then closed, and the next state replaces the id the service gave last.
TEST_F(NotificationManagerTest, AReplaceAnsweredWithANewIdClosesTheOlderNotice) {
    FakeNotificationServer server;
    if (!server.isRegistered()) GTEST_SKIP() << "notification name taken";
    // Makes the fake behave like such a service: a replace gets a new id and both notices are on
    // show until one is closed.
    server.setAnswersReplacesWithNewIds(true);
    NotificationManager manager;
    manager.configure();

    const uint held = postAndWait(manager, [&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); });
    ASSERT_NE(held, 0u);
    const uint stopped = postAndWait(manager, [&] { manager.postRecordingInterrupted(false, QStringLiteral("disk full")); });
    EXPECT_EQ(server.calls().last().replacesId, held);
    ASSERT_NE(stopped, 0u);
    ASSERT_NE(stopped, held);
    // The manager notices that the answer differs from the id it asked to replace and closes the
    // older one. That request follows the answer, hence the wait.
    ASSERT_TRUE(test::waitUntil([&] { return server.shown() == QList<uint>{stopped}; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests(), QList<uint>{held});

    const uint again = postAndWait(manager, [&] { manager.postRecordingInterrupted(true, QStringLiteral("disk full")); });
    // The chain continues from the id given last, not from the first one, which is closed by now.
    EXPECT_EQ(server.calls().last().replacesId, stopped);
    ASSERT_TRUE(test::waitUntil([&] { return server.shown() == QList<uint>{again}; }, std::chrono::seconds(30)));
    EXPECT_EQ(server.closeRequests(), (QList<uint>{held, stopped}));

    // Withdrawn while a replace is on its way: the notice it names and the new one both go.
    const uint replacing = postAndWait(manager, [&] {
        // Sends a replace of the notice called again and withdraws at once, while the new id is
        // still unknown. Two notices have to go: the one being replaced and the one the answer
        // brings.
        manager.postRecordingInterrupted(false, QStringLiteral("disk full"));
        manager.withdrawRecordingInterrupted();
    });
    ASSERT_NE(replacing, again);
    ASSERT_TRUE(test::waitUntil([&] { return server.shown().isEmpty(); }, std::chrono::seconds(30)));
    // The first two requests belong to the steps above, so the comparison starts at the third: the
    // replaced notice first, then the new one.
    EXPECT_EQ(server.closeRequests().mid(2), (QList<uint>{again, replacing}));
}

// A bus of the test's own with no service files: nothing on it can be started on demand, so no
// notification service is there, whatever the machine has installed.
class BusWithoutServices {
public:
    // Writes a bus configuration, starts dbus-daemon with it and connects to the address the
    // daemon prints. Any step that fails returns early and leaves the connection unconnected, so
    // the user of this class has to check isConnected() before relying on the bus.
    BusWithoutServices() {
        if (!m_dir.isValid()) return;
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        if (!config.open(QIODevice::WriteOnly)) return;
        // The listening socket is placed in the temporary directory, and no service directories
        // are named, so this bus has nothing to start on demand.
        config.write(QStringLiteral(
                         "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n"
                         "  <type>session</type>\n"
                         "  <listen>unix:dir=%1</listen>\n"
                         "  <auth>EXTERNAL</auth>\n"
                         "  <policy context=\"default\">\n"
                         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                         "    <allow eavesdrop=\"true\"/>\n"
                         "    <allow own=\"*\"/>\n"
                         "  </policy>\n"
                         "</busconfig>\n")
                         .arg(m_dir.path())
                         .toUtf8());
        // Closing writes out what is buffered, so the daemon finds the complete file when it
        // starts.
        config.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        // Without --nofork the daemon could move to the background, and the process held here
        // would no longer be the one to stop. The address goes to standard output, which is read
        // below.
        m_daemon.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(30000)) return;
        // The daemon prints its address once it listens.
        QByteArray address;
        while (!address.contains('\n') && m_daemon.waitForReadyRead(30000)) address += m_daemon.readAllStandardOutput();
        // Drops the line break that ended the reading loop, since it is not part of the address.
        // Nothing is left if the daemon ended or stayed silent for 30 seconds.
        address = address.trimmed();
        if (address.isEmpty()) return;
        m_connection = QDBusConnection::connectToBus(QString::fromUtf8(address), m_name);
    }
    // Leaves the bus before stopping it, then asks the daemon to end and kills it if it has not
    // done so within 30 seconds.
    ~BusWithoutServices() {
        QDBusConnection::disconnectFromBus(m_name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(30000)) m_daemon.kill();
        }
    }
    // The object owns a process and a named connection, which a copy would disconnect and stop a
    // second time.
    BusWithoutServices(const BusWithoutServices&) = delete;
    BusWithoutServices& operator=(const BusWithoutServices&) = delete;

    const QDBusConnection& connection() const { return m_connection; }

private:
    // Declared before the process and so removed after it, as the daemon's configuration and
    // socket are inside.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    // Qt keeps connections by name, and the destructor uses this one to disconnect. Two of these
    // objects at the same time would therefore share one connection.
    const QString m_name = QStringLiteral("bus-without-services");
    // QDBusConnection has no default constructor, so it needs a name here; the constructor
    // replaces it once the daemon's address is known.
    QDBusConnection m_connection{QString()};
};

// Posting without a notification service must still end: each post is answered with id 0, and
// nothing is kept waiting for a notice that does not exist.
TEST_F(NotificationManagerTest, MissingServiceIsIgnored) {
    BusWithoutServices bus;
    ASSERT_TRUE(bus.connection().isConnected()) << "dbus-daemon did not start";
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    // Two conditions are needed: the service is not running, and the bus could not start it
    // either. If it could be started, the first post would bring it up.
    ASSERT_FALSE(bus.connection().interface()->isServiceRegistered(name).value());
    ASSERT_FALSE(bus.connection().interface()->activatableServiceNames().value().contains(name));

    // The manager is handed the private connection, so whatever runs on the session bus plays no
    // part here.
    NotificationManager manager(bus.connection());
    manager.configure();
    std::vector<uint> answers;
    QObject::connect(&manager, &NotificationManager::notificationPosted, [&](uint id) { answers.push_back(id); });
    manager.postMicActivity();
    manager.postRecordingInterrupted(true, QStringLiteral("disk full"));
    // Withdrawn while the post is unanswered, so the remembered withdrawal meets a failed post
    // that has no id to close.
    manager.withdrawRecordingInterrupted();
    ASSERT_TRUE(test::waitUntil([&] { return answers.size() == 2; }, std::chrono::seconds(30)));
    // Two posts, two answers of 0: a failed call is reported through the same signal as a
    // successful one, so whoever waits for it is released.
    EXPECT_EQ(answers, (std::vector<uint>{0u, 0u}));
    // A microphone notice is normally kept for its actions, as the first test shows, but without
    // an id there is nothing to file it under.
    EXPECT_TRUE(manager.posted().isEmpty());
}

}  // namespace
}  // namespace velunt
