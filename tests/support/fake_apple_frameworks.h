/*
 * Stands in for the translation and language model interfaces, so that a test can script answers,
 * statuses and failures and then read back what was asked. Code under test registers an action
 * through setConfiguration, and deliver hands that action a scripted session with the stop token
 * of the current configuration. Model sessions come from makeSession, which lets the test adjust
 * them first and keeps them for inspection. The atomic fields may be read while another thread is
 * inside prepareTranslation; the other fields have no synchronization, so touch them from one
 * thread.
 */
#pragma once

// Scriptable stand-ins of the system translation framework and the on-device language model,
// for tests of the engines built over them.

#include "core/channel.h"
#include "platform/apple/foundation_models.h"
#include "platform/apple/translation_framework.h"

#include <QCoreApplication>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velunt::test {

class FakeTranslationSession : public apple::TranslationSession {
public:
    enum class Preparation { succeed, fail, hang };

    // Default: every request answered with "<TEXT>" upper-cased, in request order.
    std::function<std::vector<apple::TranslationResponse>(const std::vector<apple::TranslationRequest>&)> respond =
        [](const std::vector<apple::TranslationRequest>& requests) {
            std::vector<apple::TranslationResponse> out;
            // The identifier is passed through so a caller can match answers to requests: "hello"
            // with id "a" comes back as "HELLO" with id "a".
            for (const auto& r : requests) out.push_back({r.sourceText.toUpper(), r.clientIdentifier});
            return out;
        };
    std::atomic<Preparation> preparation{Preparation::succeed};
    std::atomic<int> prepareCalls{0};
    std::atomic<bool> prepareStopped{false};
    int translationCalls = 0;

    QCoro::Task<std::vector<apple::TranslationResponse>> translations(std::vector<apple::TranslationRequest> requests) override {
        ++translationCalls;
        co_return respond(requests);
    }

    void prepareTranslation(std::stop_token stop) override {
        ++prepareCalls;
        switch (preparation.load()) {
            case Preparation::succeed: return;
            case Preparation::fail: throw std::runtime_error("preparation failed");
            // Blocks the calling thread until stop is requested, so the request has to come from
            // another thread or be made beforehand. The predicate stays false so that a stray
            // wake-up does not end the wait.
            case Preparation::hang: {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                cv.wait(lock, stop, [] { return false; });
                prepareStopped = true;
                throw std::runtime_error("preparation stopped");
            }
        }
    }
};

class FakeTranslationFramework : public apple::TranslationFramework {
public:
    using Status = apple::LanguageAvailabilityStatus;

    std::map<std::pair<QString, QString>, Status> pairStatus;  // (source, target)
    Status defaultStatus = Status::installed;
    Status textStatus = Status::installed;
    bool textStatusThrows = false;
    int statusQueries = 0;
    std::vector<std::pair<QString, QString>> pairQueries;

    // Every configuration the host was given, in order.
    std::vector<std::optional<apple::TranslationConfiguration>> configurations;
    // Deliver a fresh session at once whenever the configuration changes.
    bool autoDeliver = false;
    std::vector<std::shared_ptr<FakeTranslationSession>> delivered;

    QCoro::Task<Status> status(QString source, QString target) override {
        ++statusQueries;
        pairQueries.emplace_back(source, target);
        // A pair without an entry falls back to defaultStatus, so a test lists just the
        // exceptions.
        auto it = pairStatus.find({source, target});
        co_return it == pairStatus.end() ? defaultStatus : it->second;
    }
    // Ignores its arguments and adds nothing to pairQueries, but shares statusQueries with the
    // pair overload.
    QCoro::Task<Status> status(QString, QString, bool) override {
        ++statusQueries;
        if (textStatusThrows) throw std::runtime_error("detection failed");
        co_return textStatus;
    }
    void setConfiguration(std::optional<apple::TranslationConfiguration> configuration, SessionAction action) override {
        // The earlier action is told to stop before its replacement is stored, even when the new
        // configuration is empty. A stop source cannot be rearmed, hence a new one per
        // configuration.
        if (m_stop) m_stop->request_stop();
        m_stop = std::make_shared<std::stop_source>();
        configurations.push_back(configuration);
        m_action = std::move(action);
        if (autoDeliver) deliver();
    }
    // The framework provides a session for the current configuration.
    std::shared_ptr<FakeTranslationSession> deliver() {
        auto session = std::make_shared<FakeTranslationSession>();
        delivered.push_back(session);
        // m_action is set together with m_stop, so a non-empty action implies a valid stop source.
        // Delivering twice for one configuration passes tokens of the same source.
        if (m_action) m_action(session, m_stop->get_token());
        return session;
    }
    // Ends the current action as the framework would when the host goes away.
    void endCurrentAction() {
        if (m_stop) m_stop->request_stop();
    }
    std::stop_token currentToken() const { return m_stop ? m_stop->get_token() : std::stop_token(); }

private:
    SessionAction m_action;
    std::shared_ptr<std::stop_source> m_stop;
};

// A conversation whose answers come from a script. With `gated` set, each turn waits until the
// test releases it (release order decides completion order).
class FakeLanguageModelSession : public apple::LanguageModelSession {
public:
    std::function<QString(const QString&)> answer = [](const QString& prompt) { return QStringLiteral("T:") + prompt; };
    // An empty entry lets its turn succeed, and so does running past the end of the list:
    // {nullopt, kind} means the first turn answers, the second throws and the third answers.
    std::vector<std::optional<apple::GenerationError::Kind>> failures;  // per turn, consumed in order
    QStringList prompts;
    int active = 0;
    int maxActive = 0;
    bool gated = false;
    Sender<int> gate;
    Receiver<int> gateReceiver;

    FakeLanguageModelSession() {
        auto [tx, rx] = makeChannel<int>();
        gate = tx;
        gateReceiver = std::move(rx);
    }

    QCoro::Task<QString> respond(QString prompt) override {
        prompts << prompt;
        ++active;
        maxActive = std::max(maxActive, active);
        // Takes one value per turn and ignores what it is. Failures are consumed after this wait,
        // so in gated runs they go to turns in completion order, not prompt order.
        if (gated) co_await gateReceiver.next();
        // Lowered before a possible throw, so a failed turn does not stay counted as active.
        --active;
        if (!failures.empty()) {
            auto failure = failures.front();
            failures.erase(failures.begin());
            if (failure) throw apple::GenerationError(*failure, "generation failed");
        }
        co_return answer(prompt);
    }
};

class FakeSystemLanguageModel : public apple::SystemLanguageModel {
public:
    apple::ModelAvailability state{true, apple::ModelUnavailableReason::other, {}};
    mutable int availabilityReads = 0;
    std::vector<QString> instructions;
    std::vector<std::shared_ptr<FakeLanguageModelSession>> sessions;
    std::function<void(FakeLanguageModelSession&)> configure;

    apple::ModelAvailability availability() const override {
        ++availabilityReads;
        return state;
    }
    std::shared_ptr<apple::LanguageModelSession> makeSession(const QString& instruction) override {
        instructions.push_back(instruction);
        auto session = std::make_shared<FakeLanguageModelSession>();
        // Runs before the caller sees the session, so gating and failures are in place for its
        // first turn.
        if (configure) configure(*session);
        sessions.push_back(session);
        return session;
    }
};

}  // namespace velunt::test
