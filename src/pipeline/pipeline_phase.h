#pragma once

#include <QMetaType>
#include <QString>

namespace velunt {

// The state of the live pipeline as the overlay presents it. Only `blocked` carries a title and a
// message; two phases are equal when they are the same case (and, blocked, same title and message).
struct PipelinePhase {
    enum class Kind { blocked, idle, choosingMode, preparing, listening, paused };

    Kind kind = Kind::idle;
    QString title;
    QString message;

    static PipelinePhase blocked(QString title, QString message) {
        return {Kind::blocked, std::move(title), std::move(message)};
    }
    static PipelinePhase idle() { return {Kind::idle, {}, {}}; }
    static PipelinePhase choosingMode() { return {Kind::choosingMode, {}, {}}; }
    static PipelinePhase preparing() { return {Kind::preparing, {}, {}}; }
    static PipelinePhase listening() { return {Kind::listening, {}, {}}; }
    static PipelinePhase paused() { return {Kind::paused, {}, {}}; }

    bool isBlocked() const { return kind == Kind::blocked; }

    bool operator==(const PipelinePhase& other) const {
        if (kind != other.kind) return false;
        return kind != Kind::blocked || (title == other.title && message == other.message);
    }
};

}  // namespace velunt

Q_DECLARE_METATYPE(velunt::PipelinePhase)
