#pragma once

#include "core/errors.h"

#include <QString>

namespace velunt {

// A language-model repository id that is not "namespace/name".
class MLXModelError : public Error {
public:
    enum class Kind { invalidRepositoryID };
    static MLXModelError invalidRepositoryID(const QString& id);
    Kind kind() const { return m_kind; }
    const QString& id() const { return m_id; }

private:
    MLXModelError(Kind kind, const QString& id, const QString& description)
        : Error(description), m_kind(kind), m_id(id) {}
    Kind m_kind;
    QString m_id;
};

// The English assets of the system speech framework cannot be used.
class AppleSpeechError : public Error {
public:
    enum class Kind { localeUnsupported };
    static AppleSpeechError localeUnsupported();
    Kind kind() const { return m_kind; }
    bool operator==(const AppleSpeechError& other) const { return m_kind == other.m_kind; }

private:
    AppleSpeechError(Kind kind, const QString& description) : Error(description), m_kind(kind) {}
    Kind m_kind;
};

// A Whisper model id that cannot be a folder name, a model without a file on the hub, or a model
// folder that could not be deleted.
class ModelFileError : public Error {
public:
    using Error::Error;
    static ModelFileError invalidModelName(const QString& id);
    static ModelFileError noModelFile(const QString& id);
    static ModelFileError deletionFailed(const QString& path, int errorNumber);
};

}  // namespace velunt
