/*
 * Runs translations and free-form prompts on a local model that is loaded on demand and shared by
 * concurrent callers. Both entry points first await loadContainer(), which returns the model,
 * joins the load in progress or starts one, then generate off the main thread and strip the
 * reply's think blocks. The load runs as an independent coroutine on shared state, so it can end
 * after the engine is gone. Whether it may still store its model depends on its being the current
 * load in that state.
 */
#include "translation/mlx_translation_engine.h"

#include "core/errors.h"
#include "core/main_thread.h"
#include "core/text.h"
#include "translation/translation_instruction.h"

#include <QRegularExpression>

#include <coroutine>
#include <vector>

namespace velunt {

namespace {

// A load in progress that any number of callers can wait for.
struct PendingLoad {
    std::stop_source stop;
    bool done = false;
    std::shared_ptr<MLXLoadedModel> model;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;

    // The model or error must be set before this call. `done` is set first so that anyone arriving
    // during the resumes does not queue up, and the list is moved out so that the loop owns what
    // it walks.
    void finish() {
        done = true;
        auto waiting = std::move(waiters);
        for (auto handle : waiting) handle.resume();
    }

    struct Awaiter {
        std::shared_ptr<PendingLoad> load;
        // A load that has already finished must not be waited for: a handle added after finish()
        // would never be resumed.
        bool await_ready() const noexcept { return load->done; }
        void await_suspend(std::coroutine_handle<> handle) { load->waiters.push_back(handle); }
        std::shared_ptr<MLXLoadedModel> await_resume() {
            // Each waiter gets the same stored exception.
            if (load->error) std::rethrow_exception(load->error);
            return load->model;
        }
    };
};

MLXChatParameters translationParameters() {
    MLXChatParameters p;
    p.maxTokens = 512;
    p.temperature = 0.3f;
    return p;
}

}  // namespace

// `container` and `loadTask` take turns: a load starts only when no container is held, and its
// success fills the one while clearing the other.
struct MLXTranslationEngine::State {
    QString modelID;
    std::shared_ptr<MLXModelRuntime> runtime;
    std::shared_ptr<MLXLoadedModel> container;
    std::shared_ptr<PendingLoad> loadTask;
};

namespace {

// Runs one load to its end. Only the load that is still the engine's current one stores its
// model or clears the slot: a load cancelled by unload() or replaced by a newer one leaves both
// alone.
QCoro::Task<> runLoad(std::shared_ptr<MLXTranslationEngine::State> state, std::shared_ptr<PendingLoad> load);

}  // namespace

MLXTranslationEngine::MLXTranslationEngine(QString modelID, std::shared_ptr<MLXModelRuntime> runtime)
    : m_modelID(std::move(modelID)), m_state(std::make_shared<State>()) {
    m_state->modelID = m_modelID;
    m_state->runtime = std::move(runtime);
}

MLXTranslationEngine::~MLXTranslationEngine() {
    // A running load holds its own reference to the state. Clearing the slot makes it fail the
    // current-load test, so it cannot put a model back after the engine is gone.
    if (m_state->loadTask) m_state->loadTask->stop.request_stop();
    m_state->loadTask.reset();
    m_state->container.reset();
}

bool MLXTranslationEngine::isLoaded() const { return static_cast<bool>(m_state->container); }
bool MLXTranslationEngine::isLoading() const { return static_cast<bool>(m_state->loadTask); }

namespace {
QCoro::Task<> runLoad(std::shared_ptr<MLXTranslationEngine::State> state, std::shared_ptr<PendingLoad> load) {
    try {
        // Another engine may already hold this model. Then nothing suspends, and the whole load
        // completes inside the call that started it.
        std::shared_ptr<MLXLoadedModel> model = state->runtime->loaded(state->modelID);
        if (!model) {
            model = co_await state->runtime->load(state->modelID, load->stop.get_token());
            state->runtime->remember(state->modelID, model);
        }
        load->model = model;
        // Suppose load A is stopped by unload() and load B then starts. When A ends, the slot
        // holds B, so A only answers its own waiters and B stays current.
        if (state->loadTask == load) {
            state->container = model;
            state->loadTask.reset();
        }
    } catch (...) {
        load->error = std::current_exception();
        if (state->loadTask == load) state->loadTask.reset();
    }
    // Comes after the state is updated, so that resumed callers no longer see this load as the one
    // in progress.
    load->finish();
}
}  // namespace

QCoro::Task<std::shared_ptr<MLXLoadedModel>> MLXTranslationEngine::loadContainer() {
    // Local copies of the shared pointers keep the state and the load valid across the suspension,
    // even if the engine is destroyed meanwhile.
    auto state = m_state;
    if (state->container) co_return std::shared_ptr<MLXLoadedModel>(state->container);
    std::shared_ptr<PendingLoad> load = state->loadTask;
    if (!load) {
        load = std::make_shared<PendingLoad>();
        // The slot has to be filled before runLoad() starts: it may finish at once, and it stores
        // the model only if it finds itself there.
        state->loadTask = load;
        runLoad(state, load);  // runs by itself; its end resumes every waiter
    }
    PendingLoad::Awaiter awaiter{load};
    std::shared_ptr<MLXLoadedModel> model = co_await awaiter;
    co_return model;
}

// Calls already generating hold their own reference to the model and can finish; its memory is
// released with the last of them.
QCoro::Task<> MLXTranslationEngine::unload() {
    if (m_state->loadTask) m_state->loadTask->stop.request_stop();
    m_state->loadTask.reset();
    m_state->container.reset();
    co_return;
}

QCoro::Task<> MLXTranslationEngine::shutdown() { return unload(); }

QCoro::Task<QString> MLXTranslationEngine::respond(std::shared_ptr<MLXLoadedModel> model, QString instructions, QString text,
                                                   MLXChatParameters parameters, std::stop_token stop) {
    if (stop.stop_requested()) throw Cancelled();
    // Captures copies, since the work runs on another thread. The token goes along so that a stop
    // can reach a generation already under way.
    auto work = [model, instructions, text, parameters, stop] { return model->respond(instructions, text, parameters, stop); };
    // Named values, not "co_return co_await <temporary>": GCC 12 destroys such temporaries twice.
    QString reply = co_await runOffMain(std::move(work));
    co_return reply;
}

QCoro::Task<QStringList> MLXTranslationEngine::translate(QStringList texts, QString targetLanguage, std::stop_token stop) {
    if (texts.isEmpty()) co_return QStringList{};
    std::shared_ptr<MLXLoadedModel> model = co_await loadContainer();
    const QString instruction = translationInstruction(targetLanguage);
    const MLXChatParameters parameters = translationParameters();
    QStringList results;
    for (const QString& text : texts) {
        // Texts run one at a time, so replies keep the order of the input. An exception from one
        // of them discards the earlier replies.
        const QString reply = co_await respond(model, instruction, text, parameters, stop);
        results << cleanReply(reply);
    }
    co_return results;
}

QCoro::Task<QString> MLXTranslationEngine::generate(QString systemPrompt, QString userText, int maxTokens, std::stop_token stop) {
    std::shared_ptr<MLXLoadedModel> model = co_await loadContainer();
    MLXChatParameters parameters;
    parameters.maxTokens = maxTokens;
    parameters.temperature = 0.4f;
    const QString reply = co_await respond(model, systemPrompt, userText, parameters, stop);
    co_return cleanReply(reply);
}

QString MLXTranslationEngine::cleanReply(const QString& reply) {
    // The match is lazy and the dot also covers line breaks. "<think>a</think>X<think>b</think>Y"
    // becomes "XY", where a greedy match would leave only "Y". A block that is never closed stays
    // in the reply.
    static const QRegularExpression think(QStringLiteral("<think>.*?</think>"), QRegularExpression::DotMatchesEverythingOption);
    QString cleaned = reply;
    cleaned.remove(think);
    return text::trimmed(cleaned);
}

}  // namespace velunt
