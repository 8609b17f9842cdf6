// The summary destination with model lists and tool checks that the test answers when it wants
// (so late answers can be staged), the key editor on the test keyring, and the tools' sign-in
// check through stand-in scripts in a private HOME.

#include "support/keyring_test_support.h"

#include "settings_ui/settings_ui_test_support.h"
#include "settings_ui/summary_api_key_editor.h"
#include "settings_ui/summary_settings_tab.h"
#include "summary/summary_test_support.h"

#include <QLabel>
#include <QLineEdit>

#include <coroutine>
#include <deque>
#include <memory>
#include <vector>

using namespace velunt;
using velunt::test::q;

namespace {

// One answer the test gives later.
template <class T>
struct Deferred {
    std::optional<T> value;
    std::optional<QString> error;
    bool done = false;
    std::coroutine_handle<> waiter;

    void resolve(T result) {
        value = std::move(result);
        finish();
    }
    void fail(const QString& message) {
        error = message;
        finish();
    }
    void finish() {
        done = true;
        if (auto h = std::exchange(waiter, {})) h.resume();
    }
};

template <class T>
QCoro::Task<T> awaitDeferred(std::shared_ptr<Deferred<T>> d) {
    struct Awaiter {
        std::shared_ptr<Deferred<T>> d;
        bool await_ready() const noexcept { return d->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { d->waiter = h; }
        void await_resume() const noexcept {}
    };
    // (No temporary inside the co_await expression: GCC 12 may destroy it twice.)
    Awaiter awaiter{d};
    co_await awaiter;
    if (d->error) throw Error(*d->error);
    co_return *d->value;
}

struct LoadCall {
    SummaryEngineKind kind;
    QStringList localModels;
    std::shared_ptr<Deferred<QList<SummaryModelOption>>> answer;
};
struct CheckCall {
    SubscriptionCLITool tool;
    std::shared_ptr<Deferred<SubscriptionCLIStatus>> answer;
};

// Services whose every call waits for the test.
struct DeferredServices {
    std::deque<LoadCall> loads;
    std::deque<CheckCall> checks;
    std::vector<std::weak_ptr<Deferred<QList<SummaryModelOption>>>> issuedLoads;
    std::vector<std::weak_ptr<Deferred<SubscriptionCLIStatus>>> issuedChecks;

    // A call the test never answered ends with the test, as a real one ends after the tab has
    // gone; a coroutine left waiting would keep its answer, and the answer it, alive for ever.
    ~DeferredServices() {
        for (const auto& issued : issuedLoads)
            if (auto d = issued.lock(); d && !d->done) d->fail(q("the test ended"));
        for (const auto& issued : issuedChecks)
            if (auto d = issued.lock(); d && !d->done) d->fail(q("the test ended"));
    }

    SummarySettingsServices services() {
        SummarySettingsServices s;
        s.loadModels = [this](SummaryEngineKind kind, QStringList local, KeychainStore, std::stop_token) {
            auto d = std::make_shared<Deferred<QList<SummaryModelOption>>>();
            loads.push_back({kind, local, d});
            issuedLoads.push_back(d);
            return awaitDeferred(d);
        };
        s.checkTool = [this](SubscriptionCLITool tool, std::stop_token) {
            auto d = std::make_shared<Deferred<SubscriptionCLIStatus>>();
            checks.push_back({tool, d});
            issuedChecks.push_back(d);
            return awaitDeferred(d);
        };
        return s;
    }
    LoadCall takeLoad() {
        EXPECT_FALSE(loads.empty());
        if (loads.empty()) return {SummaryEngineKind::mlx, {}, std::make_shared<Deferred<QList<SummaryModelOption>>>()};
        LoadCall call = loads.front();
        loads.pop_front();
        return call;
    }
};

SummaryModelOption option(const char* id, QStringList efforts = {}, std::optional<QString> defaultEffort = std::nullopt) {
    return {q(id), q(id).toUpper(), std::move(efforts), std::move(defaultEffort)};
}

const QStringList claudeEfforts{q("low"), q("medium"), q("high"), q("xhigh"), q("max")};

class SummaryTabTest : public ::testing::Test {
protected:
    void SetUp() override { keychain.service = test::uniqueKeyringService(); }
    std::unique_ptr<SummarySettingsTab> makeTab(SummarySettingsServices services) {
        auto tab = std::make_unique<SummarySettingsTab>(*file.settings, nullptr, keychain, std::move(services));
        tab->resize(760, 620);
        tab->show();
        test::drainEvents();
        return tab;
    }
    AppSettings& settings() { return *file.settings; }
    QStringList pickerCodes(SettingsPicker* picker) {
        QStringList codes;
        for (int i = 0; i < picker->count(); ++i) codes << picker->itemData(i).toString();
        return codes;
    }

    test::SettingsFile file;
    KeychainStore keychain;
    DeferredServices fake;
};

TEST_F(SummaryTabTest, ALateListOfThePreviousEngineIsDropped) {
    settings().setSummaryEngine(SummaryEngineKind::claudeCode);
    auto tab = makeTab(fake.services());
    LoadCall first = fake.takeLoad();
    EXPECT_EQ(first.kind, SummaryEngineKind::claudeCode);
    EXPECT_TRUE(tab->isLoadingModels());
    EXPECT_FALSE(tab->modelPicker()->isEnabled());

    ASSERT_TRUE(tab->enginePicker()->choose(q("codex")));
    EXPECT_EQ(settings().summaryEngine(), SummaryEngineKind::codex);
    LoadCall second = fake.takeLoad();
    EXPECT_EQ(second.kind, SummaryEngineKind::codex);

    // The old list arrives while the new one is still loading: nothing of it shows.
    first.answer->resolve({option("sonnet", claudeEfforts)});
    test::drainEvents();
    EXPECT_TRUE(tab->modelOptions().isEmpty());
    EXPECT_TRUE(tab->isLoadingModels());
    second.answer->resolve({option("gpt-5-codex", {q("low"), q("high")})});
    test::drainEvents();
    EXPECT_EQ(tab->modelOptions(), (QList<SummaryModelOption>{option("gpt-5-codex", {q("low"), q("high")})}));
    EXPECT_FALSE(tab->isLoadingModels());
    EXPECT_TRUE(tab->modelPicker()->isEnabled());

    // The same with a failure of the old engine arriving after the new list: no error shows.
    ASSERT_TRUE(tab->enginePicker()->choose(q("claudeCode")));
    LoadCall third = fake.takeLoad();
    ASSERT_TRUE(tab->enginePicker()->choose(q("mlx")));
    LoadCall fourth = fake.takeLoad();
    fourth.answer->resolve({});
    third.answer->fail(q("late failure"));
    test::drainEvents();
    EXPECT_FALSE(tab->modelError().has_value());
    EXPECT_EQ(tab->modelRow()->label()->help(), q("모델 탭에서 받은 로컬 모델 중에서 고릅니다."));
    EXPECT_FALSE(tab->isLoadingModels());
}

TEST_F(SummaryTabTest, EffortIsResetOnlyWhenTheChosenModelDoesNotOfferIt) {
    settings().setSummaryEngine(SummaryEngineKind::claudeCode);
    const QList<SummaryModelOption> list{option("sonnet", claudeEfforts, q("high")), option("opus", {q("low"), q("max")}),
                                         option("plain")};
    const struct {
        const char* storedEffort;
        const char* chosen;
        const char* effortAfter;
        bool effortRow;
    } rows[] = {
        {"high", "sonnet", "high", true},   // offered: kept
        {"high", "opus", "", true},         // not offered: the default
        {"max", "opus", "max", true},
        {"", "opus", "", true},             // the default stays the default
        {"low", "plain", "", false},        // a model without efforts
        {"ultra", "sonnet", "", true},
    };
    auto tab = makeTab(fake.services());
    fake.takeLoad().answer->resolve(list);
    test::drainEvents();
    for (const auto& row : rows) {
        settings().setSummaryModel(q("sonnet"), SummaryEngineKind::claudeCode);
        settings().setSummaryEffort(q(row.storedEffort), SummaryEngineKind::claudeCode);
        ASSERT_TRUE(tab->modelPicker()->choose(q(row.chosen))) << row.chosen;
        EXPECT_EQ(settings().summaryModel(SummaryEngineKind::claudeCode), q(row.chosen));
        EXPECT_EQ(settings().summaryEffort(SummaryEngineKind::claudeCode), q(row.effortAfter)) << row.storedEffort << " " << row.chosen;
        EXPECT_EQ(tab->effortRow()->isVisibleTo(tab.get()), row.effortRow) << row.chosen;
    }

    // A list that arrives later reconciles too; a stored model missing from the list keeps its
    // effort and shows no effort row.
    settings().setSummaryModel(q("opus"), SummaryEngineKind::claudeCode);
    settings().setSummaryEffort(q("high"), SummaryEngineKind::claudeCode);
    tab->refreshButton()->click();
    fake.takeLoad().answer->resolve(list);
    test::drainEvents();
    EXPECT_EQ(settings().summaryEffort(SummaryEngineKind::claudeCode), QString());
    settings().setSummaryModel(q("custom-model"), SummaryEngineKind::claudeCode);
    settings().setSummaryEffort(q("high"), SummaryEngineKind::claudeCode);
    tab->reconcileEffort();
    EXPECT_EQ(settings().summaryEffort(SummaryEngineKind::claudeCode), q("high"));
    EXPECT_FALSE(tab->effortRow()->isVisibleTo(tab.get()));
    EXPECT_EQ(pickerCodes(tab->modelPicker()), (QStringList{q("custom-model"), q("sonnet"), q("opus"), q("plain")}));

    // The effort picker: the default first, labelled with the model's own default.
    settings().setSummaryModel(q("sonnet"), SummaryEngineKind::claudeCode);
    EXPECT_EQ(pickerCodes(tab->effortPicker()), (QStringList{QString(), q("low"), q("medium"), q("high"), q("xhigh"), q("max")}));
    EXPECT_EQ(tab->effortPicker()->itemText(0), q("기본값 (높음)"));
    ASSERT_TRUE(tab->effortPicker()->choose(q("xhigh")));
    EXPECT_EQ(settings().summaryEffort(SummaryEngineKind::claudeCode), q("xhigh"));
}

TEST_F(SummaryTabTest, LocalEngineHasNoSecondGroupNoNoteAndOffersTheSelectionAlone) {
    settings().setSummaryEngine(SummaryEngineKind::codex);
    auto tab = makeTab(fake.services());
    ASSERT_EQ(fake.checks.size(), 1u);
    EXPECT_TRUE(tab->isCheckingCLI());
    fake.checks.front().answer->resolve(SubscriptionCLIStatus::notInstalled());
    fake.checks.clear();
    test::drainEvents();
    EXPECT_EQ(tab->toolStatusView()->labelShown(), q("설치되지 않음"));
    EXPECT_TRUE(tab->transmissionNote()->isVisibleTo(tab.get()));

    ASSERT_TRUE(tab->enginePicker()->choose(q("mlx")));
    EXPECT_FALSE(tab->cliStatus().has_value());
    EXPECT_EQ(tab->secondGroup(), nullptr);
    EXPECT_FALSE(tab->transmissionNote()->isVisibleTo(tab.get()));
    fake.loads.clear();
    // (the local list is not answered here: the picker shows the stored choice alone)
    test::drainEvents();
    EXPECT_EQ(pickerCodes(tab->modelPicker()), (QStringList{settings().mlxModel()}));
    EXPECT_EQ(tab->modelPicker()->itemText(0), settings().mlxModel());
    EXPECT_FALSE(tab->effortRow()->isVisibleTo(tab.get()));
    EXPECT_EQ(tab->engineRow()->label()->help(), SummarySettingsTab::engineDescription(SummaryEngineKind::mlx));
}

TEST_F(SummaryTabTest, AMissingKeyShowsTheLoadFailureUntilAKeyIsSaved) {
    if (!test::hasKeyring()) GTEST_SKIP() << "no Secret Service (run under scripts/with-test-services.sh)";
    // A list that needs the stored key, like the provider's.
    SummarySettingsServices services;
    int loads = 0;
    services.loadModels = [&loads](SummaryEngineKind, QStringList, KeychainStore store, std::stop_token) -> QCoro::Task<QList<SummaryModelOption>> {
        ++loads;
        if (!store.read(KeychainStore::openAIAccount())) throw SummaryEngineError::missingAPIKey(q("OpenAI"));
        co_return QList<SummaryModelOption>{option("gpt-5-mini"), option("gpt-5")};
    };
    settings().setSummaryEngine(SummaryEngineKind::openAIAPI);
    auto tab = makeTab(services);
    ASSERT_TRUE(test::waitUntil([&] { return !tab->isLoadingModels(); }));
    const QString expected = q("모델 목록을 불러오지 못했습니다: ") + SummaryEngineError::missingAPIKey(q("OpenAI")).description();
    EXPECT_EQ(tab->modelError(), expected);
    EXPECT_EQ(tab->modelRow()->label()->help(), expected);
    EXPECT_EQ(pickerCodes(tab->modelPicker()), (QStringList{q("gpt-5-mini")}));
    ASSERT_NE(tab->keyEditor(), nullptr);
    EXPECT_EQ(tab->secondGroup()->title(), q("OpenAI API 키"));
    EXPECT_EQ(tab->keyEditor()->keyField()->placeholderText(), q("sk-..."));
    test::saveScreenshot(tab.get(), QStringLiteral("summary-settings-openai-missing-key"));

    // A refused key changes nothing.
    tab->keyEditor()->setKeyInput(q("sk-proj-abc def-123"));
    tab->keyEditor()->save();
    test::drainEvents();
    EXPECT_EQ(tab->modelError(), expected);
    EXPECT_EQ(loads, 1);

    tab->keyEditor()->setKeyInput(q("sk-proj-abcdef-123"));
    test::click(tab->keyEditor()->saveButton());
    ASSERT_TRUE(test::waitUntil([&] { return loads == 2 && !tab->isLoadingModels(); }));
    EXPECT_FALSE(tab->modelError().has_value());
    EXPECT_EQ(tab->modelRow()->label()->help(), q("내 API 키로 쓸 수 있는 모델 목록입니다."));
    EXPECT_EQ(pickerCodes(tab->modelPicker()), (QStringList{q("gpt-5-mini"), q("gpt-5")}));
    EXPECT_EQ(tab->keyEditor()->savedKeyMasked(), q("sk-proj…"));
    test::saveScreenshot(tab.get(), QStringLiteral("summary-settings-openai"));

    // Deleting the key brings the failure back.
    test::click(tab->keyEditor()->deleteButton());
    ASSERT_TRUE(test::waitUntil([&] { return loads == 3 && !tab->isLoadingModels(); }));
    EXPECT_EQ(tab->modelError(), expected);
}

// The tools' own sign-in check through stand-in scripts in a private HOME.
TEST_F(SummaryTabTest, ToolStatusFromStandInScriptsWithRecheck) {
    test::CliSandbox box;
    SummarySettingsServices services = SummarySettingsServices::live();
    services.loadModels = [](SummaryEngineKind, QStringList, KeychainStore, std::stop_token) -> QCoro::Task<QList<SummaryModelOption>> {
        co_return QList<SummaryModelOption>{};
    };
    settings().setSummaryEngine(SummaryEngineKind::codex);
    auto tab = makeTab(services);
    ASSERT_TRUE(test::waitUntil([&] { return tab->cliStatus().has_value(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tab->cliStatus(), SubscriptionCLIStatus::notInstalled());
    EXPECT_EQ(tab->toolStatusView()->labelShown(), q("설치되지 않음"));
    EXPECT_EQ(tab->toolStatusView()->tooltipShown(), QString());

    const QString codex = box.writeTool(q("codex"), q("echo 'Logged in using ChatGPT'\n"));
    auto* recheck = tab->toolStatusView()->recheckButton();
    EXPECT_EQ(recheck->text(), q("다시 확인"));
    test::click(recheck);
    EXPECT_FALSE(recheck->isEnabled());
    ASSERT_TRUE(test::waitUntil([&] { return !tab->isCheckingCLI(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tab->cliStatus(), SubscriptionCLIStatus::ready(codex));
    EXPECT_EQ(tab->toolStatusView()->labelShown(), q("연결됨"));
    EXPECT_EQ(tab->toolStatusView()->tooltipShown(), codex);
    EXPECT_TRUE(recheck->isEnabled());

    box.writeTool(q("codex"), q("echo 'Not logged in' >&2\nexit 1\n"));
    test::click(recheck);
    ASSERT_TRUE(test::waitUntil([&] { return !tab->isCheckingCLI(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tab->cliStatus(), SubscriptionCLIStatus::notLoggedIn(codex));
    EXPECT_EQ(tab->toolStatusView()->labelShown(), q("로그인 필요"));
    EXPECT_EQ(tab->toolStatusView()->tooltipShown(), QString());

    // The other tool's row checks its own tool.
    const QString claude = box.writeTool(q("claude"), q("echo '{\"loggedIn\": true}'\n"));
    ASSERT_TRUE(tab->enginePicker()->choose(q("claudeCode")));
    ASSERT_TRUE(test::waitUntil([&] { return tab->cliStatus().has_value() && !tab->isCheckingCLI(); }, std::chrono::seconds(30)));
    EXPECT_EQ(tab->cliStatus(), SubscriptionCLIStatus::ready(claude));
    EXPECT_EQ(tab->secondGroup()->title(), q("구독 연결"));
}

TEST_F(SummaryTabTest, ACheckThatEndsAfterTheEngineChangedIsDropped) {
    settings().setSummaryEngine(SummaryEngineKind::claudeCode);
    auto tab = makeTab(fake.services());
    ASSERT_EQ(fake.checks.size(), 1u);
    CheckCall pending = fake.checks.front();
    ASSERT_TRUE(tab->enginePicker()->choose(q("openAIAPI")));
    pending.answer->resolve(SubscriptionCLIStatus::ready(q("/x/claude")));
    test::drainEvents();
    EXPECT_FALSE(tab->cliStatus().has_value());
    EXPECT_FALSE(tab->isCheckingCLI());
}

// One screenshot per engine, with answered lists and checks.
TEST_F(SummaryTabTest, ScreenshotsOfEveryEngine) {
    SummarySettingsServices services;
    services.loadModels = [](SummaryEngineKind kind, QStringList, KeychainStore, std::stop_token) -> QCoro::Task<QList<SummaryModelOption>> {
        switch (kind) {
        case SummaryEngineKind::claudeCode:
            co_return QList<SummaryModelOption>{{q("sonnet"), q("Sonnet"), claudeEfforts, std::nullopt}, {q("opus"), q("Opus"), claudeEfforts, std::nullopt}};
        case SummaryEngineKind::codex:
            co_return QList<SummaryModelOption>{{QString(), q("Codex 기본 모델"), {q("low"), q("medium"), q("high")}, q("medium")}};
        case SummaryEngineKind::anthropicAPI:
            co_return QList<SummaryModelOption>{{q("claude-sonnet-5-5"), q("Claude Sonnet 5.5"), {}, std::nullopt}};
        default: co_return QList<SummaryModelOption>{};
        }
    };
    services.checkTool = [](SubscriptionCLITool tool, std::stop_token) -> QCoro::Task<SubscriptionCLIStatus> {
        if (tool == SubscriptionCLITool::claude) co_return SubscriptionCLIStatus::ready(q("/home/user/.local/bin/claude"));
        co_return SubscriptionCLIStatus::failed(q("요약 시간이 초과되었습니다."));
    };
    settings().setSummaryEffort(q("high"), SummaryEngineKind::claudeCode);
    auto tab = makeTab(services);
    for (SummaryEngineKind kind : SummarySettingsTab::engineOrder()) {
        settings().setSummaryEngine(kind);
        ASSERT_TRUE(test::waitUntil([&] { return !tab->isLoadingModels() && !tab->isCheckingCLI(); }));
        test::drainEvents();
        EXPECT_EQ(tab->engineRow()->label()->help(), SummarySettingsTab::engineDescription(kind));
        EXPECT_EQ(tab->transmissionNote()->isVisibleTo(tab.get()), kind != SummaryEngineKind::mlx);
        test::saveScreenshot(tab.get(), QStringLiteral("summary-settings-") + rawValue(kind));
    }
    EXPECT_EQ(tab->toolStatusView()->labelShown(), q("확인 실패"));
    EXPECT_EQ(tab->toolStatusView()->tooltipShown(), q("요약 시간이 초과되었습니다."));
}

}  // namespace
