/*
 * Gathers the summary models that can be chosen for an engine kind and shapes them for a picker.
 * models() selects the source: the given local ids, a fixed list, a service's model list fetched
 * with the stored key, or the output of a command-line tool. The raw bytes then go through a
 * parser that does no I/O and answers malformed input with an empty list, whereas missing keys,
 * failed transfers and failed tools surface as exceptions. The remaining methods derive effort
 * choices from an option and keep the current selection in the list, with an empty id standing for
 * the default choice.
 */
#include "summary/summary_model_catalog.h"

#include "core/main_thread.h"
#include "core/text.h"
#include "summary/openai_summary_engine.h"
#include "summary/process_session.h"
#include "summary/subscription_cli_summary_engine.h"
#include "summary/summary_request.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>

namespace velunt {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SummaryModelCatalog", text); }

// Matched as substrings anywhere in a lower-cased id, so entries must be lower case.
// "gpt-4o-audio-preview" is dropped because of "audio".
const char* const kExcludedWords[] = {"audio", "realtime", "tts", "transcribe", "image", "search", "embedding",
                                      "moderation", "instruct", "computer-use", "codex", "dall-e", "whisper", "sora"};

// A run of ASCII digits as a number; none when it is empty, not all digits or too large.
std::optional<std::uint64_t> parseNumber(QStringView digits) {
    if (digits.isEmpty()) return std::nullopt;
    std::uint64_t value = 0;
    for (QChar c : digits) {
        // Compares with ASCII digits only. QChar::isDigit would also accept digits of other
        // scripts, whose code minus '0' is not their value.
        if (c < u'0' || c > u'9') return std::nullopt;
        const std::uint64_t digit = c.unicode() - u'0';
        // Tests before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161, digit 5 gives exactly UINT64_MAX and passes; for digit 6 the bound
        // drops to 1844674407370955160 and the result is none.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Derives the efforts from the name alone and expects it in lower case. "o3-mini" and "gpt-5-mini"
// get three levels; "gpt-4o" reads as version 4 and gets none; "gpt-5-chat-latest" is stopped by
// the "-chat" test before its version is looked at.
QStringList openAIEfforts(const QString& lowerID) {
    if (lowerID.contains(QLatin1String("-chat"))) return {};
    static const QRegularExpression oSeries(QStringLiteral("^o\\d"));
    static const QRegularExpression gptVersion(QStringLiteral("^gpt-(\\d+)"));
    bool reasoning = oSeries.match(lowerID).hasMatch();
    if (!reasoning) {
        const QRegularExpressionMatch match = gptVersion.match(lowerID);
        if (match.hasMatch()) {
            // A version too large to read is still a version of at least 5.
            const QString digits = match.captured(1);
            const std::optional<std::uint64_t> version = parseNumber(digits);
            reasoning = version ? *version >= 5 : !digits.isEmpty();
        }
    }
    if (!reasoning) return {};
    return {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high")};
}

// The last argument turns exceptions off, so bad or empty input yields a discarded value. That
// value is not an object, which is why the callers' is_object() test also catches syntax errors.
nlohmann::json parseJson(const QByteArray& body) {
    return nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

// The caller must have checked is_string(); for another type get() throws.
QString jsonString(const nlohmann::json& value) { return QString::fromStdString(value.get<std::string>()); }

// Accepts nothing but a JSON true: a missing key, the text "true" or the number 1 all count as
// false. A value that is not an object is allowed and gives false too.
bool isTrue(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return false;
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

QList<SummaryModelOption> SummaryModelCatalog::claudeOptions() {
    const QStringList efforts{QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("xhigh"), QStringLiteral("max")};
    return {
        {QStringLiteral("sonnet"), QStringLiteral("Sonnet"), efforts, std::nullopt},
        {QStringLiteral("opus"), QStringLiteral("Opus"), efforts, std::nullopt},
        {QStringLiteral("haiku"), QStringLiteral("Haiku"), efforts, std::nullopt},
        {QStringLiteral("fable"), QStringLiteral("Fable"), efforts, std::nullopt},
    };
}

QList<SummaryModelOption> SummaryModelCatalog::openAIOptions(const QByteArray& body) {
    struct Model {
        QString id;
        std::int64_t created;
    };
    std::vector<Model> kept;
    const nlohmann::json json = parseJson(body);
    // Strict: every model needs a text id and, when present, an integer "created".
    if (!json.is_object() || !json.contains("data") || !json["data"].is_array()) return {};
    static const QRegularExpression oSeries(QStringLiteral("^o\\d"));
    static const QRegularExpression dateSuffix(QStringLiteral("-\\d{4}-\\d{2}-\\d{2}$"));
    // The shape checks run before the filters, so one malformed entry empties the whole result,
    // even if its family would have been skipped anyway.
    for (const auto& model : json["data"]) {
        // contains() has to come first: operator[] on a const json requires that the key exists.
        if (!model.is_object() || !model.contains("id") || !model["id"].is_string()) return {};
        // A missing or null "created" stays 0, which sorts the model behind those with a positive
        // time.
        std::int64_t created = 0;
        if (model.contains("created") && !model["created"].is_null()) {
            if (!model["created"].is_number_integer()) return {};
            created = model["created"].get<std::int64_t>();
        }
        const QString id = jsonString(model["id"]);
        const QString lower = text::toLower(id);
        const bool family = lower.startsWith(QLatin1String("gpt-")) || lower.startsWith(QLatin1String("chatgpt-")) || oSeries.match(lower).hasMatch();
        // Dated snapshots go and their undated names stay: "gpt-4o-2024-08-06" is dropped,
        // "gpt-4o" is kept. The pattern needs a full year, month and day at the end, so
        // "gpt-4-0613" is kept as well.
        if (!family || dateSuffix.match(lower).hasMatch()) continue;
        if (std::any_of(std::begin(kExcludedWords), std::end(kExcludedWords), [&](const char* word) { return lower.contains(QLatin1String(word)); }))
            continue;
        kept.push_back({id, created});
    }
    // Newest first. Equal times fall back to the id, so the order does not depend on how the
    // service listed them.
    std::stable_sort(kept.begin(), kept.end(), [](const Model& a, const Model& b) {
        if (a.created != b.created) return a.created > b.created;
        return a.id < b.id;
    });
    QList<SummaryModelOption> options;
    // The id keeps the service's spelling, since it is what identifies the model later; only the
    // effort lookup uses the lower-cased form.
    for (const Model& model : kept) options.append({model.id, model.id, openAIEfforts(text::toLower(model.id)), std::nullopt});
    return options;
}

QList<SummaryModelOption> SummaryModelCatalog::anthropicOptions(const QByteArray& body) {
    const nlohmann::json json = parseJson(body);
    if (!json.is_object() || !json.contains("data") || !json["data"].is_array()) return {};
    // A separate pass, so that an entry that is not an object rejects the answer before any option
    // is built. An object without a text id is milder and is just skipped in the second loop.
    for (const auto& entry : json["data"])
        if (!entry.is_object()) return {};
    QList<SummaryModelOption> options;
    for (const auto& entry : json["data"]) {
        if (!entry.contains("id") || !entry["id"].is_string()) continue;
        const QString id = jsonString(entry["id"]);
        QStringList efforts;
        const auto capabilities = entry.find("capabilities");
        if (capabilities != entry.end() && capabilities->is_object()) {
            const auto effort = capabilities->find("effort");
            // isTrue also proves that *effort is an object, which the lookups below build on. With
            // "effort" as {"supported": true, "low": {"supported": true}, "max": {"supported":
            // false}} the result is just "low".
            if (effort != capabilities->end() && isTrue(*effort, "supported")) {
                // This list fixes the order from weakest to strongest, whatever the order in the
                // answer; a level with another name is ignored.
                for (const char* level : {"low", "medium", "high", "xhigh", "max"}) {
                    const auto it = effort->find(level);
                    if (it != effort->end() && isTrue(*it, "supported")) efforts << QString::fromLatin1(level);
                }
            }
        }
        const auto name = entry.find("display_name");
        const QString displayName = name != entry.end() && name->is_string() ? jsonString(*name) : id;
        options.append({id, displayName, efforts, std::nullopt});
    }
    return options;
}

QList<SummaryModelOption> SummaryModelCatalog::codexOptions(const QByteArray& standardOutput) {
    struct Model {
        SummaryModelOption option;
        std::optional<std::int64_t> priority;
        bool listed;
    };
    std::vector<Model> models;
    const nlohmann::json json = parseJson(standardOutput);
    if (!json.is_object() || !json.contains("models") || !json["models"].is_array()) return {};
    // Returns false only when the key holds something other than text or null. A missing or null
    // key succeeds and leaves `out` unset, so the caller can tell "absent" from "wrong type".
    auto optionalText = [](const nlohmann::json& object, const char* key, std::optional<QString>& out) {
        const auto it = object.find(key);
        if (it == object.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = QString::fromStdString(it->get<std::string>());
        return true;
    };
    for (const auto& entry : json["models"]) {
        // As in openAIOptions, one malformed entry voids the list, and this includes entries that
        // would be hidden later.
        if (!entry.is_object() || !entry.contains("slug") || !entry["slug"].is_string()) return {};
        Model model;
        const QString slug = jsonString(entry["slug"]);
        std::optional<QString> visibility, displayName, defaultLevel;
        if (!optionalText(entry, "visibility", visibility) || !optionalText(entry, "display_name", displayName) ||
            !optionalText(entry, "default_reasoning_level", defaultLevel))
            return {};
        if (entry.contains("priority") && !entry["priority"].is_null()) {
            if (!entry["priority"].is_number_integer()) return {};
            model.priority = entry["priority"].get<std::int64_t>();
        }
        QStringList efforts;
        if (entry.contains("supported_reasoning_levels") && !entry["supported_reasoning_levels"].is_null()) {
            const auto& levels = entry["supported_reasoning_levels"];
            if (!levels.is_array()) return {};
            for (const auto& level : levels) {
                if (!level.is_object() || !level.contains("effort") || !level["effort"].is_string()) return {};
                efforts << jsonString(level["effort"]);
            }
        }
        // A model without a visibility counts as listed. Any value other than "list" hides it, but
        // only after the sort.
        model.listed = visibility.value_or(QStringLiteral("list")) == QLatin1String("list");
        model.option = {slug, displayName.value_or(slug), efforts, defaultLevel};
        models.push_back(std::move(model));
    }
    // Lower numbers come first, and models without a priority follow those that have one. Two
    // without compare as equal, so the stable sort keeps the tool's order: A(none), B(2), C(1),
    // D(none) becomes C, B, A, D.
    std::stable_sort(models.begin(), models.end(), [](const Model& a, const Model& b) {
        if (a.priority && b.priority) return *a.priority < *b.priority;
        return a.priority.has_value() && !b.priority.has_value();
    });
    QList<SummaryModelOption> options;
    for (const Model& model : models)
        if (model.listed) options.append(model.option);
    return options;
}

SummaryModelOption SummaryModelCatalog::codexDefaultOption(const QList<SummaryModelOption>& options) {
    QStringList common;
    if (!options.isEmpty()) {
        // Starts from the first option's efforts and strikes out what any later option lacks,
        // because the empty id does not say which model will run. [low, medium, high] and [medium,
        // high, xhigh] leave [medium, high]; a single option without efforts leaves nothing.
        common = options.first().efforts;
        for (qsizetype i = 1; i < options.size(); ++i) {
            QStringList next;
            for (const QString& effort : common)
                if (options[i].efforts.contains(effort)) next << effort;
            common = next;
        }
    }
    return {QString(), tr(QT_TRANSLATE_NOOP("SummaryModelCatalog", "Codex 기본 모델")), common, std::nullopt};
}

// The arguments are taken by value so that they live in the coroutine's frame; references could
// dangle once the caller moves on during a suspension.
QCoro::Task<QList<SummaryModelOption>> SummaryModelCatalog::models(SummaryEngineKind kind, QStringList localModels, KeychainStore keychain,
                                                                   std::shared_ptr<Clock> clock, std::stop_token stop) {
    switch (kind) {
    case SummaryEngineKind::mlx: {
        QList<SummaryModelOption> options;
        for (const QString& id : localModels) options.append({id, id, {}, std::nullopt});
        co_return options;
    }
    case SummaryEngineKind::claudeCode:
        co_return claudeOptions();
    case SummaryEngineKind::openAIAPI: {
        // The keyring may ask for its password before it gives out the key: wait for it off the main thread.
        auto reading = runOffMain([keychain] { return requireAPIKey(KeychainStore::openAIAccount(), QStringLiteral("OpenAI"), keychain); });
        const QString key = co_await std::move(reading);
        checkKeyForHeader(key, QStringLiteral("OpenAI"));
        QNetworkRequest request(summaryOpenAIURL(QStringLiteral("models")));
        request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
        // Arguments are made outside the co_await expressions (GCC 12 destroys temporaries there twice).
        QCoro::Task<QByteArray> sending = sendSummaryRequest(request, QStringLiteral("OpenAI"), "GET", {}, stop);
        const QByteArray body = co_await std::move(sending);
        co_return openAIOptions(body);
    }
    case SummaryEngineKind::anthropicAPI: {
        // The keyring may ask for its password before it gives out the key: wait for it off the main thread.
        auto reading = runOffMain([keychain] { return requireAPIKey(KeychainStore::anthropicAccount(), QStringLiteral("Anthropic"), keychain); });
        const QString key = co_await std::move(reading);
        checkKeyForHeader(key, QStringLiteral("Anthropic"));
        QUrl url = summaryAnthropicURL(QStringLiteral("v1/models"));
        url.setQuery(QStringLiteral("limit=100"));
        QNetworkRequest request(url);
        request.setRawHeader("x-api-key", key.toUtf8());
        // The service requires this header on its requests; it selects the version of the API that
        // answers.
        request.setRawHeader("anthropic-version", "2023-06-01");
        QCoro::Task<QByteArray> sending = sendSummaryRequest(request, QStringLiteral("Anthropic"), "GET", {}, stop);
        const QByteArray body = co_await std::move(sending);
        co_return anthropicOptions(body);
    }
    case SummaryEngineKind::codex: {
        const QString name = displayName(SubscriptionCLITool::codex);
        QCoro::Task<std::optional<QString>> locating = SubscriptionCLISummaryEngine::locateExecutable(SubscriptionCLITool::codex, clock, stop);
        const std::optional<QString> executable = co_await std::move(locating);
        if (!executable) throw SummaryEngineError::cliNotInstalled(name);
        // The session is a local of the coroutine, so it stays alive across the suspension while
        // its child process runs.
        ProcessSession session(*executable, {QStringLiteral("debug"), QStringLiteral("models")}, summaryTemporaryFolder(),
                               SubscriptionCLISummaryEngine::childEnvironment(*executable), clock);
        QCoro::Task<CLIProcessResult> running = session.run(std::nullopt, codexListTimeout, stop);
        const CLIProcessResult result = co_await std::move(running);
        // The exit status is judged before the output is parsed, so a failed run is reported with
        // the tool's own error text and not as an empty list.
        if (result.status != 0) throw SummaryEngineError::cliFailed(name, result.status, text::trimmed(result.standardError));
        // Output that cannot be parsed after a successful exit is no error: `listed` is then
        // empty, and the caller gets the default option alone, without efforts.
        const QList<SummaryModelOption> listed = codexOptions(result.standardOutput.toUtf8());
        QList<SummaryModelOption> options{codexDefaultOption(listed)};
        options.append(listed);
        co_return options;
    }
    }
    // Reached only when `kind` holds none of the values handled above. Running off the end of a
    // coroutine that returns a value would be undefined.
    co_return QList<SummaryModelOption>{};
}

QString SummaryModelCatalog::effortLabel(const QString& effort) {
    struct Row {
        const char* value;
        const char* label;
    };
    // The table holds source texts, and tr() runs on each call. Translated strings in a static
    // table would keep the language of the first call.
    static const Row rows[] = {
        {"none", QT_TRANSLATE_NOOP("SummaryModelCatalog", "끄기")},       {"minimal", QT_TRANSLATE_NOOP("SummaryModelCatalog", "최소")},
        {"low", QT_TRANSLATE_NOOP("SummaryModelCatalog", "낮음")},        {"medium", QT_TRANSLATE_NOOP("SummaryModelCatalog", "보통")},
        {"high", QT_TRANSLATE_NOOP("SummaryModelCatalog", "높음")},       {"xhigh", QT_TRANSLATE_NOOP("SummaryModelCatalog", "매우 높음")},
        {"max", QT_TRANSLATE_NOOP("SummaryModelCatalog", "최대")},        {"ultra", QT_TRANSLATE_NOOP("SummaryModelCatalog", "울트라")},
    };
    // The comparison is exact and case-sensitive, so "Low" finds no row and comes back as it is.
    for (const Row& row : rows)
        if (effort == QLatin1String(row.value)) return tr(row.label);
    return effort;
}

QList<SummaryModelOption> SummaryModelCatalog::effortOptions(const SummaryModelOption& model) {
    QList<SummaryModelOption> options;
    // The default entry names its level when the model states one: "medium" gives "기본값 (보통)".
    // Otherwise it carries the bare word.
    const QString defaultName = model.defaultEffort
                                    ? tr(QT_TRANSLATE_NOOP("SummaryModelCatalog", "기본값 (%1)")).arg(effortLabel(*model.defaultEffort))
                                    : tr(QT_TRANSLATE_NOOP("SummaryModelCatalog", "기본값"));
    options.append({QString(), defaultName, {}, std::nullopt});
    for (const QString& effort : model.efforts) options.append({effort, effortLabel(effort), {}, std::nullopt});
    return options;
}

QList<SummaryModelOption> SummaryModelCatalog::optionsIncludingSelection(const QList<SummaryModelOption>& options, const QString& selectedID) {
    // An empty selection also matches here if the list already holds an option with an empty id,
    // so the default is not added twice.
    for (const SummaryModelOption& option : options)
        if (option.id == selectedID) return options;
    QList<SummaryModelOption> result;
    if (selectedID.isEmpty()) result.append(codexDefaultOption({}));
    else result.append({selectedID, selectedID, {}, std::nullopt});
    result.append(options);
    return result;
}

}  // namespace velunt
