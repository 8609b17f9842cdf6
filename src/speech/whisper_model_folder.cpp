/*
 * Builds the model paths by joining strings; the slash between owner and name makes them two
 * nested folder levels, and the name check is delegated to the path component rules.
 */
#include "speech/whisper_model_folder.h"

#include "core/app_paths.h"
#include "core/path_component.h"
#include "platform/whisper/whisper_model_hub.h"

namespace velunt {

QString applicationSupportFolderURL() { return appDataDir(); }

QString whisperModelRepositoryURL() {
    return applicationSupportFolderURL() + QStringLiteral("/models/") + QLatin1String(kWhisperModelRepositoryOwner) +
           QLatin1Char('/') + QLatin1String(kWhisperModelRepositoryName);
}

bool isSafeModelFolderName(const QString& name) { return isSafePathComponent(name); }

}  // namespace velunt
