#pragma once

#include <utility>

namespace velunt {

// Assigns `value` to `field` only when they differ; true when it changed. Setters of observable
// objects emit their change signal only when this returns true.
template <class T, class U>
bool assignIfChanged(T& field, U&& value) {
    if (field == value) return false;
    field = std::forward<U>(value);
    return true;
}

// Assigns and, on a real change, emits `signal` of `object`: setIfChanged(m_x, x, this, &Foo::xChanged).
template <class T, class U, class Object, class... Args>
bool setIfChanged(T& field, U&& value, Object* object, void (Object::*signal)(Args...)) {
    if (!assignIfChanged(field, std::forward<U>(value))) return false;
    if constexpr (sizeof...(Args) == 0) emit(object->*signal)();
    else emit(object->*signal)(field);
    return true;
}

}  // namespace velunt
