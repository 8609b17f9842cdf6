#pragma once

// A meeting that was being recorded when the process died has no end time: the history would
// show it as still running forever. At launch, before a new session can open a meeting, the
// meetings left open are noted; each is closed at the latest moment it is known to have reached:
// the end of its last segment or the end of its recording, whichever is later, moved on by the
// pauses it had (its own timeline leaves them out), and never before it started.
//
// The recording was cut short with the process. It is made whole first (read to its end, and
// rewritten when it was cut) on a worker thread, so that the launch does not wait on long
// recordings; the store is written on the main thread as each recording is done. A meeting whose
// recording was not done when the application quit stays open, and the next launch takes it up;
// so does one whose recording could not be rewritten where it lies (a folder that takes no
// writes, a full disk), which keeps the reason for the history window to show.

#include "history/persistent_identifier.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace velunt {

class ModelContainer;

// What the repair of a meeting's recording came to.
struct RepairedRecording {
    // The recording is whole now and this long, or holds nothing that can be read (none).
    RepairedRecording(std::optional<double> seconds = std::nullopt) : seconds(seconds) {}
    // The recording could not be made whole here and now, for this reason; it is left as it was.
    static RepairedRecording notNow(QString reason) {
        RepairedRecording result;
        result.failure = std::move(reason);
        return result;
    }

    std::optional<double> seconds;
    std::optional<QString> failure;
};

// Makes the recording at `path` whole and gives its length in seconds, or nothing when it cannot
// be read, or why it cannot be made whole now. Runs on the worker thread; once `stop` is requested
// its answer is not used.
using RecordingRepair = std::function<RepairedRecording(const QString& path, std::stop_token stop)>;

class OpenMeetingRepair : public QObject {
    Q_OBJECT
public:
    // Notes the meetings of the store left open, closes those without a recording at once and
    // starts on the recordings of the others. Throws the store's error when the store cannot be
    // read; a meeting the store does not take the end of stays open for the next launch.
    OpenMeetingRepair(std::shared_ptr<ModelContainer> container, RecordingRepair repairRecording,
                      QObject* parent = nullptr);
    // Stops the worker (the recording it works on is left as it was, its meeting open) and waits
    // for it.
    ~OpenMeetingRepair() override;

    // How many meetings noted at launch still wait for their recording.
    int openMeetings() const { return m_open; }

private:
    struct Work {
        PersistentIdentifier meeting;
        QString recordingPath;
    };
    // Closes the meeting at the later of its last segment's end and the repaired recording's
    // length, after its pauses; keeps it open with the reason when the recording could not be
    // made whole now. Removes its recording when the meeting is gone.
    void close(const PersistentIdentifier& id, const RepairedRecording& recording, const QString& recordingPath = {});

    std::shared_ptr<ModelContainer> m_container;
    int m_open = 0;
    std::jthread m_worker;  // last: joined before the rest goes
};

}  // namespace velunt
