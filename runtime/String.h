// PRT::String: the runtime's own growable, always terminated text (state keys, log lines, data-reference names).
// Its array grows in powers of two from 16 bytes. One thread at a time; appending allocates only when the text
// and its terminating zero no longer fit.
#pragma once

#include "runtime/Types.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace PRT {

class String {
public:
    String() noexcept = default;
    // Builds an empty string and appends text; String("") therefore owns a 16-byte array.
    explicit String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    // Appends a zero-terminated text (none counts as "").
    void append(const char* text);

    // The terminated text, or none while nothing was ever appended.
    const char* data() const noexcept { return _data; }
    // The text, "" while nothing was ever appended.
    const char* c_str() const noexcept { return _data != nullptr ? _data : ""; }
    std::uint64_t length() const noexcept { return _length; }
    std::uint64_t capacity() const noexcept { return _capacity; }
    std::string_view view() const noexcept { return { c_str(), static_cast<std::size_t>(_length) }; }

private:
    char* _data = nullptr;
    std::uint64_t _length = 0;
    std::uint64_t _capacity = 0;
};

// Keys are compared by their bytes up to the terminating zero.
inline bool operator==(const String& a, const String& b) noexcept
{
    return std::strcmp(a.c_str(), b.c_str()) == 0;
}

// Hash and equality for containers keyed by a String, with lookups by plain text that allocate nothing.
struct StringKeyHash {
    using is_transparent = void;
    std::size_t operator()(const String& s) const noexcept { return tagOf(s.c_str()); }
    std::size_t operator()(const char* s) const noexcept { return tagOf(s); }
};

struct StringKeyEqual {
    using is_transparent = void;
    bool operator()(const String& a, const String& b) const noexcept { return a == b; }
    bool operator()(const char* a, const String& b) const noexcept { return std::strcmp(a, b.c_str()) == 0; }
    bool operator()(const String& a, const char* b) const noexcept { return std::strcmp(a.c_str(), b) == 0; }
};

// Byte order of the texts, with lookups by plain text that allocate nothing.
struct StringKeyLess {
    using is_transparent = void;
    bool operator()(const String& a, const String& b) const noexcept { return std::strcmp(a.c_str(), b.c_str()) < 0; }
    bool operator()(const char* a, const String& b) const noexcept { return std::strcmp(a, b.c_str()) < 0; }
    bool operator()(const String& a, const char* b) const noexcept { return std::strcmp(a.c_str(), b) < 0; }
};

} // namespace PRT
