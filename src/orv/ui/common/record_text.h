// Text of a fixed char field of a platform or device record for the windows:
// UTF-8 up to the first zero byte, never past the field's end (a field
// filled to the brim has no terminating zero).
#pragma once

#include <QString>

#include <cstddef>
#include <cstring>

inline QString recordText(const char* field, size_t size) {
    return field ? QString::fromUtf8(field, static_cast<int>(strnlen(field, size))) : QString();
}

template <size_t N>
QString recordText(const char (&field)[N]) {
    return recordText(field, N);
}
