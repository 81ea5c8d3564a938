#pragma once
// A read-only table of named byte blocks built into the module, which the processor consults for external data
// files while it is being constructed. The table does not own its entries; it lives only for one construction.
// Any thread may read it; nothing writes it after creation.

#include <cstddef>
#include <map>
#include <string>

namespace PRT {

struct BinaryDataEntry {
    const char* data = nullptr;
    std::size_t size = 0;
};

class BinaryData {
public:
    virtual ~BinaryData() = default;

    // Fills `entry` and returns true when `name` is present (exact, case-sensitive match).
    virtual bool getEntry(const char* name, BinaryDataEntry& entry) const = 0;
};

class BinaryDataImpl final : public BinaryData {
public:
    using Map = std::map<std::string, BinaryDataEntry>;

    explicit BinaryDataImpl(const Map& entries) : entries_(entries) {}

    bool getEntry(const char* name, BinaryDataEntry& entry) const override
    {
        if (name == nullptr)
            return false;
        const auto it = entries_.find(name);
        if (it == entries_.end())
            return false;
        entry = it->second;
        return true;
    }

private:
    const Map& entries_;
};

} // namespace PRT
