#pragma once

#include "core/errors.h"

namespace velunt {

// A translation answer that cannot be used: the wrong number of texts, or an empty one.
class TranslationSchedulerError : public Error {
public:
    enum class Kind { resultCountMismatch, emptyResult };

    static TranslationSchedulerError resultCountMismatch(qsizetype expected, qsizetype actual);
    static TranslationSchedulerError emptyResult();

    Kind kind() const { return m_kind; }
    qsizetype expected() const { return m_expected; }
    qsizetype actual() const { return m_actual; }

private:
    TranslationSchedulerError(Kind kind, const QString& description, qsizetype expected, qsizetype actual)
        : Error(description), m_kind(kind), m_expected(expected), m_actual(actual) {}

    Kind m_kind;
    qsizetype m_expected = 0;
    qsizetype m_actual = 0;
};

}  // namespace velunt
