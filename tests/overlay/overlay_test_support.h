#pragma once

#include "settings/app_settings.h"
#include "settings/user_defaults.h"

#include <QDir>
#include <QUuid>

#include <memory>

namespace velunt::test {

// Settings over a fresh JSON store of their own (below the test's private config folder).
inline std::unique_ptr<AppSettings> makeSettings() {
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                             .filePath(QStringLiteral("overlay-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
    return std::make_unique<AppSettings>(openDefaults(path));
}

}  // namespace velunt::test
