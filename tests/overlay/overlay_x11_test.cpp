// The overlay window on a real X server with a window manager: its states, its refusal of the
// keyboard focus, and where pointer clicks land while click-through is on.

#include "overlay/overlay_panel.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace velunt;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

bool windowManagerRunning() {
    return run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
        .contains(QStringLiteral("window id"));
}

// Starts openbox on the test display unless a window manager already runs there; stops it again.
class WindowManager {
public:
    WindowManager() {
        if (windowManagerRunning()) return;
        m_process.setProgram(QStringLiteral("openbox"));
        m_process.setArguments({QStringLiteral("--sm-disable")});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        m_process.waitForStarted(10000);
        test::waitUntil(windowManagerRunning, std::chrono::seconds(20));
        // The manager announces itself before it has finished setting up.
        test::waitUntil([] { return false; }, std::chrono::seconds(1));
    }
    ~WindowManager() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool ok() const { return windowManagerRunning(); }

private:
    QProcess m_process;
};

class ClickCounter : public QWidget {
public:
    explicit ClickCounter(QColor color, QWidget* parent = nullptr, Qt::WindowFlags flags = {})
        : QWidget(parent, flags), m_color(color) {}
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        ++presses;
        e->accept();
    }
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_color); }

private:
    QColor m_color;
};

// On every desktop: the sticky state, or (managers that keep stickiness in the desktop number,
// such as openbox) the desktop "all".
bool isSticky(const QString& xprop) {
    return xprop.contains(QStringLiteral("_NET_WM_STATE_STICKY")) ||
           xprop.contains(QStringLiteral("_NET_WM_DESKTOP(CARDINAL) = 4294967295"));
}

void click(QPoint global) {
    run(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                                    QStringLiteral("click"), QStringLiteral("1")});
}

class FrameStoreNone : public OverlayFrameStore {
public:
    std::optional<QRect> load(const QString&) const override { return std::nullopt; }
    void save(const QString&, const QRect&) override {}
};

}  // namespace

TEST(OverlayPanelX11, StatesFocusAndClickThrough) {
    if (!test::hasDisplay() || QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs the test X display";
    WindowManager wm;
    ASSERT_TRUE(wm.ok()) << "no window manager on the test display";

    ClickCounter below(Qt::darkGreen, nullptr, Qt::Window);
    below.setGeometry(50, 50, 1200, 800);
    below.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&below, 20000));

    OverlayPanel panel(std::make_shared<FrameStoreNone>());
    auto* content = new ClickCounter(QColor(0, 0, 0, 200));
    panel.setContentView(content);
    panel.setFrame(QRect(300, 300, 480, 260));
    panel.setIgnoresMouseEvents(true);
    panel.orderFrontWithoutActivating();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 20000));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500));  // let the manager settle

    const QString id = QString::number(panel.winId());
    const QString props = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE"), QStringLiteral("WM_HINTS"), QStringLiteral("_NET_WM_DESKTOP")});
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << props.toStdString();
    EXPECT_TRUE(isSticky(props)) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_STATE_SKIP_TASKBAR"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("_NET_WM_STATE_SKIP_PAGER"))) << props.toStdString();
    EXPECT_TRUE(props.contains(QStringLiteral("Client accepts input or input focus: False"))) << props.toStdString();

    const QRect frame = panel.geometry();
    ASSERT_TRUE(below.geometry().contains(frame.center()));

    // The caption area lets the click through to the window below.
    click(frame.topLeft() + QPoint(frame.width() / 2, 150));
    EXPECT_TRUE(test::waitUntil([&] { return below.presses == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(content->presses, 0);

    // The header strip takes it, also after the window below was raised by its click.
    click(frame.topLeft() + QPoint(frame.width() / 2, 20));
    EXPECT_TRUE(test::waitUntil([&] { return content->presses == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(below.presses, 1);
    EXPECT_NE(QGuiApplication::focusWindow(), panel.windowHandle());

    // Without click-through the whole card takes clicks; the transparent margin never does.
    panel.setIgnoresMouseEvents(false);
    test::drainEvents();
    click(frame.topLeft() + QPoint(frame.width() / 2, 150));
    EXPECT_TRUE(test::waitUntil([&] { return content->presses == 2; }, std::chrono::seconds(20)));
    click(frame.topLeft() + QPoint(frame.width() / 2, 3));
    EXPECT_TRUE(test::waitUntil([&] { return below.presses == 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(content->presses, 2);

    // Shown again after hiding: the states are asked for again.
    panel.orderOut();
    test::drainEvents();
    panel.orderFrontWithoutActivating();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 20000));
    test::waitUntil([] { return false; }, std::chrono::milliseconds(300));
    const QString again = run(QStringLiteral("xprop"), {QStringLiteral("-id"), id, QStringLiteral("_NET_WM_STATE"), QStringLiteral("_NET_WM_DESKTOP")});
    EXPECT_TRUE(isSticky(again)) << again.toStdString();
    EXPECT_TRUE(again.contains(QStringLiteral("_NET_WM_STATE_ABOVE"))) << again.toStdString();
}
