#pragma once

// Summaries by an installed command-line assistant tool with the user's own subscription: the
// tool is found, run in a fresh private folder with the prompt on standard input, and its answer
// or failure read back. Also the tool discovery, the child environment and the sign-in check.

#include "core/clock.h"
#include "summary/process_session.h"
#include "summary/subscription_cli.h"
#include "summary/summary_engine.h"

#include <chrono>
#include <memory>
#include <optional>

namespace velunt {

struct SubscriptionCLISummaryEngine final : SummaryEngine {
    SubscriptionCLITool tool;
    QString model;   // may be empty: the tool's default ("sonnet" for claude)
    QString effort;  // may be empty: none passed
    std::chrono::milliseconds timeout;
    std::shared_ptr<Clock> clock;

    SubscriptionCLISummaryEngine(SubscriptionCLITool tool, QString model, QString effort, std::chrono::milliseconds timeout,
                                 std::shared_ptr<Clock> clock = Clock::system())
        : tool(tool), model(std::move(model)), effort(std::move(effort)), timeout(timeout), clock(std::move(clock)) {}

    // Throws cliNotInstalled, cliNotLoggedIn, cliFailed, emptyResponse, timedOut, ProcessStartError
    // or the file system's error for the run folder, and Cancelled when `stop` ended the tool.
    // The run folder is gone afterwards.
    QCoro::Task<QString> summarize(QString systemPrompt, QString transcript, std::stop_token stop = {}) override;

    // The tool's argument list.
    QStringList arguments(const QString& systemPrompt, const QString& lastMessagePath) const;
    // What the tool reads on standard input.
    QString standardInput(const QString& systemPrompt, const QString& transcript) const;
    // The output of a failed run says that the user is not signed in.
    static bool looksNotLoggedIn(const QString& standardOutput, const QString& standardError);

    // Folders searched for both tools, in order.
    static QStringList candidateDirectories(const QString& home);
    // The tool's executable: the first executable file in the candidate folders, else what the
    // user's login shell finds. Never throws.
    // A stop request terminates the login shell; the lookup then finds nothing.
    static QCoro::Task<std::optional<QString>> locateExecutable(SubscriptionCLITool tool,
                                                                std::shared_ptr<Clock> clock = Clock::system(),
                                                                std::stop_token stop = {});
    static QCoro::Task<std::optional<QString>> locateViaLoginShell(SubscriptionCLITool tool,
                                                                   std::shared_ptr<Clock> clock = Clock::system(),
                                                                   std::stop_token stop = {});
    // The login shell: $SHELL, else the account's shell, else /bin/sh.
    static QString loginShell();
    // This process's environment with a search path that starts with the tool's own folders.
    static ProcessSession::Environment childEnvironment(const QString& executablePath);
    // Installed and signed in? Never throws. A stop request ends the check's child (and the login
    // shell of the lookup); the answer is then notLoggedIn (or notInstalled when the lookup was
    // stopped).
    static QCoro::Task<SubscriptionCLIStatus> status(SubscriptionCLITool tool, std::shared_ptr<Clock> clock = Clock::system(),
                                                     std::stop_token stop = {});
    static bool isLoggedIn(std::int32_t status, const QString& standardOutput, SubscriptionCLITool tool);

    static constexpr std::chrono::seconds loginShellTimeout{8};
    static constexpr std::chrono::seconds statusTimeout{20};
};

// The system's temporary folder.
QString summaryTemporaryFolder();
// This process's environment as a map.
ProcessSession::Environment processEnvironment();

}  // namespace velunt
