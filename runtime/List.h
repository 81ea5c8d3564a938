// PRT::listbase<T,0>: the growable list that messages, presets and the patcher's objects carry (numbers as
// double, the patcher's resend order as signed 64-bit). Storage grows in steps of eight and never shrinks, so
// pushes on the audio thread allocate only when a multiple of eight is crossed. One thread at a time.
//
// Reading or writing past the end is not an error: it reaches a spare element reset to 0, and the first such
// access in the process prints "list index out of range".
#pragma once

#include "runtime/Logger.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace PRT {

namespace detail {

// Set by the first out-of-range list access. Relaxed is enough: it only keeps the line from repeating.
inline std::atomic<bool> listIndexOutOfRangePrinted { false };

inline void reportListIndexOutOfRange() noexcept
{
    if (!listIndexOutOfRangePrinted.exchange(true, std::memory_order_relaxed))
        printLine("list index out of range");
}

// Room for at least n values: the next multiple of 8 strictly above n.
constexpr std::uint64_t listCapacityFor(std::uint64_t n) noexcept
{
    return (n / 8) * 8 + 8;
}

} // namespace detail

template <typename T, std::size_t Size>
class listbase;

template <typename T>
class listbase<T, 0> {
public:
    using value_type = T;

    listbase() noexcept = default;

    // listCopy: never shares storage with the source; an empty source allocates nothing.
    listbase(const listbase& other)
        : length(other.length)
    {
        if (length != 0) {
            allocated = detail::listCapacityFor(length);
            values = new T[allocated]();
            std::copy(other.values, other.values + other.length, values);
        }
    }

    listbase(listbase&& other) noexcept
        : length(std::exchange(other.length, 0)), values(std::exchange(other.values, nullptr)), allocated(std::exchange(other.allocated, 0))
    {
    }

    listbase& operator=(const listbase& other)
    {
        if (this != &other) {
            const std::uint64_t keep = length;
            length = other.length;
            reserveKeeping(keep);
            if (other.length != 0)
                std::copy(other.values, other.values + other.length, values);
        }
        return *this;
    }

    listbase& operator=(listbase&& other) noexcept
    {
        if (this != &other) {
            delete[] values;
            length = std::exchange(other.length, 0);
            values = std::exchange(other.values, nullptr);
            allocated = std::exchange(other.allocated, 0);
        }
        return *this;
    }

    ~listbase() { delete[] values; }

    T& operator[](std::uint64_t i) noexcept
    {
        if (i < length)
            return values[i];
        spare = T {};
        detail::reportListIndexOutOfRange();
        return spare;
    }

    T operator[](std::uint64_t i) const noexcept
    {
        if (i < length)
            return values[i];
        detail::reportListIndexOutOfRange();
        return T {};
    }

    std::uint64_t size() const noexcept { return length; }
    const T* begin() const noexcept { return values; }
    const T* end() const noexcept { return values + length; }

    // Appends one value, growing the storage to the next multiple of eight when it is full.
    void push(T value)
    {
        if (allocated < length + 1)
            moveTo(detail::listCapacityFor(length + 1), length);
        values[length] = value;
        ++length;
    }

    // Makes the storage hold at least length values, keeping the first keep values when it has to move them.
    // Callers set length first.
    void reserveKeeping(std::uint64_t keep)
    {
        if (allocated < length)
            moveTo(detail::listCapacityFor(length), keep);
    }

    // Fields in this order; length may be set by callers before reserveKeeping.
    std::uint64_t length = 0;
    T* values = nullptr;
    std::uint64_t allocated = 0;

private:
    void moveTo(std::uint64_t capacity, std::uint64_t keep)
    {
        T* grown = new T[capacity]();
        if (values != nullptr)
            std::copy(values, values + std::min({ keep, allocated, capacity }), grown);
        delete[] values;
        values = grown;
        allocated = capacity;
    }

    T spare {};
};

using list = listbase<double, 0>;
using indexlist = listbase<std::int64_t, 0>;

template <typename T>
void listPush(listbase<T, 0>& l, std::type_identity_t<T> value)
{
    l.push(value);
}

template <typename T>
void listReserve(listbase<T, 0>& l, std::uint64_t keep)
{
    l.reserveKeeping(keep);
}

template <typename T>
listbase<T, 0> listCopy(const listbase<T, 0>& l)
{
    return listbase<T, 0>(l);
}

} // namespace PRT
