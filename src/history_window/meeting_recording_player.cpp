/*
 * Builds the recording card and runs one playback object through loading, playing, seeking and
 * stopping. The first show of the card or a change of the meeting's end time calls
 * loadRecording(), which checks the file, creates the player and waits for its signals. Once it is
 * loaded, poll() copies position and play state from the player into members, and refresh() alone
 * turns those members and the meeting's state into visible widgets. m_generation ties the pieces
 * together: loading, hiding and destruction raise it, so callbacks that carry an older number do
 * nothing.
 */
#include "history_window/meeting_recording_player.h"

#include "app/meeting_recording.h"
#include "audio/own_playback.h"
#include "audio/recording_repair.h"
#include "history/meeting.h"
#include "history_window/meeting_detail_view_model.h"
#include "history_window/meeting_detail_widgets.h"
#include "overlay/overlay_icon.h"
#include "overlay/velunt_workspace_style.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velunt {

namespace {

// A click on the track moves the handle there (and goes on as a drag) instead of stepping a page.
class PositionSlider : public QSlider {
public:
    // The maximum() > minimum() check in the press handler leaves a slider without a range to the
    // base class.
    explicit PositionSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider option;
            initStyleOption(&option);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
            if (!handle.contains(event->position().toPoint())) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
                // The handle's left edge can travel the groove width less the handle width, and
                // the click is meant for the handle's centre. With a groove of 212 and a handle of
                // 12 the span is 200; a click 106 into the groove gives x = 100, half of the span,
                // so a 60000 ms range lands on 30000. The clamp keeps clicks near the ends within
                // the range.
                const int span = std::max(1, groove.width() - handle.width());
                const int x = static_cast<int>(event->position().x()) - groove.x() - handle.width() / 2;
                setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(x, 0, span), span));
                triggerAction(QAbstractSlider::SliderMove);
            }
        }
        // Runs after the handle has been moved under the pointer, so the base class takes the
        // press as one on the handle and the drag can start from it.
        QSlider::mousePressEvent(event);
    }
};

// The translation context is given by name because these free functions have no tr() of their own;
// a text without a translation comes back as it is.
QString trp(const char* text) { return QCoreApplication::translate("MeetingRecordingPlayer", text); }

const QColor& orange() {
    static const QColor c(255, 159, 10);
    return c;
}

QString missingFileText() { return trp("녹음 파일을 찾을 수 없습니다. 파일이 옮겨졌거나 삭제되었을 수 있습니다."); }

QString unreadableFileText() { return trp("녹음 파일을 읽을 수 없습니다. 파일이 손상되었을 수 있습니다."); }

QString nothingRecordedText() { return trp("녹음된 소리가 없습니다. 녹음이 시작된 직후에 앱이 종료되었습니다."); }

QString repairFailedText(const QString& reason) {
    return trp("앱이 비정상 종료되어 끊긴 녹음을 복구하지 못했습니다. 녹음 파일은 그대로 두었으며 다음에 앱을 시작할 때 다시 복구합니다. 오류: %1")
        .arg(reason);
}

// The delay of a single shot, not of a repeating timer: poll() schedules the next one each time it
// has run.
constexpr auto kPollInterval = std::chrono::milliseconds(200);

// A symbol button: the play/pause toggle and the reveal link.
class SymbolButton : public QAbstractButton {
public:
    // An empty text makes it an icon-only button; both the size and the painting branch on that.
    SymbolButton(QString symbol, QString text, QColor color, QWidget* parent)
        : QAbstractButton(parent), m_symbol(std::move(symbol)), m_color(std::move(color)) {
        setText(text);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    }
    void setSymbol(const QString& symbol) {
        m_symbol = symbol;
        update();
    }
    const QString& symbol() const { return m_symbol; }
    // With a text, the width is 16 + 5 plus the text's advance, rounded up so that a fractional
    // width does not cut the last glyph. An advance of 80.3 gives 102, and paintEvent, which
    // starts the text at 19, then has 83 left for it.
    QSize sizeHint() const override {
        if (text().isEmpty()) return {24, 24};
        const QFontMetricsF metrics(uiFont(12));
        return {static_cast<int>(std::ceil(16 + 5 + metrics.horizontalAdvance(text()))), 20};
    }
    // Equal to the size hint, so that a narrow card takes the space from the slider or the stretch
    // and not from the label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor color = isDown() ? withOpacity(m_color, 0.7) : m_color;
        if (text().isEmpty()) {
            // The inset of 4 on each side leaves a 16 by 16 icon in the 24 by 24 button.
            paintDetailIcon(p, QRectF(rect()).adjusted(4, 4, -4, -4), m_symbol, color);
            return;
        }
        // The 14 pixel icon is centred on the height; at the hinted height of 20 it starts at y =
        // 3.
        paintDetailIcon(p, QRectF(0, (height() - 14) / 2.0, 14, 14), m_symbol, color);
        p.setFont(uiFont(12));
        p.setPen(color);
        p.drawText(QRectF(19, 0, width() - 19, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString m_symbol;
    QColor m_color;
};

// Plain text is set explicitly because some of these labels show error messages from elsewhere,
// and QLabel would otherwise render anything that looks like markup as rich text.
QLabel* calloutLabel(const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(uiFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

// Fills in default services, builds all widgets once and then only shows or hides them through
// refresh(). No file is opened here; that waits for the first showEvent. The meeting is kept by
// reference and must outlive the card.
MeetingRecordingPlayer::MeetingRecordingPlayer(Meeting& meeting, Services services, QWidget* parent)
    : QFrame(parent), m_meeting(meeting), m_services(std::move(services)), m_endedAt(meeting.endedAt()) {
    if (!m_services.clock) m_services.clock = Clock::system();
    if (!m_services.makePlayback) m_services.makePlayback = StreamRecordingPlayback::factory();
    if (!m_services.revealFile) m_services.revealFile = &MeetingRecordingPlayer::revealWithDesktop;
    setObjectName(QStringLiteral("recordingPlayer"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* heading = new QWidget(this);
    auto* headingRow = new QHBoxLayout(heading);
    headingRow->setContentsMargins(0, 0, 0, 0);
    headingRow->setSpacing(6);
    auto* headingIcon = new QLabel(heading);
    {
        // The pixmap is allocated in device pixels and then told its ratio, so painting still uses
        // 16 by 16 logical units. At a ratio of 2 it holds 32 by 32 pixels and stays sharp.
        QPixmap pixmap(QSize(16, 16) * devicePixelRatioF());
        pixmap.setDevicePixelRatio(devicePixelRatioF());
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        paintDetailIcon(p, QRectF(0, 0, 16, 16), QStringLiteral("waveform"), VeluntWorkspaceStyle::workspaceTextPrimary());
        // The painter has to let go of the pixmap before the label takes it.
        p.end();
        headingIcon->setPixmap(pixmap);
    }
    auto* headingText = new QLabel(trp("회의 녹음"), heading);
    headingText->setFont(uiFont(13, QFont::DemiBold));
    QPalette headingPalette = headingText->palette();
    headingPalette.setColor(QPalette::WindowText, VeluntWorkspaceStyle::workspaceTextPrimary());
    headingText->setPalette(headingPalette);
    headingRow->addWidget(headingIcon);
    headingRow->addWidget(headingText);
    headingRow->addStretch(1);
    column->addWidget(heading);

    m_note = calloutLabel(VeluntWorkspaceStyle::workspaceTextSecondary(), this);
    m_note->setObjectName(QStringLiteral("recordingNote"));
    m_note->setText(trp("회의 기록을 종료하면 녹음을 재생할 수 있습니다. 전사 일시정지 중에는 녹음하지 않습니다."));
    column->addWidget(m_note);

    // Until the file and the sound server have answered: where the controls will be.
    m_loadingNote = calloutLabel(VeluntWorkspaceStyle::workspaceTextSecondary(), this);
    m_loadingNote->setObjectName(QStringLiteral("loadingNote"));
    m_loadingNote->setText(trp("녹음을 여는 중…"));
    column->addWidget(m_loadingNote);

    m_controls = new QWidget(this);
    auto* controlsColumn = new QVBoxLayout(m_controls);
    controlsColumn->setContentsMargins(0, 0, 0, 0);
    controlsColumn->setSpacing(12);
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    auto* play = new SymbolButton(QStringLiteral("play.fill"), {}, VeluntWorkspaceStyle::workspaceTextPrimary(), m_controls);
    play->setObjectName(QStringLiteral("playButton"));
    play->setAccessibleName(trp("녹음 재생"));
    m_playButton = play;
    connect(play, &QAbstractButton::clicked, this, &MeetingRecordingPlayer::togglePlayback);
    m_slider = new PositionSlider(m_controls);
    m_slider->setObjectName(QStringLiteral("positionSlider"));
    m_slider->setAccessibleName(trp("녹음 재생 위치"));
    m_slider->setStyleSheet(QStringLiteral(
        "QSlider::groove:horizontal { height: 4px; border-radius: 2px; background: rgb(48, 52, 60); }"
        "QSlider::sub-page:horizontal { height: 4px; border-radius: 2px; background: rgb(92, 145, 255); }"
        "QSlider::handle:horizontal { width: 12px; height: 12px; margin: -4px 0; border-radius: 6px; background: rgb(244, 245, 247); }"));
    // The position is in milliseconds; the keys move by seconds.
    m_slider->setSingleStep(static_cast<int>(seekStep.count()));
    // Key and page steps arrive through the same actionTriggered handler as drags. That signal
    // comes before value() is updated, which is why the handler reads sliderPosition(), and it
    // divides by 1000 because seek() takes seconds.
    m_slider->setPageStep(static_cast<int>(seekPageStep.count()));
    m_slider->setFocusPolicy(Qt::StrongFocus);
    // Dragging, a click on the track and the keys all seek.
    connect(m_slider, &QAbstractSlider::actionTriggered, this, [this](int) { seek(m_slider->sliderPosition() / 1000.0); });
    m_timeLabel = new QLabel(m_controls);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    QFont mono = uiFont(11);
    m_timeLabel->setFont(mono);
    QPalette timePalette = m_timeLabel->palette();
    timePalette.setColor(QPalette::WindowText, VeluntWorkspaceStyle::workspaceTextSecondary());
    m_timeLabel->setPalette(timePalette);
    row->addWidget(play);
    row->addWidget(m_slider, 1);
    row->addWidget(m_timeLabel);
    controlsColumn->addLayout(row);
    auto* reveal = new SymbolButton(QStringLiteral("folder"), trp("녹음 파일 보기"), VeluntWorkspaceStyle::workspaceAccentBright(), m_controls);
    reveal->setObjectName(QStringLiteral("revealButton"));
    m_revealButton = reveal;
    connect(reveal, &QAbstractButton::clicked, this, &MeetingRecordingPlayer::revealInFinder);
    auto* revealRow = new QHBoxLayout();
    revealRow->addWidget(reveal);
    revealRow->addStretch(1);
    controlsColumn->addLayout(revealRow);
    column->addWidget(m_controls);

    m_recordingError = calloutLabel(orange(), this);
    m_recordingError->setObjectName(QStringLiteral("recordingError"));
    m_recordingError->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(m_recordingError);
    m_loadErrorLabel = calloutLabel(orange(), this);
    m_loadErrorLabel->setObjectName(QStringLiteral("loadError"));
    column->addWidget(m_loadErrorLabel);
    // A running session whose sound server cannot leave our playback out records it too.
    m_recordedBySessionNote = calloutLabel(orange(), this);
    m_recordedBySessionNote->setObjectName(QStringLiteral("recordedBySessionNote"));
    m_recordedBySessionNote->setText(trp("진행 중인 세션이 컴퓨터의 모든 소리를 녹음하고 있어 이 재생도 함께 녹음되고 자막으로 표시됩니다. "
                                         "이 사운드 서버는 프로그램별 소리를 따로 녹음할 수 없습니다."));
    m_recordedBySessionNote->hide();
    column->addWidget(m_recordedBySessionNote);

    // The label pointers used by refresh() are all set by now; both this connection and the call
    // below depend on that.
    connect(&meeting, &Meeting::changed, this, &MeetingRecordingPlayer::meetingChanged);
    refresh();
}

// Pending callbacks are made stale and the timer is cancelled before the player is stopped, so no
// poll can run while the card is being taken apart.
MeetingRecordingPlayer::~MeetingRecordingPlayer() {
    ++m_generation;
    m_pollTimer.cancel();
    stopPlayback();
}

// The order of the checks decides the answer. An open meeting is judged by its repair error alone,
// then a loaded player wins over a stored error: a failure while playing keeps the player, so the
// state stays ready and Play can be tried again. The load errors count only when there is no
// player left.
MeetingRecordingPlayer::State MeetingRecordingPlayer::state() const {
    if (!m_meeting.endedAt()) return m_meeting.recordingRepairError() ? State::repairFailed : State::recordingInProgress;
    if (m_player && !m_loading) return State::ready;
    if (m_loading) return State::loading;
    if (m_loadError && m_nothingRecorded) return State::nothingRecorded;
    if (m_loadError) return m_soundUnavailable ? State::soundUnavailable : State::openFailed;
    return State::noFile;
}

// Zero until the player has loaded, since its duration means nothing before that.
double MeetingRecordingPlayer::duration() const { return m_player && !m_loading ? m_player->duration() : 0; }

void MeetingRecordingPlayer::meetingChanged() {
    const auto ended = m_meeting.endedAt();
    // The meeting signals other changes too, and reloading on each would interrupt playback; only
    // a new end time reopens the file. While the card is hidden the time is just noted, as the
    // next show loads anyway.
    if (ended != m_endedAt) {
        m_endedAt = ended;
        if (m_shown) loadRecording();
    }
    refresh();
}

// Starts from a clean slate and either ends early with an error or leaves m_loading set until a
// signal of the new player settles it. Raising the generation first makes the old player's
// callbacks and its scheduled poll stale before that player is dropped.
void MeetingRecordingPlayer::loadRecording() {
    ++m_generation;
    m_pollTimer.cancel();
    if (m_player) m_player->stop();
    m_player.reset();
    m_loading = false;
    m_soundUnavailable = false;
    m_nothingRecorded = false;
    m_isPlaying = false;
    m_position = 0;
    // The ways out that create no player still have to update the card and tell listeners, since
    // the old player is already gone.
    const auto finishEarly = [this] {
        refresh();
        emit stateChanged();
    };
    if (!m_meeting.endedAt()) return finishEarly();
    const auto url = m_meeting.recordingURL();
    if (!url) return finishEarly();

    const QString path = url->toLocalFile();
    // Checked before a player is created, so a missing file gets its own message and not a
    // decoding error.
    if (!QFileInfo(path).isFile()) {
        setLoadError(missingFileText());
        return finishEarly();
    }
    // A recording whose process ended before its first second reached the file is no damage.
    if (holdsNoAudio(path)) {
        m_nothingRecorded = true;
        setLoadError(nothingRecordedText());
        return finishEarly();
    }
    m_player = m_services.makePlayback();
    m_loading = true;
    const std::uint64_t generation = m_generation;
    RecordingPlayback* player = m_player.get();
    connect(player, &RecordingPlayback::loaded, this, [this, generation] {
        // Both conditions are needed: the generation rejects an answer that belongs to an earlier
        // load, m_loading a second answer to the same one.
        if (generation != m_generation || !m_loading) return;
        m_loading = false;
        setLoadError(std::nullopt);
        startPolling();
        refresh();
        emit stateChanged();
    });
    // No time limit: a file that can be read is never called missing or damaged because its open
    // was slow. The player decides whether it can decode the file.
    const auto fail = [this, generation](const QString& error, bool soundUnavailable) {
        if (generation != m_generation || !m_loading) return;
        m_loading = false;
        // The player is in the middle of emitting the signal that led here, so it must not be
        // destroyed on the spot. It is released from the unique_ptr and deleted once control is
        // back in the event loop.
        m_player.release()->deleteLater();
        setLoadError(error);
        m_soundUnavailable = soundUnavailable;
        refresh();
        emit stateChanged();
    };
    // A file gone meanwhile is missing; one that is there and does not decode is damaged.
    connect(player, &RecordingPlayback::loadFailed, this, [fail, path](const QString&) {
        // The file is looked at again because it may have vanished since the check at the start of
        // the load.
        fail(QFileInfo(path).isFile() ? unreadableFileText() : missingFileText(), false);
    });
    connect(player, &RecordingPlayback::soundUnavailable, this, [this, generation, fail](const QString& reason) {
        // The same signal means two things. During a load it ends the load and drops the player;
        // afterwards the player is kept and only the error and the play state change. A stale
        // signal that meets a newer load is turned away by the generation check in fail().
        if (m_loading) return fail(reason, true);
        // Playback stopped because the server stopped answering: said so, and Play tries again.
        if (generation != m_generation) return;
        setLoadError(reason);
        m_isPlaying = m_player && m_player->isPlaying();
        if (m_player) m_position = m_player->currentTime();
        refresh();
    });
    connect(player, &RecordingPlayback::playbackFailed, this, [this, generation](const QString&) {
        if (generation != m_generation) return;
        setLoadError(trp("녹음을 재생할 수 없습니다."));
        // Taken from the player and not assumed to be false, so the button matches what the player
        // really does.
        m_isPlaying = m_player && m_player->isPlaying();
        refresh();
    });
    // The signals are connected and the loading state is shown before load() is called, so an
    // answer given from within that call finds everything in place.
    refresh();
    player->load(*url);
}

// Any scheduled poll is cancelled first, so that two chains of polls never run side by side. The
// first poll happens at once, without waiting for the interval.
void MeetingRecordingPlayer::startPolling() {
    m_pollTimer.cancel();
    poll();
}

// Copies the player's state into the card and schedules itself again, also while paused. The chain
// ends when there is no loaded player or when the generation has moved on.
void MeetingRecordingPlayer::poll() {
    if (!m_player || m_loading) return;
    m_position = m_player->currentTime();
    m_isPlaying = m_player->isPlaying();
    refresh();
    const std::uint64_t generation = m_generation;
    QPointer<MeetingRecordingPlayer> self(this);
    // The QPointer covers a card that has been destroyed, the generation one that is alive but has
    // been hidden or has started another load.
    m_pollTimer = m_services.clock->schedule(kPollInterval, [self, generation] {
        if (!self || generation != self->m_generation) return;
        self->poll();
    });
}

// Does nothing until the player has loaded. Afterwards state and position are read back from the
// player, since play() can fail.
void MeetingRecordingPlayer::togglePlayback() {
    if (!m_player || m_loading) return;
    if (m_player->isPlaying()) {
        m_player->pause();
    } else {
        // A finished recording starts again from the beginning. The position a player reports at
        // its end can fall short of its duration.
        if (m_player->atEnd() || m_player->currentTime() >= m_player->duration() - 0.05) m_player->setCurrentTime(0);
        // What went wrong with the last play is not this one's.
        setLoadError(std::nullopt);
        if (!m_player->play()) setLoadError(trp("녹음을 재생할 수 없습니다."));
    }
    m_isPlaying = m_player->isPlaying();
    m_position = m_player->currentTime();
    refresh();
}

// The position is stored before the player is asked, so the slider and the time label follow at
// once and do not wait for the next poll. The value is passed on in seconds, without clamping.
void MeetingRecordingPlayer::seek(double seconds) {
    if (!m_player || m_loading) return;
    m_position = seconds;
    m_player->setCurrentTime(seconds);
    refresh();
}

void MeetingRecordingPlayer::revealInFinder() {
    if (const auto url = m_meeting.recordingURL()) m_services.revealFile(url->toLocalFile());
}

// The player is kept, only stopped, so its file need not be opened again to play on. The button is
// not updated here; that takes a refresh().
void MeetingRecordingPlayer::stopPlayback() {
    if (m_player) m_player->stop();
    m_isPlaying = false;
}

void MeetingRecordingPlayer::revealWithDesktop(const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("/org/freedesktop/FileManager1"),
                                                       QStringLiteral("org.freedesktop.FileManager1"),
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Without a file manager that answers, the folder is opened instead.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 3000), qApp);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, qApp, [watcher, path] {
        if (watcher->isError()) QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        watcher->deleteLater();
    });
}

// Only stores the message. The label changes with the next refresh(), so callers do that
// afterwards.
void MeetingRecordingPlayer::setLoadError(const std::optional<QString>& error) { m_loadError = error; }

// Derives every visible part of the card from the current members and may be called at any time;
// while polling it runs about five times a second, so it avoids needless resets.
void MeetingRecordingPlayer::refresh() {
    const bool ended = m_meeting.endedAt().has_value();
    // A repair error counts only while the meeting has no end time; once it has ended, the load's
    // own error is shown.
    const auto repairError = ended ? std::nullopt : m_meeting.recordingRepairError();
    m_note->setVisible(!ended && !repairError);
    m_loadingNote->setVisible(ended && m_loading);
    const bool ready = ended && m_player && !m_loading;
    m_controls->setVisible(ready);
    if (ready) {
        const double duration = m_player->duration();
        const bool playing = m_isPlaying;
        static_cast<SymbolButton*>(m_playButton)->setSymbol(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"));
        m_playButton->setAccessibleName(playing ? trp("녹음 일시정지") : trp("녹음 재생"));
        // Seconds become whole milliseconds, 61.5 s for instance a maximum of 61500. The floor of
        // 0.01 s gives an empty duration a maximum of 10, so the slider keeps a usable range.
        const int maximum = static_cast<int>(std::lround(std::max(duration, 0.01) * 1000));
        // The range goes first, because setValue() clamps to it.
        if (m_slider->maximum() != maximum) m_slider->setRange(0, maximum);
        // A handle the user is holding is left alone, or each poll would pull it back. setValue()
        // does not emit actionTriggered, so following the player does not come back as a seek.
        if (!m_slider->isSliderDown()) m_slider->setValue(static_cast<int>(std::lround(m_position * 1000)));
        m_timeLabel->setText(MeetingDetailViewModel::timestamp(m_position) + QStringLiteral(" / ") +
                             MeetingDetailViewModel::timestamp(duration));
    }
    const auto recordingError = m_meeting.recordingError();
    m_recordingError->setVisible(recordingError.has_value());
    // Setting the text again on each poll would clear a selection the user is making in this
    // label, so it is rebuilt only when the error differs from the one shown.
    if (recordingError && recordingError != m_shownRecordingError) {
        m_shownRecordingError = recordingError;
        // What the recorder could not write, and apart from it the stretches without sound (the
        // recording was saved, with silence there).
        QStringList failures;
        QStringList losses;
        // Lines are sorted into two groups that keep their order, each under one heading. Of three
        // lines where only the second is a sound note, the first and third end up together under
        // the save error and the second follows under the sound losses.
        for (const QString& line : recordingError->split(u'\n', Qt::SkipEmptyParts))
            (MeetingRecording::isSoundNote(line) ? losses : failures) << line;
        QStringList parts;
        if (!failures.isEmpty()) parts << trp("녹음 저장 오류: ") + failures.join(u'\n');
        if (!losses.isEmpty()) parts << trp("녹음 중 소리 끊김: ") + losses.join(u'\n');
        m_recordingError->setText(parts.join(u'\n'));
    }
    m_loadErrorLabel->setVisible(m_loadError.has_value() || repairError.has_value());
    // The repair error wins over a load error when both are set.
    if (repairError) m_loadErrorLabel->setText(repairFailedText(*repairError));
    else if (m_loadError) m_loadErrorLabel->setText(*m_loadError);
    m_recordedBySessionNote->setVisible(ready && m_isPlaying && OwnPlayback::instance().isRecordedBySession());
}

// Restoring a minimized window arrives as a spontaneous event while m_shown is still set, and must
// not reload and lose the position. After a real hide m_shown is false, so the next show opens the
// recording anew.
void MeetingRecordingPlayer::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    if (event->spontaneous() && m_shown) return;
    if (!m_shown) {
        m_shown = true;
        loadRecording();
    }
}

void MeetingRecordingPlayer::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    // A minimized window keeps playing; a card that leaves the screen (another meeting, another
    // mode, the window closed) stops.
    if (event->spontaneous()) return;
    m_shown = false;
    ++m_generation;
    m_pollTimer.cancel();
    // A load still under way is dropped, as its answer would be stale by now. A loaded player
    // stays, stopped, until the next show replaces it.
    if (m_loading) {
        m_player.reset();
        m_loading = false;
    }
    stopPlayback();
    refresh();
}

void MeetingRecordingPlayer::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // Four percent white: 255 * 0.04 = 10.2, rounded to an alpha of 10.
    p.fillPath(path, QColor(255, 255, 255, static_cast<int>(std::lround(255 * 0.04))));
}

}  // namespace velunt
