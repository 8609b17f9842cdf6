#pragma once

// What the overlay shows: the newest caption segments of the session (at most 200) and the
// pipeline phase. Main-thread object; the session controller is its only writer.

#include "pipeline/pipeline_phase.h"
#include "pipeline/subtitle_segment.h"

#include <QList>
#include <QObject>
#include <QUuid>

#include <memory>

namespace velunt {

class SubtitleStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<velunt::SubtitleSegment> recent READ recent WRITE setRecent NOTIFY recentChanged)
    Q_PROPERTY(velunt::PipelinePhase phase READ phase WRITE setPhase NOTIFY phaseChanged)

public:
    static constexpr qsizetype defaultCap = 200;

    explicit SubtitleStore(QObject* parent = nullptr);

    // A shared store whose destruction always happens on the main thread, wherever its last
    // reference is dropped.
    static std::shared_ptr<SubtitleStore> makeShared();

    const QList<SubtitleSegment>& recent() const { return m_recent; }
    // Replaces the list; notifies only when it differs from the current one.
    void setRecent(const QList<SubtitleSegment>& segments);

    const PipelinePhase& phase() const { return m_phase; }
    // Replaces the phase; notifies only when it differs from the current one.
    void setPhase(const PipelinePhase& phase);

    qsizetype cap() const { return m_cap; }

    // Empties the list; always notifies.
    void clear();
    // Replaces the segment with the same id in place, or appends it and drops the oldest beyond
    // the cap; always notifies.
    void upsert(const SubtitleSegment& segment);
    // Sets the translation of the first segment with that id; notifies only when there is one.
    void setTranslation(const QString& translatedText, const QUuid& id);
    // Removes every segment with that id; always notifies.
    void remove(const QUuid& id);

signals:
    void recentChanged();
    void phaseChanged();

private:
    QList<SubtitleSegment> m_recent;
    PipelinePhase m_phase;
    const qsizetype m_cap = defaultCap;
};

}  // namespace velunt
