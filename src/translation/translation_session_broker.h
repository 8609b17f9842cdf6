#pragma once

#include "core/clock.h"
#include "core/errors.h"
#include "platform/apple/translation_framework.h"

#include <QObject>
#include <QRectF>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>

namespace velunt {

// One session of the system translation framework, for the pair it was delivered for. Boxes are
// compared by identity.
class TranslationSessionBox {
public:
    TranslationSessionBox(std::shared_ptr<apple::TranslationSession> session, apple::TranslationConfiguration configuration)
        : m_session(std::move(session)), m_configuration(std::move(configuration)) {}

    const std::shared_ptr<apple::TranslationSession>& session() const { return m_session; }
    const apple::TranslationConfiguration& configuration() const { return m_configuration; }

    // One framework request for the whole batch; every text gets its index as client identifier.
    // Exactly one translation per text comes back, in input order; a text the framework left
    // without an answer fails the batch.
    QCoro::Task<QStringList> translate(QStringList texts);

private:
    std::shared_ptr<apple::TranslationSession> m_session;
    apple::TranslationConfiguration m_configuration;
};

// The off-screen panel that hosts the framework's sessions and, while a language pack is
// prepared, explains that the framework's consent window follows. Kept as window state: the
// framework is absent on Linux, so nothing is ever put on screen.
struct TranslationPreparePanel {
    QRectF frame;
    double alpha = 0;
    int level = 0;  // 0 normal, 3 floating
    bool ignoresMouseEvents = true;
    QString title;
    int styleMask = 17;            // titled + utility window
    int collectionBehavior = 258;  // move to active space + full-screen auxiliary
    bool releasedWhenClosed = false;
    bool hidesOnDeactivate = false;
    bool movableByWindowBackground = true;
    bool orderedIn = false;
    bool isKey = false;
    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }
};

class TranslationSessionBroker : public QObject {
    Q_OBJECT
public:
    class BrokerError : public Error {
    public:
        enum class Kind { sessionTimeout };
        static BrokerError sessionTimeout();
        Kind kind() const { return Kind::sessionTimeout; }

    private:
        using Error::Error;
    };

    // Visible frame of the main screen; none when there is no screen.
    using ScreenFrameProvider = std::function<std::optional<QRectF>()>;

    TranslationSessionBroker(std::shared_ptr<apple::TranslationFramework> framework, std::shared_ptr<Clock> clock,
                             ScreenFrameProvider screenFrame = {});

    // The process-wide broker over the system framework.
    static TranslationSessionBroker& shared();

    // The box of a session for the pair: at once when the current box is for it, otherwise the
    // first one delivered within `timeout` (polled every 50 ms). Throws BrokerError::sessionTimeout,
    // or Cancelled when `stop` is requested.
    QCoro::Task<std::shared_ptr<TranslationSessionBox>> session(QString target, std::optional<QString> source,
                                                                Clock::Duration timeout, std::stop_token stop = {});
    void showPreparePanel(const QString& pairText);
    void hidePreparePanel();
    void ensureHostWindow();
    // The action the framework runs for each session it provides: the session becomes the current
    // box until `stop` is requested. Nothing waits on the clock for it, so a broker that goes away
    // leaves nothing behind.
    void attachSession(std::shared_ptr<apple::TranslationSession> session, std::stop_token stop);

    const std::optional<apple::TranslationConfiguration>& configuration() const { return m_configuration; }
    const std::optional<QString>& preparePairDescription() const { return m_preparePairDescription; }
    const TranslationPreparePanel* window() const { return m_window.get(); }
    const std::shared_ptr<TranslationSessionBox>& sessionBox() const { return m_sessionBox; }
    qint64 sessionGeneration() const { return m_sessionGeneration; }
    // The host view's texts: the headline and the explanation while a pair is shown, else none.
    std::optional<std::pair<QString, QString>> hostViewTexts() const;

signals:
    void configurationChanged();
    void preparePairDescriptionChanged();

private:
    void setConfiguration(std::optional<apple::TranslationConfiguration> configuration);
    void setPreparePairDescription(std::optional<QString> description);

    std::shared_ptr<apple::TranslationFramework> m_framework;
    std::shared_ptr<Clock> m_clock;
    ScreenFrameProvider m_screenFrame;
    std::optional<apple::TranslationConfiguration> m_configuration;
    std::optional<QString> m_preparePairDescription;
    std::unique_ptr<TranslationPreparePanel> m_window;
    std::shared_ptr<TranslationSessionBox> m_sessionBox;
    qint64 m_sessionGeneration = 0;
    std::optional<QString> m_currentTarget;
    std::optional<QString> m_currentSource;
    std::map<QString, int> m_waiting;  // waiting requests per pair
    // One per attached session whose action has not been stopped yet, by generation.
    std::map<qint64, std::unique_ptr<std::stop_callback<std::function<void()>>>> m_sessionStops;
};

}  // namespace velunt
