#pragma once

// Where the model manager gets Whisper models from: the variants the hub repository offers, the
// download of one variant into a folder, and loading a freshly downloaded model once so that
// its first use in a session does not pay the whole load time.

#include "platform/hub/hub_client.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <stop_token>

namespace velunt {

class WhisperModelSource {
public:
    virtual ~WhisperModelSource() = default;
    // The variants available in the repository. Throws when the hub cannot be asked.
    virtual QCoro::Task<QStringList> listVariants(std::stop_token stop) = 0;
    // Fetches the variant's files into `destination` (which appears only once complete) and
    // returns it. Throws on failure, Cancelled when `stop` is requested.
    virtual QCoro::Task<QString> download(QString variant, QString destination, hub::ProgressHandler progress,
                                          std::stop_token stop) = 0;
    // Loads the model from `folder` once and drops it. Throws when it cannot be loaded.
    virtual QCoro::Task<> prewarm(QString variant, QString folder) = 0;
};

// The recognizer's models on the model hub (HF_ENDPOINT), one ggml file per variant. Unlike the
// recognizer's own download (below a download base), a variant goes into the folder it is given.
// Prewarming loads the on-device recognizer off the main thread.
class HubWhisperModelSource : public WhisperModelSource {
public:
    QCoro::Task<QStringList> listVariants(std::stop_token stop) override;
    QCoro::Task<QString> download(QString variant, QString destination, hub::ProgressHandler progress,
                                  std::stop_token stop) override;
    QCoro::Task<> prewarm(QString variant, QString folder) override;
};

}  // namespace velunt
