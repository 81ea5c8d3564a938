// Cost of the signal chain at 48 kHz on a bass-like signal, against a baseline kernel of ten direct-form-I biquads
// and two naive pulse oscillators over the same buffers. Counters: s_per_sample (shown as ns) and x_realtime
// (seconds of audio per second of processing). The run ends with a summary of the fastest repetition of each
// benchmark and the chain / baseline ratio per block size; on a shared machine run it with repetitions, e.g.
// --benchmark_repetitions=7 --benchmark_min_time=0.3.
#include "patcher/dsp/TopSignalChain.h"
#include "tests/support/DspReferenceChain.h"
#include "tests/support/DspStages.h"
#include "tests/support/StartedChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace PRT::dsp;

// Every benchmark renders at this rate; the counters and the summary convert sample counts to
// seconds with it.
constexpr double kRate = 48000.0;
constexpr std::size_t kSeconds = 1;
constexpr std::size_t kSamples = static_cast<std::size_t>(kRate) * kSeconds;

const velmora::test::Signal& bass()
{
    // A function-local static: it is generated on the first call, which each benchmark makes
    // before its timed loop, and is then shared read-only by all three, so they process identical
    // input.
    static const velmora::test::Signal signal = velmora::test::bassSignal(kSamples, kRate);
    return signal;
}

// Both counters are rates over the measured time. For example, 1000 iterations in 2 s give 48e6
// samples, so s_per_sample is 2 / 48e6 ≈ 41.7 ns (kInvert turns samples per second into seconds
// per sample) and x_realtime is 1000 / 2 = 500.
void setCounters(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(kSamples);
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["x_realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_Chain(benchmark::State& state)
{
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    TopSignalChain chain = velmora::test::startedChain(kRate, block);
    const velmora::test::Signal& in = bass();
    std::vector<double> out1(kSamples), out2(kSamples);
    for (auto _ : state) {
        // Outputs go straight into the whole-second buffers at pos, so nothing is copied between
        // blocks.
        for (std::size_t pos = 0; pos < kSamples; pos += block) {
            const double* ins[] = { in.data() + pos, in.data() + pos };
            double* outs[] = { out1.data() + pos, out2.data() + pos };
            // The last block is shorter when block does not divide 48000: at 512 there are 93 full
            // blocks, then 48000 − 47616 = 384 frames; at 64 there are 750 full blocks.
            chain.process(ins, 2, outs, 2, std::min(block, kSamples - pos));
        }
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// The same chain run stage by stage over whole arrays, each stage's per-sample step in a loop of its own (no
// allocation): what the fused loop is measured against.
void BM_ChainStageByStage(benchmark::State& state)
{
    using velmora::test::processBlock;
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    TopSignalChain ch = velmora::test::startedChain(kRate, block);
    const velmora::test::Signal& in = bass();
    std::vector<double> out(kSamples);
    // Scratch buffers of one block are allocated once, before timing; each pass uses only their
    // first n entries.
    std::vector<double> mono(block), dry(block), w1(block), w2(block), clipped(block), env(block), fA(block), fB(block);
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < kSamples; pos += block) {
            const std::size_t n = std::min(block, kSamples - pos);
            for (std::size_t i = 0; i < n; ++i)
                mono[i] = (in[pos + i] + in[pos + i]) * 0.5;
            for (std::size_t i = 0; i < n; ++i)
                dry[i] = ch.settings.dryGain * mono[i];
            processBlock(ch.instrumentTrackingFilter.highPass, mono.data(), w1.data(), n,
                         ch.settings.instrumentFilterMultiplier * ch.settings.instrumentFilterBaseCutoff, kRate);
            for (std::size_t i = 0; i < n; ++i)
                w1[i] = w1[i] * 1.5;
            // trackCut = trackingCutoffMultiplier × (rangeControl × 63 + 80), so rangeControl 0
            // gives 80 × multiplier and rangeControl 1 gives 143 × multiplier.
            const double trackCut = ch.settings.trackingCutoffMultiplier * (ch.settings.rangeControl * 63 + 80);
            TrackingFilters& tf = ch.trackingFilters;
            processBlock(tf.a, w1.data(), w1.data(), n, trackCut, kRate);
            processBlock(tf.b, w1.data(), w1.data(), n, trackCut, kRate);
            // e branches w1 into w2 after a and b and before c overwrites w1, so this order
            // decides each path's input: w2 (e, f) feeds the tracker and w1 (c, d) feeds the
            // envelope.
            processBlock(tf.e, w1.data(), w2.data(), n, trackCut, kRate);
            processBlock(tf.f, w2.data(), w2.data(), n, trackCut, kRate);
            processBlock(tf.c, w1.data(), w1.data(), n, TrackingFilters::kFixedFrequency, kRate);
            processBlock(tf.d, w1.data(), w1.data(), n, trackCut, kRate);
            // Reads w1 and writes clipped, which only the meter reads, and env, which scales the
            // sub mix.
            processBlock(ch.envelope, w1.data(), clipped.data(), env.data(), n, ch.settings.envelope);
            processBlock(ch.levelMeter, clipped.data(), n, ch.settings.meter, kRate, 0.0, nullptr);
            // The tracker turns w2 into the two signals fA and fB, which the two oscillators then
            // process in place.
            processBlock(ch.tracker, w2.data(), fA.data(), fB.data(), n, ch.settings.tracker, kRate);
            processBlock(ch.oscillatorA, fA.data(), fA.data(), n, ch.settings.oscillatorA, kRate);
            processBlock(ch.oscillatorB, fB.data(), fB.data(), n, ch.settings.oscillatorB, kRate);
            for (std::size_t i = 0; i < n; ++i)
                w1[i] = env[i] * (ch.settings.sub2Gain * fA[i] + ch.settings.sub1Gain * fB[i]);
            // lowCut = lowPassControl × 60 + 100, giving 100 at control 0 and 160 at control 1.
            const double lowCut = ch.settings.lowPassControl * 60 + 100;
            processBlock(ch.lowPassFilter.first, w1.data(), w1.data(), n, lowCut, kRate);
            processBlock(ch.lowPassFilter.second, w1.data(), w1.data(), n, lowCut, kRate);
            // highCut = highPassControl × 115 + 5, giving 5 at control 0 and 120 at control 1.
            const double highCut = ch.settings.highPassControl * 115 + 5;
            processBlock(ch.highPassFilter.highPass, w1.data(), w1.data(), n, highCut, kRate);
            for (std::size_t i = 0; i < n; ++i)
                out[pos + i] = dry[i] + ch.settings.subMixGain * w1[i];
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

// Ten direct-form-I biquads (six on the input, four on the oscillators' sum) and two naive pulse oscillators.
void BM_Baseline(benchmark::State& state)
{
    const std::size_t block = static_cast<std::size_t>(state.range(0));
    const velmora::test::Signal& in = bass();
    std::vector<double> out1(kSamples), out2(kSamples), mono(block), tracked(block), sub(block);
    // Direct form I, with the last two inputs and outputs as state; running in place works because
    // x[i] is read before y[i] is written.
    struct Biquad {
        BiquadCoefficients c;
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        void run(const double* x, double* y, std::size_t n)
        {
            for (std::size_t i = 0; i < n; ++i) {
                const double v = ((c.b1 * x1 + c.b0 * x[i]) + c.b2 * x2) - (c.a2 * y2 + c.a1 * y1);
                x2 = x1;
                x1 = x[i];
                y2 = y1;
                y1 = v;
                y[i] = v;
            }
        }
    };
    std::vector<Biquad> filters(10);
    // Frequencies are 100 + 10 × k, so 100 to 190 Hz, with Q 0.7071; filter state carries over
    // between blocks and iterations because the vector lives outside the loop.
    for (std::size_t k = 0; k < filters.size(); ++k)
        filters[k].c = BiquadCalculator::design(100.0 + 10.0 * k, {}, { .gain = 1.0, .q = 0.7071 }, kRate);
    double phaseA = 0, phaseB = 0;
    for (auto _ : state) {
        for (std::size_t pos = 0; pos < kSamples; pos += block) {
            const std::size_t n = std::min(block, kSamples - pos);
            for (std::size_t i = 0; i < n; ++i)
                mono[i] = (in[pos + i] + in[pos + i]) * 0.5;
            filters[0].run(mono.data(), tracked.data(), n);
            for (std::size_t k = 1; k < 6; ++k)
                filters[k].run(tracked.data(), tracked.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                // Per-sample increments are 20.6 / 48000 and 41.2 / 48000 cycles; the wrap keeps
                // each phase in [0, 1).
                phaseA += 20.6 / kRate;
                phaseA -= phaseA >= 1.0 ? 1.0 : 0.0;
                phaseB += 41.2 / kRate;
                phaseB -= phaseB >= 1.0 ? 1.0 : 0.0;
                // Pulse A is high for half its cycle and B for three quarters, each ±0.5; the 0.01
                // × tracked term makes the sub depend on the first six filters.
                sub[i] = (phaseA < 0.5 ? 0.5 : -0.5) + (phaseB < 0.75 ? 0.5 : -0.5) + tracked[i] * 0.01;
            }
            for (std::size_t k = 6; k < 10; ++k)
                filters[k].run(sub.data(), sub.data(), n);
            for (std::size_t i = 0; i < n; ++i) {
                out1[pos + i] = mono[i] * 0.5 + sub[i] * 0.5;
                out2[pos + i] = mono[i] * 0.5 + sub[i] * 0.5;
            }
        }
        benchmark::DoNotOptimize(out1.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

double fastestOf(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

BENCHMARK(BM_Chain)->Arg(64)->Arg(512)->ComputeStatistics("min", fastestOf);
BENCHMARK(BM_ChainStageByStage)->Arg(64)->Arg(512)->ComputeStatistics("min", fastestOf);
BENCHMARK(BM_Baseline)->Arg(64)->Arg(512)->ComputeStatistics("min", fastestOf);

// After the usual table: per benchmark the fastest repetition as ns per sample and × real time, then the
// chain / baseline ratio per block size.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            double seconds = 0.0;
            // Iteration runs give seconds per iteration. The "min" aggregate's adjusted real time
            // is in the run's unit, so dividing by its multiplier (1e9 for ns) gives seconds.
            // Other aggregates are skipped.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min")
                seconds = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            else
                continue;
            // The first value for a name is stored, and later ones keep the smaller, so each name
            // ends with its fastest repetition.
            auto [it, added] = fastest.emplace(run.run_name.str(), seconds);
            if (!added)
                it->second = std::min(it->second, seconds);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nfastest repetition, %zu samples at %.0f Hz per iteration:\n", kSamples, kRate);
        // At 2 ms per iteration this prints 2e-3 × 1e9 / 48000 ≈ 41.7 ns/sample and 1 / 2e-3 = 500
        // x real time.
        for (const auto& [name, seconds] : fastest)
            std::printf("  %-26s %7.2f ns/sample  %7.0f x real time\n", name.c_str(),
                        seconds * 1e9 / static_cast<double>(kSamples), static_cast<double>(kSeconds) / seconds);
        for (const char* size : { "64", "512" }) {
            const auto chain = fastest.find(std::string("BM_Chain/") + size);
            const auto base = fastest.find(std::string("BM_Baseline/") + size);
            // Printed only when both runs of that block size exist (for example, not when a filter
            // left one out); a value above 1 means the chain is slower.
            if (chain != fastest.end() && base != fastest.end())
                std::printf("  chain / baseline at block %-4s %.2f\n", size, chain->second / base->second);
        }
    }

private:
    std::map<std::string, double> fastest;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    // Replaces the default console output with the summary reporter.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
