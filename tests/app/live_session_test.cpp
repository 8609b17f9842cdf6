// A live session end to end, as the running application has it: production services over the
// PulseAudio test server, the X display and a fake online service on 127.0.0.1 (realtime
// transcription over a WebSocket and chat-completions translation on the same address). The
// session is started from the tray menu and the overlay's start button; speech played into the
// default sink reaches the service, the scripted captions and their translation appear in the
// overlay, and stopping from the menu ends everything.

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/app_state_controller.h"
#include "app/capture_engine_session.h"
#include "app/history_meeting_writer.h"
#include "app/overlay_session_host.h"
#include "overlay/subtitle_overlay_view.h"
#include "app/production_services.h"
#include "audio/pulse_test_util.h"
#include "audio/speech_fixture.h"
#include "history/history_writer.h"
#include "history/meeting.h"
#include "history/meeting_segment.h"
#include "history/model_container.h"
#include "history/model_context.h"
#include "history_window/history_window_view.h"
#include "history_window/meeting_detail_host.h"
#include "history_window/meeting_index_column.h"
#include "overlay/overlay_panel.h"
#include "overlay/subtitle_segment_row.h"
#include "pipeline/subtitle_store.h"
#include "settings/app_settings.h"
#include "settings/keychain_store.h"
#include "settings/user_defaults.h"
#include "support/fake_realtime_server.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QAction>
#include <QLayout>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace velunt {
namespace {

using namespace std::chrono_literals;

QString q(const char* s) { return QString::fromUtf8(s); }

// One address for both online services, as the real one has: a WebSocket upgrade goes to the
// realtime server, any other request is a chat completion answered by `translate`.
class FakeOpenAIService : public QObject {
public:
    FakeOpenAIService(test::FakeRealtimeServer& realtime, std::function<QString(const QString&)> translate)
        : m_realtime(realtime), m_translate(std::move(translate)) {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
        });
        qputenv("OPENAI_BASE_URL", QStringLiteral("http://127.0.0.1:%1/v1").arg(m_server.serverPort()).toUtf8());
    }
    ~FakeOpenAIService() override { qunsetenv("OPENAI_BASE_URL"); }

    QStringList translatedTexts;

private:
    void inspect(QTcpSocket* socket) {
        const QByteArray head = socket->peek(1 << 20);
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end < 0) return;
        const QByteArray lower = head.left(end).toLower();
        if (lower.contains("upgrade: websocket")) {
            disconnect(socket, nullptr, this, nullptr);
            socket->setParent(nullptr);
            m_realtime.m_server.handleConnection(socket);
            return;
        }
        qsizetype length = 0;
        const qsizetype at = lower.indexOf("content-length:");
        if (at >= 0) length = lower.mid(at + 15, lower.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        if (socket->bytesAvailable() < end + 4 + length) return;
        const QByteArray body = socket->read(end + 4 + length).mid(end + 4);
        const QJsonArray messages = QJsonDocument::fromJson(body).object().value(QStringLiteral("messages")).toArray();
        const QString text = messages.size() > 1 ? messages.at(1).toObject().value(QStringLiteral("content")).toString()
                                                 : QString();
        translatedTexts << text;
        const QByteArray reply =
            QJsonDocument(QJsonObject{{QStringLiteral("choices"),
                                       QJsonArray{QJsonObject{{QStringLiteral("message"),
                                                               QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                                                           {QStringLiteral("content"), m_translate(text)}}}}}}})
                .toJson(QJsonDocument::Compact);
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                      QByteArray::number(reply.size()) + "\r\n\r\n" + reply);
        socket->disconnectFromHost();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

    test::FakeRealtimeServer& m_realtime;
    std::function<QString(const QString&)> m_translate;
    QTcpServer m_server;
};

// The names of the process's threads.
QStringList threadNames() {
    QStringList names;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(id + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly)) names << QString::fromUtf8(comm.readAll()).trimmed();
    }
    names.sort();
    return names;
}

int threadCount() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("Threads:")) return line.mid(8).trimmed().toInt();
    return -1;
}

// The loudest sample of the 16-bit audio the service received.
int peakOf(const std::vector<QByteArray>& appends) {
    int peak = 0;
    for (const QByteArray& pcm : appends) {
        for (qsizetype i = 0; i + 1 < pcm.size(); i += 2) {
            qint16 v;
            std::memcpy(&v, pcm.constData() + i, 2);
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        }
    }
    return peak;
}

TEST(LiveSession, TrayStartCapturesSpeechShowsCaptionsAndStopsCleanly) {
    if (!test::hasPulseAudio()) GTEST_SKIP() << "no PulseAudio test server";
    if (!test::hasDisplay()) GTEST_SKIP() << "no X display";

    QTemporaryDir dir;
    AppSettings settings(openDefaults(dir.filePath(QStringLiteral("settings.json"))));
    settings.setSttEngine(STTEngineKind::openAI);
    settings.setTranslationEngine(TranslationEngineKind::openAI);
    settings.setSourceLanguage(QStringLiteral("en"));
    settings.setTargetLanguage(QStringLiteral("ko"));
    settings.setCaptureMicrophoneAudio(false);
    settings.setSaveMeetingAudio(false);
    settings.setTranscriptFolderPath(QString());
    settings.setOverlayClickThrough(false);
    settings.setLastUsedSpeakerMode(SpeakerMode::off);

    test::FakeRealtimeServer realtime;
    FakeOpenAIService service(realtime, [](const QString& text) {
        return text == QStringLiteral("Hello world.") ? q("안녕하세요, 세계.") : q("번역: ") + text;
    });

    // The key comes from the test keyring when there is one, else through an injected reader.
    ProductionServicesOptions options;
    const QString key = QStringLiteral("sk-live-test");
    KeychainStore keychain;
    keychain.service = QStringLiteral("ai.tarnwik.velunt.credentials.test");
    options.keychain = keychain;
    if (test::hasKeyring()) keychain.write(key, KeychainStore::openAIAccount());
    else options.readKeychain = [key](QString) -> QCoro::Task<std::optional<QString>> { co_return QString(key); };
    auto production = makeProductionServices(options);
    AppState state(settings, production->services);
    AppStateController controller(state);

    // The history store is a real file, as the application has it.
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("history.store")));
    HistoryWriter historyWriter(container->mainContext());
    HistoryMeetingWriter meetingWriter(historyWriter);
    AppEntryOptions entry;
    entry.runningTests = true;
    entry.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
    entry.openHistoryStore = [&](bool) {
        state.setHistoryWriter(&meetingWriter);
        return true;
    };
    // The history window as main.cpp builds it: the real store, writer and session controller.
    entry.makeHistoryWindowContent = [&](QWidget* window) -> QWidget* {
        HistoryWindowServices services;
        services.container = container;
        services.historyWriter = &historyWriter;
        services.appState = &state;
        services.settings = &settings;
        return new HistoryWindowView(std::move(services), window);
    };
    VeluntApp app(controller, entry);
    TrayIcon& tray = app.tray();

    auto choose = [&](const char* title) {
        tray.rebuild();
        QAction* action = tray.actionTitled(q(title));
        if (!action || !action->isEnabled()) return false;
        action->trigger();
        return true;
    };
    // The keyring client's threads (GLib's D-Bus worker and main context) live for the whole
    // process once started; start them before counting.
    ASSERT_EQ(test::await(production->services.readKeychain(KeychainStore::openAIAccount())), std::optional<QString>(key));
    const int threadsBefore = threadCount();
    const QStringList namesBefore = threadNames();

    // The tray's "세션 시작" shows the start choice in the overlay; its record button starts.
    ASSERT_TRUE(choose("세션 시작"));
    ASSERT_TRUE(test::waitUntil([&] { return production->overlay().isVisible(); }, 30s));
    OverlayPanel* panel = production->overlay().panel();
    ASSERT_NE(panel, nullptr);
    auto* record = panel->findChild<QAbstractButton*>(QStringLiteral("overlay.start.record"));
    ASSERT_NE(record, nullptr);
    record->click();
    ASSERT_TRUE(test::waitUntil([&] { return state.status().is(AppState::TranslationStatus::Kind::translating); }, 60s))
        << (state.status().is(AppState::TranslationStatus::Kind::failed) ? state.status().failureText().toStdString()
                                                                           : std::string());
    ASSERT_TRUE(test::waitUntil([&] { return realtime.connected(); }, 60s));
    EXPECT_EQ(realtime.authorization, QByteArray("Bearer ") + key.toUtf8());
    EXPECT_TRUE(realtime.requestUrl.toString().contains(QStringLiteral("intent=transcription")));
    EXPECT_TRUE(production->capture().engine().isCapturing());

    // Speech into the default sink reaches the service as audio.
    std::vector<float> speech;
    if (test::haveSpeechTools()) speech = test::speechSamples(QStringLiteral("Hello world."), QStringLiteral("en"), 48000);
    if (speech.empty()) speech = test::toneSamples(1.5, 440.0, 0.5f);
    auto player = test::play(dir, QStringLiteral("speech.wav"), speech);
    ASSERT_TRUE(test::waitUntil([&] { return peakOf(realtime.appends()) > 1000; }, 60s))
        << "no audible audio reached the service";

    // The service answers with scripted events: the captions and their translation appear.
    realtime.send(R"({"type":"input_audio_buffer.speech_started","item_id":"i1","audio_start_ms":100})");
    realtime.send(R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":"Hello"})");
    realtime.send(R"({"type":"input_audio_buffer.speech_stopped","item_id":"i1","audio_end_ms":1400})");
    realtime.send(
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"Hello world."})");
    auto shownRow = [&]() -> const SubtitleSegmentRowView* {
        for (auto* row : panel->findChildren<SubtitleSegmentRowView*>())
            if (row->isVisible() && row->row().segment.originalText == QStringLiteral("Hello world.") &&
                row->row().segment.translatedText == q("안녕하세요, 세계."))
                return row;
        return nullptr;
    };
    ASSERT_TRUE(test::waitUntil([&] { return shownRow() != nullptr; }, 60s)) << "the overlay never showed the caption";
    // The row settles inside the visible part of the list (after its rise and fade).
    EXPECT_TRUE(test::waitUntil([&] { return !shownRow()->visibleRegion().isEmpty(); }, 15s))
        << "the caption row lies outside the overlay's list";
    test::waitUntil([] { return false; }, 500ms);
    EXPECT_TRUE(service.translatedTexts.contains(QStringLiteral("Hello world.")));
    // The overlay as it is on screen.
    const QString shot = QDir(test::screenshotDir()).filePath(QStringLiteral("live_session_overlay.png"));
    EXPECT_TRUE(panel->grab().save(shot));
    EXPECT_TRUE(QFile::exists(shot));

    // The menu says what runs; stopping from it ends the session cleanly.
    EXPECT_EQ(MenuBarModel::statusText(controller.menuState()), q("회의 듣는 중 · 기록 중"));
    player->end();
    ASSERT_TRUE(choose("세션 중지"));
    ASSERT_TRUE(test::waitUntil([&] { return state.status().is(AppState::TranslationStatus::Kind::idle) && !state.isTearingDown(); }, 60s));
    EXPECT_FALSE(state.hasCaptureTask());
    EXPECT_TRUE(state.sttEngines().empty());
    EXPECT_FALSE(state.activeSTTSessionID().has_value());
    EXPECT_FALSE(production->capture().engine().isCapturing());
    EXPECT_FALSE(production->overlay().isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return realtime.clientClosed || !realtime.connected(); }, 60s));

    // The meeting was kept with its translated segment.
    EXPECT_FALSE(meetingWriter.currentMeeting().has_value());
    const std::vector<Meeting*> meetings = container->mainContext().fetchMeetings();
    ASSERT_EQ(meetings.size(), 1u);
    bool stored = false;
    for (MeetingSegment* segment : meetings[0]->segments())
        stored |= segment->originalText() == QStringLiteral("Hello world.") &&
                  segment->translatedText() == std::optional<QString>(q("안녕하세요, 세계."));
    EXPECT_TRUE(stored);
    // Every thread the session started has ended, but for the one that releases engines off the
    // main thread, which stays idle once started. A second session leaves no thread behind.
    auto describeThreads = [&] {
        return "threads before " + namesBefore.join(u',').toStdString() + ", now " + threadNames().join(u',').toStdString();
    };
    EXPECT_TRUE(test::waitUntil([&] { return threadCount() <= threadsBefore + 1; }, 90s)) << describeThreads();
    const int threadsAfterFirst = threadCount();
    const qsizetype messagesBefore = realtime.messages.size();
    ASSERT_TRUE(choose("세션 시작"));
    auto* captionsOnly = panel->findChild<QAbstractButton*>(QStringLiteral("overlay.start.captionsOnly"));
    ASSERT_NE(captionsOnly, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return captionsOnly->isVisible(); }, 30s));
    captionsOnly->click();
    ASSERT_TRUE(test::waitUntil([&] { return state.status().is(AppState::TranslationStatus::Kind::translating); }, 60s));
    EXPECT_EQ(state.activeSessionMode(), std::optional(TranslationSessionMode::captionsOnly));
    ASSERT_TRUE(test::waitUntil([&] { return realtime.messages.size() > messagesBefore; }, 60s));
    ASSERT_TRUE(choose("세션 중지"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return state.status().is(AppState::TranslationStatus::Kind::idle) && !state.isTearingDown(); }, 60s));
    EXPECT_FALSE(production->capture().engine().isCapturing());
    EXPECT_TRUE(test::waitUntil([&] { return threadCount() <= threadsAfterFirst; }, 90s)) << describeThreads();
    EXPECT_EQ(container->mainContext().fetchMeetings().size(), 1u);  // captions only keep nothing

    // "미팅 노트..." in the tray opens the history window over the store, listing the meeting the
    // first session recorded; choosing it shows it on the detail side.
    ASSERT_TRUE(choose("미팅 노트..."));
    ASSERT_TRUE(test::waitUntil([&] { return app.historyWindow() && app.historyWindow()->isVisible(); }, 30s));
    auto* history = app.historyWindow()->findChild<HistoryWindowView*>();
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(history->mode(), HistoryWindowMode::records);
    ASSERT_EQ(history->meetings().size(), 1u);
    Meeting* recorded = history->meetings().front();
    EXPECT_EQ(recorded, meetings[0]);  // the very object the writer wrote through
    MeetingIndexColumn* index = history->indexColumn();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->countText(), q("1개"));
    ASSERT_EQ(index->listModel()->rowCount(), 2);
    EXPECT_EQ(index->listModel()->index(0).data().toString(), q("오늘"));
    EXPECT_EQ(index->listModel()->index(1).data().toString(), recorded->title());
    emit index->listView()->clicked(index->listModel()->index(1));
    EXPECT_EQ(history->selectedMeeting(), recorded);
    EXPECT_NE(qobject_cast<MeetingDetailHost*>(history->detailWidget()), nullptr);
    EXPECT_TRUE(app.historyWindow()->grab().save(
        QDir(test::screenshotDir()).filePath(QStringLiteral("live_session_history.png"))));
    // The meeting is in the file, not only in memory.
    EXPECT_EQ(ModelContainer::open(container->path())->mainContext().fetchMeetingCount(), 1);

    if (test::hasKeyring()) keychain.deleteItem(KeychainStore::openAIAccount());
}

}  // namespace
}  // namespace velunt
