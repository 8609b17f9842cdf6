/*
 * Finds a command-line tool, runs it once through ProcessSession and turns what it leaves behind
 * into an answer, a status or a thrown error. Both summarize() and status() start with
 * locateExecutable(), which looks through fixed folders before it asks a login shell, and both run
 * the tool with the environment of childEnvironment(). The two tools take their prompt and return
 * their answer in different ways, so arguments(), standardInput() and the end of summarize() have
 * to be changed together. Nothing is remembered between calls: a lookup is repeated for each
 * summary and each status check.
 */
#include "summary/subscription_cli_summary_engine.h"

#include "core/text.h"
#include "core/system_error_text.h"

#include <QRegularExpression>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velunt {

namespace {

// The isFile() test matters because folders usually carry the execute bit too; a symbolic link
// counts by what it points to.
bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

QString trimmedText(const QString& value) { return text::trimmed(value); }

// Compares texts with runs of ASCII digits compared by their value ("v9" < "v18").
int numericCompare(const QString& a, const QString& b) {
    // The two positions move separately, since equal numbers can have different lengths, as in
    // "07" and "7".
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a[i].unicode() >= '0' && a[i].unicode() <= '9';
        const bool digitB = b[j].unicode() >= '0' && b[j].unicode() <= '9';
        if (digitA && digitB) {
            qsizetype endA = i, endB = j;
            while (endA < a.size() && a[endA].unicode() >= '0' && a[endA].unicode() <= '9') ++endA;
            while (endB < b.size() && b[endB].unicode() >= '0' && b[endB].unicode() <= '9') ++endB;
            // Without leading zeros, the longer run is the larger number.
            qsizetype startA = i, startB = j;
            while (startA + 1 < endA && a[startA] == u'0') ++startA;
            while (startB + 1 < endB && b[startB] == u'0') ++startB;
            // Digits are compared as text and not converted, so a long run cannot overflow. For
            // "v9" and "v18" the lengths are 1 and 2, which already gives -1. A run of zeros keeps
            // its last digit, so "00" counts as "0".
            const qsizetype lengthA = endA - startA, lengthB = endB - startB;
            if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
            const int digits = QStringView(a).mid(startA, lengthA).compare(QStringView(b).mid(startB, lengthB));
            if (digits != 0) return digits < 0 ? -1 : 1;
            // Equal numbers are skipped as whole runs, so "v07" and "v7" compare as 0 although the
            // texts differ.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
        ++i;
        ++j;
    }
    // One text is used up: the one with something left is the larger, so "v18" comes before
    // "v18.1".
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

// Removes the run folder and everything in it; a failure is ignored.
struct RunFolder {
    QString path;
    ~RunFolder() {
        // QDir takes an empty path as the current directory, so without this test an unset path
        // would delete that one.
        if (!path.isEmpty()) QDir(path).removeRecursively();
    }
};

}  // namespace

QString summaryTemporaryFolder() { return QDir::tempPath(); }

ProcessSession::Environment processEnvironment() {
    ProcessSession::Environment map;
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString& key : environment.keys()) map.insert(key, environment.value(key));
    return map;
}

QStringList SubscriptionCLISummaryEngine::arguments(const QString& systemPrompt, const QString& lastMessagePath) const {
    // Trimming comes before the emptiness tests below, so a model or effort of blanks alone counts
    // as not set.
    const QString trimmedModel = trimmedText(model);
    const QString trimmedEffort = trimmedText(effort);
    QStringList args;
    if (tool == SubscriptionCLITool::claude) {
        // Here the system prompt travels as an argument and the answer comes on standard output,
        // so lastMessagePath stays unused.
        args << QStringLiteral("-p") << QStringLiteral("--output-format") << QStringLiteral("text") << QStringLiteral("--tools")
             << QString() << QStringLiteral("--no-session-persistence") << QStringLiteral("--strict-mcp-config")
             << QStringLiteral("--disable-slash-commands") << QStringLiteral("--setting-sources") << QString()
             << QStringLiteral("--model") << (trimmedModel.isEmpty() ? QStringLiteral("sonnet") : trimmedModel);
        if (!trimmedEffort.isEmpty()) args << QStringLiteral("--effort") << trimmedEffort;
        args << QStringLiteral("--system-prompt") << systemPrompt;
    } else {
        // This branch passes no system prompt, because standardInput() puts it in front of the
        // transcript. The file named last is where summarize() looks for the answer.
        args << QStringLiteral("exec") << QStringLiteral("--skip-git-repo-check") << QStringLiteral("--ephemeral")
             << QStringLiteral("--sandbox") << QStringLiteral("read-only") << QStringLiteral("--ignore-user-config")
             << QStringLiteral("--ignore-rules") << QStringLiteral("--color") << QStringLiteral("never")
             << QStringLiteral("--output-last-message") << lastMessagePath;
        if (!trimmedModel.isEmpty()) args << QStringLiteral("--model") << trimmedModel;
        // The effort goes in as a quoted setting: " high " becomes model_reasoning_effort="high".
        if (!trimmedEffort.isEmpty())
            args << QStringLiteral("-c") << QStringLiteral("model_reasoning_effort=\"") + trimmedEffort + QLatin1Char('"');
        // The dash makes the tool read its prompt from standard input and has to stay the last,
        // positional argument.
        args << QStringLiteral("-");
    }
    return args;
}

QString SubscriptionCLISummaryEngine::standardInput(const QString& systemPrompt, const QString& transcript) const {
    if (tool == SubscriptionCLITool::claude) return transcript;
    // The instructions come first, then a request to run no commands or tools and answer from the
    // transcript alone, then the transcript between tags that mark where it starts and ends.
    return systemPrompt +
           QStringLiteral("\n\n명령이나 도구를 실행하지 말고, 아래 트랜스크립트만 근거로 바로 답하라.\n\n<transcript>\n") +
           transcript + QStringLiteral("\n</transcript>");
}

bool SubscriptionCLISummaryEngine::looksNotLoggedIn(const QString& standardOutput, const QString& standardError) {
    // The phrases below must be written in lower case, since they are searched in lowered text.
    // The line break keeps a phrase from forming across the end of one output and the start of the
    // other.
    const QString joined = text::toLower(standardOutput + QLatin1Char('\n') + standardError);
    return joined.contains(QLatin1String("not logged in")) || joined.contains(QLatin1String("please run /login")) ||
           joined.contains(QLatin1String("codex login"));
}

// The exit status is judged before the answer is read, so partial text from a failed run is not
// returned as a summary. A timeout, a cancellation or a start failure from the session passes
// through unchanged.
QCoro::Task<QString> SubscriptionCLISummaryEngine::summarize(QString systemPrompt, QString transcript, std::stop_token stop) {
    // The configuration is copied first: nothing below reads the engine object after a suspension.
    const SubscriptionCLISummaryEngine self = *this;
    const SubscriptionCLITool tool = self.tool;
    // Arguments are made outside the co_await expressions (GCC 12 destroys temporaries there twice).
    QCoro::Task<std::optional<QString>> locating = locateExecutable(tool, self.clock, stop);
    const std::optional<QString> executable = co_await std::move(locating);
    // A lookup that was stopped finds nothing: the summary was stopped, not missing its tool.
    if (stop.stop_requested()) throw Cancelled();
    if (!executable) throw SummaryEngineError::cliNotInstalled(displayName(tool));

    // A private folder for this run only.
    const QString folder = QDir(summaryTemporaryFolder())
                               .filePath(QStringLiteral("velunt-summary-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // The result is not checked: if the parent folder is still missing, the mkdir() below fails
    // and reports it.
    QDir().mkpath(summaryTemporaryFolder());
    // The mode is set at creation, so the folder is at no moment open to other users, and a name
    // that already exists is an error instead of being reused.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0) {
        // Saved at once, because the translation and text calls below may change errno.
        const int error = errno;
        throw Error(QCoreApplication::translate("SubscriptionCLISummaryEngine", "임시 폴더를 만들지 못했습니다 (%1): %2")
                        .arg(folder, systemErrorText(error)));
    }
    // Declared only after mkdir() succeeded, so a folder this run did not make is not removed. It
    // stands before the session, so it is destroyed after it, also when an exception leaves the
    // function.
    RunFolder runFolder{folder};
    const QString lastMessagePath = QDir(folder).filePath(QStringLiteral("last-message.txt"));

    ProcessSession session(*executable, self.arguments(systemPrompt, lastMessagePath), folder, childEnvironment(*executable), self.clock);
    const QString name = displayName(tool);
    QCoro::Task<CLIProcessResult> running = session.run(self.standardInput(systemPrompt, transcript), self.timeout, stop);
    CLIProcessResult result;
    // Only the output limit is translated, to add the tool's name to the error.
    try {
        result = co_await std::move(running);
    } catch (const ProcessOutputTooLarge& e) {
        throw SummaryEngineError::outputTooLarge(name, e.limit());
    }

    // A child ended by a signal lands here too, since its status is then the signal number, such
    // as 11.
    if (result.status != 0) {
        // Tested before the general failure, which would hide that signing in is what is needed. A
        // successful summary that happens to quote one of the phrases does not get this far.
        if (looksNotLoggedIn(result.standardOutput, result.standardError)) throw SummaryEngineError::cliNotLoggedIn(name);
        const QString message = trimmedText(result.standardError.isEmpty() ? result.standardOutput : result.standardError);
        throw SummaryEngineError::cliFailed(name, result.status, message);
    }
    QString answer = result.standardOutput;
    if (tool == SubscriptionCLITool::codex) {
        // If the file cannot be opened, standard output stays the answer. A file that opens but is
        // empty replaces it and ends as emptyResponse below.
        QFile file(lastMessagePath);
        if (file.open(QIODevice::ReadOnly)) {
            // Read no further than any output of the tool is read.
            if (file.size() > ProcessSession::defaultOutputLimit)
                throw SummaryEngineError::outputTooLarge(name, ProcessSession::defaultOutputLimit);
            // The bound is repeated here so that it also holds for a file that has grown since its
            // size was read.
            answer = QString::fromUtf8(file.read(ProcessSession::defaultOutputLimit));
        }
    }
    answer = trimmedText(answer);
    if (answer.isEmpty()) throw SummaryEngineError::emptyResponse();
    co_return answer;
}

QStringList SubscriptionCLISummaryEngine::candidateDirectories(const QString& home) {
    // Order is priority: locateExecutable() takes the first match, and childEnvironment() puts the
    // folders on the search path in this order.
    QStringList folders{
        home + QStringLiteral("/.local/bin"),
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
        home + QStringLiteral("/.linuxbrew/bin"),
        QStringLiteral("/usr/local/bin"),
        home + QStringLiteral("/.npm-global/bin"),
        home + QStringLiteral("/.bun/bin"),
        home + QStringLiteral("/.volta/bin"),
        home + QStringLiteral("/.claude/local"),
        home + QStringLiteral("/.codex/packages/standalone/current/bin"),
    };
    const QString nvm = home + QStringLiteral("/.nvm/versions/node");
    // A missing folder gives an empty list, so nothing is added then. Entries are not checked for
    // being folders; a stray file just leads to a path where no executable is found.
    QStringList versions = QDir(nvm).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    // Newest version first: v9.11.0, v18.2.0 and v20.1.0 become v20, v18, v9, where plain text
    // order reversed would put v9 in front.
    std::stable_sort(versions.begin(), versions.end(), [](const QString& a, const QString& b) { return numericCompare(a, b) > 0; });
    for (const QString& version : versions) folders << nvm + QLatin1Char('/') + version + QStringLiteral("/bin");
    return folders;
}

QString SubscriptionCLISummaryEngine::loginShell() {
    const QString fromEnvironment = qEnvironmentVariable("SHELL");
    if (!fromEnvironment.isEmpty()) return fromEnvironment;
    // getpwuid() gives null without an account entry, and its result lies in storage that later
    // calls may overwrite, so the shell is turned into a QString right away.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell)
        return QFile::decodeName(entry->pw_shell);
    return QStringLiteral("/bin/sh");
}

QCoro::Task<std::optional<QString>> SubscriptionCLISummaryEngine::locateExecutable(SubscriptionCLITool tool, std::shared_ptr<Clock> clock,
                                                                                   std::stop_token stop) {
    // This search neither suspends nor looks at `stop`, so a path can be returned after a stop
    // request; summarize() tests for that itself.
    for (const QString& folder : candidateDirectories(QDir::homePath())) {
        const QString path = folder + QLatin1Char('/') + rawValue(tool);
        if (isExecutableFile(path)) co_return path;
    }
    QCoro::Task<std::optional<QString>> asking = locateViaLoginShell(tool, std::move(clock), std::move(stop));
    std::optional<QString> found = co_await std::move(asking);
    co_return found;
}

QCoro::Task<std::optional<QString>> SubscriptionCLISummaryEngine::locateViaLoginShell(SubscriptionCLITool tool, std::shared_ptr<Clock> clock,
                                                                                      std::stop_token stop) {
    // A login and interactive shell reads the user's startup files, where additions to the search
    // path are usually made. The tool's name is one of two fixed words, so it needs no quoting in
    // the command.
    ProcessSession session(loginShell(),
                           {QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"), QStringLiteral("command -v ") + rawValue(tool)},
                           summaryTemporaryFolder(), processEnvironment(), std::move(clock));
    CLIProcessResult result;
    // A shell that cannot be started or runs past loginShellTimeout counts as a tool that was not
    // found, not as an error.
    try {
        QCoro::Task<CLIProcessResult> running = session.run(std::nullopt, loginShellTimeout, stop);
        result = co_await std::move(running);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // A stopped lookup finds nothing, whatever the shell managed to print once it was asked to
    // end (a shell that outlives the request can still print a path and exit with 0).
    if (stop.stop_requested() || result.status != 0) co_return std::nullopt;
    // Startup files may print text of their own before the command runs, so the last line starting
    // with a slash wins: "Welcome" followed by "/opt/bin/codex" gives the path. An alias
    // definition or a bare function name does not start with a slash and is passed over.
    QString last;
    for (const QString& rawLine : result.standardOutput.split(QRegularExpression(QStringLiteral("\r\n|\n|\r|\u2028|\u2029|\u0085|\u000B|\u000C")),
                                                              Qt::SkipEmptyParts)) {
        QString line = rawLine;
        while (!line.isEmpty() && (line.front() == u' ' || line.front() == u'\t')) line.remove(0, 1);
        while (!line.isEmpty() && (line.back() == u' ' || line.back() == u'\t')) line.chop(1);
        if (line.startsWith(u'/')) last = line;
    }
    // A line that merely begins with a slash need not be a program, so it is checked on disk.
    if (!last.isEmpty() && isExecutableFile(last)) co_return last;
    co_return std::nullopt;
}

ProcessSession::Environment SubscriptionCLISummaryEngine::childEnvironment(const QString& executablePath) {
    ProcessSession::Environment environment = processEnvironment();
    QStringList parts;
    parts << QFileInfo(executablePath).absolutePath();
    // Where the executable is a symbolic link, the folder of the real file is added as well, so
    // programs installed beside it are found. The result is empty if the file no longer exists.
    const QString resolved = QFileInfo(executablePath).canonicalFilePath();
    if (!resolved.isEmpty()) parts << QFileInfo(resolved).absolutePath();
    parts << candidateDirectories(QDir::homePath());
    if (environment.contains(QStringLiteral("PATH")))
        parts << environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    parts << QStringLiteral("/usr/bin") << QStringLiteral("/bin") << QStringLiteral("/usr/sbin") << QStringLiteral("/sbin");
    // Keeps the first occurrence of a folder and with it its priority: a /usr/bin from the
    // inherited path stays there and is not moved to the end.
    QStringList unique;
    for (const QString& part : parts)
        if (!unique.contains(part)) unique << part;
    environment.insert(QStringLiteral("PATH"), unique.join(QLatin1Char(':')));
    return environment;
}

// For codex the exit status alone decides; claude must also print a JSON object whose loggedIn is
// true.
bool SubscriptionCLISummaryEngine::isLoggedIn(std::int32_t status, const QString& standardOutput, SubscriptionCLITool tool) {
    if (status != 0) return false;
    if (tool == SubscriptionCLITool::codex) return true;
    const QByteArray bytes = standardOutput.toUtf8();
    // The last argument turns parse exceptions off, so malformed or empty output gives a discarded
    // value and the answer false.
    const auto json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object()) return false;
    const auto member = json.find("loggedIn");
    // The type is tested first because get<bool>() throws on other types; the text "true" does not
    // count as signed in.
    return member != json.end() && member->is_boolean() && member->get<bool>();
}

QCoro::Task<SubscriptionCLIStatus> SubscriptionCLISummaryEngine::status(SubscriptionCLITool tool, std::shared_ptr<Clock> clock,
                                                                       std::stop_token stop) {
    // The clock is passed as a copy here and moved only into the session below, its last use.
    QCoro::Task<std::optional<QString>> locating = locateExecutable(tool, clock, stop);
    const std::optional<QString> executable = co_await std::move(locating);
    if (!executable) co_return SubscriptionCLIStatus::notInstalled();
    const QStringList args = tool == SubscriptionCLITool::claude ? QStringList{QStringLiteral("auth"), QStringLiteral("status")}
                                                                 : QStringList{QStringLiteral("login"), QStringLiteral("status")};
    ProcessSession session(*executable, args, summaryTemporaryFolder(), childEnvironment(*executable), std::move(clock));
    CLIProcessResult result;
    // Cancelled has to be caught first, or a stopped check could be reported as failed by the
    // general handler.
    try {
        QCoro::Task<CLIProcessResult> running = session.run(std::nullopt, statusTimeout, stop);
        result = co_await std::move(running);
    } catch (const Cancelled&) {
        // An abandoned check: nobody uses its answer, which is what an ended check says.
        co_return SubscriptionCLIStatus::notLoggedIn(*executable);
    } catch (const std::exception& e) {
        co_return SubscriptionCLIStatus::failed(describeException(e));
    }
    // A tool that ran but exited with an error also gives notLoggedIn; failed is kept for runs
    // that brought no result, such as one past statusTimeout.
    if (isLoggedIn(result.status, result.standardOutput, tool)) co_return SubscriptionCLIStatus::ready(*executable);
    co_return SubscriptionCLIStatus::notLoggedIn(*executable);
}

}  // namespace velunt
