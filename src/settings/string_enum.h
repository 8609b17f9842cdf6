#pragma once

// String-valued enumerations: every case has a fixed stored string (what goes into settings,
// the history store and exports). A specialisation of StringEnum<E> lists the cases in
// declaration order with their stored strings:
//
//   template <> struct StringEnum<SpeakerMode> {
//       static constexpr std::array cases{ std::pair{SpeakerMode::off, "off"}, ... };
//   };

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace velunt {

template <class E>
struct StringEnum;

// The case's stored string.
template <class E>
QString rawValue(E value) {
    for (const auto& [c, raw] : StringEnum<E>::cases)
        if (c == value) return QString::fromLatin1(raw);
    return {};
}

// Exact, case-sensitive match of the whole string; anything else gives no value.
template <class E>
std::optional<E> fromRawValue(QStringView text) {
    for (const auto& [c, raw] : StringEnum<E>::cases)
        if (text == QLatin1String(raw)) return c;
    return std::nullopt;
}

// Every case, in declaration order.
template <class E>
std::vector<E> allCases() {
    std::vector<E> out;
    for (const auto& [c, raw] : StringEnum<E>::cases) out.push_back(c);
    return out;
}

}  // namespace velunt

#include <stdexcept>

namespace velunt {

// Decoding from structured data (JSON, store rows): a string that is no stored string of the
// enumeration is an error, never a default.
template <class E>
E decodeRawValue(QStringView text) {
    if (auto value = fromRawValue<E>(text)) return *value;
    throw std::invalid_argument("unknown enumeration value: " + text.toString().toStdString());
}

}  // namespace velunt
