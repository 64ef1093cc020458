// Where both channels run a staged converter, the core runs the right channel's first stage beside
// the left channel's last output filter solve. Its output must be the output of the channels run
// one after the other, bit for bit: both QM models on a machine with crosstalk, at 44.1/48/96/192
// kHz, with different signals on the two channels (full-scale sines, noise, a click, silence),
// modulation and the envelope filter on, through blocks of changing length, a non-finite input,
// and with the reference parked, running and shown.

#include "processor/core/Tz48ConverterCore.h"

#include "CoreTestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

using namespace quillmarsh::tz48;

namespace
{
bool sameBits (float a, float b) { return std::memcmp (&a, &b, sizeof (float)) == 0; }

std::vector<float> programme (int kind, size_t length, double rate)
{
    switch (kind)
    {
        case 0:  return coretest::sine (length, 997.0, 1.0, rate);
        case 1:  return coretest::noise (length, 0x5EEDull + static_cast<uint64_t> (rate), 1.0f);
        case 2:
        {
            std::vector<float> click (length, 0.0f);
            click[length / 3] = 1.0f;
            return click;
        }
        default: return std::vector<float> (length, 0.0f);
    }
}

struct ArenaCase
{
    uint8_t engine;
    int refSlot;
    ListenMode mode;
    bool displays;
};

long countMismatches (const ArenaCase& setup, double rate, int leftKind, int rightKind)
{
    SlotSettings a;
    a.engine = setup.engine;
    a.params.hw = 1; // multiplexed: crosstalk and droop on
    a.params.bleed = 1.0;
    a.params.pitchSt = -5.0;
    a.params.hot45 = 1;
    a.params.cutoff = 7400.0;
    a.params.res = 0.18;
    a.params.driveDb = 4.0;
    a.params.autoComp = 1;
    a.params.modDepth = 0.5;
    a.params.modRate = 3.0;
    a.params.envFilterSt = 12.0;
    a.params.decayGrit = 0.5;
    SlotSettings b = a;
    b.params.cutoff = 2900.0;
    b.params.res = 0.4;
    const std::array<SlotSettings, 4> slots { a, b, a, b };

    std::unique_ptr<Tz48ConverterCore> cores[2] = { std::make_unique<Tz48ConverterCore>(), std::make_unique<Tz48ConverterCore>() };
    cores[1]->setStagedChannels (false);
    for (auto& core : cores)
    {
        core->prepare (rate, 512);
        core->configure (slots.data(), 0, setup.refSlot, setup.mode, false, 0.0, false, 120.0, setup.displays);
    }

    const size_t length = 4000;
    const auto left = programme (leftKind, length, rate);
    const auto right = programme (rightKind, length, rate);
    long mismatches = 0;
    std::vector<float> l[2], r[2];
    size_t start = 0;
    for (int block = 0; start < length; ++block)
    {
        const size_t n = std::min (length - start, static_cast<size_t> (37 + (block * 101) % 480));
        for (int c = 0; c < 2; ++c)
        {
            l[c].assign (left.begin() + static_cast<long> (start), left.begin() + static_cast<long> (start + n));
            r[c].assign (right.begin() + static_cast<long> (start), right.begin() + static_cast<long> (start + n));
            if (block == 3)
                l[c][n / 2] = std::numeric_limits<float>::quiet_NaN();
            cores[c]->process (l[c].data(), r[c].data(), static_cast<int> (n));
        }
        for (size_t i = 0; i < n; ++i)
            mismatches += sameBits (l[0][i], l[1][i]) && sameBits (r[0][i], r[1][i]) ? 0 : 1;
        start += n;
    }
    for (size_t k = 0; k < ConverterTelemetry::numSubspaces; ++k)
        mismatches += sameBits (cores[0]->getTelemetry().subspaceRms[k].load(), cores[1]->getTelemetry().subspaceRms[k].load()) ? 0 : 1;
    return mismatches;
}
} // namespace

TEST (StagedChannels, MatchTheChannelsRunOneAfterTheOtherBitForBit)
{
    const ArenaCase setups[] = {
        { engineQM03, 1, ListenMode::activeSlot, false }, // reference parked
        { engineQM01, 0, ListenMode::activeSlot, false }, // reference at rest
        { engineQM03, 1, ListenMode::delta0dB, false },   // reference heard: the channels run in turn
        { engineQM03, 1, ListenMode::activeSlot, true },  // reference shown
    };
    for (const ArenaCase& setup : setups)
        for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
            for (const auto& [leftKind, rightKind] : { std::pair { 0, 1 }, std::pair { 1, 2 }, std::pair { 2, 3 }, std::pair { 3, 0 } })
            {
                SCOPED_TRACE (::testing::Message() << "engine " << int (setup.engine) << ", listen " << int (setup.mode) << ", "
                                                   << rate << " Hz, signals " << leftKind << "/" << rightKind);
                EXPECT_EQ (countMismatches (setup, rate, leftKind, rightKind), 0);
            }
}

TEST (StagedChannels, MonoBlocksRunAsBefore)
{
    std::unique_ptr<Tz48ConverterCore> cores[2] = { std::make_unique<Tz48ConverterCore>(), std::make_unique<Tz48ConverterCore>() };
    cores[1]->setStagedChannels (false);
    const auto slots = coretest::startingArena();
    for (auto& core : cores)
    {
        core->prepare (48000.0, 256);
        core->configure (slots.data(), 0, 1, ListenMode::activeSlot, false, 0.0, false, 120.0);
    }
    auto x0 = coretest::sine (2048, 440.0, 0.9);
    auto x1 = x0;
    for (size_t start = 0; start < x0.size(); start += 256)
    {
        cores[0]->process (x0.data() + start, nullptr, 256);
        cores[1]->process (x1.data() + start, nullptr, 256);
    }
    long mismatches = 0;
    for (size_t i = 0; i < x0.size(); ++i)
        mismatches += sameBits (x0[i], x1[i]) ? 0 : 1;
    EXPECT_EQ (mismatches, 0);
}
