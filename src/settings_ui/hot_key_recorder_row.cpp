/*
 * Turns key presses into a new key combination for one hot key and draws the row around it. A
 * click on the button installs an application-wide filter, and the pointer to that filter doubles
 * as the recording state. The filter hands presses to handleKeyPress(), which ignores them, shows
 * a hint, cancels, or stores a combination through the caller's setter. Storing, cancelling,
 * hiding and destroying the row go through stopRecording(), which removes the filter. Button and
 * hint are child widgets; title and failure text are painted in the space to their left.
 */
#include "settings_ui/hot_key_recorder_row.h"

#include "overlay/overlay_icon.h"
#include "settings_ui/settings_kit.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace velunt {

namespace {

const QColor kTitleColor(207, 211, 218);
const QColor kHintColor(114, 120, 132);
const QColor kFailureColor(241, 109, 120);
constexpr int kMinimumHeight = 58;

// True where the native scan code is an XKB keycode. The prefix test also accepts platform names
// such as "wayland-egl".
bool platformReportsKeyPositions() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
}

}  // namespace

// Takes every key press of the application while the row records.
class HotKeyRecorderRow::KeyFilter : public QObject {
public:
    // Being a child of the row, the filter is deleted with it even when the deferred deletion from
    // stopRecording() has not run yet.
    explicit KeyFilter(HotKeyRecorderRow* row) : QObject(row), m_row(row) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::ShortcutOverride:
            // Claimed so that no shortcut fires; the press itself follows as a KeyPress.
            event->accept();
            return true;
        case QEvent::KeyPress:
            // Accepted, so the press is not handed on to the receiver's parents.
            event->accept();
            m_row->handleKeyPress(*static_cast<QKeyEvent*>(event));
            return true;
        // Releases are swallowed too, so no widget gets a release without its press. Mouse events
        // fall to the default branch, which keeps the button clickable to end recording.
        case QEvent::KeyRelease: event->accept(); return true;
        default: return false;
        }
    }

private:
    HotKeyRecorderRow* m_row;
};

// `hotKey` must be callable from the start, because the closing refresh() reads it for the button
// text. `onCommit` may be empty; the other two callbacks are called unchecked.
HotKeyRecorderRow::HotKeyRecorderRow(const QString& title, std::function<HotKeySpec()> hotKey,
                                     std::function<void(HotKeySpec)> setHotKey, std::function<void()> onCommit,
                                     QWidget* parent)
    : QWidget(parent), m_title(title), m_hotKey(std::move(hotKey)), m_setHotKey(std::move(setHotKey)),
      m_onCommit(std::move(onCommit)) {
    setObjectName(QStringLiteral("hotKeyRecorderRow"));
    setAccessibleName(title);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The stretch pushes hint and button to the right edge and leaves the left side for the
    // painted title.
    layout->addStretch(1);
    m_hintLabel = new QLabel(this);
    m_hintLabel->setObjectName(QStringLiteral("hint"));
    m_hintLabel->setFont(uiFont(11));
    QPalette palette = m_hintLabel->palette();
    palette.setColor(QPalette::WindowText, kHintColor);
    m_hintLabel->setPalette(palette);
    m_hintLabel->hide();
    layout->addWidget(m_hintLabel, 0, Qt::AlignVCenter);
    m_button = new WorkspaceSettingsButton(QString(), {}, this);
    m_button->setObjectName(QStringLiteral("recordButton"));
    m_button->setMinimumWidth(76);
    m_button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addWidget(m_button, 0, Qt::AlignVCenter);
    connect(m_button, &QAbstractButton::clicked, this, &HotKeyRecorderRow::toggleRecording);
    setMinimumHeight(kMinimumHeight);
    refresh();
}

// Child widgets and members still exist here, so the refresh() inside stopRecording() can use
// them. It also calls the `hotKey` getter once more, so whatever that captured has to be alive
// until the row is gone.
HotKeyRecorderRow::~HotKeyRecorderRow() { stopRecording(); }

QString HotKeyRecorderRow::buttonText() const {
    return isRecording() ? tr("키 입력...") : m_hotKey().displayString();
}

void HotKeyRecorderRow::setRegistrationFailed(bool failed) {
    if (m_registrationFailed == failed) return;
    m_registrationFailed = failed;
    updateGeometry();
    update();
}

void HotKeyRecorderRow::toggleRecording() {
    if (isRecording())
        stopRecording();
    else
        startRecording();
}

void HotKeyRecorderRow::startRecording() {
    if (isRecording()) return;
    m_hint.reset();
    m_filter = new KeyFilter(this);
    qApp->installEventFilter(m_filter);
    refresh();
}

void HotKeyRecorderRow::stopRecording() {
    if (m_filter) {
        qApp->removeEventFilter(m_filter);
        // The filter may be on the call stack, since its eventFilter() leads here through
        // handleKeyPress(), so deletion waits for the event loop. Clearing the pointer ends the
        // recording state before refresh() picks the button text.
        m_filter->deleteLater();
        m_filter = nullptr;
    }
    refresh();
}

bool HotKeyRecorderRow::isModifierKey(int qtKey) {
    switch (qtKey) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    // Lock keys count as modifiers here, so pressing one while recording is ignored without a
    // hint.
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch: return true;
    default: return false;
    }
}

std::optional<quint32> HotKeyRecorderRow::keyCodeOf(const QKeyEvent& event) {
    if (isModifierKey(event.key())) return std::nullopt;
    // The position is tried first because it does not depend on the active layout. A zero scan
    // code or a position without a stored code falls through to the key Qt names.
    if (event.nativeScanCode() != 0 && platformReportsKeyPositions()) {
        if (auto code = keyCodeForXkbKeycode(event.nativeScanCode())) return code;
    }
    return keyCodeForQtKey(event.key());
}

void HotKeyRecorderRow::handleKeyPress(const QKeyEvent& event) {
    if (!isRecording()) return;
    // A modifier pressed on its way to a combination is not a key of its own.
    if (isModifierKey(event.key())) return;
    const quint32 modifiers = carbonModifiersFor(event.modifiers());
    const std::optional<quint32> keyCode = keyCodeOf(event);
    // This is the Escape case, tested before the modifier rule, which would otherwise answer with
    // a hint. An empty key code compares unequal, and Escape with a modifier goes on as an
    // ordinary combination.
    if (keyCode == 53u && (modifiers == 0)) {
        stopRecording();
        return;
    }
    constexpr quint32 required = hotkey_modifier::command | hotkey_modifier::option | hotkey_modifier::control;
    // One bit of the mask is enough. This test precedes the one for unusable keys, so a press that
    // breaks both rules shows the modifier hint.
    if (!(modifiers & required)) {
        m_hint = tr("Ctrl/Alt/Super 중 하나를 포함하세요");
        refresh();
        return;
    }
    if (!keyCode) {
        m_hint = tr("이 키는 단축키로 쓸 수 없습니다");
        refresh();
        return;
    }
    // The value is stored before recording stops, so that the refresh in stopRecording() can
    // already read the new combination.
    m_setHotKey(HotKeySpec{*keyCode, modifiers});
    stopRecording();
    // The callback may delete the row, so the guard is checked before it is touched again. The
    // second refresh picks up a value that the callback changed.
    QPointer<HotKeyRecorderRow> self(this);
    if (m_onCommit) m_onCommit();
    if (self) self->refresh();
}

void HotKeyRecorderRow::refresh() {
    m_button->setText(buttonText());
    m_button->setAccessibleName(m_title);
    m_button->updateGeometry();
    m_hintLabel->setText(m_hint.value_or(QString()));
    m_hintLabel->setVisible(m_hint.has_value());
    update();
}

QSize HotKeyRecorderRow::sizeHint() const {
    const QFontMetricsF metrics(uiFont(13, QFont::Medium));
    // A hidden hint takes no room in the layout. A title 120.4 wide beside 76 of controls gives
    // 121 + 24 + 76 = 221.
    const int controls = layout()->sizeHint().width();
    return {int(std::ceil(metrics.horizontalAdvance(m_title))) + 24 + controls, kMinimumHeight};
}

// Zero width lets the row shrink below its title, which paintEvent() then elides.
QSize HotKeyRecorderRow::minimumSizeHint() const { return {0, kMinimumHeight}; }

void HotKeyRecorderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = uiFont(13, QFont::Medium);
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(kTitleColor);
    // The title ends 12 before the leftmost visible control: with the hint hidden and the button
    // at x = 300 it gets 288. The lower bound keeps the width from going negative in a narrow row.
    const double titleWidth = std::max(0, m_hintLabel->isVisible() ? m_hintLabel->x() - 12 : m_button->x() - 12);
    QString failure;
    if (m_registrationFailed) failure = tr("등록하지 못했습니다. 다른 프로그램이 이 조합을 쓰고 있을 수 있습니다.");
    const QFont failureFont = uiFont(11);
    const QFontMetricsF failureMetrics(failureFont);
    // Title and failure line are centred as one block. With line heights of 16 and 13 in a row 58
    // high, the block is 32 and starts at 13.
    const double total = metrics.height() + (failure.isEmpty() ? 0 : 3 + failureMetrics.height());
    const double top = (height() - total) / 2;
    painter.drawText(QPointF(0, top + metrics.ascent()), metrics.elidedText(m_title, Qt::ElideMiddle, titleWidth));
    if (!failure.isEmpty()) {
        painter.setFont(failureFont);
        painter.setPen(kFailureColor);
        painter.drawText(QPointF(0, top + metrics.height() + 3 + failureMetrics.ascent()),
                         failureMetrics.elidedText(failure, Qt::ElideRight, titleWidth));
    }
}

// Without this the filter would go on swallowing the application's keys with no visible button to
// end it.
void HotKeyRecorderRow::hideEvent(QHideEvent*) { stopRecording(); }

}  // namespace velunt
