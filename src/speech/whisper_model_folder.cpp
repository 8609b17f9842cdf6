#include "speech/whisper_model_folder.h"

#include "core/app_paths.h"
#include "platform/whisper/whisper_model_hub.h"

namespace velunt {

QString applicationSupportFolderURL() { return appDataDir(); }

QString whisperModelRepositoryURL() {
    return applicationSupportFolderURL() + QStringLiteral("/models/") + QLatin1String(kWhisperModelRepositoryOwner) +
           QLatin1Char('/') + QLatin1String(kWhisperModelRepositoryName);
}

bool isSafeModelFolderName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        const ushort u = c.unicode();
        if (u < 0x20 || u == 0x7F || c == u'/' || c == u'\\') return false;
    }
    return true;
}

}  // namespace velunt
