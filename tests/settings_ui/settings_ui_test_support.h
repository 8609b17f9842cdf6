#pragma once

// Settings and a model manager over temporary folders, a scriptable speech framework and
// on-device model, and screenshots of widgets.

#include "models/model_manager.h"
#include "models/whisper_model_source.h"
#include "platform/apple/foundation_models.h"
#include "platform/apple/speech_framework.h"
#include "settings/app_settings.h"
#include "settings/user_defaults.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

inline QString q(const char* s) { return QString::fromUtf8(s); }

inline void writeFile(const QString& path, const QByteArray& content = "x") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Downloads from the hub; loading the model once after its download does nothing.
class QuietWhisperSource : public HubWhisperModelSource {
public:
    QCoro::Task<> prewarm(QString, QString) override { co_return; }
};

// A system speech framework that exists and supports the listed identifiers.
class ScriptedSpeechFramework : public apple::SpeechFramework {
public:
    bool available = true;
    QStringList supported;
    QStringList asked;

    bool isTranscriberAvailable() const override { return available; }
    std::optional<QString> supportedLocale(const QString& identifier) override {
        asked << identifier;
        if (supported.contains(identifier)) return identifier;
        return std::nullopt;
    }
    apple::AssetInventoryStatus assetStatus(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return apple::AssetInventoryStatus::installed;
    }
    std::shared_ptr<apple::AssetInstallationRequest> assetInstallationRequest(
        const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return nullptr;
    }
    std::optional<AudioFormat> bestAvailableAudioFormat(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return std::nullopt;
    }
    std::unique_ptr<apple::SpeechAnalyzer> makeAnalyzer(const std::vector<apple::SpeechTranscriberConfiguration>&) override {
        return nullptr;
    }
};

// An on-device model whose availability the test sets.
class ScriptedLanguageModel : public apple::SystemLanguageModel {
public:
    apple::ModelAvailability state{true, apple::ModelUnavailableReason::other, {}};
    apple::ModelAvailability availability() const override { return state; }
    std::shared_ptr<apple::LanguageModelSession> makeSession(const QString&) override { return nullptr; }
};

class ModelsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        whisperFolder = root.filePath(QStringLiteral("whisper"));
        cacheFolder = root.filePath(QStringLiteral("hub"));
        settings = std::make_unique<AppSettings>(openDefaults(root.filePath(QStringLiteral("settings.json"))));
        manager = std::make_unique<ModelManager>(whisperFolder, cacheFolder, *settings, settings->defaults(),
                                                 ModelManager::Services{std::make_shared<QuietWhisperSource>(), {}});
    }
    void TearDown() override {
        if (manager) {
            for (const QString& id : manager->downloadTaskIDs()) manager->cancelDownload(id);
            waitUntil([&] { return manager->downloadTaskIDs().isEmpty(); }, std::chrono::seconds(30));
        }
        drainEvents();
    }

    void putWhisperModel(const QString& id, const QByteArray& content = QByteArray(2500, 'w')) {
        writeFile(whisperFolder + QLatin1Char('/') + id + QStringLiteral("/ggml.bin"), content);
    }
    void putLanguageModel(const QString& id, const QByteArray& content = QByteArray(1200, 'l')) {
        QString name = QStringLiteral("models--") + id;
        name.replace(QLatin1Char('/'), QLatin1String("--"));
        writeFile(cacheFolder + QLatin1Char('/') + name + QStringLiteral("/snapshots/c1/model.safetensors"), content);
    }

    QTemporaryDir root;
    QString whisperFolder;
    QString cacheFolder;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<ModelManager> manager;
};

// Renders `widget` at its current size and saves it as build/test-screens/<name>.png.
inline QImage screenshot(QWidget* widget, const QString& name) {
    drainEvents();
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    widget->render(&image, {}, {}, QWidget::DrawWindowBackground | QWidget::DrawChildren);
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

// Every visible control and text of `view` lies within its width (the viewport's, for a scroll
// view): nothing is cut off at either side. `what` names the case in failures.
inline void expectControlsInside(QWidget* view, const QString& what) {
    drainEvents();
    QWidget* frame = view;
    if (auto* scroll = qobject_cast<QAbstractScrollArea*>(view)) frame = scroll->viewport();
    int checked = 0;
    for (QWidget* w : view->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(view) || w->isWindow()) continue;
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                             qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSlider*>(w) ||
                             qobject_cast<QProgressBar*>(w) || qobject_cast<QLabel*>(w) ||
                             w->objectName() == QLatin1String("modelInfo") ||
                             w->objectName() == QLatin1String("settingRowLabel");
        if (!control || !frame->isAncestorOf(w)) continue;
        ++checked;
        const QRect r(w->mapTo(frame, QPoint(0, 0)), w->size());
        const QString name = QString::fromUtf8(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName() +
                             QLatin1Char(' ') + w->accessibleName();
        EXPECT_GE(r.left(), 0) << what.toStdString() << ": " << name.toStdString();
        EXPECT_LE(r.right(), frame->width() - 1)
            << what.toStdString() << ": " << name.toStdString() << " ends at " << r.right() << " of " << frame->width();
    }
    EXPECT_GT(checked, 0) << what.toStdString();
}

inline void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

}  // namespace velunt::test
