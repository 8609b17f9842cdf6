/*
 * Hands out system translation sessions through a single configuration slot that all requests
 * share. session sets the wanted pair, the framework's callback hops to the main thread and
 * attachSession publishes the new session as the current box, which waiting requests find by
 * polling. Each box carries its pair, and each attachment a generation number, so a late stop
 * removes only its own box. A box translates a batch by matching replies to texts by index. The
 * remaining code keeps the state of the panel that hosts the sessions, switching it between hidden
 * and shown.
 */
#include "translation/translation_session_broker.h"

#include "core/main_thread.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <limits>
#include <map>

namespace velunt {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("TranslationSessionBroker", text); }

// Far outside usual screen coordinates, so the panel can stay ordered in without being seen.
const QRectF kHiddenFrame(-10000, -10000, 1, 1);

// A pair with a source gives "en>ko"; one without gives ">ko".
QString pairKey(const apple::TranslationConfiguration& c) { return c.source.value_or(QString()) + QLatin1Char('>') + c.target; }

std::optional<QRectF> primaryScreenFrame() {
    // QScreen needs a QGuiApplication. Under a plain core application there is no frame, and
    // showPreparePanel uses its fallback size.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return std::nullopt;
    if (QScreen* screen = QGuiApplication::primaryScreen()) return QRectF(screen->availableGeometry());
    return std::nullopt;
}

// A decimal integer: optional sign, then digits, within 64 bits.
std::optional<qint64> parseIndex(const std::optional<QString>& identifier) {
    if (!identifier || identifier->isEmpty()) return std::nullopt;
    const QString& s = *identifier;
    qsizetype i = (s[0] == u'+' || s[0] == u'-') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    // toLongLong would also accept surrounding whitespace, so the characters are checked first; "
    // 1" is not an index.
    for (qsizetype j = i; j < s.size(); ++j)
        if (s[j] < u'0' || s[j] > u'9') return std::nullopt;
    bool ok = false;
    const qint64 value = s.toLongLong(&ok);
    // Digits alone can still exceed 64 bits, which toLongLong reports here.
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

// Declared only in this source file, so code elsewhere can catch it just as Error.
class MissingTranslationError : public Error {
public:
    using Error::Error;
};

QCoro::Task<QStringList> TranslationSessionBox::translate(QStringList texts) {
    std::vector<apple::TranslationRequest> requests;
    requests.reserve(static_cast<std::size_t>(texts.size()));
    for (qsizetype i = 0; i < texts.size(); ++i) requests.push_back({texts[i], QString::number(i)});
    // The local copy keeps the session alive while the coroutine is suspended, even if the box is
    // released meanwhile; nothing after the await uses the box.
    auto session = m_session;
    const std::vector<apple::TranslationResponse> responses = co_await session->translations(std::move(requests));

    // Starts as a copy of the input only to have the right size; each slot is overwritten by an
    // answer or the batch fails.
    QStringList result = texts;
    std::vector<bool> answered(static_cast<std::size_t>(texts.size()), false);
    for (const auto& response : responses) {
        const auto index = parseIndex(response.clientIdentifier);
        // Replies may come in any order, and one without a usable index is skipped. For three
        // texts answered as "2", "0" and "7", the last is ignored and text 1 stays unanswered, so
        // the batch throws. If an index comes twice, the later reply wins.
        if (!index || *index < 0 || *index >= texts.size()) continue;
        result[static_cast<qsizetype>(*index)] = response.targetText;
        answered[static_cast<std::size_t>(*index)] = true;
    }
    // An untranslated text must not pass for its own translation.
    for (bool ok : answered)
        if (!ok) throw MissingTranslationError(tr(QT_TRANSLATE_NOOP("TranslationSessionBroker", "Apple 번역이 일부 문장의 번역을 돌려주지 않았습니다.")));
    co_return result;
}

TranslationSessionBroker::BrokerError TranslationSessionBroker::BrokerError::sessionTimeout() {
    return BrokerError(tr(QT_TRANSLATE_NOOP("TranslationSessionBroker", "Apple 번역 세션을 얻지 못했습니다 (시간 초과).")));
}

TranslationSessionBroker::TranslationSessionBroker(std::shared_ptr<apple::TranslationFramework> framework,
                                                   std::shared_ptr<Clock> clock, ScreenFrameProvider screenFrame)
    : m_framework(std::move(framework)),
      m_clock(std::move(clock)),
      m_screenFrame(screenFrame ? std::move(screenFrame) : ScreenFrameProvider(&primaryScreenFrame)) {}

TranslationSessionBroker& TranslationSessionBroker::shared() {
    // Never deleted, so this QObject is not destroyed during static destruction, when the
    // application object may already be gone.
    static auto* broker = new TranslationSessionBroker(apple::systemTranslationFramework(), Clock::system());
    return *broker;
}

void TranslationSessionBroker::setConfiguration(std::optional<apple::TranslationConfiguration> configuration) {
    // Setting an equal configuration again neither emits the signal nor calls the framework, so
    // the running action is left alone.
    if (m_configuration == configuration) return;
    m_configuration = std::move(configuration);
    emit configurationChanged();
    // The host view runs the framework's translation task with the new configuration; the
    // framework ends the previous configuration's action.
    QPointer<TranslationSessionBroker> self(this);
    // The callback may outlive the broker, so it holds a QPointer, which is tested only after the
    // hop to the main thread.
    m_framework->setConfiguration(m_configuration, [self](std::shared_ptr<apple::TranslationSession> session, std::stop_token stop) {
        runOnMain([self, session = std::move(session), stop = std::move(stop)]() mutable {
            if (!self) return;
            self->attachSession(std::move(session), std::move(stop));
        });
    });
}

void TranslationSessionBroker::setPreparePairDescription(std::optional<QString> description) {
    if (m_preparePairDescription == description) return;
    m_preparePairDescription = std::move(description);
    emit preparePairDescriptionChanged();
}

QCoro::Task<std::shared_ptr<TranslationSessionBox>> TranslationSessionBroker::session(QString target, std::optional<QString> source,
                                                                                      Clock::Duration timeout, std::stop_token stop) {
    ensureHostWindow();
    const apple::TranslationConfiguration wanted{source, target};
    auto reconfigure = [&] {
        m_currentTarget = target;
        m_currentSource = source;
        m_sessionBox.reset();
        setConfiguration(wanted);
    };
    // A request for a different pair takes the slot at once, even while others wait; those get it
    // back through the loop below. A request for the configured pair only waits for its box.
    if (!m_configuration || m_currentTarget != target || m_currentSource != source) reconfigure();

    auto isMine = [&] { return m_sessionBox && m_sessionBox->configuration() == wanted; };
    // (A copy: co_return of a member would move it out.)
    if (isMine()) co_return std::shared_ptr<TranslationSessionBox>(m_sessionBox);

    // Requests for different pairs take turns with the one configuration: while this request
    // waits, another pair may take it over; once that pair's session is delivered and nobody
    // waits for it any more, this request asks for its own pair again.
    struct Waiting {
        std::map<QString, int>& counts;
        QString key;
        Waiting(std::map<QString, int>& c, QString k) : counts(c), key(std::move(k)) { ++counts[key]; }
        // Runs on return, time-out and cancellation alike, so no count outlives its request. A
        // count of zero is erased because the loop tests whether the key is present, not its
        // value.
        ~Waiting() {
            if (--counts[key] == 0) counts.erase(key);
        }
    };
    const Waiting waiting(m_waiting, pairKey(wanted));
    const auto deadline = m_clock->now() + timeout;
    for (;;) {
        // Checked before the deadline, so a session that arrived during the last sleep is still
        // used, and even a zero timeout gets one look.
        if (isMine()) co_return std::shared_ptr<TranslationSessionBox>(m_sessionBox);
        if (m_clock->now() > deadline) throw BrokerError::sessionTimeout();
        // Say A waits for "en>ko" and B takes the slot for "ja>ko". Once B has its box and
        // returns, "ja>ko" leaves m_waiting, and A's next poll sets "en>ko" again. While another
        // request still waits for "ja>ko", A holds back.
        if ((m_currentTarget != target || m_currentSource != source) && m_sessionBox &&
            !m_waiting.contains(pairKey(m_sessionBox->configuration())))
            reconfigure();
        // Cancellation leaves the loop from here, as the sleep is what watches the stop token.
        co_await m_clock->sleep(std::chrono::milliseconds(50), stop);
    }
}

void TranslationSessionBroker::attachSession(std::shared_ptr<apple::TranslationSession> session, std::stop_token stop) {
    // Numbers the attachments, so the stop callback below can tell whether its session is still
    // the latest.
    const qint64 generation = ++m_sessionGeneration;
    // The framework's callback does not name the pair, so the box is labelled with the
    // configuration in force now; session compares that label with the wanted pair.
    auto box = std::make_shared<TranslationSessionBox>(std::move(session),
                                                       m_configuration.value_or(apple::TranslationConfiguration{}));
    m_sessionBox = box;
    // The framework may end the action on any thread; the box is dropped on the main thread. The
    // callback holds the box only weakly, so a stopped action keeps no session alive.
    QPointer<TranslationSessionBroker> self(this);
    std::weak_ptr<TranslationSessionBox> weakBox = box;
    auto onStop = [self, generation, weakBox] {
        runOnMain([self, generation, weakBox] {
            if (!self) return;
            // Erased in this queued step rather than in the callback itself, which keeps
            // m_sessionStops off the framework's thread.
            self->m_sessionStops.erase(generation);
            const auto box = weakBox.lock();
            // If session 1 is stopped after session 2 was attached, the generations differ (1
            // against 2) and the newer box stays.
            if (box && self->m_sessionGeneration == generation && self->m_sessionBox == box) self->m_sessionBox.reset();
        });
    };
    // Runs at once (queued) when the action was stopped before it was attached.
    m_sessionStops[generation] =
        std::make_unique<std::stop_callback<std::function<void()>>>(std::move(stop), std::function<void()>(std::move(onStop)));
}

void TranslationSessionBroker::ensureHostWindow() {
    // The panel is created once and reused; showing and hiding only change its fields.
    if (m_window) return;
    auto panel = std::make_unique<TranslationPreparePanel>();
    panel->frame = kHiddenFrame;
    panel->title = tr(QT_TRANSLATE_NOOP("TranslationSessionBroker", "Apple 번역 언어팩 다운로드"));
    panel->alpha = 0;
    panel->ignoresMouseEvents = true;
    panel->level = 0;
    panel->orderedIn = true;
    m_window = std::move(panel);
}

void TranslationSessionBroker::showPreparePanel(const QString& pairText) {
    ensureHostWindow();
    setPreparePairDescription(pairText);
    // The fallback keeps the panel placeable without a screen. The offsets are half of 440 by 170,
    // which centres it: in 1440 by 900 the centre is (720, 450) and the top left corner (500,
    // 365).
    const QRectF visible = m_screenFrame().value_or(QRectF(0, 0, 1440, 900));
    m_window->frame = QRectF(visible.center().x() - 220, visible.center().y() - 85, 440, 170);
    m_window->ignoresMouseEvents = false;
    m_window->alpha = 1.0;
    m_window->level = 3;
    m_window->isKey = true;
    m_window->orderedIn = true;
}

void TranslationSessionBroker::hidePreparePanel() {
    // Cleared before the window check, so hostViewTexts returns none even if no panel was ever
    // created.
    setPreparePairDescription(std::nullopt);
    if (!m_window) return;
    m_window->ignoresMouseEvents = true;
    m_window->alpha = 0;
    m_window->level = 0;
    m_window->frame = kHiddenFrame;
    m_window->isKey = false;
    // Hiding does not order the panel out: it goes back to being transparent and off screen, so it
    // can go on hosting sessions.
    m_window->orderedIn = true;
}

std::optional<std::pair<QString, QString>> TranslationSessionBroker::hostViewTexts() const {
    // The description doubles as the flag for whether a pair is being shown.
    if (!m_preparePairDescription) return std::nullopt;
    return std::pair{tr(QT_TRANSLATE_NOOP("TranslationSessionBroker", "Apple 번역 언어팩 다운로드")),
                     tr(QT_TRANSLATE_NOOP("TranslationSessionBroker",
                                          "%1 언어팩 다운로드 동의 창이 곧 표시됩니다.\n동의하면 백그라운드에서 설치되고, 이 창은 자동으로 닫힙니다."))
                         .arg(*m_preparePairDescription)};
}

}  // namespace velunt
