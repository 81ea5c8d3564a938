// The patcher takes host-made events on the audio thread: MIDI of any length, parameter values (NaN and infinities
// included), tempo, play state, beat time, time signatures and bar/beat/unit positions with any numbers, number
// messages to its boxes, and presets restored from stored text. Whatever arrives, blocks of any length must run
// without a crash, undefined behaviour, an exception or a hang, and the patcher's parameters stay in range.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "patcher/PatcherFactory.h"
#include "patcher/Prtmatic.h"
#include "runtime/EngineCore.h"
#include "runtime/PresetJson.h"

namespace {

// Sample rate handed to prepareToProcess together with kMaxBlock; every block below runs at this
// rate.
constexpr double kSampleRate = 48000.0;
// The prepared block size. kLongestBlock, 192 samples, lets the fuzzer ask for blocks up to three
// times longer than prepared, and it sizes the four buffers so any such block fits.
constexpr PRT::SampleIndex kMaxBlock = 64;
constexpr PRT::SampleIndex kLongestBlock = 3 * kMaxBlock;

// The first pick, 0 to 3, chooses the kind of number: the whole double range, a span of -4 to 4, a
// whole number from -2 to 1000, or one of seven special values. Each kind consumes further bytes
// after the pick.
double anyDouble(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeFloatingPoint<double>();
    case 1:
        return in.ConsumeFloatingPointInRange<double>(-4.0, 4.0);
    case 2:
        return in.ConsumeIntegralInRange<int>(-2, 1000);
    default: {
        // NaN, both infinities, both zeros, a huge value and a tiny negative one; the index range
        // 0 to 6 covers exactly these seven.
        const double specials[] = { std::nan(""), INFINITY, -INFINITY, 0.0, -0.0, 1e300, -1e-300 };
        return specials[in.ConsumeIntegralInRange<int>(0, 6)];
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    PRT::EngineCore engine;
    PRT::UniquePatcherPtr created = PRT::createPatcher();
    // The concrete patcher is kept as a raw pointer before ownership moves into the engine, for
    // the number messages and the final parameter check.
    auto* patcher = dynamic_cast<PRT::prtmatic<PRT::EXTERNALENGINE>*>(created.get());
    engine.setPatcher(std::move(created));
    engine.prepareToProcess(kSampleRate, kMaxBlock, false);

    std::vector<double> in1(kLongestBlock), in2(kLongestBlock), out1(kLongestBlock), out2(kLongestBlock);
    const double* inputs[] = { in1.data(), in2.data() };
    double* outputs[] = { out1.data(), out2.data() };
    PRT::MidiEventList midi;

    // Fills the first n samples of both input channels with the same sine of amplitude 0.5 (0.02
    // radians per sample, about 314 samples per cycle). Runs one block with the queued MIDI, then
    // clears the list so each event is delivered only once.
    auto processBlock = [&](PRT::SampleIndex n) {
        for (PRT::SampleIndex i = 0; i < n; ++i)
            in1[i] = in2[i] = std::sin(0.02 * static_cast<double>(i)) * 0.5;
        engine.process(inputs, 2, outputs, 2, n, &midi, nullptr);
        midi.clear();
    };

    // Box names include an empty one. Both tables have four entries, matching the picks 0 to 3 in
    // case 8.
    static const char* const kBoxes[] = { "number_obj-1", "number_obj-60", "loadmess_obj-4", "" };
    static const char* const kSelectors[] = { "valin", "format", "startupbang", "setup" };

    int steps = 0;
    // The loop stops after 256 steps whatever the input length, or earlier when the bytes run out.
    while (in.remaining_bytes() > 0 && steps++ < 256) {
        // Event times land from two below to three above the engine's current time, so late,
        // present and early events all occur.
        const double now = engine.getCurrentTime() + in.ConsumeIntegralInRange<int>(-2, 3);
        // Picks 0 to 9 queue an event or a message; only 10 runs a block, so several events
        // usually pile up between blocks.
        switch (in.ConsumeIntegralInRange<int>(0, 10)) {
        case 0: {
            PRT::MidiEvent event;
            event.time = now;
            // All data bytes are filled, but the stated length is 0 to 3, so it may be shorter
            // than the bytes given, or zero.
            event.length = in.ConsumeIntegralInRange<std::uint64_t>(0, 3);
            for (std::uint8_t& byte : event.data)
                byte = in.ConsumeIntegral<std::uint8_t>();
            midi.push_back(event);
            break;
        }
        case 1:
            // Index -2 to 12 includes negative indices. Braced initialisation evaluates its
            // elements left to right, so the bytes are consumed in the same order on every
            // compiler and a failing input replays the same way.
            engine.scheduleEvent(PRT::ParameterEvent { in.ConsumeIntegralInRange<PRT::ParameterIndex>(-2, 12), now,
                                                       anyDouble(in), nullptr, nullptr });
            break;
        case 2:
            // Case 2 takes both time signature numbers from the whole 64-bit range; case 3 keeps
            // them near usual values, zero and negatives included.
            engine.scheduleEvent(PRT::TimeSignatureEvent { now, in.ConsumeIntegral<std::int64_t>(),
                                                           in.ConsumeIntegral<std::int64_t>() });
            break;
        case 3:
            engine.scheduleEvent(PRT::TimeSignatureEvent { now, in.ConsumeIntegralInRange<std::int64_t>(-2, 17),
                                                           in.ConsumeIntegralInRange<std::int64_t>(-2, 64) });
            break;
        case 4:
            engine.scheduleEvent(PRT::TempoEvent { now, anyDouble(in) });
            break;
        case 5:
            // Any 32-bit play state, not only zero and one.
            engine.scheduleEvent(PRT::TransportEvent { now, in.ConsumeIntegral<std::int32_t>() });
            break;
        case 6:
            engine.scheduleEvent(PRT::BeatTimeEvent { now, anyDouble(in) });
            break;
        case 7:
            engine.scheduleEvent(PRT::BBUEvent { now, anyDouble(in), anyDouble(in), anyDouble(in) });
            break;
        case 8: {
            const char* selector = kSelectors[in.ConsumeIntegralInRange<int>(0, 3)];
            const char* box = kBoxes[in.ConsumeIntegralInRange<int>(0, 3)];
            patcher->processNumberMessage(PRT::tagOf(selector), PRT::tagOf(box), now, anyDouble(in));
            break;
        }
        case 9: {
            PRT::UniquePresetPtr preset;
            // A throwing reader leaves preset empty, and then nothing is applied.
            try {
                preset = PRT::patcherStateFromJSONString(in.ConsumeRandomLengthString(256));
            } catch (const std::exception&) {
            }
            if (preset)
                engine.setPreset(std::move(preset));
            break;
        }
        default:
            // Lengths run from 0 to 192, so empty blocks and blocks longer than prepared both
            // occur.
            processBlock(in.ConsumeIntegralInRange<PRT::SampleIndex>(0, kLongestBlock));
            break;
        }
    }
    // One last prepared-size block delivers whatever was queued after the final block of the loop,
    // before the parameters are checked.
    processBlock(kMaxBlock);

    for (PRT::ParameterIndex i = 0; i < patcher->getNumParameters(); ++i) {
        const double value = patcher->getParameterValue(i);
        PRT::ParameterInfo info;
        patcher->getParameterInfo(i, &info);
        // Written negated so that a NaN value fails too, since every comparison with NaN is false.
        if (!(value >= info.minimum && value <= info.maximum))
            std::abort();
    }
    return 0;
}
