#pragma once

#include <QString>

#include <exception>
#include <stdexcept>
#include <string>

namespace velunt {

// Thrown by awaited or blocking work whose stop was requested.
class Cancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

// Base of every subsystem's error type. `description()` is the text shown to people
// (translated through tr() by the subsystem that throws it).
class Error : public std::runtime_error {
public:
    explicit Error(const QString& description)
        : std::runtime_error(description.toStdString()), m_description(description) {}
    const QString& description() const noexcept { return m_description; }

private:
    QString m_description;
};

// The text to show for any exception: an Error's description, an operating-system error in the
// interface's words (see systemErrorDescription), else what().
QString describeException(const std::exception& e);
QString describeException(std::exception_ptr e);

}  // namespace velunt
