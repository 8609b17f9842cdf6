#pragma once

#include "pipeline/subtitle_segment.h"
#include "settings/app_settings.h"
#include "settings/interface_language.h"
#include "settings/user_defaults.h"

#include <QDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace velunt::test {

// Settings over a fresh JSON store of their own (below the test's private config folder).
inline std::unique_ptr<AppSettings> makeSettings() {
    const QString path = QDir(qEnvironmentVariable("XDG_CONFIG_HOME"))
                             .filePath(QStringLiteral("overlay-%1.json").arg(QUuid::createUuid().toString(QUuid::Id128)));
    return std::make_unique<AppSettings>(openDefaults(path));
}

// A caption line with a fresh id.
inline SubtitleSegment segment(const QString& original, std::optional<QString> translated, bool isFinal,
                               TranscriptSpeakerRole role = TranscriptSpeakerRole::unknown) {
    SubtitleSegment s;
    s.id = QUuid::createUuid();
    s.originalText = original;
    s.translatedText = std::move(translated);
    s.isFinal = isFinal;
    s.speakerRole = role;
    return s;
}

// The interface language for the lifetime of the scope, installed the way the application does.
class InterfaceLanguageScope {
public:
    explicit InterfaceLanguageScope(AppLanguageChoice choice) {
        const InstalledInterfaceLanguage installed =
            choice == AppLanguageChoice::english
                ? installInterfaceLanguage(choice, {QStringLiteral("en-US")}, QLocale(QStringLiteral("en_US")))
                : installInterfaceLanguage(choice, {}, QLocale::c());
        EXPECT_TRUE(choice != AppLanguageChoice::english || installed.catalogueLoaded);
    }
    ~InterfaceLanguageScope() { installInterfaceLanguage(AppLanguageChoice::korean, {}, QLocale::c()); }
    InterfaceLanguageScope(const InterfaceLanguageScope&) = delete;
    InterfaceLanguageScope& operator=(const InterfaceLanguageScope&) = delete;
};

}  // namespace velunt::test
