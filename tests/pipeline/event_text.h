#pragma once

// Events written out as text, so that tables of expected events read plainly in tests.

#include "pipeline/stt_event.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace velunt::test {

// Names short ids: A, B, C, X, Y for the ids registered with `name`.
class EventWriter {
public:
    QUuid name(const QString& shortName) {
        const QUuid id = QUuid::createUuid();
        m_names.insert(id, shortName);
        return id;
    }
    QString idText(const QUuid& id) const { return m_names.value(id, id.toString(QUuid::WithoutBraces)); }

    QString operator()(const STTEvent& event) const {
        auto lang = [](const std::optional<QString>& code) { return code ? *code : QStringLiteral("-"); };
        if (auto* p = std::get_if<STTPartial>(&event))
            return QStringLiteral("partial %1 '%2' %3 %4").arg(idText(p->id), p->text).arg(p->start).arg(lang(p->languageCode));
        if (auto* f = std::get_if<STTFinal>(&event))
            return QStringLiteral("final %1 '%2' %3-%4 %5")
                .arg(idText(f->id), f->text)
                .arg(f->start)
                .arg(f->end)
                .arg(lang(f->languageCode));
        if (auto* r = std::get_if<STTRetract>(&event)) return QStringLiteral("retract %1").arg(idText(r->id));
        return QStringLiteral("ready");
    }
    QStringList operator()(const QList<STTEvent>& events) const {
        QStringList out;
        for (const auto& e : events) out << (*this)(e);
        return out;
    }

private:
    QMap<QUuid, QString> m_names;
};

}  // namespace velunt::test
