#pragma once

// Operating-system error texts in the interface's language.

#include <QString>

#include <exception>

namespace velunt {

// The text of an operating-system error number for people: the common ones (a full disk, a
// refused permission, a missing file, …) in the interface's words, any other in the system's own
// text. No trailing full stop: it goes after "…하지 못했습니다: ".
QString systemErrorText(int errorNumber);

// `text` with the system's text of a common error in it (as QFileDevice::errorString(),
// strerror() and std::system_error::what() carry it, or as SQLite says a full disk or an I/O
// error) put in the interface's words; any other text comes back unchanged.
QString localizedSystemErrorText(const QString& text);

// For an exception that carries an operating-system error (std::system_error, and so
// std::filesystem::filesystem_error): its text in the interface's words, with the path a
// filesystem error names. Empty for any other exception.
QString systemErrorDescription(const std::exception& e);

}  // namespace velunt
