/*
 * Holds the two tools' fixed names; the lookup from text goes through rawValue() itself, so both
 * directions agree, and text that differs even in case gives no tool.
 */
#include "summary/subscription_cli.h"

namespace velunt {

QString rawValue(SubscriptionCLITool tool) {
    return tool == SubscriptionCLITool::claude ? QStringLiteral("claude") : QStringLiteral("codex");
}

std::optional<SubscriptionCLITool> subscriptionCLIToolFromRawValue(const QString& raw) {
    for (SubscriptionCLITool tool : allSubscriptionCLITools)
        if (rawValue(tool) == raw) return tool;
    return std::nullopt;
}

QString displayName(SubscriptionCLITool tool) {
    return tool == SubscriptionCLITool::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex CLI");
}

}  // namespace velunt
