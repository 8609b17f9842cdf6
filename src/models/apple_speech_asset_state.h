#pragma once

#include <QString>

namespace velunt {

// Whether the system speech framework's English assets are usable. Compared by case and, for
// `failed`, by message.
class AppleSpeechAssetState {
public:
    enum class Kind { failed, unsupported, checking, notInstalled, installing, installed };

    static AppleSpeechAssetState failed(QString message) { return {Kind::failed, std::move(message)}; }
    static AppleSpeechAssetState unsupported() { return {Kind::unsupported}; }
    static AppleSpeechAssetState checking() { return {Kind::checking}; }
    static AppleSpeechAssetState notInstalled() { return {Kind::notInstalled}; }
    static AppleSpeechAssetState installing() { return {Kind::installing}; }
    static AppleSpeechAssetState installed() { return {Kind::installed}; }

    Kind kind() const { return m_kind; }
    const QString& message() const { return m_message; }  // empty unless failed
    QString label() const;

    friend bool operator==(const AppleSpeechAssetState&, const AppleSpeechAssetState&) = default;

private:
    AppleSpeechAssetState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) {}
    Kind m_kind;
    QString m_message;
};

}  // namespace velunt
