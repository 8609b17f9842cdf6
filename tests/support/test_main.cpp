// Shared main of every test executable: a private temporary home for all XDG folders, the
// test-runner flag, then a QApplication (offscreen, or on the test display for X11 tests).

#include "support/test_env.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/velunt-test-XXXXXX"));
    const QByteArray root = home.path().toUtf8();
    auto setDir = [&](const char* name, const char* sub) {
        const QByteArray path = root + "/" + sub;
        QDir().mkpath(QString::fromUtf8(path));
        qputenv(name, path);
    };
    setDir("XDG_DATA_HOME", "data");
    setDir("XDG_CONFIG_HOME", "config");
    setDir("XDG_CACHE_HOME", "cache");
    setDir("HF_HOME", "cache/huggingface");
    qunsetenv("HF_HUB_CACHE");
    qputenv("VELUNT_UNDER_TEST", "1");

    if (velunt::test::wantsX11() && !qEnvironmentVariableIsEmpty("VELUNT_TEST_DISPLAY")) {
        qputenv("DISPLAY", qgetenv("VELUNT_TEST_DISPLAY"));
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
