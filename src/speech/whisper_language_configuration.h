#pragma once

#include <QString>
#include <QStringList>

#include <variant>

namespace velunt {

// The language choice of a Whisper engine: one fixed language code, or automatic among
// candidate codes.
class WhisperLanguageConfiguration {
public:
    struct Fixed {
        QString code;
        bool operator==(const Fixed&) const = default;
    };
    struct Automatic {
        QStringList candidates;
        bool operator==(const Automatic&) const = default;
    };

    static WhisperLanguageConfiguration fixed(QString code) { return WhisperLanguageConfiguration(Fixed{std::move(code)}); }
    static WhisperLanguageConfiguration automatic(QStringList candidates) {
        return WhisperLanguageConfiguration(Automatic{std::move(candidates)});
    }
    // The base language codes of the identifiers, without empty ones and repeats: exactly one
    // gives fixed, none or several give automatic.
    static WhisperLanguageConfiguration from(const QStringList& localeIdentifiers);

    bool isFixed() const { return std::holds_alternative<Fixed>(m_value); }
    const QString* fixedCode() const;
    const QStringList* candidates() const;
    bool operator==(const WhisperLanguageConfiguration&) const = default;

private:
    explicit WhisperLanguageConfiguration(std::variant<Fixed, Automatic> value) : m_value(std::move(value)) {}
    std::variant<Fixed, Automatic> m_value;
};

}  // namespace velunt
