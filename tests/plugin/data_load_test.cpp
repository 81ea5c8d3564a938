// The data-loading side of the processor without its thread running: references loaded from the binary-data table
// at construction, files decoded into interleaved float buffers, and every damaged or unwanted file refused with a
// logged reason and no buffer left behind.
#include "plugin/dataload/DataLoadThread.h"
#include "runtime/Logger.h"
#include "tests/support/DataRefFixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// JUCE's own step of its message loop (the plug-in's JUCE build has no modal loops to call instead).
namespace juce {
// Declared here by hand; the loop below treats a false result as "no message was dispatched" and
// stops there.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
}

namespace {

using ::testing::HasSubstr;

// Messages to the data-ref listener are posted, not delivered, so a test must drain the queue
// before it checks what the listener heard; passing true keeps each call from waiting when nothing
// is pending.
void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true)) {
    }
}
using velmora::test::DataRefPatcher;
using velmora::test::declareDataRef;
using velmora::test::PatcherCall;

// The logger takes a plain function pointer with no context, so the captured lines live in a
// global. The fixture clears it on construction and some tests clear it again per case.
std::vector<std::string> loggedErrors;

// Only Error-level lines are kept, so every count a test makes of loggedErrors is a count of
// errors alone.
void recordLog(PRT::LogLevel level, const char* message)
{
    if (level == PRT::LogLevel::Error)
        loggedErrors.emplace_back(message);
}

// Frame-major order, the layout the loader installs. With 2 channels and 2 frames the order is
// (c0,f0), (c1,f0), (c0,f1), (c1,f1).
std::vector<float> interleavedTestSignal(int channels, int frames)
{
    std::vector<float> samples;
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back(velmora::test::testSample(c, f));
    return samples;
}

// Members are built in declaration order: patcher is set to nullptr before core is built, then
// core may call the factory that fills it in, and loader is built last because it takes core by
// reference.
struct DataLoadTest : ::testing::Test {
    DataLoadTest()
        : core(nullptr,
               [this] {
                   // The declaration order fixes the indices used by installed(): refs[0] is kick,
                   // refs[1] is snare and refs[2] is table. Only table is declared TypedArray.
                   auto owned = std::make_unique<DataRefPatcher>(std::vector<PRT::PatcherDataRef> {
                       declareDataRef("kick"), declareDataRef("snare"),
                       declareDataRef("table", PRT::DataType::TypedArray) });
                   // A non-owning pointer is kept for inspection; ownership passes to core through
                   // the UniquePatcherPtr returned below.
                   patcher = owned.get();
                   return PRT::UniquePatcherPtr(owned.release());
               }),
          loader(core)
    {
        loggedErrors.clear();
        // The destructor removes this callback, so no later test logs into this recorder.
        PRT::getLogger().setLoggerCallback(&recordLog);
        // The block size matches the 64 frames that runBlock processes.
        core.prepareToProcess(44100.0, 64);
    }
    ~DataLoadTest() override { PRT::getLogger().setLoggerCallback(nullptr); }

    // One block of silence, two channels in and two out. Each test that inspects patcher->refs
    // runs a block first, so buffers the loader produced have reached the patcher.
    void runBlock()
    {
        std::vector<float> in(64, 0.0f), out0(64), out1(64);
        const float* ins[] = { in.data(), in.data() };
        float* outs[] = { out0.data(), out1.data() };
        core.process(ins, 2, outs, 2, 64);
    }

    // The reference's bytes are read back as floats, dataBytes / 4 of them. For example, 8000
    // bytes give 2000 floats. A reference with no data gives an empty vector.
    std::vector<float> installed(std::size_t ref) const
    {
        const auto& r = patcher->refs[ref];
        const auto* begin = reinterpret_cast<const float*>(r.data);
        return r.data == nullptr ? std::vector<float> {} : std::vector<float>(begin, begin + r.dataBytes / sizeof(float));
    }

    // The bytes are copied into keep, so the memory the reader reads from stays owned by the
    // fixture after this call returns.
    std::unique_ptr<juce::AudioFormatReader> readerFor(const juce::MemoryBlock& bytes)
    {
        keep.push_back(bytes);
        return loader.createReaderForMemory(keep.back().getData(), keep.back().getSize());
    }

    DataRefPatcher* patcher = nullptr;
    PRT::CoreObject core;
    PRT::DataLoadThread loader;
    // Backing store for every reader made by readerFor.
    std::vector<juce::MemoryBlock> keep;
    // A temporary directory for the tests that write real files.
    velmora::test::TempFolder folder;
};

TEST_F(DataLoadTest, ReferencesNamedInTheDescriptionAreLoadedFromTheBinaryDataAndReachThePatcher)
{
    const auto kick = velmora::test::encodeWav(2, 1000);
    const auto snare = velmora::test::encodeFlac(1, 300);
    // empty.wav is a zero-length entry, so snare's first listing names a file that exists but
    // holds no audio.
    const PRT::BinaryDataImpl::Map entries { { "kick.wav", { static_cast<const char*>(kick.getData()), kick.getSize() } },
                                             { "snare.flac", { static_cast<const char*>(snare.getData()), snare.getSize() } },
                                             { "empty.wav", { "", 0 } } };
    PRT::BinaryDataImpl table(entries);
    // The description lists an undeclared id with a missing file, snare twice (empty file first,
    // then the FLAC), and an entry with no id. Only kick and the second snare load.
    const auto description = nlohmann::json::parse(R"({"externalDataRefs": [
        {"id": "kick", "file": "kick.wav"}, {"id": "nothing", "file": "missing.wav"},
        {"id": "snare", "file": "empty.wav"}, {"id": "snare", "file": "snare.flac"}, {"file": "no id"}]})");

    loader.loadExternalDataRefs(description, table);
    runBlock();

    // A stereo file of 1000 frames: 2000 floats, left and right alternating, typed with its channels and rate.
    EXPECT_EQ(patcher->refs[0].dataBytes, 8000u);
    const auto kickSamples = installed(0);
    const auto expected = interleavedTestSignal(2, 1000);
    ASSERT_EQ(kickSamples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(kickSamples[i], expected[i], 1.0e-6) << i;
    EXPECT_EQ(patcher->refs[0].type.type, PRT::DataType::Float32AudioBuffer);
    EXPECT_EQ(patcher->refs[0].type.channels, 2u);
    EXPECT_EQ(patcher->refs[0].type.samplerate, 44100.0);
    // Mono 300 frames gives 300 floats. Its rate of 48000 differs from the 44100 the core was
    // prepared with, so the rate stored with the buffer is not the core's.
    EXPECT_EQ(installed(1).size(), 300u);
    EXPECT_EQ(patcher->refs[1].type.samplerate, 48000.0);
    // One DataRef call per loaded reference. The empty file, the missing file, the undeclared id
    // and the id-less entry add none.
    EXPECT_EQ(patcher->callsOf(PatcherCall::Kind::DataRef).size(), 2u);

    EXPECT_EQ(loader.getDataRefFileName("kick"), "kick.wav");
    EXPECT_EQ(loader.getDataRefFileName("snare"), "snare.flac");
    // An id whose load failed has no file name recorded.
    EXPECT_EQ(loader.getDataRefFileName("nothing"), "");
}

// A numeric id throws a JSON type error. The loader prints one line to stderr, not the logger, and
// stops: kick before it stays loaded, and snare after it is never tried.
TEST_F(DataLoadTest, AnEntryWhoseIdIsNotTextEndsTheStepWithOneLineAfterLoadingTheEntriesBeforeIt)
{
    const auto kick = velmora::test::encodeWav(1, 100);
    const PRT::BinaryDataImpl::Map entries { { "kick.wav", { static_cast<const char*>(kick.getData()), kick.getSize() } } };
    PRT::BinaryDataImpl table(entries);
    const auto description = nlohmann::json::parse(R"({"externalDataRefs": [
        {"id": "kick", "file": "kick.wav"}, {"id": 7, "file": "kick.wav"}, {"id": "snare", "file": "kick.wav"}]})");

    ::testing::internal::CaptureStderr();
    loader.loadExternalDataRefs(description, table);
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The exact text is compared, so the prefix, the library's message and the single trailing
    // newline are all part of the expectation.
    EXPECT_EQ(err, "exception reading/loading externalDataRefs"
                   "[json.exception.type_error.302] type must be string, but is number\n");
    EXPECT_EQ(loader.getDataRefFileName("kick"), "kick.wav");
    EXPECT_EQ(loader.getDataRefFileName("snare"), "");
}

TEST_F(DataLoadTest, TheProductsDescriptionLoadsNothing)
{
    const PRT::BinaryDataImpl::Map entries;
    PRT::BinaryDataImpl table(entries);
    // The three inputs are: no key at all, an empty array, and an object where an array is
    // expected. A block runs after each, so any handover would have shown up.
    for (const char* text : { R"({})", R"({"externalDataRefs": []})", R"({"externalDataRefs": {"id": "kick"}})" }) {
        loader.loadExternalDataRefs(nlohmann::json::parse(text), table);
        runBlock();
    }
    EXPECT_TRUE(patcher->callsOf(PatcherCall::Kind::DataRef).empty());
}

// Damaged and hostile files: each is refused before anything is handed to the engine, with a reason in the log.
TEST_F(DataLoadTest, DamagedOrOversizedFilesAreRefusedWithALoggedReason)
{
    struct Case {
        const char* name;
        juce::MemoryBlock bytes;
        // Each case's text must appear in the single error line logged for it.
        const char* logged; // empty: no format reads it at all
    };
    // Halving the encoded bytes leaves a header that promises more sample data than follows it.
    auto truncated = velmora::test::encodeWav(2, 20000);
    truncated.setSize(truncated.getSize() / 2);
    const std::vector<Case> cases {
        { "truncated.wav", truncated, "is truncated" },
        { "huge-length.wav", velmora::test::wavWithHeader(2, 0xfffffff0u, 4096), "refused, its header claims" },
        { "many-channels.wav", velmora::test::wavWithHeader(300, 300 * 2 * 10, 300 * 2 * 10),
          "refused, its header claims" },
        { "no-frames.wav", velmora::test::wavWithHeader(2, 0, 0), "refused, its header claims" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loggedErrors.clear();
        auto reader = readerFor(c.bytes);
        // A missing reader is reported and the case skipped, so the remaining cases still run.
        if (reader == nullptr) {
            ADD_FAILURE() << "no reader";
            continue;
        }
        EXPECT_FALSE(loader.loadDataRef("kick", c.name, std::move(reader)));
        // Exactly one error per refused file. The line must name both the reason and the file.
        ASSERT_EQ(loggedErrors.size(), 1u);
        EXPECT_THAT(loggedErrors[0], HasSubstr(c.logged));
        EXPECT_THAT(loggedErrors[0], HasSubstr(c.name));
    }
    runBlock();
    // After every refusal and a block, kick has neither data nor a recorded file name.
    EXPECT_EQ(patcher->refs[0].data, nullptr);
    EXPECT_EQ(loader.getDataRefFileName("kick"), "");
}

TEST_F(DataLoadTest, BytesNoFormatReadsGiveNoReaderAndLoadNothing)
{
    juce::MemoryBlock garbage;
    // 4096 repetitions of a 6-byte chunk that opens with RIFF, so it starts like a WAV file but is
    // not one.
    for (int i = 0; i < 4096; ++i)
        garbage.append("RIFF\x01\x02", 6);
    EXPECT_EQ(readerFor(garbage), nullptr);
    // A null reader is refused without a crash.
    EXPECT_FALSE(loader.loadDataRef("kick", "garbage.wav", nullptr));

    // On disk: a corrupt file with a known extension, and a good file with an extension no format takes.
    const auto dir = folder.getFile();
    // Readers for files are chosen by extension: a .wav holding garbage gets none, the same valid
    // WAV bytes under .xyz get none, and under .wav they get a reader.
    EXPECT_EQ(loader.createReaderForFile(velmora::test::writeFile(dir.getChildFile("corrupt.wav"), garbage)), nullptr);
    EXPECT_EQ(loader.createReaderForFile(
                  velmora::test::writeFile(dir.getChildFile("good.xyz"), velmora::test::encodeWav(1, 10))),
              nullptr);
    EXPECT_NE(loader.createReaderForFile(
                  velmora::test::writeFile(dir.getChildFile("good.wav"), velmora::test::encodeWav(1, 10))),
              nullptr);
}

// The engine takes a buffer only for a reference of that name declared as float audio; any other buffer is freed
// at once (the address-sanitizer run checks that nothing leaks) and reported, and no file name is recorded.
TEST_F(DataLoadTest, ABufferTheEngineDoesNotTakeIsFreedAndNotRecorded)
{
    // unknown is not declared by the patcher, and table is declared TypedArray rather than float
    // audio. Both are refused with "not loaded" and leave no file name.
    for (const char* id : { "unknown", "table" }) {
        SCOPED_TRACE(id);
        loggedErrors.clear();
        EXPECT_FALSE(loader.loadDataRef(id, "kick.wav", readerFor(velmora::test::encodeWav(2, 100))));
        EXPECT_EQ(loader.getDataRefFileName(id), "");
        ASSERT_EQ(loggedErrors.size(), 1u);
        EXPECT_THAT(loggedErrors[0], HasSubstr("not loaded"));
    }
    runBlock();
    // No refused buffer reaches the patcher, even after a block.
    EXPECT_TRUE(patcher->callsOf(PatcherCall::Kind::DataRef).empty());
}

TEST(DataLoadFileName, OnlyTheBackslashSeparatesTheFileName)
{
    // Only a backslash splits off the name: a forward-slash path comes back whole, and a path
    // ending in a backslash gives an empty name.
    const std::map<juce::String, juce::String> cases { { "C:\\samples\\kick.wav", "kick.wav" },
                                                       { "/home/me/samples/kick.wav", "/home/me/samples/kick.wav" },
                                                       { "kick.wav", "kick.wav" },
                                                       { "C:\\samples\\", "" } };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(PRT::DataLoadThread::fileNameFromPath(path), name) << path;
}

// The listener hears of each successful load once, with the id and the file name; after it is removed, nothing.
TEST_F(DataLoadTest, TheListenerIsToldOfEachLoadUntilItIsRemoved)
{
    // Records only DataRefUpdatedMessage, as "id=file", so other messages on the queue do not
    // disturb the expected list.
    struct Listener final : juce::MessageListener {
        void handleMessage(const juce::Message& message) override
        {
            if (const auto* update = dynamic_cast<const PRT::DataRefUpdatedMessage*>(&message))
                heard.push_back((update->dataRefId + "=" + update->fileName).toStdString());
        }
        std::vector<std::string> heard;
    };
    // Creates the message manager so posted messages have a queue. It is deleted only after the
    // inner scope has destroyed the listener.
    juce::MessageManager::getInstance();
    {
        Listener listener;
        loader.setDataRefListener(&listener);
        EXPECT_TRUE(loader.loadDataRef("kick", "a.wav", readerFor(velmora::test::encodeWav(1, 10))));
        // A refused load posts nothing, so only kick and snare are heard.
        EXPECT_FALSE(loader.loadDataRef("unknown", "b.wav", readerFor(velmora::test::encodeWav(1, 10))));
        EXPECT_TRUE(loader.loadDataRef("snare", "c.wav", readerFor(velmora::test::encodeWav(1, 10))));
        dispatchPendingMessages();
        EXPECT_THAT(listener.heard, ::testing::ElementsAre("kick=a.wav", "snare=c.wav"));

        // After removal, loads still succeed and record their file names, but nothing more is
        // posted to the old listener.
        loader.setDataRefListener(nullptr);
        EXPECT_TRUE(loader.loadDataRef("kick", "d.wav", readerFor(velmora::test::encodeWav(1, 10))));
        dispatchPendingMessages();
        EXPECT_EQ(listener.heard.size(), 2u);
        EXPECT_EQ(loader.getDataRefFileName("kick"), "d.wav");
    }
    juce::MessageManager::deleteInstance();
}

} // namespace
