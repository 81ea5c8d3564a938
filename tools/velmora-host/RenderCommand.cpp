// `render BUNDLE IN.wav OUT.wav [--rate R] [--block B] [--set NAME=NORMALISED]...`: runs a file through the
// plug-in offline and writes the result as 32-bit float WAV, so that renders compare bit for bit.

#include "Commands.h"
#include "Errors.h"
#include "HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>

namespace velmora_host {

namespace {

constexpr int defaultBlockSize = 512;
constexpr int maximumBlockSize = 65536;
constexpr double minimumRate = 8000.0;
constexpr double maximumRate = 384000.0;
constexpr juce::int64 maximumFrames = 1 << 30; // keeps every frame count inside JUCE's int-sized buffers

// The output file: IEEE float WAV in its plain form (a fmt chunk with its extension size, zero, and a fact chunk).
constexpr std::uint16_t waveFormatIeeeFloat = 3;
constexpr std::uint32_t bytesPerSample = sizeof(float);
constexpr std::uint32_t fmtChunkBytes = 18;
constexpr std::uint32_t factChunkBytes = 4;
constexpr std::uint32_t chunkIdBytes = 4;
constexpr std::uint32_t chunkHeaderBytes = chunkIdBytes + 4; // the id and a 32-bit size

struct Level {
    double peak = 0.0;
    double rms = 0.0;
};

Level measure(const juce::AudioBuffer<float>& audio, int channels)
{
    Level level;
    double sum = 0.0;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i) {
            const double x = audio.getSample(c, i);
            level.peak = std::max(level.peak, std::abs(x));
            sum += x * x;
        }
    const auto count = static_cast<double>(channels) * audio.getNumSamples();
    level.rms = count > 0 ? std::sqrt(sum / count) : 0.0;
    return level;
}

juce::String levelText(const Level& level)
{
    char text[64];
    std::snprintf(text, sizeof(text), "peak %.4f rms %.4f", level.peak, level.rms);
    return text;
}

// Writes the first `channels` channels of `audio` to `file` as 32-bit float WAV, samples unchanged. By hand: JUCE's
// writer (like libsndfile's) leaves the float fmt chunk without its extension size, and sox 14.4 warns about that
// and about the extensible form alike; this is the form sox itself writes.
void writeFloatWav(const juce::File& file, const juce::AudioBuffer<float>& audio, int channels, double rate)
{
    const auto path = file.getFullPathName().toStdString();
    const auto frames = static_cast<std::uint64_t>(audio.getNumSamples());
    const auto frameBytes = static_cast<std::uint64_t>(channels) * bytesPerSample;
    const auto dataBytes = frames * frameBytes;
    const auto riffBytes = chunkIdBytes + chunkHeaderBytes + fmtChunkBytes + chunkHeaderBytes + factChunkBytes
        + chunkHeaderBytes + dataBytes;
    if (riffBytes > std::numeric_limits<std::uint32_t>::max()
        || frameBytes > std::numeric_limits<std::uint16_t>::max())
        throw CheckFailed("the render is too large for a WAV file: " + path);
    const auto sampleRate = static_cast<std::uint32_t>(std::lround(rate));

    file.deleteFile(); // a FileOutputStream appends to what is there
    juce::FileOutputStream out(file);
    if (out.failedToOpen())
        throw CheckFailed("cannot write " + path + ": " + out.getStatus().getErrorMessage().toStdString());
    // OutputStream's writeInt and writeShort write little-endian, as RIFF wants.
    const auto chunk = [&out](const char* id, std::uint64_t bytes) {
        out.write(id, chunkIdBytes);
        out.writeInt(static_cast<int>(bytes));
    };
    chunk("RIFF", riffBytes);
    out.write("WAVE", chunkIdBytes);
    chunk("fmt ", fmtChunkBytes);
    out.writeShort(static_cast<short>(waveFormatIeeeFloat));
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(sampleRate));
    out.writeInt(static_cast<int>(sampleRate * frameBytes)); // bytes per second
    out.writeShort(static_cast<short>(frameBytes)); // block align
    out.writeShort(static_cast<short>(bytesPerSample * 8)); // bits per sample
    out.writeShort(0); // extension size: none
    chunk("fact", factChunkBytes);
    out.writeInt(static_cast<int>(frames));
    chunk("data", dataBytes);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            out.writeFloat(audio.getSample(c, i));
    out.flush();
    if (out.getStatus().failed())
        throw CheckFailed("writing " + path + " failed: " + out.getStatus().getErrorMessage().toStdString());
}

// Converts one channel from the file's rate to the processing rate (windowed sinc, JUCE's interpolator).
void resample(const float* in, int inLength, float* out, int outLength, double speedRatio)
{
    juce::HeapBlock<float> padded(static_cast<std::size_t>(inLength) + 256, true);
    std::copy(in, in + inLength, padded.get());
    juce::WindowedSincInterpolator interpolator;
    interpolator.process(speedRatio, padded.get(), out, outLength);
}

} // namespace

int runRender(const Arguments& args)
{
    if (args.positional.size() != 3)
        throw UsageError("render takes BUNDLE IN.wav OUT.wav");
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto inFile = cwd.getChildFile(args.positional[1]);
    const auto outFile = cwd.getChildFile(args.positional[2]);
    if (!inFile.existsAsFile())
        throw UsageError("no such input file: " + args.positional[1].toStdString());
    if (!outFile.getParentDirectory().isDirectory())
        throw UsageError("no directory for the output file: " + args.positional[2].toStdString());
    const auto blockValue = args.number("block", defaultBlockSize, 1, maximumBlockSize);
    if (blockValue != std::floor(blockValue))
        throw UsageError("--block wants a whole number of frames");
    const auto blockSize = static_cast<int>(blockValue);

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(inFile));
    if (reader == nullptr)
        throw CheckFailed("cannot read audio from " + inFile.getFullPathName().toStdString());
    if (reader->lengthInSamples > maximumFrames || reader->numChannels < 1)
        throw CheckFailed("input too long or without channels: " + inFile.getFullPathName().toStdString());
    const auto fileRate = reader->sampleRate;
    const auto rate = args.number("rate", fileRate, minimumRate, maximumRate);
    const auto fileFrames = static_cast<int>(reader->lengthInSamples);
    const auto fileChannels = static_cast<int>(reader->numChannels);

    juce::AudioBuffer<float> fileAudio(fileChannels, fileFrames);
    reader->read(&fileAudio, 0, fileFrames, 0, true, true);

    HostedPlugin hosted(args.positional[0], rate, blockSize);
    hosted.applySets(args.parameterSets);
    auto& plugin = hosted.instance();
    const auto inChannels = plugin.getTotalNumInputChannels();
    const auto outChannels = plugin.getTotalNumOutputChannels();
    if (outChannels < 1)
        throw CheckFailed("the plug-in has no audio output");

    const auto frames = rate == fileRate ? fileFrames
                                         : static_cast<int>(std::ceil(fileFrames * rate / fileRate));
    juce::AudioBuffer<float> audio(std::max(1, hosted.channelCount()), frames);
    audio.clear();
    for (int c = 0; c < inChannels; ++c) {
        const auto source = fileAudio.getReadPointer(c % fileChannels); // a mono file feeds every input
        if (rate == fileRate)
            audio.copyFrom(c, 0, source, frames);
        else
            resample(source, fileFrames, audio.getWritePointer(c), frames, fileRate / rate);
    }
    const auto inputLevel = measure(audio, std::max(1, inChannels));

    hosted.process(audio, blockSize);

    for (int c = 0; c < outChannels; ++c)
        for (int i = 0; i < frames; ++i)
            if (!std::isfinite(audio.getSample(c, i)))
                throw CheckFailed("the output holds a non-finite sample (channel " + std::to_string(c) + ", frame "
                                  + std::to_string(i) + ")");
    const auto outputLevel = measure(audio, outChannels);

    writeFloatWav(outFile, audio, outChannels, rate);

    std::cout << "rendered " << outFile.getFullPathName() << ": " << frames << " frames at " << rate << " Hz in blocks of "
              << blockSize << ", " << inChannels << " -> " << outChannels << " channels; input "
              << levelText(inputLevel) << ", output " << levelText(outputLevel) << "\n";
    return 0;
}

} // namespace velmora_host
