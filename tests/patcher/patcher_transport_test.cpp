// Transport and time: tempo, play state, beat time, time signature and bar/beat/unit position, delivered by the
// engine or called directly between blocks; the histories and the beat offset they leave behind.
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "tests/support/PatcherHarness.h"

namespace {

using velmora::test::PatcherHarness;

// Beats per millisecond at a tempo: quarter notes per minute / 60000.
double beatsIn(double tempo, double ms) { return tempo * ms / 60000.0; }

// timeSignatureAt fills both parts of the signature in force at time t. These two helpers each
// return one part, so a check can sit inside a single EXPECT_EQ.
double signatureNumerator(velmora::test::Velmora& p, double t)
{
    double num = 0, den = 0;
    p.timeSignatureAt(t, num, den);
    return num;
}

double signatureDenominator(velmora::test::Velmora& p, double t)
{
    double num = 0, den = 0;
    p.timeSignatureAt(t, num, den);
    return den;
}

// The beat history stores pairs of beat and time, and start-up fills the first pair. A tempo equal
// to the current 120 adds no pair, so the length stays 2.
TEST(PatcherTransport, UnchangedTempoAppendsNothing)
{
    PatcherHarness h;
    h.startUp();
    h.patcher->processTempoEvent(h.engine.getCurrentTime(), 120.0);
    EXPECT_EQ(h.patcher->getBeatTimeHistory().length, 2u);
    EXPECT_EQ(h.patcher->getCurrentTempo(), 120.0);
}

// While the transport is stopped, beatTimeAt does not advance with time: it returns 0, and after a
// beat time event it returns 3.5 even 10^6 ms later.
TEST(PatcherTransport, StoppedTransportHoldsTheLastBeat)
{
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    for (double later : { 0.0, 1000.0, 1.0e6 })
        EXPECT_EQ(h.patcher->beatTimeAt(t + later), 0.0);
    h.patcher->processBeatTimeEvent(t, 3.5);
    for (double later : { 0.0, 1000.0, 1.0e6 })
        EXPECT_EQ(h.patcher->beatTimeAt(t + later), 3.5);
}

TEST(PatcherTransport, GettersAcrossTempoSignatureAndPlayStateChanges)
{
    PatcherHarness h;
    h.startUp();

    const double t0 = h.engine.getCurrentTime();
    h.schedule(PRT::TransportEvent { t0, 1 });
    h.processBlock();
    EXPECT_EQ(h.patcher->getCurrentTransportState(), 1.0);
    // Starting the transport at t0 from beat 0 at 120 bpm gives beatsIn(120, 1000) = 2 beats one
    // second later.
    EXPECT_DOUBLE_EQ(h.patcher->beatTimeAt(t0 + 1000.0), 2.0); // 120 bpm from (0, t0)

    const double t1 = h.engine.getCurrentTime();
    const double beatAtT1 = beatsIn(120.0, t1 - t0);
    h.schedule(PRT::TempoEvent { t1, 60.0 });
    h.processBlock();
    EXPECT_EQ(h.patcher->getCurrentTempo(), 60.0);
    // The tempo change keeps the beat continuous at t1. After it, 60 bpm adds exactly one beat per
    // 1000 ms.
    EXPECT_DOUBLE_EQ(h.patcher->beatTimeAt(t1), beatAtT1);
    EXPECT_DOUBLE_EQ(h.patcher->beatTimeAt(t1 + 1000.0), beatAtT1 + 1.0);

    const double t2 = h.engine.getCurrentTime();
    h.schedule(PRT::TimeSignatureEvent { t2, 3, 4 });
    h.processBlock();
    EXPECT_EQ(signatureNumerator(*h.patcher, t2), 3.0);
    EXPECT_EQ(signatureDenominator(*h.patcher, t2), 4.0);

    const double t3 = h.engine.getCurrentTime();
    const double beatAtT3 = beatAtT1 + beatsIn(60.0, t3 - t1);
    h.schedule(PRT::TransportEvent { t3, 0 });
    h.processBlock();
    // Stopping at t3 freezes the beat: five seconds later it still reads the value reached at t3.
    EXPECT_DOUBLE_EQ(h.patcher->beatTimeAt(t3 + 5000.0), beatAtT3);
}

TEST(PatcherTransport, SignatureChangeKeepsTheBarBeatAndUnit)
{
    // Bar 2, beat 3, unit 240 under 4/4 is beat time 6.5; under 3/4 the same position needs an offset of -1.
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    h.patcher->processBeatTimeEvent(t, 6.5);
    h.patcher->processTimeSignatureEvent(t, 3, 4);
    // Under 3/4 the same position counts 3 + 2 + 0.5 = 5.5 beats, and 5.5 - 6.5 gives the -1
    // offset.
    EXPECT_DOUBLE_EQ(h.patcher->getBeatTimeOffset(), -1.0);
    // The signature history stores triples of numerator, denominator and time. Start-up fills
    // slots 0 to 2, and the 3/4 change fills slots 3 to 5.
    const auto& history = h.patcher->getTimeSignatureHistory();
    ASSERT_EQ(history.length, 6u);
    EXPECT_EQ(history[3], 3.0);
    EXPECT_EQ(history[4], 4.0);
    EXPECT_EQ(history[5], t);
}

TEST(PatcherTransport, BarBeatUnitSetsTheOffset)
{
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    h.patcher->processBeatTimeEvent(t, 10.0);
    h.patcher->processBBUEvent(t, 3.0, 2.0, 240.0);
    // Bar 3, beat 2, unit 240 under 4/4 is 8 + 1 + 0.5 = 9.5 beats, against a beat time of 10, so
    // the offset is -0.5.
    EXPECT_DOUBLE_EQ(h.patcher->getBeatTimeOffset(), -0.5);
}

TEST(PatcherTransport, BeatTimeWithinToleranceAppendsTheComputedBeat)
{
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    // With the transport stopped, the computed beat is 0. A reported 0.0005 lies within tolerance
    // of it, so the appended pair records 0.0, not the reported value.
    h.patcher->processBeatTimeEvent(t, 0.0005);
    const auto& history = h.patcher->getBeatTimeHistory();
    ASSERT_EQ(history.length, 4u);
    EXPECT_EQ(history[2], 0.0);
    EXPECT_EQ(history[3], t);
}

TEST(PatcherTransport, HistoriesKeepOnlyTheLastEntryAfterABlock)
{
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    for (double tempo : { 100.0, 90.0, 80.0 })
        h.schedule(PRT::TempoEvent { t, tempo });
    h.schedule(PRT::TimeSignatureEvent { t, 5, 8 });
    h.schedule(PRT::TimeSignatureEvent { t, 7, 8 });
    // After the block, each history keeps only its newest entry: one beat pair stamped t, one
    // signature triple 7/8, and the last tempo of the three, 80.
    h.processBlock();
    const auto& beats = h.patcher->getBeatTimeHistory();
    ASSERT_EQ(beats.length, 2u);
    EXPECT_EQ(beats[1], t);
    const auto& signatures = h.patcher->getTimeSignatureHistory();
    ASSERT_EQ(signatures.length, 3u);
    EXPECT_EQ(signatures[0], 7.0);
    EXPECT_EQ(signatures[1], 8.0);
    EXPECT_EQ(h.patcher->getCurrentTempo(), 80.0);
}

struct SignatureRow {
    std::int64_t numerator;
    std::int64_t denominator;
};

// Signatures without a positive numerator and denominator are ignored on the audio thread.
const SignatureRow kBadSignatures[] = {
    { 0, 4 },
    { 4, 0 },
    { 0, 0 },
    { -3, 4 },
    { 4, -8 },
    { -1, -1 },
    { std::numeric_limits<std::int64_t>::min(), 4 },
    { 4, std::numeric_limits<std::int64_t>::min() },
};

// Each row gets a fresh, running harness at beat 6.5, including the int64 minimum values. The bad
// signature has to leave 4/4 and a zero offset in place, and a later 3/4 with a position still has
// to take effect.
TEST(PatcherTransport, BadSignatureIsIgnored)
{
    for (const SignatureRow& row : kBadSignatures) {
        SCOPED_TRACE(testing::Message() << row.numerator << "/" << row.denominator);
        PatcherHarness h;
        h.startUp();
        const double t = h.engine.getCurrentTime();
        h.schedule(PRT::TransportEvent { t, 1 });
        h.schedule(PRT::BeatTimeEvent { t, 6.5 });
        h.schedule(PRT::TimeSignatureEvent { t, row.numerator, row.denominator });
        h.processBlock();
        EXPECT_EQ(signatureNumerator(*h.patcher, t), 4.0);
        EXPECT_EQ(signatureDenominator(*h.patcher, t), 4.0);
        EXPECT_EQ(h.patcher->getBeatTimeOffset(), 0.0);

        // Later valid signatures and positions still work.
        const double later = h.engine.getCurrentTime();
        h.schedule(PRT::TimeSignatureEvent { later, 3, 4 });
        h.schedule(PRT::BBUEvent { later, 3.0, 2.0, 240.0 });
        h.processBlock();
        EXPECT_EQ(signatureNumerator(*h.patcher, later), 3.0);
        EXPECT_TRUE(std::isfinite(h.patcher->getBeatTimeOffset()));
    }
}

// A denominator of 2^60 is stored exactly as a double. Units of 1e300 and infinity need no
// particular result. The block that follows only has to return.
TEST(PatcherTransport, ExtremeSignaturesAndPositionsFinish)
{
    PatcherHarness h;
    h.startUp();
    const double t = h.engine.getCurrentTime();
    h.patcher->processBeatTimeEvent(t, 6.4);
    // A beat of a few femto-units: the position is still rebased, in bounded time.
    h.patcher->processTimeSignatureEvent(t, 7, std::int64_t { 1 } << 60);
    EXPECT_EQ(signatureDenominator(*h.patcher, t), std::ldexp(1.0, 60));
    EXPECT_TRUE(std::isfinite(h.patcher->getBeatTimeOffset()));
    h.patcher->processTimeSignatureEvent(t, 4, 4);
    h.patcher->processBBUEvent(t, 1.0, 1.0, 1.0e300);
    h.patcher->processBBUEvent(t, 1.0, 1.0, std::numeric_limits<double>::infinity());
    h.processBlock();
}

} // namespace
