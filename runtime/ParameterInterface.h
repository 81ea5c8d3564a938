#pragma once
// The parameter operations that patchers, the engine, the core object and every parameter-event interface answer,
// and `ParameterInfo`, the record a patcher fills for one parameter. Which thread may call them is a property of
// each implementation. Nothing is deleted through `ParameterInterface`: its destructor is protected.

#include <cstdint>

#include "runtime/Types.h"

namespace PRT {

inline constexpr int32_t ParameterTypeNumber = 0;
inline constexpr int32_t IOTypeUndefined = 2;

// The caller owns the record and prepares it with these defaults before asking; a patcher that does not know the
// index leaves it as it is, so the parameter stays invisible. The texts and the enumeration array belong to the
// patcher class and live as long as it does.
struct ParameterInfo {
    int32_t type = ParameterTypeNumber;
    int32_t ioType = IOTypeUndefined;
    double minimum = 0.0;
    double maximum = 1.0;
    double initialValue = 0.0;
    double exponent = 1.0;
    int32_t steps = 0; // number of discrete values; 0 = continuous
    bool debug = false;
    // Set by the generated patcher for every parameter; nothing reads them.
    bool saveable = false;
    bool transmittable = false;
    bool initialized = false;
    bool visible = false; // a host parameter is made only for visible ones
    const char* const* enumValues = nullptr; // `steps` texts for an enumerated parameter
    const char* displayName = "";
    const char* unit = "";
    int64_t signalIndex = -1;
};

class ParameterInterface {
public:
    virtual ParameterIndex getNumParameters() = 0;
    virtual const char* getParameterName(ParameterIndex index) = 0;
    virtual const char* getParameterId(ParameterIndex index) = 0;
    virtual void getParameterInfo(ParameterIndex index, ParameterInfo* info) = 0;
    virtual ParameterValue getParameterValue(ParameterIndex index) = 0;
    virtual void setParameterValue(ParameterIndex index, ParameterValue value, MillisecondTime time) = 0;

    virtual ParameterValue getParameterNormalized(ParameterIndex index)
    {
        return convertToNormalizedParameterValue(index, getParameterValue(index));
    }

    virtual void setParameterValueNormalized(ParameterIndex index, ParameterValue normalizedValue,
                                             MillisecondTime time)
    {
        setParameterValue(index, convertFromNormalizedParameterValue(index, normalizedValue), time);
    }

    virtual ParameterValue convertToNormalizedParameterValue(ParameterIndex index, ParameterValue value) = 0;
    virtual ParameterValue convertFromNormalizedParameterValue(ParameterIndex index,
                                                               ParameterValue normalizedValue)
        = 0;

    virtual ParameterValue constrainParameterValue(ParameterIndex /*index*/, ParameterValue value)
    {
        return value;
    }

protected:
    ~ParameterInterface() = default;
};

} // namespace PRT
