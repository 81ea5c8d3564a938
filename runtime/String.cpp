/*
 * Implements the growable, zero-terminated text declared in String.h. Copying appends the source's
 * text into an empty string, so copies get their own array. Moving hands the array over and leaves
 * the source empty and null. Every growth goes through `append`, which sizes the array in powers
 * of two from 16 bytes and keeps a terminating zero at `_length`.
 */
#include "runtime/String.h"

#include <utility>

namespace PRT {

namespace {
constexpr std::uint64_t kMinimumCapacity = 16;
}

String::String(const char* text)
{
    append(text);
}

String::String(const String& other)
{
    // A source that never appended anything stays null here too, rather than getting a 16-byte
    // array holding "".
    if (other._data != nullptr)
        append(other._data);
}

String::String(String&& other) noexcept
    : _data(std::exchange(other._data, nullptr)), _length(std::exchange(other._length, 0)), _capacity(std::exchange(other._capacity, 0))
{
}

String& String::operator=(const String& other)
{
    if (this != &other) {
        // Copying first and then moving leaves `*this` unchanged if the allocation throws.
        String copy(other);
        *this = std::move(copy);
    }
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        // Safe only because of the check above: the moved-from `other` cannot be `*this`.
        delete[] _data;
        _data = std::exchange(other._data, nullptr);
        _length = std::exchange(other._length, 0);
        _capacity = std::exchange(other._capacity, 0);
    }
    return *this;
}

String::~String()
{
    delete[] _data;
}

void String::append(const char* text)
{
    if (text == nullptr)
        text = "";
    const std::uint64_t n = std::strlen(text);
    const std::uint64_t needed = _length + n;
    // `>=` rather than `>` keeps one byte free for the terminator. For example, length 5 plus 20
    // bytes needs 25, so the capacity doubles from 16 to 32.
    if (needed >= _capacity) {
        std::uint64_t capacity = _capacity < kMinimumCapacity ? kMinimumCapacity : _capacity;
        while (needed >= capacity)
            capacity *= 2;
        char* grown = new char[capacity];
        if (_data != nullptr)
            std::memcpy(grown, _data, _length);
        // The text may be a part of this very string: copy it before the old array goes.
        std::memcpy(grown + _length, text, n);
        delete[] _data;
        _data = grown;
        _capacity = capacity;
    } else {
        // `memmove` because the text may overlap this string's own free tail.
        std::memmove(_data + _length, text, n);
    }
    _data[needed] = '\0';
    _length = needed;
}

} // namespace PRT
