// What one Velmora instance costs: the generated patcher run the way the plug-in runs it (the core object's float
// path, default parameters, denormals flushed) on a bass phrase at 48 kHz in blocks of 64 and 512, against a
// baseline kernel over the same buffers: ten direct-form-I biquads and two naive pulse oscillators, about the
// arithmetic a hand-written octaver of this shape needs, once stage by stage over the block and once with all
// stages in one loop per sample. Reports ns per sample and how many times faster than real time (thread CPU time,
// so that other processes on a shared machine weigh less), and at the end the ratio patcher / baseline per block
// size, from the median and from the fastest of the repetitions.
//
//     bench/patcher_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "patcher/PatcherFactory.h"
#include "runtime/CoreObject.h"
#include "tests/support/BassPhrase.h"
#include "tests/support/ScopedFlushDenormals.h"

namespace {

using velmora::test::BassPhrase;
constexpr double kSampleRate = BassPhrase::kSampleRate;

// The phrase as float stereo, played in a loop; the host's buffers.
struct Stream {
    std::vector<float> phrase;
    std::vector<float> out1, out2;
    std::size_t position = 0;

    explicit Stream(std::size_t block) : out1(block), out2(block)
    {
        for (double sample : BassPhrase::render())
            phrase.push_back(static_cast<float>(sample));
    }

    // The next block's input (the same array for both channels: a mono bass on a stereo track).
    const float* next(std::size_t block)
    {
        if (position + block > phrase.size())
            position = 0;
        const float* in = phrase.data() + position;
        position += block;
        return in;
    }
};

// CPU time of the calling thread, in seconds: what the counters below divide by.
double threadSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Runs block() for every iteration and sets the two counters from the thread's CPU time over the loop.
template <typename Block>
void measure(benchmark::State& state, std::size_t frames, Block&& block)
{
    const double start = threadSeconds();
    for (auto _ : state) {
        block();
        benchmark::ClobberMemory();
    }
    const double seconds = threadSeconds() - start;
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(frames);
    state.counters["ns_per_sample"] = seconds / samples * 1e9;
    state.counters["x_realtime"] = samples / kSampleRate / seconds;
}

void patcher(benchmark::State& state)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    Stream stream(block);
    PRT::CoreObject core(nullptr, PRT::createPatcher);
    core.prepareToProcess(kSampleRate, block);
    float* outputs[] = { stream.out1.data(), stream.out2.data() };
    velmora::test::ScopedFlushDenormals flush;
    // Start-up and the first notes before timing.
    for (std::size_t done = 0; done < 24000; done += block) {
        const float* in = stream.next(block);
        const float* inputs[] = { in, in };
        core.process(inputs, 2, outputs, 2, block);
    }
    measure(state, block, [&] {
        const float* in = stream.next(block);
        const float* inputs[] = { in, in };
        core.process(inputs, 2, outputs, 2, block);
        benchmark::DoNotOptimize(stream.out1.data());
    });
}
BENCHMARK(patcher)->Arg(64)->Arg(512);

// ---- Baseline: what a plain octaver of the same shape costs

struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    // The usual cookbook low- and high-pass sections.
    static Biquad make(bool highPass, double cutoff, double q)
    {
        const double w = 2.0 * 3.141592653589793 * cutoff / kSampleRate;
        const double alpha = std::sin(w) / (2.0 * q);
        const double c = std::cos(w);
        const double a0 = 1.0 + alpha;
        Biquad f;
        f.b1 = (highPass ? -(1.0 + c) : (1.0 - c)) / a0;
        f.b0 = f.b2 = (highPass ? (1.0 + c) : (1.0 - c)) / 2.0 / a0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }

    void process(double* x, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const double y = b0 * x[i] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[i];
            y2 = y1;
            y1 = y;
            x[i] = y;
        }
    }
};

struct NaivePulse {
    double phase = 0, increment = 0, width = 0.5;
    void process(double* out, double gain, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] += phase < width ? gain : -gain;
            phase += increment;
            if (phase >= 1.0)
                phase -= 1.0;
        }
    }
};

// Mono sum, five biquads on the tracking side, two pulses, five biquads on the sub, mixed with the dry signal.
struct StagedBaseline {
    Biquad filters[10];
    NaivePulse pulses[2];
    std::vector<double> mono, tracked, sub;

    explicit StagedBaseline(std::size_t block) : mono(block), tracked(block), sub(block)
    {
        const double cutoffs[10] = { 80, 143, 400, 143, 60, 160, 130, 16.5, 40, 20 };
        for (int k = 0; k < 10; ++k)
            filters[k] = Biquad::make(k == 0 || k == 7 || k == 9, cutoffs[k], 0.707);
        pulses[0].increment = 27.5 / kSampleRate;
        pulses[1].increment = 13.75 / kSampleRate;
        pulses[1].width = 0.75;
    }

    void process(const float* in1, const float* in2, float* out1, float* out2, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i)
            mono[i] = (static_cast<double>(in1[i]) + static_cast<double>(in2[i])) * 0.5;
        std::copy_n(mono.begin(), n, tracked.begin());
        for (int k = 0; k < 5; ++k)
            filters[k].process(tracked.data(), n);
        std::fill_n(sub.begin(), n, 0.0);
        pulses[0].process(sub.data(), 0.5, n);
        pulses[1].process(sub.data(), 0.25, n);
        for (std::size_t i = 0; i < n; ++i)
            sub[i] *= std::fabs(tracked[i]);
        for (int k = 5; k < 10; ++k)
            filters[k].process(sub.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const auto mixed = static_cast<float>(0.5 * mono[i] + 0.5 * sub[i]);
            out1[i] = mixed;
            out2[i] = mixed;
        }
    }
};

// The same arithmetic with every stage in one loop per sample: the sections' recursions overlap in the processor's
// pipeline instead of each waiting on its own previous output, so this is the faster of the two baselines.
struct FusedBaseline : StagedBaseline {
    using StagedBaseline::StagedBaseline;

    static double tick(Biquad& f, double x)
    {
        const double y = f.b0 * x + f.b1 * f.x1 + f.b2 * f.x2 - f.a1 * f.y1 - f.a2 * f.y2;
        f.x2 = f.x1;
        f.x1 = x;
        f.y2 = f.y1;
        f.y1 = y;
        return y;
    }

    static double tick(NaivePulse& p, double gain)
    {
        const double out = p.phase < p.width ? gain : -gain;
        p.phase += p.increment;
        if (p.phase >= 1.0)
            p.phase -= 1.0;
        return out;
    }

    void process(const float* in1, const float* in2, float* out1, float* out2, std::size_t n)
    {
        for (std::size_t i = 0; i < n; ++i) {
            const double mono = (static_cast<double>(in1[i]) + static_cast<double>(in2[i])) * 0.5;
            double tracked = mono;
            for (int k = 0; k < 5; ++k)
                tracked = tick(filters[k], tracked);
            double sub = (tick(pulses[0], 0.5) + tick(pulses[1], 0.25)) * std::fabs(tracked);
            for (int k = 5; k < 10; ++k)
                sub = tick(filters[k], sub);
            const auto mixed = static_cast<float>(0.5 * mono + 0.5 * sub);
            out1[i] = mixed;
            out2[i] = mixed;
        }
    }
};

template <typename Kernel>
void baseline(benchmark::State& state)
{
    const auto block = static_cast<std::size_t>(state.range(0));
    Stream stream(block);
    Kernel kernel(block);
    velmora::test::ScopedFlushDenormals flush;
    for (std::size_t done = 0; done < 24000; done += block) {
        const float* in = stream.next(block);
        kernel.process(in, in, stream.out1.data(), stream.out2.data(), block);
    }
    measure(state, block, [&] {
        const float* in = stream.next(block);
        kernel.process(in, in, stream.out1.data(), stream.out2.data(), block);
        benchmark::DoNotOptimize(stream.out1.data());
    });
}
BENCHMARK_TEMPLATE(baseline, StagedBaseline)->Arg(64)->Arg(512);
BENCHMARK_TEMPLATE(baseline, FusedBaseline)->Arg(64)->Arg(512);

// ---- The ratio, printed after the usual table

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0)
                continue;
            const auto counter = run.counters.find("ns_per_sample");
            if (counter != run.counters.end())
                nanoseconds[run.run_name.function_name][run.run_name.args].push_back(counter->second.value);
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        std::printf("\nper sample, median of the repetitions (thread CPU time):\n");
        // The fastest repetition too: on a shared machine other processes only ever add time.
        for (const auto& [args, patcherTimes] : nanoseconds["patcher"]) {
            const double p = median(patcherTimes), pBest = best(patcherTimes);
            std::printf("  block %4s: patcher %6.2f ns (%5.0f x real time); fastest %6.2f ns (%5.0f x)\n",
                        args.c_str(), p, 1e9 / p / kSampleRate, pBest, 1e9 / pBest / kSampleRate);
            for (const auto& [name, times] : nanoseconds) {
                const auto baselineTimes = times.find(args);
                if (name == "patcher" || baselineTimes == times.end())
                    continue;
                const double b = median(baselineTimes->second), bBest = best(baselineTimes->second);
                std::printf("              %-24s %6.2f ns, patcher / baseline %.2f; fastest %6.2f ns, ratio %.2f\n",
                            name.c_str(), b, p / b, bBest, pBest / bBest);
            }
        }
    }

private:
    static double best(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const std::size_t mid = values.size() / 2;
        return values.size() % 2 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
    }

    std::map<std::string, std::map<std::string, std::vector<double>>> nanoseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
