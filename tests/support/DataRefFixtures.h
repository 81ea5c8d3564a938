#pragma once
// Fixtures for the external-data tests of the plug-in side: a scripted patcher that declares data references, and
// small audio files written with JUCE's own writers (in memory or on disk), including damaged ones.
#include "tests/support/DataRefPatcher.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

// A test signal: sample f of channel c is (c + 1) * 0.001 * (f % 100), exactly representable in 16 bits closely
// enough for the comparisons the tests make.
inline float testSample(int channel, int frame)
{
    return static_cast<float>((channel + 1) * 0.001 * (frame % 100));
}

inline juce::AudioBuffer<float> testSignal(int channels, int frames)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int f = 0; f < frames; ++f)
            buffer.setSample(c, f, testSample(c, f));
    return buffer;
}

// The bytes of an audio file in `format` holding testSignal(channels, frames).
inline juce::MemoryBlock encodeAudio(juce::AudioFormat& format, int channels, int frames, double sampleRate = 44100.0,
                                     int bits = 24)
{
    juce::MemoryBlock bytes;
    {
        auto* stream = new juce::MemoryOutputStream(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream, sampleRate, static_cast<unsigned>(channels), bits, {}, 0));
        if (writer == nullptr) {
            delete stream;
            return {};
        }
        const auto signal = testSignal(channels, frames);
        writer->writeFromAudioSampleBuffer(signal, 0, frames);
    }
    return bytes;
}

inline juce::MemoryBlock encodeWav(int channels, int frames, double sampleRate = 44100.0)
{
    juce::WavAudioFormat wav;
    return encodeAudio(wav, channels, frames, sampleRate);
}

inline juce::MemoryBlock encodeFlac(int channels, int frames, double sampleRate = 48000.0)
{
    juce::FlacAudioFormat flac;
    return encodeAudio(flac, channels, frames, sampleRate);
}

// A 44-byte canonical PCM WAV header claiming `channels` channels of 16-bit samples and `dataBytes` bytes of them,
// followed by `actualBytes` bytes of silence.
inline juce::MemoryBlock wavWithHeader(unsigned channels, std::uint32_t dataBytes, std::size_t actualBytes)
{
    juce::MemoryOutputStream out;
    const std::uint32_t rate = 44100;
    const std::uint16_t blockAlign = static_cast<std::uint16_t>(channels * 2);
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + dataBytes));
    out.write("WAVE", 4);
    out.write("fmt ", 4);
    out.writeInt(16);
    out.writeShort(1);
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate * blockAlign));
    out.writeShort(static_cast<short>(blockAlign));
    out.writeShort(16);
    out.write("data", 4);
    out.writeInt(static_cast<int>(dataBytes));
    out.writeRepeatedByte(0, actualBytes);
    return out.getMemoryBlock();
}

inline juce::File writeFile(const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}

} // namespace velmora::test

namespace velmora::test {

// A fresh folder under the temporary directory, deleted with everything in it.
struct TempFolder {
    TempFolder()
        : dir(juce::File::getSpecialLocation(juce::File::tempDirectory).getNonexistentChildFile("velmora-data", ""))
    {
        dir.createDirectory();
    }
    ~TempFolder() { dir.deleteRecursively(); }
    juce::File getFile() const { return dir; }
    juce::File dir;
};

} // namespace velmora::test
