/*
 * Checks the processor's buses and its layout rule. There is one stereo input and nine stereo
 * outputs: the main output plus eight direct outputs, each named for a channel and disabled by
 * default. The tests check which main and direct layouts isBusesLayoutSupported accepts, and that
 * countEnabledDirectOuts counts only the eight direct buses. They also check that processing with
 * all of them enabled still gives a true result. A subclass that may add output buses lets two
 * tests reach buses past the declared ones.
 */
#include "ProcessorTestHelpers.h"

using Set = juce::AudioChannelSet;

namespace
{
    // A processor that lets the host add output buses past the declared ones.
    struct ProcessorWithExtraOutputs : Tz48AudioProcessor
    {
        // Only output buses may be added, which is what addBus (false) below relies on.
        bool canAddBus (bool isInput) const override { return ! isInput; }
    };
}

TEST (BusLayout, DeclaredBuses)
{
    Tz48AudioProcessor p;
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 9);

    auto* in = p.getBus (true, 0);
    EXPECT_EQ (in->getName(), "Input");
    EXPECT_EQ (in->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (in->isEnabled());

    const char* names[] = {
        "Output",
        "Ch 1 Direct [SSM]", "Ch 2 Direct [SSM]", "Ch 3 Direct [Dark]", "Ch 4 Direct [Dark]",
        "Ch 5 Direct [Warm]", "Ch 6 Direct [Warm]", "Ch 7 Direct [Raw]", "Ch 8 Direct [Choke]",
    };
    for (int i = 0; i < 9; ++i)
    {
        auto* bus = p.getBus (false, i);
        EXPECT_EQ (bus->getName(), names[i]);
        EXPECT_EQ (bus->getDefaultLayout(), Set::stereo()) << names[i];
        // Only bus 0 is enabled by default, which is why the totals below are two channels each
        // way.
        EXPECT_EQ (bus->isEnabledByDefault(), i == 0) << names[i];
        EXPECT_EQ (bus->isEnabled(), i == 0) << names[i];
    }
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
}

TEST (BusLayout, Rule)
{
    Tz48AudioProcessor p;
    const auto defaults = p.getBusesLayout();
    ASSERT_EQ (defaults.outputBuses.size(), 9);

    struct Case
    {
        const char* what;
        Set mainIn, mainOut;
        int directBus; // 1..9, or 0 for none touched
        Set direct;
        bool accepted;
    };
    // By these cases, the main output accepts mono or stereo, and the main input accepts disabled,
    // mono or stereo. A direct output accepts mono or stereo, and 5.1 is rejected wherever it
    // appears.
    const Case cases[] = {
        { "default", Set::stereo(), Set::stereo(), 0, {}, true },
        { "main out mono, main in stereo", Set::stereo(), Set::mono(), 0, {}, true },
        { "main out stereo, main in disabled", Set::disabled(), Set::stereo(), 0, {}, true },
        { "main in mono", Set::mono(), Set::stereo(), 0, {}, true },
        { "main out 5.1", Set::stereo(), Set::create5point1(), 0, {}, false },
        { "main out disabled", Set::stereo(), Set::disabled(), 0, {}, false },
        { "main in 5.1", Set::create5point1(), Set::stereo(), 0, {}, false },
        { "main in and out quad", Set::quadraphonic(), Set::quadraphonic(), 0, {}, false },
        { "direct out 5.1", Set::stereo(), Set::stereo(), 3, Set::create5point1(), false },
        { "last direct out 5.1", Set::stereo(), Set::stereo(), 8, Set::create5point1(), false },
        { "direct out mono", Set::stereo(), Set::stereo(), 5, Set::mono(), true },
        { "direct out stereo", Set::stereo(), Set::stereo(), 1, Set::stereo(), true },
    };
    for (const auto& c : cases)
    {
        // Each case starts from the defaults, so only the buses it names differ from them.
        auto layout = defaults;
        layout.inputBuses.getReference (0) = c.mainIn;
        layout.outputBuses.getReference (0) = c.mainOut;
        if (c.directBus > 0)
            layout.outputBuses.getReference (c.directBus) = c.direct;
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }

    auto allDirect = defaults;
    for (int i = 1; i <= 8; ++i)
        allDirect.outputBuses.getReference (i) = Set::stereo();
    EXPECT_TRUE (p.isBusesLayoutSupported (allDirect)) << "all eight direct outputs stereo";

    // Output buses past the eighth direct output are examined too; further inputs are not.
    auto extraOut = defaults;
    extraOut.outputBuses.add (Set::create7point1());
    EXPECT_FALSE (p.isBusesLayoutSupported (extraOut));
    auto extraIn = defaults;
    extraIn.inputBuses.add (Set::create7point1());
    EXPECT_TRUE (p.isBusesLayoutSupported (extraIn));
}

TEST (BusLayout, CountEnabledDirectOuts)
{
    Tz48AudioProcessor p;
    // Zero, since every direct bus starts disabled.
    EXPECT_EQ (p.countEnabledDirectOuts(), 0);

    auto layout = p.getBusesLayout();
    // Bus 3 in stereo and bus 7 in mono give a count of 2, so a mono direct output counts as
    // enabled.
    layout.outputBuses.getReference (3) = Set::stereo();
    layout.outputBuses.getReference (7) = Set::mono();
    ASSERT_TRUE (p.setBusesLayout (layout));
    EXPECT_EQ (p.countEnabledDirectOuts(), 2);

    for (int i = 1; i <= 8; ++i)
        layout.outputBuses.getReference (i) = Set::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    EXPECT_EQ (p.countEnabledDirectOuts(), 8);
    // Nine stereo buses, the main plus eight direct, make 18 output channels.
    EXPECT_EQ (p.getTotalNumOutputChannels(), 18);
}

TEST (BusLayout, BusesPastTheEighthDirectOutputAreNotCounted)
{
    ProcessorWithExtraOutputs p;
    ASSERT_TRUE (p.addBus (false));
    ASSERT_TRUE (p.addBus (false));
    // The two added buses make 11 outputs, and bus 9, the first of them, is enabled.
    ASSERT_EQ (p.getBusCount (false), 11);
    ASSERT_TRUE (p.getBus (false, 9)->isEnabled());

    auto layout = p.getBusesLayout();
    for (int i = 1; i <= 8; ++i)
        layout.outputBuses.getReference (i) = Set::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    // Even with bus 9 enabled, the count stays at 8: only buses 1 to 8 are counted.
    EXPECT_EQ (p.countEnabledDirectOuts(), 8);
}

TEST (BusLayout, AllDirectOutputsEnabledStillProcessFinite)
{
    Tz48AudioProcessor p;
    auto layout = p.getBusesLayout();
    for (int i = 1; i <= 8; ++i)
        layout.outputBuses.getReference (i) = Set::stereo();
    ASSERT_TRUE (p.setBusesLayout (layout));
    // prepareToPlay comes after the layout change, so the processor is prepared with all 18 output
    // channels.
    p.prepareToPlay (48000.0, 128);
    // processBlocks must return true for eight 128-sample blocks with every direct output enabled.
    EXPECT_TRUE (tz48test::processBlocks (p, 8, 128));
}
