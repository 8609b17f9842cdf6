/*
 * Lets the session controller record a meeting through SessionMeetingWriter while a HistoryWriter
 * does the storing. Calls go straight through to the writer, so their order matters to it and is
 * not checked here.
 */
#pragma once

// The history store's meeting writer behind the session controller's writer interface. Main
// thread.

#include "app/app_services.h"

#include <QMetaObject>

namespace velunt {

// Declared, not included, so users of this header need not see the history store.
class HistoryWriter;

class HistoryMeetingWriter final : public SessionMeetingWriter {
public:
    // `writer` must outlive this object.
    explicit HistoryMeetingWriter(HistoryWriter& writer) : m_writer(writer) {}

    std::optional<OpenMeeting> currentMeeting() const override;
    void start(const QString& sttEngine, const QString& translationEngine, SpeakerMode speakerMode,
               std::optional<QDateTime> startedAt = std::nullopt) override;
    void setPausedSeconds(double seconds) override;
    void noteEngines(const EngineUse& speech, const std::optional<EngineUse>& translation) override;
    void record(const SubtitleSegment& segment) override;
    void updateTranslation(const QUuid& id, const QString& text) override;
    void removeSegment(const QUuid& id) override;
    void attachRecording(const std::optional<QString>& fileName, const std::optional<QString>& error) override;
    // The kept `Meeting`, or null.
    QObject* finish(std::optional<QDateTime> endedAt) override;
    std::optional<QString> saveError() const override;
    void setSaveFailureHandler(std::function<void(const QString&)> handler) override;

    // Hands out the writer itself, mutable even through a const adapter.
    HistoryWriter& writer() const { return m_writer; }

private:
    HistoryWriter& m_writer;
    // Kept so that setting a new save failure handler can remove the old one; at most one is
    // connected through this object.
    QMetaObject::Connection m_saveFailed;
};

}  // namespace velunt
