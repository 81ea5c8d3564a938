// The Velmora patcher inside the engine core: one block of a 110 Hz tone at 48 kHz, with and without a block of
// host events (play state, beat time, a parameter and a control change) in front of it; and a preset round trip.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "patcher/PatcherFactory.h"
#include "runtime/EngineCore.h"
#include "runtime/PresetJson.h"

namespace {

constexpr double kSampleRate = 48000.0;

struct Rig {
    PRT::EngineCore engine;
    std::vector<double> in, out1, out2;
    // Counts the samples generated so far; run() advances it, so the tone's phase continues from
    // block to block.
    std::size_t position = 0;

    explicit Rig(PRT::SampleIndex block) : in(block), out1(block), out2(block)
    {
        engine.setPatcher(PRT::createPatcher());
        engine.prepareToProcess(kSampleRate, block, false);
        // Eight untimed blocks run after preparing, so timing starts with the patcher already
        // running.
        for (int i = 0; i < 8; ++i)
            run(nullptr);
    }

    void run(const PRT::MidiEventList* midi)
    {
        // 0.4 × sin at 110 Hz: one period is 48000 / 110 ≈ 436.4 samples, so a 64-sample block
        // holds about a seventh of a cycle.
        for (double& sample : in)
            sample = 0.4 * std::sin(2.0 * 3.141592653589793 * 110.0 * static_cast<double>(position++) / kSampleRate);
        const double* inputs[] = { in.data(), in.data() };
        double* outputs[] = { out1.data(), out2.data() };
        // in.size() is the block length, and both inputs read the same array.
        engine.process(inputs, 2, outputs, 2, in.size(), midi, nullptr);
    }
};

void BM_PatcherBlock(benchmark::State& state)
{
    Rig rig(static_cast<PRT::SampleIndex>(state.range(0)));
    for (auto _ : state) {
        rig.run(nullptr);
        benchmark::DoNotOptimize(rig.out1.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatcherBlock)->Arg(64)->Arg(512);

void BM_PatcherBlockWithHostEvents(benchmark::State& state)
{
    Rig rig(static_cast<PRT::SampleIndex>(state.range(0)));
    PRT::MidiEventList midi(1);
    // One three-byte message with status 0xB0, a MIDI control change on channel 1; only its value
    // byte changes per block, cycling from 0 to 127.
    midi[0].length = 3;
    midi[0].data[0] = 0xB0;
    int block = 0;
    for (auto _ : state) {
        const double now = rig.engine.getCurrentTime();
        // All events are stamped at the engine's current time: the transport toggles between 0 and
        // 1, beat time advances 0.25 per block, and parameter 0 steps from 0.0 to 0.9.
        rig.engine.scheduleEvent(PRT::TransportEvent { now, block % 2 });
        rig.engine.scheduleEvent(PRT::BeatTimeEvent { now, 0.25 * block });
        rig.engine.scheduleEvent(PRT::ParameterEvent { 0, now, (block % 10) * 0.1, nullptr, nullptr });
        midi[0].time = now;
        midi[0].data[2] = static_cast<std::uint8_t>(block % 128);
        rig.run(&midi);
        ++block;
        benchmark::DoNotOptimize(rig.out1.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatcherBlockWithHostEvents)->Arg(64)->Arg(512);

void BM_PatcherPresetRoundTrip(benchmark::State& state)
{
    Rig rig(64);
    for (auto _ : state) {
        // Converts the preset to JSON text and back, and applies it to the running engine on each
        // iteration.
        const std::string json = PRT::patcherStateToJSONString(*rig.engine.getPreset());
        rig.engine.setPreset(PRT::patcherStateFromJSONString(json));
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_PatcherPresetRoundTrip);

} // namespace

BENCHMARK_MAIN();
