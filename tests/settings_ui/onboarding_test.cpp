/*
 * Checks the onboarding from its state object up to the application's launch. OnboardingState is
 * tried first without its window: which engine the preparation picks, when a download starts and
 * how the steps move. The window tests then click through the steps, with a scripted speech
 * framework and a fake hub deciding what the prepare step meets. Entering that step starts the
 * preparation, so a test sets framework, hub and language before it opens the window there.
 * Finishing stores a flag in the defaults, and the last test shows that this flag decides whether
 * the next launch opens the window.
 */
#include "settings_ui/onboarding_state.h"
#include "settings_ui/onboarding_window.h"

#include "app/app_entry.h"
#include "app/app_state.h"
#include "app/fake_app_controller.h"
#include "pipeline/subtitle_store.h"
#include "settings_ui_test_support.h"
#include "support/fake_hub_server.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velunt {
namespace {

using namespace std::chrono_literals;
using test::q;
using Step = OnboardingState::Step;
using Kind = OnboardingEngineChoice::Kind;

const QString kWhisperRepo = QStringLiteral("ggerganov/whisper.cpp");

// Searches all descendants of root by exact label and skips hidden ones, so a button of a step
// that is not on show is not clicked by mistake. Returns null if none matches.
QPushButton* buttonTitled(QWidget* root, const QString& text) {
    for (auto* b : root->findChildren<QPushButton*>())
        if (b->text() == text && b->isVisibleTo(root)) return b;
    return nullptr;
}

// Holds what an onboarding window needs: the state, the app state and a hub with the default
// model. Tests may change hub and framework after SetUp, as long as it happens before the
// preparation that is to see it.
class OnboardingTest : public test::ModelsFixture {
protected:
    // The base fixture comes first, as it creates the settings and the manager that the objects
    // below are built on.
    void SetUp() override {
        test::ModelsFixture::SetUp();
        // The default model, as a missing download would fetch it: held after its first bytes.
        hub.addFile(kWhisperRepo, q("ggml-small.bin"), QByteArray(1024 * 1024, 's'), true);
        // Held after 200,000 of 1,048,576 bytes, about 19%, until a test releases it; this keeps
        // the unfinished state stable.
        hub.pauseFileAfter(kWhisperRepo, q("ggml-small.bin"), 200'000);
        speech = std::make_shared<test::ScriptedSpeechFramework>();
        // Without a system framework the preparation falls back to Whisper; a test that wants the
        // other way turns this on.
        speech->available = false;
        state = std::make_unique<OnboardingState>(*settings, *manager, settings->defaults(), speech);
        AppServices services;
        services.clock = std::make_shared<ManualClock>();
        appState = std::make_unique<AppState>(*settings, std::move(services));
    }
    // The window goes first, as it is built on the state, the app state and the manager. Held
    // connections are released before the base fixture cleans up, so that no download is left
    // waiting on the hub.
    void TearDown() override {
        window.reset();
        hub.releasePaused();
        test::ModelsFixture::TearDown();
        appState.reset();
    }

    // Opens a window at whatever step the state has reached, so a test can advance the state first
    // and start in the middle. The old window is destroyed before the new one is built, so two
    // windows do not follow the same state.
    void makeWindow() {
        window.reset();
        window = std::make_unique<OnboardingWindow>(*state, *appState, *manager, [this] {
            // Counting the calls lets tests tell finishing from merely closing the window, which
            // does not come through here.
            ++finishes;
            window->close();
        });
        window->show();
    }
    // Reads the stored flag; a missing entry counts as not completed.
    bool completed() { return settings->defaults().value(q("didCompleteOnboarding"), false).toBool(); }

    test::FakeHubServer hub;
    // Declared after the hub, so it is destroyed first and does not point to a server that is
    // gone.
    test::ScopedHubEndpoint endpoint{hub};
    // Shared with the state, so a change made by a test reaches a state that already exists.
    std::shared_ptr<test::ScriptedSpeechFramework> speech;
    std::unique_ptr<OnboardingState> state;
    std::unique_ptr<AppState> appState;
    std::unique_ptr<OnboardingWindow> window;
    int finishes = 0;
};

// Runs the preparation for each combination of framework, language and model on disk, and checks
// the choice, the stored engine and the download together.
TEST_F(OnboardingTest, PreparationTable) {
    const QString small = q("openai_whisper-small");
    struct Case {
        const char* name;
        bool frameworkExists;
        bool languageSupported;
        bool modelOnDisk;
        Kind expected;
        STTEngineKind engine;
        bool downloads;
        bool ready;
    };
    // The system framework wins only if it exists and supports the language. Otherwise Whisper is
    // chosen, and a download starts just when the model is absent. The second case has a supported
    // language but no framework and still gives Whisper.
    const Case cases[] = {
        {"no framework, model absent", false, false, false, Kind::whisper, STTEngineKind::whisper, true, false},
        {"no framework, model on disk", false, true, true, Kind::whisper, STTEngineKind::whisper, false, true},
        {"framework, language supported", true, true, false, Kind::appleSpeech, STTEngineKind::appleSpeech, false, true},
        {"framework, language unsupported, model absent", true, false, false, Kind::whisper, STTEngineKind::whisper, true,
         false},
        {"framework, language unsupported, model on disk", true, false, true, Kind::whisper, STTEngineKind::whisper,
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left a download held on the hub. It is cancelled and waited for
        // before the folder is removed, so that it can neither count for this case nor bring files
        // back.
        for (const QString& id : manager->downloadTaskIDs()) manager->cancelDownload(id);
        ASSERT_TRUE(test::waitUntil([&] { return manager->downloadTaskIDs().isEmpty(); }, 30s));
        QDir(whisperFolder).removeRecursively();
        if (c.modelOnDisk) putWhisperModel(small);
        // Starts from an engine that no case expects, so the check below passes only if the
        // preparation has stored its choice.
        settings->setSttEngine(STTEngineKind::openAI);
        settings->setSourceLanguage(q("ko"));
        speech->available = c.frameworkExists;
        speech->supported = c.languageSupported ? QStringList{q("ko")} : QStringList{};
        speech->asked.clear();
        // A new state for each case, since the choice of an earlier one would otherwise still be
        // there.
        OnboardingState fresh(*settings, *manager, settings->defaults(), speech);
        // Not ready before the preparation has run, even where the model is already on disk.
        EXPECT_FALSE(fresh.isEngineReady());

        test::await(fresh.prepareEngine());
        ASSERT_TRUE(fresh.engineChoice().has_value());
        EXPECT_EQ(fresh.engineChoice()->kind, c.expected);
        if (c.expected == Kind::whisper) {
            EXPECT_EQ(fresh.engineChoice()->model, small);
        }
        EXPECT_EQ(settings->sttEngine(), c.engine);
        // The chosen model stays the default one in every case, also when Whisper is not the
        // engine.
        EXPECT_EQ(settings->whisperModel(), small);
        // The framework is asked once, for the source language, and not at all if it does not
        // exist.
        EXPECT_EQ(speech->asked, c.frameworkExists ? QStringList{q("ko")} : QStringList{});
        EXPECT_EQ(fresh.downloadingModel(), c.downloads ? std::optional<QString>(small) : std::nullopt);
        // The progress entry is there as soon as the preparation returns, starting at 0.0, so a
        // view can show a bar before the first bytes arrive.
        EXPECT_EQ(manager->downloadProgress().contains(small), c.downloads);
        if (c.downloads) {
            EXPECT_EQ(manager->downloadProgress().value(small), 0.0);
        }
        EXPECT_EQ(fresh.isEngineReady(), c.ready);
        EXPECT_EQ(fresh.step(), Step::welcome);  // the preparation never moves the step
    }
}

TEST_F(OnboardingTest, DownloadedModelMakesTheEngineReady) {
    const QString small = q("openai_whisper-small");
    // Connected before the preparation, so that no early signal is missed.
    QSignalSpy readiness(state.get(), &OnboardingState::engineReadinessChanged);
    // Waits for the choice of engine, not for the download it starts; that is why the engine is
    // still not ready on the next line.
    test::await(state->prepareEngine());
    EXPECT_FALSE(state->isEngineReady());
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, 60s));
    hub.releasePaused();
    ASSERT_TRUE(test::waitUntil([&] { return state->isEngineReady(); }, 60s));
    // A lower bound, so further announcements between start and end do not break the test.
    EXPECT_GE(readiness.count(), 2);
    // Running again with the same outcome reports no runtime change and starts nothing.
    int changes = 0;
    settings->onRuntimeSettingChange = [&](RuntimeSettingChange) { ++changes; };
    test::await(state->prepareEngine());
    EXPECT_EQ(changes, 0);
    // The model is on disk by now, so the second run finds nothing to fetch.
    EXPECT_EQ(state->downloadingModel(), std::nullopt);
    EXPECT_FALSE(manager->hasDownloadTask(small));
}

// The window has the size of its content and offers no way to change it: no maximise button, the
// same minimum and maximum, and a resize request changes nothing.
TEST_F(OnboardingTest, TheWindowCannotBeResized) {
    makeWindow();
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    const QSize size = window->size();
    // QWidget::resize keeps within minimum and maximum; with both equal, the larger request ends
    // at the old size.
    window->resize(size.width() + 200, size.height() + 150);
    test::drainEvents();
    EXPECT_EQ(window->size(), size);
}

TEST_F(OnboardingTest, StepsNeverWrap) {
    QSignalSpy steps(state.get(), &OnboardingState::stepChanged);
    // Going back from the first step is ignored and sends no signal.
    state->goBack();
    EXPECT_EQ(state->step(), Step::welcome);
    EXPECT_EQ(steps.count(), 0);
    // Four calls for three moves: the fourth stays on the last step, so the count below is 3, not
    // 4.
    const Step forward[] = {Step::language, Step::prepare, Step::done, Step::done};
    for (Step expected : forward) {
        state->advance();
        EXPECT_EQ(state->step(), expected);
    }
    EXPECT_EQ(steps.count(), 3);
    const Step back[] = {Step::prepare, Step::language, Step::welcome, Step::welcome};
    for (Step expected : back) {
        state->goBack();
        EXPECT_EQ(state->step(), expected);
    }
    // Three moves back are added to the three forward; the extra call at the start again sends
    // nothing.
    EXPECT_EQ(steps.count(), 6);
    // Only 0 to 3 name a step. A number outside gives nullopt and is not pulled to the nearest
    // step.
    EXPECT_EQ(OnboardingState::stepFromRaw(0), Step::welcome);
    EXPECT_EQ(OnboardingState::stepFromRaw(3), Step::done);
    EXPECT_EQ(OnboardingState::stepFromRaw(4), std::nullopt);
    EXPECT_EQ(OnboardingState::stepFromRaw(-1), std::nullopt);
}

// Goes through all four steps by the buttons, with the model already on disk so that no download
// delays the walk.
TEST_F(OnboardingTest, WalkThroughToTheLastStepCompletesAndOpensTheStartChoice) {
    putWhisperModel(q("openai_whisper-small"));
    settings->setSourceLanguage(q("pt"));  // none of the seven: no row selected
    makeWindow();
    EXPECT_EQ(window->size(), QSize(480, 420));
    EXPECT_EQ(window->windowTitle(), q("Velunt 시작하기"));

    // Welcome: no back button, first dot lit.
    EXPECT_FALSE(window->backButton()->isVisibleTo(window.get()));
    EXPECT_TRUE(window->dots()->isLit(Step::welcome));
    EXPECT_FALSE(window->dots()->isLit(Step::language));
    test::screenshot(window.get(), q("onboarding-1-welcome"));
    buttonTitled(window.get(), q("시작하기"))->click();
    test::drainEvents();

    // Languages: both pickers list the seven languages; a pick is stored at once.
    ASSERT_EQ(state->step(), Step::language);
    EXPECT_TRUE(window->backButton()->isVisibleTo(window.get()));
    auto* view = qobject_cast<LanguageStepView*>(window->stepView());
    // The cast gives null for a view of another type, so this also shows that the window has
    // switched to the language step.
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->sourcePicker()->count(), 7);
    // Index -1 is QComboBox's "nothing selected". The stored "pt" has to survive this, as checked
    // below: showing the picker must not overwrite a language it does not list.
    EXPECT_EQ(view->sourcePicker()->currentIndex(), -1);
    EXPECT_EQ(view->targetPicker()->currentText(), q("한국어"));
    EXPECT_EQ(settings->sourceLanguage(), q("pt"));
    // QComboBox sends activated for a user's pick but not for setCurrentIndex, so the test sends
    // it itself, with the index looked up by language code.
    view->sourcePicker()->activated(view->sourcePicker()->findData(q("en")));
    EXPECT_EQ(settings->sourceLanguage(), q("en"));
    view->targetPicker()->activated(view->targetPicker()->findData(q("ja")));
    EXPECT_EQ(settings->targetLanguage(), q("ja"));
    view->sourcePicker()->activated(view->sourcePicker()->findData(q("ko")));
    test::screenshot(window.get(), q("onboarding-2-language"));
    buttonTitled(window.get(), q("다음"))->click();
    test::drainEvents();

    // Prepare: the model is on disk, so Whisper is ready at once.
    ASSERT_EQ(state->step(), Step::prepare);
    auto* prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    EXPECT_TRUE(window->dots()->isLit(Step::prepare));
    EXPECT_FALSE(window->dots()->isLit(Step::done));
    EXPECT_EQ(prepare->statusText(), q("모델 준비 완료"));
    EXPECT_TRUE(prepare->nextButton()->isEnabled());
    test::screenshot(window.get(), q("onboarding-3-prepare-ready"));
    prepare->nextButton()->click();
    test::drainEvents();

    // Done: no back button; trying it stores the flag, opens the start choice and closes the window.
    ASSERT_EQ(state->step(), Step::done);
    EXPECT_FALSE(window->backButton()->isVisibleTo(window.get()));
    test::screenshot(window.get(), q("onboarding-4-done"));
    // Reaching the last step is not enough; the flag is stored by the button there.
    EXPECT_FALSE(completed());
    buttonTitled(window.get(), q("첫 회의 기록해 보기"))->click();
    EXPECT_TRUE(completed());
    EXPECT_EQ(appState->subtitleStore().phase(), PipelinePhase::choosingMode());
    // The window calls its finish callback once, and it is this callback that closes it.
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(window->isVisible());
    // The flag is on disk for the next launch.
    EXPECT_TRUE(openDefaults(root.filePath(q("settings.json")))->value(q("didCompleteOnboarding")).toBool());
}

TEST_F(OnboardingTest, PrepareStepFollowsTheDownload) {
    // Two advances lead from welcome over language to prepare, so the window opened next starts
    // there and begins the preparation itself.
    state->advance();
    state->advance();
    makeWindow();
    auto* prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    // From here the download stands still, so the fraction read below and the bar's value belong
    // to the same moment.
    ASSERT_TRUE(test::waitUntil([&] { return hub.pausedConnections() == 1; }, 60s));
    test::drainEvents();
    // The default of -1 makes a missing entry fail the next check instead of passing as 0.
    const double fraction = manager->downloadProgress().value(q("openai_whisper-small"), -1);
    ASSERT_GE(fraction, 0.0);
    // The bar counts in thousandths, cut to a whole number: a fraction of 0.1907 gives 190.
    EXPECT_EQ(prepare->progressBar()->value(), static_cast<int>(fraction * 1000));
    EXPECT_EQ(prepare->statusText(), q("음성 인식 모델 다운로드 중…"));
    EXPECT_FALSE(prepare->nextButton()->isEnabled());
    EXPECT_EQ(prepare->progressBar()->maximum(), 1000);
    test::screenshot(window.get(), q("onboarding-3-prepare-downloading"));
    hub.releasePaused();
    ASSERT_TRUE(test::waitUntil([&] { return prepare->nextButton()->isEnabled(); }, 60s));
    EXPECT_EQ(prepare->statusText(), q("모델 준비 완료"));

    // Back and forward again prepares anew (nothing to download now).
    window->backButton()->click();
    test::drainEvents();
    EXPECT_EQ(state->step(), Step::language);
    buttonTitled(window.get(), q("다음"))->click();
    test::drainEvents();
    // The window has changed its step twice, so the view is fetched again and the old pointer is
    // not used any more.
    prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->statusText(), q("모델 준비 완료"));
}

TEST_F(OnboardingTest, AFailedDownloadIsSaidAndGoingBackAndForthTriesAgain) {
    // Set before the window opens, as opening it at the prepare step starts the download that has
    // to fail.
    hub.setFileStatus(kWhisperRepo, q("ggml-small.bin"), 404);
    state->advance();
    state->advance();
    makeWindow();
    auto* prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return !prepare->failureText().isEmpty(); }, 60s));
    EXPECT_EQ(prepare->statusText(), q("모델을 받지 못했습니다"));
    // The manager's own error is part of the text, so the user learns the cause and not just that
    // it failed.
    EXPECT_TRUE(prepare->failureText().contains(manager->lastErrors().value(q("openai_whisper-small"))));
    EXPECT_TRUE(prepare->failureText().contains(q("다시 받습니다")));
    EXPECT_FALSE(prepare->progressBar()->isVisibleTo(prepare)) << "nothing runs any more";
    // A failure leaves the engine not ready, so the user cannot go on from here.
    EXPECT_FALSE(prepare->nextButton()->isEnabled());
    test::screenshot(window.get(), q("onboarding-3-prepare-failed"));

    // The hub answers again: back and forward starts a new download, which completes.
    hub.setFileStatus(kWhisperRepo, q("ggml-small.bin"), 0);
    hub.releasePaused();
    window->backButton()->click();
    test::drainEvents();
    buttonTitled(window.get(), q("다음"))->click();
    test::drainEvents();
    prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    EXPECT_TRUE(prepare->failureText().isEmpty()) << "a new try clears the old failure";
    ASSERT_TRUE(test::waitUntil(
        [&] {
            // The new download is held after its first bytes like any other, so each poll releases
            // it until the engine is ready.
            hub.releasePaused();
            return prepare->nextButton()->isEnabled();
        },
        60s));
    EXPECT_EQ(prepare->statusText(), q("모델 준비 완료"));
}

TEST_F(OnboardingTest, PrepareStepWithTheSystemFrameworkNeedsNoDownload) {
    // The state was made in SetUp with the framework absent; it shares this object and sees the
    // change when the window starts the preparation.
    speech->available = true;
    speech->supported = {q("en")};
    settings->setSourceLanguage(q("en"));
    state->advance();
    state->advance();
    makeWindow();
    auto* prepare = qobject_cast<PrepareStepView*>(window->stepView());
    ASSERT_NE(prepare, nullptr);
    // The framework answers off the main thread: first the engine check.
    EXPECT_EQ(prepare->statusText(), q("엔진 확인 중…"));
    EXPECT_FALSE(prepare->nextButton()->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return prepare->nextButton()->isEnabled(); }));
    EXPECT_EQ(prepare->statusText(), q("바로 사용할 수 있어요"));
    // No entry at all, not even one at 0.0: choosing the system framework starts no download.
    EXPECT_TRUE(manager->downloadProgress().isEmpty());
}

TEST_F(OnboardingTest, ClosingFromTheTitleBarLeavesTheFlagUnset) {
    makeWindow();
    buttonTitled(window.get(), q("시작하기"))->click();
    test::drainEvents();
    // Takes the same way as the close button in the title bar, which does not run the finish
    // callback.
    window->close();
    EXPECT_FALSE(completed());
    EXPECT_EQ(finishes, 0);
    // "닫기" on the last step stores it without opening the start choice.
    state->advance();
    // The state was left at the language step, so two advances bring it to the last one, where the
    // new window opens.
    state->advance();
    makeWindow();
    buttonTitled(window.get(), q("닫기"))->click();
    EXPECT_TRUE(completed());
    EXPECT_EQ(finishes, 1);
    // "닫기" stores the flag like the other button, but leaves the pipeline's phase alone.
    EXPECT_NE(appState->subtitleStore().phase(), PipelinePhase::choosingMode());
}

// The application opens the onboarding window at first launch, and no more once it was completed.
TEST(OnboardingAtLaunch, OpensUntilCompletedAndFinishingClosesItself) {
    // The application is handed no defaults of its own, so this test works on the standard ones
    // and clears the flag before and after itself.
    const std::unique_ptr<QSettings> defaults = openStandardDefaults();
    defaults->remove(q("didCompleteOnboarding"));
    defaults->sync();
    QTemporaryDir root;
    AppSettings settings(openDefaults(root.filePath(q("settings.json"))));
    test::writeFile(root.filePath(q("whisper/openai_whisper-small/ggml.bin")));
    ModelManager manager(root.filePath(q("whisper")), root.filePath(q("hub")), settings, *defaults,
                         ModelManager::Services{std::make_shared<test::QuietWhisperSource>(), {}});
    auto speech = std::make_shared<test::ScriptedSpeechFramework>();
    speech->available = false;
    OnboardingState state(settings, manager, *defaults, speech);
    AppServices services;
    services.clock = std::make_shared<ManualClock>();
    AppState appState(settings, std::move(services));

    // Stands for one start of the program. Settings, manager and state are shared by both
    // launches, so what differs the second time is what the first one left behind.
    auto launch = [&](test::FakeAppController& controller) {
        AppEntryOptions options;
        options.clock = std::make_shared<ManualClock>();
        // Points to this machine, so a launch in the test does not ask an outside server for
        // updates.
        options.updateFeedUrl = QUrl(q("http://127.0.0.1:9/feed.json"));
        // The application passes in its own finish callback, so the closing checked below is the
        // application's work and not the test's.
        options.makeOnboardingWindow = [&](std::function<void()> onFinish) -> QWidget* {
            return new OnboardingWindow(state, appState, manager, std::move(onFinish));
        };
        auto app = std::make_unique<VeluntApp>(controller, options);
        app->showAtLaunch();
        return app;
    };
    {
        // Declared before the application, which refers to it and is therefore destroyed first.
        test::FakeAppController controller;
        auto app = launch(controller);
        // A QPointer turns null when its widget is deleted, which lets the test see the deletion
        // without touching a dead pointer.
        QPointer<QWidget> onboarding = app->onboardingWindow();
        ASSERT_NE(onboarding, nullptr);
        auto* window = qobject_cast<OnboardingWindow*>(onboarding.data());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowTitle(), q("Velunt 시작하기"));
        // Another window of the application has the focus when the user finishes.
        app->openHistoryWindow();
        QPointer<QWidget> history = app->historyWindow();
        history->activateWindow();
        // Three advances bring the state from the first step to the last, where "닫기" is offered.
        for (int i = 0; i < 3; ++i) state.advance();
        buttonTitled(window, q("닫기"))->click();
        // Waits until the window is deleted, not just hidden; this may need the event loop.
        ASSERT_TRUE(test::waitUntil([&] { return onboarding.isNull(); }));
        // Finishing must close the onboarding window itself, not whichever window is active, so
        // the history window has to be still there and visible.
        ASSERT_NE(history, nullptr);
        EXPECT_TRUE(history->isVisible());
        EXPECT_TRUE(openStandardDefaults()->value(q("didCompleteOnboarding")).toBool());
    }
    {
        test::FakeAppController controller;
        auto app = launch(controller);
        // The state object still exists and could serve a window; it is the stored flag that keeps
        // it from opening.
        EXPECT_EQ(app->onboardingWindow(), nullptr);
    }
    // Puts the standard defaults back to a first launch, so that later tests do not find the flag
    // set.
    defaults->remove(q("didCompleteOnboarding"));
    defaults->sync();
}

}  // namespace
}  // namespace velunt
