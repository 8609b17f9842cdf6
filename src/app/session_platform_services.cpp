#include "app/session_platform_services.h"

#include "app/window_presence.h"
#include "audio/meeting_audio_recorder.h"
#include "core/main_thread.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QList>
#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace velunt {

std::optional<QString> readKeychainAccount(const KeychainStore& keychain, const QString& account) {
    // A locked keyring or a missing Secret Service is the keyring's error, not a missing key: the
    // session fails with its message instead of asking for a key that is stored.
    return keychain.read(account);
}

QCoro::Task<int> presentAlertBox(AlertRequest request) {
    // Above other windows, like a floating panel.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Information, QString(), request.message, QMessageBox::NoButton, nullptr,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowStaysOnTopHint);
    box->setInformativeText(request.informativeText);
    QList<QPushButton*> buttons;
    for (int i = 0; i < request.buttons.size(); ++i)
        buttons << box->addButton(request.buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
    const int lastIndex = std::max(0, static_cast<int>(buttons.size()) - 1);
    if (!buttons.isEmpty()) {
        box->setDefaultButton(buttons.first());
        box->setEscapeButton(buttons.last());
    }
    // Modal for the application's windows, but shown rather than run: the event loop and every
    // coroutine go on while it waits.
    box->show();
    box->raise();
    box->activateWindow();

    // The answer arrives through the event loop; nothing here spins a loop of its own.
    co_await qCoro(box.data(), &QMessageBox::finished);
    if (!box) co_return lastIndex;
    const QAbstractButton* clicked = box->clickedButton();
    box->deleteLater();
    for (int i = 0; i < buttons.size(); ++i)
        if (buttons[i] == clicked) co_return i;
    co_return lastIndex;
}

void installSessionPlatformServices(AppServices& services, KeychainStore keychain) {
    // The read waits on a thread of its own: an unlock prompt must not stop the main thread.
    services.readKeychain = [keychain](QString account) {
        return runOffMain([keychain, account = std::move(account)] { return readKeychainAccount(keychain, account); });
    };
    services.createRecorder = [](MeetingAudioRecorder::FailureCallback onFailure) {
        return MeetingAudioRecorder::create(std::move(onFailure));
    };
    services.presentAlert = [](AlertRequest request) { return presentAlertBox(std::move(request)); };
    services.activateApplication = [] { DockReopenController::defaultActivateApplication(); };
}

}  // namespace velunt
