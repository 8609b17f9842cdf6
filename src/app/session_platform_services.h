#pragma once

// The platform pieces of the session controller's services: the keychain reader, the meeting
// recorder factory, the alert presenter and the application activation. Main thread.

#include "app/app_services.h"
#include "settings/keychain_store.h"

#include <qcoro/qcorotask.h>

namespace velunt {

// Sets `readKeychain`, `createRecorder`, `presentAlert` and `activateApplication` of `services`.
// Recordings go to new "<UUID>.m4a" files in the recordings folder of the application data.
void installSessionPlatformServices(AppServices& services, KeychainStore keychain = {});

// The stored text of `account`, or none when there is no item. A keyring that stays locked (the
// desktop is asked to unlock it) or does not answer throws `KeychainError`.
std::optional<QString> readKeychainAccount(const KeychainStore& keychain, const QString& account);

// Shows an informational, application-modal message box that stays above other windows, without
// a nested event loop; resumes with the index of the clicked button. Escape or closing the box
// answers the last button.
QCoro::Task<int> presentAlertBox(AlertRequest request);

}  // namespace velunt
