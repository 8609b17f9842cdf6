#include "pipeline/subtitle_store.h"

#include "core/main_thread.h"
#include "core/observable.h"

namespace velunt {

SubtitleStore::SubtitleStore(QObject* parent) : QObject(parent) {}

std::shared_ptr<SubtitleStore> SubtitleStore::makeShared() {
    return std::shared_ptr<SubtitleStore>(new SubtitleStore, [](SubtitleStore* store) {
        if (isMainThread()) delete store;
        else runOnMain([store] { delete store; });
    });
}

void SubtitleStore::setRecent(const QList<SubtitleSegment>& segments) {
    setIfChanged(m_recent, segments, this, &SubtitleStore::recentChanged);
}

void SubtitleStore::setPhase(const PipelinePhase& phase) {
    setIfChanged(m_phase, phase, this, &SubtitleStore::phaseChanged);
}

void SubtitleStore::clear() {
    m_recent.clear();
    emit recentChanged();
}

void SubtitleStore::upsert(const SubtitleSegment& segment) {
    for (auto& existing : m_recent) {
        if (existing.id == segment.id) {
            existing = segment;
            emit recentChanged();
            return;
        }
    }
    m_recent.append(segment);
    if (m_recent.size() > m_cap) m_recent.remove(0, m_recent.size() - m_cap);
    emit recentChanged();
}

void SubtitleStore::setTranslation(const QString& translatedText, const QUuid& id) {
    for (auto& existing : m_recent) {
        if (existing.id == id) {
            existing.translatedText = translatedText;
            emit recentChanged();
            return;
        }
    }
}

void SubtitleStore::remove(const QUuid& id) {
    m_recent.removeIf([&](const SubtitleSegment& s) { return s.id == id; });
    emit recentChanged();
}

}  // namespace velunt
