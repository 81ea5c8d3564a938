// Golden renders: a fixed bass phrase through the whole generated patcher, run the way the plug-in runs it (a core
// object from the patcher factory, start-up in the first block, parameters set by a host before playback,
// denormals flushed), compared bit for bit with stored output. Any change to the 64-bit output of the signal chain,
// the start-up or the parameter path shows here; a deliberate one is recorded by regenerating the files (see
// tests/README.md).
//
// Also: the block size does not change a single output bit, and the output carries the sub octave.
#include "patcher/PatcherFactory.h"
#include "runtime/CoreObject.h"
#include "tests/support/BassPhrase.h"
#include "tests/support/ScopedFlushDenormals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using velmora::test::BassPhrase;
using Signal = std::vector<double>;

// ---- What is rendered

struct Setting {
    const char* name; // also the golden file's stem
    std::vector<std::pair<PRT::ParameterIndex, double>> parameters;
};

enum Parameter : PRT::ParameterIndex {
    kDry = 0,
    kSubMix = 1,
    kRange = 2,
    kSub1 = 3,
    kSub2 = 4,
    kWave = 5,
    kLowPassFilter = 6,
    kHighPassFilter = 7,
    kInstrumentRange = 8,
};

const std::vector<Setting>& settings()
{
    static const std::vector<Setting> all {
        { "default", {} },
        // Wave "Full", InstrumentRange "Low", the two-octave oscillator up.
        { "full_low_sub2", { { kWave, 1.0 }, { kInstrumentRange, 1.0 }, { kSub2, 0.8 } } },
        // Only the sub, with both of its filters moved.
        { "dry0_filters", { { kDry, 0.0 }, { kLowPassFilter, 0.9 }, { kHighPassFilter, 0.6 } } },
    };
    return all;
}

const Setting& settingNamed(const std::string& name)
{
    for (const Setting& setting : settings())
        if (name == setting.name)
            return setting;
    throw std::invalid_argument(name);
}

struct Render {
    Signal left, right;
};

// A fresh instance as a host creates and plays it: the core object builds the engine and installs the patcher from
// the factory, the host prepares it, sets parameters (queued on the core object's own interface, applied in the
// first block after start-up) and then plays the phrase in blocks of blockSize.
Render render(const Setting& setting, PRT::SampleIndex blockSize)
{
    static const Signal input = BassPhrase::render();
    const std::size_t frames = input.size();
    Render out { Signal(frames), Signal(frames) };

    PRT::CoreObject core(nullptr, PRT::createPatcher);
    EXPECT_TRUE(core.prepareToProcess(BassPhrase::kSampleRate, blockSize));
    for (const auto& [index, value] : setting.parameters)
        core.setParameterValue(index, value, 0.0);

    velmora::test::ScopedFlushDenormals flush;
    for (std::size_t at = 0; at < frames; at += blockSize) {
        const std::size_t n = std::min<std::size_t>(blockSize, frames - at);
        const double* inputs[] = { input.data() + at, input.data() + at };
        double* outputs[] = { out.left.data() + at, out.right.data() + at };
        core.process(inputs, 2, outputs, 2, n);
    }

    for (const auto& [index, value] : setting.parameters)
        EXPECT_EQ(core.getEngine().getPatcher().getParameterValue(index), value) << "parameter " << index;
    return out;
}

// ---- Golden files
//
// Little-endian throughout: "VLMGOLD1", the frame count, the stride, a 64-bit FNV-1a hash over the bytes of every
// left-channel sample, then every stride-th left-channel sample as an IEEE double. The hash covers the whole
// render; the stored samples say where and by how much a render differs.

constexpr char kMagic[8] = { 'V', 'L', 'M', 'G', 'O', 'L', 'D', '1' };
constexpr std::uint64_t kStride = 16;
constexpr PRT::SampleIndex kReferenceBlockSize = 512;

struct Golden {
    std::uint64_t frames = 0;
    std::uint64_t stride = 0;
    std::uint64_t hash = 0;
    Signal samples;
};

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

double doubleOf(std::uint64_t bits)
{
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint64_t fnv1a(const Signal& signal)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (double sample : signal) {
        const std::uint64_t bits = bitsOf(sample);
        for (int byte = 0; byte < 8; ++byte) {
            hash ^= (bits >> (8 * byte)) & 0xffu;
            hash *= 0x100000001b3ull;
        }
    }
    return hash;
}

void putWord(std::string& bytes, std::uint64_t word)
{
    for (int byte = 0; byte < 8; ++byte)
        bytes.push_back(static_cast<char>((word >> (8 * byte)) & 0xffu));
}

std::uint64_t getWord(const std::string& bytes, std::size_t at)
{
    std::uint64_t word = 0;
    for (int byte = 0; byte < 8; ++byte)
        word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + byte])) << (8 * byte);
    return word;
}

std::filesystem::path goldenDirectory()
{
    if (const char* source = std::getenv("VELMORA_SOURCE_DIR"))
        return std::filesystem::path(source) / "tests" / "patcher" / "golden";
    return std::filesystem::path(__FILE__).parent_path() / "golden";
}

std::filesystem::path goldenPath(const Setting& setting)
{
    return goldenDirectory() / (std::string(setting.name) + ".f64");
}

bool regenerating()
{
    const char* flag = std::getenv("VELMORA_REGENERATE_GOLDEN");
    return flag != nullptr && std::string(flag) == "1";
}

void writeGolden(const Setting& setting, const Signal& left)
{
    std::string bytes(kMagic, sizeof kMagic);
    putWord(bytes, left.size());
    putWord(bytes, kStride);
    putWord(bytes, fnv1a(left));
    for (std::size_t i = 0; i < left.size(); i += kStride)
        putWord(bytes, bitsOf(left[i]));

    std::filesystem::create_directories(goldenDirectory());
    const auto path = goldenPath(setting);
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        ASSERT_TRUE(file.good()) << "cannot write " << temporary;
    }
    std::filesystem::rename(temporary, path);
}

::testing::AssertionResult readGolden(const Setting& setting, Golden& golden)
{
    const auto path = goldenPath(setting);
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return ::testing::AssertionFailure()
            << "no golden file " << path << " (VELMORA_REGENERATE_GOLDEN=1 writes it; see tests/README.md)";
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr std::size_t kHeader = sizeof kMagic + 3 * 8;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return ::testing::AssertionFailure() << path << " is not a golden file";
    golden.frames = getWord(bytes, 8);
    golden.stride = getWord(bytes, 16);
    golden.hash = getWord(bytes, 24);
    if (golden.stride == 0 || (bytes.size() - kHeader) % 8 != 0
        || (bytes.size() - kHeader) / 8 != (golden.frames + golden.stride - 1) / golden.stride)
        return ::testing::AssertionFailure() << path << " is truncated or malformed";
    for (std::size_t at = kHeader; at < bytes.size(); at += 8)
        golden.samples.push_back(doubleOf(getWord(bytes, at)));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult matchesGolden(const Signal& left, const Golden& golden)
{
    if (left.size() != golden.frames)
        return ::testing::AssertionFailure() << left.size() << " frames rendered, " << golden.frames << " stored";
    std::size_t differing = 0, first = 0;
    double largest = 0.0;
    for (std::size_t k = 0; k < golden.samples.size(); ++k) {
        const double actual = left[k * golden.stride];
        if (bitsOf(actual) != bitsOf(golden.samples[k])) {
            if (differing++ == 0)
                first = k;
            largest = std::max(largest, std::fabs(actual - golden.samples[k]));
        }
    }
    if (differing > 0) {
        const std::size_t frame = first * golden.stride;
        return ::testing::AssertionFailure()
            << differing << " of " << golden.samples.size() << " stored samples differ, the first at frame "
            << frame << " (" << static_cast<double>(frame) / BassPhrase::kSampleRate << " s): "
            << left[frame] << " rendered, " << golden.samples[first] << " stored"
            << "; largest difference " << largest;
    }
    if (fnv1a(left) != golden.hash)
        return ::testing::AssertionFailure()
            << "every stored sample matches, but the hash over the whole render differs: samples between them "
               "changed";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameBits(const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (bitsOf(a[i]) != bitsOf(b[i]))
            return ::testing::AssertionFailure()
                << "frame " << i << ": " << a[i] << " and " << b[i];
    return ::testing::AssertionSuccess();
}

// ---- Tests

using GoldenCase = std::tuple<std::string, PRT::SampleIndex>;

class GoldenRender : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenRender, MatchesStoredOutputBitForBit)
{
    if (regenerating())
        GTEST_SKIP() << "VELMORA_REGENERATE_GOLDEN=1: the files are being written, not compared";
    const auto& [name, blockSize] = GetParam();
    const Setting& setting = settingNamed(name);
    Golden golden;
    ASSERT_TRUE(readGolden(setting, golden));

    const Render out = render(setting, blockSize);
    EXPECT_TRUE(matchesGolden(out.left, golden));
    EXPECT_TRUE(sameBits(out.left, out.right)) << "both outputs carry the same mix";
}

INSTANTIATE_TEST_SUITE_P(SettingsAndBlockSizes, GoldenRender,
                         ::testing::Combine(::testing::Values("default", "full_low_sub2", "dry0_filters"),
                                            ::testing::Values(64, 100, 512)),
                         [](const auto& info) {
                             return std::get<0>(info.param) + "_block" + std::to_string(std::get<1>(info.param));
                         });

// Writes the golden files from renders in blocks of kReferenceBlockSize, only when asked.
TEST(GoldenRenderFiles, WrittenWhenAsked)
{
    if (!regenerating())
        GTEST_SKIP() << "set VELMORA_REGENERATE_GOLDEN=1 to rewrite " << goldenDirectory();
    for (const Setting& setting : settings()) {
        writeGolden(setting, render(setting, kReferenceBlockSize).left);
        Golden golden;
        ASSERT_TRUE(readGolden(setting, golden));
        std::cout << "wrote " << goldenPath(setting) << '\n';
    }
}

// Every sample, not only the stored ones: block sizes that divide the phrase, that do not, and that are not powers
// of two give the same bits.
TEST(GoldenRenderBlocks, BlockSizeChangesNoOutputBit)
{
    for (const Setting& setting : settings()) {
        const Render reference = render(setting, kReferenceBlockSize);
        for (PRT::SampleIndex blockSize : { PRT::SampleIndex { 64 }, PRT::SampleIndex { 100 }, PRT::SampleIndex { 1 } })
            EXPECT_TRUE(sameBits(render(setting, blockSize).left, reference.left))
                << setting.name << " in blocks of " << blockSize;
    }
}

// Power at one frequency over a Hann-windowed stretch (Goertzel).
double powerAt(const Signal& signal, const BassPhrase::Window& window, double frequency)
{
    constexpr double kTwoPi = 6.283185307179586;
    const double coefficient = 2.0 * std::cos(kTwoPi * frequency / BassPhrase::kSampleRate);
    const double length = static_cast<double>(window.end - window.begin - 1);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = window.begin; i < window.end; ++i) {
        const double hann = 0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(i - window.begin) / length);
        const double s = signal[i] * hann + coefficient * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

double decibels(double powerRatio)
{
    return 10.0 * std::log10(powerRatio);
}

// The input has nothing below its fundamental; the output has a strong line one octave below it (and, with Sub-2
// up, two octaves below), within 10 dB of the fundamental.
TEST(GoldenRenderSpectrum, OutputCarriesTheSubOctave)
{
    const Signal input = BassPhrase::render();
    const Render plain = render(settingNamed("default"), kReferenceBlockSize);
    const Render twoDown = render(settingNamed("full_low_sub2"), kReferenceBlockSize);

    for (const auto& window : { BassPhrase::kHeldA1, BassPhrase::kHeldA2 }) {
        const double f = window.fundamental;
        SCOPED_TRACE(::testing::Message() << f << " Hz");
        const double inputSub = powerAt(input, window, f / 2);
        const double outputSub = powerAt(plain.left, window, f / 2);
        const double outputFundamental = powerAt(plain.left, window, f);
        EXPECT_GT(decibels(outputSub / inputSub), 30.0);
        EXPECT_GT(decibels(outputSub / outputFundamental), -10.0);

        const double inputSubSub = powerAt(input, window, f / 4);
        EXPECT_GT(decibels(powerAt(twoDown.left, window, f / 4) / inputSubSub), 30.0);
        EXPECT_GT(decibels(powerAt(twoDown.left, window, f / 4) / powerAt(plain.left, window, f / 4)), 20.0);
    }
}

// The rest: the dry path is silent and the sub has fallen below -120 dB by its last 100 ms.
TEST(GoldenRenderSpectrum, RestFallsSilent)
{
    const Render out = render(settingNamed("default"), kReferenceBlockSize);
    const auto& rest = BassPhrase::kRest;
    double peak = 0.0;
    for (std::size_t i = rest.end - 4800; i < rest.end; ++i)
        peak = std::max(peak, std::fabs(out.left[i]));
    EXPECT_LT(peak, 1e-6);
}

} // namespace
