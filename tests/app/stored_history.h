#pragma once

// A session's meetings written into a real history store: the store, the history writer on its
// main context and the meeting writer the session controller records through.

#include "app/app_state.h"
#include "app/history_meeting_writer.h"
#include "history/history_writer.h"
#include "history/model_container.h"

#include <memory>

namespace velunt::test {

struct StoredHistory {
    std::shared_ptr<ModelContainer> container;
    std::unique_ptr<HistoryWriter> historyWriter;
    std::unique_ptr<HistoryMeetingWriter> meetingWriter;

    // Makes `store` the one `state` records its meetings into.
    void attach(std::shared_ptr<ModelContainer> store, AppState& state) {
        container = std::move(store);
        historyWriter = std::make_unique<HistoryWriter>(container->mainContext());
        meetingWriter = std::make_unique<HistoryMeetingWriter>(*historyWriter);
        state.setHistoryWriter(meetingWriter.get());
    }

    // Lets go of the writers (the store stays open).
    void closeWriters() {
        meetingWriter.reset();
        historyWriter.reset();
    }
};

}  // namespace velunt::test
