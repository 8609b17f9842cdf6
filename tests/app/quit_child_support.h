#pragma once

// What the quit tests' child processes share with src/main.cpp: the entry options for a run under
// test with the history store opened below $XDG_DATA_HOME, and the lines printed for the test to
// wait on.

#include "stored_history.h"

#include "app/app_entry.h"
#include "app/app_state.h"
#include "history/history_store.h"

#include <QUrl>

#include <cstdio>
#include <functional>
#include <memory>

namespace velunt::test {

// One line on stdout, sent at once (the test reads it while the child runs).
inline void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The entry options for a child: no update check and no start-up wiring, the store the real one,
// opened into `history` for `state`. `beforeOpening` runs first, on the thread that opens it.
inline AppEntryOptions childEntryOptions(StoredHistory& history, AppState& state,
                                         std::function<void()> beforeOpening = {}) {
    AppEntryOptions options;
    options.runningTests = true;
    options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/feed.json"));
    options.openHistoryStore = [&history, &state, beforeOpening = std::move(beforeOpening)](bool) {
        if (beforeOpening) beforeOpening();
        std::shared_ptr<ModelContainer> store = HistoryStore::openForApplication();
        if (!store) return false;
        history.attach(std::move(store), state);
        return true;
    };
    return options;
}

}  // namespace velunt::test
