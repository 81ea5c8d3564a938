// External data references: hand-over at the next block start, release of every buffer the engine lets go of
// through the callback it came with (once), and buffers the engine does not take given back at once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "runtime/CoreObject.h"
#include "runtime/Engine.h"
#include "tests/support/EngineTestBench.h"

namespace {

using velmora::test::EngineTestBench;
using velmora::test::FakePatcher;
using velmora::test::PatcherCall;
using Kind = PatcherCall::Kind;

// A fake patcher declaring external data references.
class DataRefPatcher : public FakePatcher {
public:
    // Keeps the declared references in refs; the engine reaches each one by address through
    // getExternalDataRef.
    explicit DataRefPatcher(std::vector<PRT::PatcherDataRef> declared) : FakePatcher(1), refs(std::move(declared))
    {
    }
    // Frees only the buffers marked ownsData; buffers handed in by a client go back through their
    // release callbacks instead.
    ~DataRefPatcher() override
    {
        for (auto& ref : refs)
            if (ref.ownsData)
                std::free(ref.data);
    }
    std::size_t getNumExternalDataRefs() override { return refs.size(); }
    // An index past the end yields null instead of throwing. The returned addresses stay valid
    // only while refs is not resized.
    PRT::PatcherDataRef* getExternalDataRef(std::size_t i) override { return i < refs.size() ? &refs[i] : nullptr; }

    std::vector<PRT::PatcherDataRef> refs;
};

// Builds a reference with a name and a type, Float32AudioBuffer unless told otherwise. The name
// may be null, as the fixture's fourth reference is.
PRT::PatcherDataRef declare(const char* name, PRT::DataType::Type type = PRT::DataType::Float32AudioBuffer)
{
    PRT::PatcherDataRef ref;
    ref.name = name;
    ref.type.type = type;
    return ref;
}

// Builds a DataType with only its type set, for the type argument of setExternalData.
PRT::DataType typed(PRT::DataType::Type type)
{
    PRT::DataType t;
    t.type = type;
    return t;
}

// One release: the id joined with the callback's tag, plus the buffer's address. The defaulted ==
// lets whole vectors of releases be compared in order.
struct Released {
    std::string id;
    char* buffer;
    bool operator==(const Released&) const = default;
};

struct ExternalDataTest : ::testing::Test {
    // The four references are R (external, typed), untyped, inner (marked not external) and a
    // nameless one. The engine is prepared for 48000 Hz with 480-frame blocks, and one block runs
    // so the patcher is in place before each test body.
    ExternalDataTest()
    {
        auto inner = declare("inner");
        inner.notExternal = true;
        PRT::PatcherDataRef untyped; // its type left as it comes: declared as none, so it takes no buffer
        untyped.name = "untyped";
        install({ declare("R"), untyped, inner, declare(nullptr) });
        engine->prepareToProcess(48000.0, 480, false);
        outputs.assign(2, std::vector<double>(480));
        pointers = { outputs[0].data(), outputs[1].data() };
        // After this block, each run() in a test is the next block start, where queued hand-overs
        // are applied.
        run();
    }

    // The engine gives its buffers back as it goes: before the record of what was given back.
    ~ExternalDataTest() override { engine.reset(); }

    // recording is switched on so the patcher logs its calls. The engine takes ownership through
    // UniquePatcherPtr, and `patcher` keeps only a raw view of the object.
    void install(std::vector<PRT::PatcherDataRef> refs)
    {
        auto owned = std::make_unique<DataRefPatcher>(std::move(refs));
        owned->recording = true;
        patcher = owned.get();
        engine->setPatcher(PRT::UniquePatcherPtr(owned.release()));
    }

    // No inputs, two outputs of 480 frames, and both trailing arguments null.
    void run() { engine->process(nullptr, 0, pointers.data(), 2, 480, nullptr, nullptr); }

    // The tag lets a test tell which callback gave a buffer back, not just which buffer came back.
    PRT::ExternalDataReleaseCallback callback(const char* tag)
    {
        return [this, tag](PRT::ExternalDataId id, char* buffer) {
            released.push_back({ std::string(id) + "/" + tag, buffer });
        };
    }

    std::unique_ptr<PRT::Engine> engine = std::make_unique<PRT::Engine>();
    DataRefPatcher* patcher = nullptr;
    std::vector<std::vector<double>> outputs;
    std::vector<double*> pointers;
    std::vector<Released> released;
    // Three client buffers whose addresses identify each release.
    char a[16] = {}, b[16] = {}, c[16] = {};
};

// Only named references not marked notExternal get entries: R at 0 and untyped at 1. The index 2,
// past the end, gives an empty id.
TEST_F(ExternalDataTest, OnlyNamedExternalReferencesGetEntries)
{
    ASSERT_EQ(engine->getNumExternalDataRefs(), 2u);
    EXPECT_STREQ(engine->getExternalDataId(0), "R");
    EXPECT_STREQ(engine->getExternalDataId(1), "untyped");
    EXPECT_STREQ(engine->getExternalDataId(2), "");
}

// setExternalData only queues the buffer. The next process call installs it with its byte count
// and sends exactly one DataRef notice, for index 0.
TEST_F(ExternalDataTest, BufferIsInstalledAtTheNextBlockAndThePatcherIsTold)
{
    engine->setExternalData("R", a, sizeof a, typed(PRT::DataType::Float32AudioBuffer), callback("a"));
    EXPECT_EQ(patcher->refs[0].data, nullptr); // not before the block
    patcher->calls.clear();
    run();
    EXPECT_EQ(patcher->refs[0].data, a);
    EXPECT_EQ(patcher->refs[0].dataBytes, sizeof a);
    const auto notices = patcher->callsOf(Kind::DataRef);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].index, 0);
    EXPECT_TRUE(released.empty());
}

// Two buffers are queued for R. At the block start a is installed and then replaced by b, so a
// goes back once through its own callback "a" and the patcher is notified twice. Sending b again
// with callback "b2" releases nothing, and at destruction b goes back through b2, the callback it
// came with last.
TEST_F(ExternalDataTest, ReplacedBufferGoesBackThroughItsOwnCallbackOnce)
{
    engine->setExternalData("R", a, sizeof a, typed(PRT::DataType::Float32AudioBuffer), callback("a"));
    engine->setExternalData("R", b, sizeof b, typed(PRT::DataType::Float32AudioBuffer), callback("b"));
    patcher->calls.clear();
    run();
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a } }));
    // One notice for each applied hand-over, including the one that was replaced within the same
    // block.
    EXPECT_EQ(patcher->callsOf(Kind::DataRef).size(), 2u);
    engine->setExternalData("R", b, sizeof b, typed(PRT::DataType::Float32AudioBuffer), callback("b2"));
    run();
    EXPECT_EQ(released.size(), 1u); // the installed buffer again: nothing released
    engine.reset();
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a }, { "R/b2", b } }));
}

struct RefusalCase {
    const char* name;
    const char* id;
    PRT::DataType::Type type;
};

class ExternalDataRefusal : public ExternalDataTest, public ::testing::WithParamInterface<RefusalCase> {};

// Each refused buffer goes back inside setExternalData itself, before any block. Nothing is
// installed in R, and destruction does not release it a second time.
TEST_P(ExternalDataRefusal, BufferNotTakenIsGivenBackAtOnce)
{
    const RefusalCase& r = GetParam();
    engine->setExternalData(r.id, a, sizeof a, typed(r.type), callback("a"));
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].buffer, a);
    run();
    EXPECT_EQ(patcher->refs[0].data, nullptr);
    engine.reset();
    EXPECT_EQ(released.size(), 1u);
}

// The case name becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Cases, ExternalDataRefusal,
                         ::testing::Values(RefusalCase { "UnknownName", "nothing", PRT::DataType::Float32AudioBuffer },
                                           RefusalCase { "OtherType", "R", PRT::DataType::Float64AudioBuffer },
                                           RefusalCase { "DeclaredUntyped", "untyped", PRT::DataType::Float32AudioBuffer },
                                           RefusalCase { "NotExternal", "inner", PRT::DataType::Float32AudioBuffer }),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExternalDataTest, SwapKeepingTheNameReleasesOnlyTheClientsBufferOnce)
{
    engine->setExternalData("R", a, sizeof a, typed(PRT::DataType::Float32AudioBuffer), callback("a"));
    run();
    // The new patcher allocated its own buffer for R: the client's buffer goes back, and the patcher's own buffer
    // is never handed to the client's callback, not at the next update nor at destruction.
    auto own = declare("R");
    own.data = static_cast<char*>(std::malloc(8));
    own.ownsData = true;
    install({ own });
    // Installing the new patcher gives a back at once, with no block needed.
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a } }));
    engine->setExternalData("R", b, sizeof b, typed(PRT::DataType::Float32AudioBuffer), callback("b"));
    run(); // frees the patcher's own buffer (ASan would see a double free or leak)
    // b is now installed in R, and only a has been released so far.
    EXPECT_EQ(released.size(), 1u);
    engine.reset();
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a }, { "R/b", b } }));
}

// b is still queued for R when a patcher declaring only S replaces the old one.
TEST_F(ExternalDataTest, SwapWithoutTheNameReleasesAndDropsQueuedHandOvers)
{
    engine->setExternalData("R", a, sizeof a, typed(PRT::DataType::Float32AudioBuffer), callback("a"));
    run();
    engine->setExternalData("R", b, sizeof b, typed(PRT::DataType::Float32AudioBuffer), callback("b"));
    install({ declare("S") });
    // The swap releases the installed a at once, while b stays queued.
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a } }));
    // The new patcher's single named reference is S.
    EXPECT_EQ(engine->getNumExternalDataRefs(), 1u);
    run(); // the queued hand-over for R finds no reference: b goes back at once
    EXPECT_EQ(released, (std::vector<Released> { { "R/a", a }, { "R/b", b } }));
}

// c is still queued when the engine is destroyed. The check fixes the order: the queued c goes
// back before the installed a.
TEST_F(ExternalDataTest, EngineDestructionReleasesInstalledAndQueuedBuffers)
{
    engine->setExternalData("R", a, sizeof a, typed(PRT::DataType::Float32AudioBuffer), callback("a"));
    run();
    engine->setExternalData("R", c, sizeof c, typed(PRT::DataType::Float32AudioBuffer), callback("c"));
    engine.reset();
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ((std::vector<Released> { released[0], released[1] }),
              (std::vector<Released> { { "R/c", c }, { "R/a", a } }));
}

// A CoreObject whose patcher declares no references reports 0 of them. Any index, including -1,
// gives an empty id, and setExternalData runs the release callback at once.
TEST(CoreObjectExternalData, PatcherWithoutReferencesReportsNone)
{
    int calls = 0;
    char buffer[4];
    PRT::CoreObject core(nullptr, [] { return PRT::UniquePatcherPtr(new FakePatcher(2)); });
    EXPECT_EQ(core.getNumExternalDataRefs(), 0);
    EXPECT_STREQ(core.getExternalDataId(0), "");
    EXPECT_STREQ(core.getExternalDataId(-1), "");
    core.setExternalData("any", buffer, sizeof buffer, typed(PRT::DataType::Float32AudioBuffer),
                         [&calls](PRT::ExternalDataId, char*) { ++calls; });
    EXPECT_EQ(calls, 1); // given back, not kept
}

} // namespace
