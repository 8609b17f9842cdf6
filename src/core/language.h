#pragma once

#include <QString>

namespace velunt {

// A language identifier's base language code: "en-US" gives "en", "zh-Hans-CN" gives "zh".
// When no language can be parsed, the text before the first "-" (empty pieces dropped); when
// that leaves nothing, the identifier unchanged.
QString baseLanguageCode(const QString& identifier);

}  // namespace velunt
