#pragma once

#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace velunt::test {

// A settings object over its own file in a temporary folder; `reopen` reads that file afresh.
struct SettingsFile {
    QTemporaryDir dir;
    int generation = 0;
    std::unique_ptr<AppSettings> settings;

    SettingsFile() { settings = std::make_unique<AppSettings>(openDefaults(path())); }
    QString path() const { return dir.filePath(QStringLiteral("settings.json")); }
    // A second object over the same file, as at the next launch.
    std::unique_ptr<AppSettings> reopen() const {
        // QSettings caches files per process: read it through a copy under a new name.
        settings->defaults().sync();
        static int copies = 0;
        const QString copy = dir.filePath(QStringLiteral("reopened-%1.json").arg(++copies));
        QFile::copy(path(), copy);
        return std::make_unique<AppSettings>(openDefaults(copy));
    }
};

// Renders a widget (at its current size) into build/test-screens/<name>.png and returns the image.
inline QImage saveScreenshot(QWidget* widget, const QString& name) {
    drainEvents();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(25, 28, 34));
    widget->render(&image, {}, {}, QWidget::DrawChildren | QWidget::DrawWindowBackground);
    image.save(QDir(screenshotDir()).filePath(name + QStringLiteral(".png")));
    return image;
}

template <class T = QWidget>
T* child(QWidget* root, const QString& name) {
    T* found = nullptr;
    for (T* candidate : root->findChildren<T*>(name))
        if (!found || candidate->isVisibleTo(root)) found = candidate;
    return found;
}

inline void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

}  // namespace velunt::test
