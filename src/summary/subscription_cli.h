#pragma once

// The two command-line assistant tools that can summarize with the user's own subscription,
// and their sign-in state.

#include <QString>

#include <array>
#include <optional>
#include <variant>

namespace velunt {

enum class SubscriptionCLITool { claude, codex };

// "claude" / "codex": the executable's file name.
QString rawValue(SubscriptionCLITool tool);
std::optional<SubscriptionCLITool> subscriptionCLIToolFromRawValue(const QString& raw);
// "Claude Code" / "Codex CLI".
QString displayName(SubscriptionCLITool tool);
inline constexpr std::array<SubscriptionCLITool, 2> allSubscriptionCLITools{SubscriptionCLITool::claude, SubscriptionCLITool::codex};

// Whether a tool is installed and signed in.
class SubscriptionCLIStatus {
public:
    enum class Kind { ready, notLoggedIn, failed, notInstalled };

    static SubscriptionCLIStatus ready(QString path) { return {Kind::ready, std::move(path)}; }
    static SubscriptionCLIStatus notLoggedIn(QString path) { return {Kind::notLoggedIn, std::move(path)}; }
    static SubscriptionCLIStatus failed(QString message) { return {Kind::failed, std::move(message)}; }
    static SubscriptionCLIStatus notInstalled() { return {Kind::notInstalled, {}}; }

    Kind kind() const { return m_kind; }
    // ready / notLoggedIn: the executable's path; failed: the failure's description; else empty.
    const QString& text() const { return m_text; }
    QString path() const { return m_kind == Kind::ready || m_kind == Kind::notLoggedIn ? m_text : QString(); }
    QString message() const { return m_kind == Kind::failed ? m_text : QString(); }

    bool operator==(const SubscriptionCLIStatus&) const = default;

private:
    SubscriptionCLIStatus(Kind kind, QString text) : m_kind(kind), m_text(std::move(text)) {}
    Kind m_kind;
    QString m_text;
};

}  // namespace velunt
