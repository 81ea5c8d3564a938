// How long Velmora keeps sounding after its input stops: the figure the plug-in reports to hosts as its tail.
// Steady sine tones are cut off (at a zero crossing and at a peak) into silence and run through the whole patcher
// the way the plug-in runs it (core object, float buffers, parameters set before playback, denormals flushed), over
// sample rates, tone frequencies and levels and a grid of the settings that shape the decay. For each render the
// tail is the time from the first silent input sample until the output stays below -90 dBFS. The worst few settings
// of each rate are then rendered again with the stop moved across a period of the lower sub. Prints the worst case
// per sample rate, the longest renders, and the longest tail for each value of each parameter.
//
// Not a test and not timed: a measurement to repeat whenever the signal chain changes. Options:
//     bench/tail_length [--quick] [--threads N] [--top N] [--hold SECONDS]
// --quick measures 48 kHz only; --hold is how long the output must stay quiet before a render ends (1 s).
#include "patcher/PatcherFactory.h"
#include "patcher/Prtmatic.h"
#include "runtime/CoreObject.h"
#include "tests/support/ScopedFlushDenormals.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Velmora = PRT::prtmatic<PRT::EXTERNALENGINE>;

constexpr double kTwoPi = 6.283185307179586;
constexpr double kThresholdDbfs = -90.0;
// A plucked note's worth, and long enough for every filter, the tracker and the DC blockers to settle.
constexpr double kToneSeconds[] = { 0.06, 0.15, 0.5 };
constexpr double kMaxTailSeconds = 20.0; // a render still sounding here is reported as unsettled
constexpr int kBlockSize = 256;

constexpr double kSampleRates[] = { 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 };
constexpr double kQuickSampleRates[] = { 48000.0 };
// From below a five-string bass's low B (30.9 Hz) to above a guitar's open top string (330 Hz).
constexpr double kFrequencies[] = { 30.0, 41.2, 55.0, 82.4, 110.0, 196.0, 400.0 };
constexpr double kLevelsDbfs[] = { 0.0, -12.0, -40.0 };
constexpr double kStopPhases[] = { 0.0, 0.25 }; // cycles: the tone ends at a zero crossing or at its peak
// The refinement: the worst settings of each rate again, with the stop in kRefineSteps steps over kSubPeriodCycles
// cycles of the tone (one period of the sub two octaves down).
constexpr std::size_t kRefinedPerRate = 6;
constexpr int kRefineSteps = 32;
constexpr double kSubPeriodCycles = 4.0;

// The parameters as real values, in the patcher's order.
struct Setting {
    double value[Velmora::NumParameters];
};

// The grid: each axis lists the values one parameter takes; the sub gains move together as one axis.
struct Axis {
    PRT::ParameterIndex index;
    std::vector<double> values;
};

struct SubGains {
    double sub1, sub2, subMix;
};
constexpr SubGains kSubGains[] = { { 1.0, 0.0, 1.0 }, { 0.0, 1.0, 1.0 }, { 1.0, 1.0, 1.0 }, { 1.0, 1.0, 0.0 } };

struct Job {
    Setting setting;
    double sampleRate, frequency, levelDbfs, stopPhase, toneSeconds;
};

struct Result {
    Job job;
    double tailSeconds = 0.0;
    double peakAtStopDbfs = -999.0; // the loudest output sample in the 10 ms before the stop
    bool settled = true;
};

double dbfs(double amplitude) { return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -999.0; }

// One render: the tone, then silence until the output has been quiet for holdSeconds (or kMaxTailSeconds passed).
Result measure(const Job& job, double holdSeconds)
{
    const double rate = job.sampleRate;
    const double threshold = std::pow(10.0, kThresholdDbfs / 20.0);
    const double amplitude = std::pow(10.0, job.levelDbfs / 20.0);
    // Whole cycles plus the stop phase, so the last tone sample sits just before the chosen point of the cycle.
    const double cycles = std::ceil(job.toneSeconds * job.frequency) + job.stopPhase;
    const auto toneFrames = static_cast<long>(std::lround(cycles / job.frequency * rate));
    const long holdFrames = static_cast<long>(holdSeconds * rate);
    const long maxFrames = toneFrames + static_cast<long>(kMaxTailSeconds * rate);
    const long peakWindow = static_cast<long>(0.01 * rate);

    PRT::CoreObject core(nullptr, PRT::createPatcher);
    core.prepareToProcess(rate, kBlockSize);
    for (PRT::ParameterIndex index = 0; index < Velmora::NumParameters; ++index)
        core.setParameterValue(index, job.setting.value[index], 0.0);

    velmora::test::ScopedFlushDenormals flush;
    std::vector<float> in(kBlockSize), out1(kBlockSize), out2(kBlockSize);
    Result result { job };
    long lastLoud = -1;
    double peakAtStop = 0.0;
    bool quiet = false;
    for (long at = 0; at < maxFrames; at += kBlockSize) {
        for (int i = 0; i < kBlockSize; ++i) {
            const long frame = at + i;
            const double turns = job.frequency * static_cast<double>(frame) / rate;
            const double sample = frame < toneFrames ? amplitude * std::sin(kTwoPi * (turns - std::floor(turns))) : 0.0;
            in[static_cast<std::size_t>(i)] = static_cast<float>(sample);
        }
        const float* inputs[] = { in.data(), in.data() };
        float* outputs[] = { out1.data(), out2.data() };
        core.process(inputs, 2, outputs, 2, kBlockSize);
        for (int i = 0; i < kBlockSize; ++i) {
            const long frame = at + i;
            const double level = std::max(std::fabs(out1[static_cast<std::size_t>(i)]),
                                          std::fabs(out2[static_cast<std::size_t>(i)]));
            if (frame < toneFrames && frame >= toneFrames - peakWindow)
                peakAtStop = std::max(peakAtStop, level);
            if (level > threshold)
                lastLoud = frame;
        }
        const long end = at + kBlockSize;
        if (end - std::max(lastLoud + 1, toneFrames) >= holdFrames) {
            quiet = true;
            break;
        }
    }
    result.settled = quiet;
    result.tailSeconds = lastLoud < toneFrames ? 0.0 : static_cast<double>(lastLoud + 1 - toneFrames) / rate;
    result.peakAtStopDbfs = dbfs(peakAtStop);
    return result;
}

std::string describe(const Setting& s)
{
    static const char* const waves[] = { "Half", "Full" };
    static const char* const ranges[] = { "Standard", "Low", "High" };
    char text[200];
    std::snprintf(text, sizeof text, "%-4s %-8s Rng %.2f LP %.1f HP %.1f S1 %.1f S2 %.1f Mix %.1f Dry %.1f",
                  waves[static_cast<int>(s.value[Velmora::Wave])],
                  ranges[static_cast<int>(s.value[Velmora::InstrumentRange])], s.value[Velmora::Range],
                  s.value[Velmora::LowPassFilter], s.value[Velmora::HighPassFilter], s.value[Velmora::Sub1],
                  s.value[Velmora::Sub2], s.value[Velmora::SubMix], s.value[Velmora::Dry]);
    return text;
}

void printRow(const Result& r)
{
    std::printf("| %6.1f | %5.1f | %5.0f | %4.2f | %4.2f | %6.1f | %s | %7.1f |%s\n", r.job.sampleRate / 1000.0,
                r.job.frequency, r.job.levelDbfs, r.job.toneSeconds, r.job.stopPhase, r.peakAtStopDbfs,
                describe(r.job.setting).c_str(), r.tailSeconds * 1000.0, r.settled ? "" : " still sounding at the end");
}

void printHeader()
{
    std::printf("| kHz    | Hz    | dBFS  | tone | stop | at stop| setting%64s | tail ms |\n", "");
    std::printf("|--------|-------|-------|------|------|--------|%s|---------|\n", std::string(73, '-').c_str());
}

std::vector<Result> runAll(const std::vector<Job>& jobs, unsigned threads, double holdSeconds)
{
    std::fprintf(stderr, "tail_length: %zu renders on %u threads\n", jobs.size(), threads);
    std::vector<Result> results(jobs.size());
    std::atomic<std::size_t> next { 0 };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (std::size_t j; (j = next.fetch_add(1)) < jobs.size();)
                results[j] = measure(jobs[j], holdSeconds);
        });
    for (std::thread& thread : pool)
        thread.join();
    return results;
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency() / 2);
    std::size_t top = 20;
    double holdSeconds = 1.0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick")
            quick = true;
        else if (arg == "--threads" && i + 1 < argc)
            threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--top" && i + 1 < argc)
            top = static_cast<std::size_t>(std::max(1, std::atoi(argv[++i])));
        else if (arg == "--hold" && i + 1 < argc)
            holdSeconds = std::max(0.1, std::atof(argv[++i]));
        else {
            std::fprintf(stderr, "usage: tail_length [--quick] [--threads N] [--top N] [--hold SECONDS]\n");
            return 2;
        }
    }

    // The shaping parameters; Dry, SubMix and the sub gains at their extremes.
    const std::vector<Axis> axes {
        { Velmora::Wave, { 0.0, 1.0 } },
        { Velmora::InstrumentRange, { 0.0, 1.0, 2.0 } },
        { Velmora::Range, { 0.0, 0.32, 1.0 } },
        { Velmora::LowPassFilter, { 0.0, 1.0 } },
        { Velmora::HighPassFilter, { 0.0, 0.1, 1.0 } },
        { Velmora::Dry, { 0.0, 1.0 } },
    };
    std::vector<Setting> settings;
    std::vector<std::size_t> position(axes.size(), 0);
    for (bool more = true; more;) {
        for (const SubGains& gains : kSubGains) {
            Setting s {};
            for (std::size_t k = 0; k < axes.size(); ++k)
                s.value[axes[k].index] = axes[k].values[position[k]];
            s.value[Velmora::Sub1] = gains.sub1;
            s.value[Velmora::Sub2] = gains.sub2;
            s.value[Velmora::SubMix] = gains.subMix;
            settings.push_back(s);
        }
        more = false;
        for (std::size_t k = 0; k < axes.size(); ++k) {
            if (++position[k] < axes[k].values.size()) {
                more = true;
                break;
            }
            position[k] = 0;
        }
    }
    // The defaults, for reference.
    PRT::CoreObject patcher(nullptr, PRT::createPatcher);
    Setting defaults {};
    for (PRT::ParameterIndex index = 0; index < Velmora::NumParameters; ++index) {
        PRT::ParameterInfo info;
        patcher.getParameterInfo(index, &info);
        defaults.value[index] = info.initialValue;
    }
    settings.push_back(defaults);

    const auto rates = quick ? std::vector<double>(std::begin(kQuickSampleRates), std::end(kQuickSampleRates))
                             : std::vector<double>(std::begin(kSampleRates), std::end(kSampleRates));
    std::vector<Job> jobs;
    for (double rate : rates)
        for (const Setting& s : settings)
            for (double f : kFrequencies)
                for (double level : kLevelsDbfs)
                    for (double phase : kStopPhases)
                        for (double tone : kToneSeconds)
                            jobs.push_back(Job { s, rate, f, level, phase, tone });
    const std::vector<Result> results = runAll(jobs, threads, holdSeconds);

    // The longest renders depend on where the slow sub octave stood when the input stopped: for the worst few
    // renders of each rate, move the stop in eighths of an input cycle across a whole period of the lower sub.
    const auto longer = [](const Result& a, const Result& b) { return a.tailSeconds > b.tailSeconds; };
    std::vector<Result> sorted = results;
    std::sort(sorted.begin(), sorted.end(), longer);
    std::vector<Job> refineJobs;
    for (double rate : rates) {
        std::vector<Job> picked;
        for (const Result& r : sorted) {
            if (r.job.sampleRate != rate)
                continue;
            const bool seen = std::any_of(picked.begin(), picked.end(), [&](const Job& j) {
                return std::memcmp(&j.setting, &r.job.setting, sizeof j.setting) == 0 && j.frequency == r.job.frequency && j.levelDbfs == r.job.levelDbfs;
            });
            if (!seen)
                picked.push_back(r.job);
            if (picked.size() == kRefinedPerRate)
                break;
        }
        for (const Job& j : picked)
            for (int step = 0; step < kRefineSteps; ++step)
                for (double tone : kToneSeconds)
                    refineJobs.push_back(Job { j.setting, rate, j.frequency, j.levelDbfs,
                                               kSubPeriodCycles * step / kRefineSteps, tone });
    }
    std::vector<Result> refined = runAll(refineJobs, threads, holdSeconds);
    std::vector<Result> all = results;
    all.insert(all.end(), refined.begin(), refined.end());

    std::printf("Tail: time from the input's stop until the output stays below %.0f dBFS (output must "
                "stay quiet %.1f s). tone: seconds of tone before the stop, rounded up to whole cycles; stop: cycles "
                "of the tone past that; at stop: the output's peak in the last 10 ms of the tone, dBFS.\n\n",
                kThresholdDbfs, holdSeconds);

    std::printf("Worst case per sample rate (grid, then the stop moved across a period of the lower sub):\n\n");
    printHeader();
    for (double rate : rates) {
        const Result* worst = nullptr;
        for (const Result& r : all)
            if (r.job.sampleRate == rate && (worst == nullptr || r.tailSeconds > worst->tailSeconds))
                worst = &r;
        printRow(*worst);
    }

    std::printf("\nDefaults, 82.4 Hz:\n\n");
    printHeader();
    for (const Result& r : results)
        if (std::memcmp(&r.job.setting, &defaults, sizeof defaults) == 0 && r.job.frequency == 82.4 && (r.job.sampleRate == 48000.0 || r.job.sampleRate == 44100.0))
            printRow(r);

    std::printf("\nLongest %zu renders of the grid:\n\n", std::min(top, sorted.size()));
    printHeader();
    for (std::size_t i = 0; i < std::min(top, sorted.size()); ++i)
        printRow(sorted[i]);

    std::printf("\nLongest tail (ms) for each value, over everything else:\n\n");
    const auto byValue = [&](const char* name, auto&& valueOf) {
        std::vector<std::pair<double, double>> rows;
        for (const Result& r : results) {
            const double v = valueOf(r);
            auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row.first == v; });
            if (it == rows.end())
                rows.emplace_back(v, r.tailSeconds);
            else
                it->second = std::max(it->second, r.tailSeconds);
        }
        std::sort(rows.begin(), rows.end());
        std::printf("  %-16s", name);
        for (const auto& [value, tail] : rows)
            std::printf("  %g: %.1f", value, tail * 1000.0);
        std::printf("\n");
    };
    byValue("sample rate kHz", [](const Result& r) { return r.job.sampleRate / 1000.0; });
    byValue("frequency Hz", [](const Result& r) { return r.job.frequency; });
    byValue("level dBFS", [](const Result& r) { return r.job.levelDbfs; });
    byValue("stop phase", [](const Result& r) { return r.job.stopPhase; });
    byValue("tone s", [](const Result& r) { return r.job.toneSeconds; });
    for (PRT::ParameterIndex index = 0; index < Velmora::NumParameters; ++index)
        byValue(patcher.getParameterName(index), [index](const Result& r) { return r.job.setting.value[index]; });

    std::size_t unsettled = 0;
    for (const Result& r : results)
        unsettled += r.settled ? 0 : 1;
    for (const Result& r : refined)
        unsettled += r.settled ? 0 : 1;
    const double longest = std::max_element(all.begin(), all.end(), [&](const Result& a, const Result& b) {
                               return longer(b, a);
                           })->tailSeconds;
    std::printf("\nLongest tail: %.1f ms over %zu renders; %zu still sounding after %.0f s.\n", longest * 1000.0,
                all.size(), unsettled, kMaxTailSeconds);
    return 0;
}
