#pragma once

#include <QString>

namespace velunt {

// The application folder ($XDG_DATA_HOME/Velunt). Computed only; nothing is created.
QString applicationSupportFolderURL();
// The folder below which every Whisper model has a folder of its own: the application folder,
// then "models", then the owner and name of the hub repository of the recognizer's models.
QString whisperModelRepositoryURL();

// Whether a model name can serve as a folder name: one path component, not "." or "..", no
// separators or control characters.
bool isSafeModelFolderName(const QString& name);

}  // namespace velunt
