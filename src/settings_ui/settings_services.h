#pragma once

// What the settings destinations and the onboarding window reach of the rest of the program.
// A plain record of pointers handed down by whoever builds the window; every pointer may be
// null in tests, and a destination does without the services it is not given. The owners
// outlive the windows. Main thread.

namespace velunt {

class AppSettings;
class AppState;
class ModelManager;
class HotKeyCenter;
class OverlayController;
class SubtitleStore;
struct KeychainStore;

struct SettingsServices {
    // The shared settings object; every panel binds to it.
    AppSettings* settings = nullptr;
    // The session controller (start choice, overlay); null in most tests.
    AppState* appState = nullptr;
    // Local model lists, downloads and deletions.
    ModelManager* modelManager = nullptr;
    // The running global hot keys; a newly recorded combination is registered here at once.
    HotKeyCenter* hotKeys = nullptr;
    // The keychain of the provider API keys.
    KeychainStore* keychain = nullptr;
    // The floating overlay (click-through follows the overlay settings at once).
    OverlayController* overlay = nullptr;
    // The live pipeline's store (`appState->subtitleStore()` in the application); the overlay
    // settings read whether the start choice is shown.
    SubtitleStore* subtitleStore = nullptr;
};

}  // namespace velunt
