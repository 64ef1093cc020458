// A host's view of the plug-in: identity, ports, parameters, processing, state and life cycle,
// checked the way hosts and validators drive a plug-in.

#include "ClapAllocationCounter.h"
#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace tz48test;

namespace
{

TEST_F (ClapHost, FactoryOffersOneDescriptorWithTheProductIdentity)
{
    // A single descriptor at index 0 is required, and index 1 must come back null, so the factory
    // bounds-checks the index instead of handing out whatever follows.
    const auto* factory = module->factory();
    ASSERT_EQ (factory->get_plugin_count (factory), 1u);
    EXPECT_EQ (factory->get_plugin_descriptor (factory, 1), nullptr);

    const auto* d = factory->get_plugin_descriptor (factory, 0);
    ASSERT_NE (d, nullptr);
    EXPECT_TRUE (clap_version_is_compatible (d->clap_version));
    EXPECT_STREQ (d->id, expect().id.c_str());
    EXPECT_STREQ (d->name, expect().name.c_str());
    EXPECT_STREQ (d->vendor, "Quillmarsh");
    EXPECT_STREQ (d->version, "1.0.0");
    EXPECT_STREQ (d->description, "Quillmarsh_TZ48");
    ASSERT_NE (d->url, nullptr);
    // rfind with start position 0 can only match at the very beginning, so the result is 0 exactly
    // when the URL starts with the scheme; any other prefix yields npos.
    EXPECT_EQ (std::string (d->url).rfind ("https://", 0), 0u);
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");

    ASSERT_NE (d->features, nullptr);
    size_t n = 0;

    // Walks the null-terminated feature list, comparing each entry with the expected table in
    // order, so the order of features matters as well as their set.
    for (; d->features[n] != nullptr; ++n)
    {
        // Checked before indexing the expected table, so a longer list from the plug-in fails here
        // instead of reading past the table's end.
        ASSERT_LT (n, std::size (productFeatures));
        EXPECT_STREQ (d->features[n], productFeatures[n]);
    }

    // Equal counts plus the per-index comparisons above mean the two lists match exactly, neither
    // shorter nor longer.
    EXPECT_EQ (n, std::size (productFeatures));
}

TEST_F (ClapHost, FactoryCreatesNoPluginForAnotherId)
{
    const auto* factory = module->factory();

    // Covers a foreign id, the empty string and a near miss that extends a plausible product id;
    // the id-equality check below skips any of them that happens to be the id under test.
    for (const char* id : { "com.example.other", "", "com.quillmarsh.tz48.other" })
    {
        if (expect().id != id)
        {
            // Streaming the id names which candidate was wrongly accepted.
            EXPECT_EQ (factory->create_plugin (factory, host.clapHost(), id), nullptr) << id;
        }
    }

    // A null id and a null host are both refused rather than dereferenced; asking the entry for a
    // factory id it does not know also yields null.
    EXPECT_EQ (factory->create_plugin (factory, host.clapHost(), nullptr), nullptr);
    EXPECT_EQ (factory->create_plugin (factory, nullptr, expect().id.c_str()), nullptr);
    EXPECT_EQ (module->entry()->get_factory ("clap.unknown-factory"), nullptr);
}

TEST_F (ClapHost, AudioPortsAreMainStereoPairPlusDirectOutputs)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    // The counts come from the per-build expectations, so the product and the fixture can declare
    // different numbers of direct outputs.
    ASSERT_EQ (rig->inputPorts(), expect().inputPorts);
    ASSERT_EQ (rig->outputPorts(), expect().outputPorts);

    const auto& in = rig->inputPort (0);
    EXPECT_STREQ (in.name, "Input");
    EXPECT_EQ (in.channel_count, 2u);
    EXPECT_NE (in.flags & CLAP_AUDIO_PORT_IS_MAIN, 0u);
    EXPECT_STREQ (in.port_type, CLAP_PORT_STEREO);

    for (uint32_t i = 0; i < rig->outputPorts(); ++i)
    {
        const auto& out = rig->outputPort (i);
        EXPECT_EQ (out.channel_count, 2u) << i;
        EXPECT_STREQ (out.port_type, CLAP_PORT_STEREO);
        // Exactly the first output carries the main flag; for i = 0 the flag must be set, and for
        // every later port it must be clear.
        EXPECT_EQ ((out.flags & CLAP_AUDIO_PORT_IS_MAIN) != 0, i == 0) << i;

        // Names are only checked for as many ports as the name table lists, so extra ports beyond
        // it still pass on their other properties.
        if (i < std::size (outputBusNames))
        {
            EXPECT_STREQ (out.name, outputBusNames[i]);
        }

        // Compares every earlier port's id with this one, so all output ids are pairwise distinct.
        for (uint32_t j = 0; j < i; ++j)
            EXPECT_NE (rig->outputPort (j).id, out.id);
    }

    // The main output names the main input as its in-place partner, letting a host process the
    // main pair in place.
    EXPECT_EQ (rig->outputPort (0).in_place_pair, in.id);
}

TEST_F (ClapHost, OneNoteInputPreferringMidi)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto* notes = rig->extension<clap_plugin_note_ports_t> (CLAP_EXT_NOTE_PORTS);
    ASSERT_NE (notes, nullptr);
    // The second argument selects inputs (true) or outputs (false): one note input and no note
    // output.
    ASSERT_EQ (notes->count (rig->get(), true), 1u);
    EXPECT_EQ (notes->count (rig->get(), false), 0u);

    clap_note_port_info_t info {};
    ASSERT_TRUE (notes->get (rig->get(), 0, true, &info));
    EXPECT_EQ (info.preferred_dialect, static_cast<uint32_t> (CLAP_NOTE_DIALECT_MIDI));
    EXPECT_NE (info.supported_dialects & CLAP_NOTE_DIALECT_CLAP, 0u);
    EXPECT_NE (info.supported_dialects & CLAP_NOTE_DIALECT_MIDI, 0u);
    // Index 1 is past the single port and must be refused.
    EXPECT_FALSE (notes->get (rig->get(), 1, true, &info));
}

TEST_F (ClapHost, ParameterInfosAreConsistentAndTextsRoundTrip)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto* params = paramsOf (*rig);
    ASSERT_NE (params, nullptr);

    // The infos are fetched once here; the following call with index equal to their count checks
    // that the first index past the end is refused.
    const auto infos = rig->paramInfos();
    ASSERT_EQ (infos.size(), expect().params);

    clap_param_info_t unused {};
    EXPECT_FALSE (params->get_info (rig->get(), static_cast<uint32_t> (infos.size()), &unused));

    for (size_t i = 0; i < infos.size(); ++i)
    {
        const auto& p = infos[i];
        SCOPED_TRACE (p.name);
        // Every parameter needs a real id, a non-empty name, the automatable flag and a non-empty
        // range that contains its default.
        EXPECT_NE (p.id, CLAP_INVALID_ID);
        EXPECT_GT (std::strlen (p.name), 0u);
        EXPECT_NE (p.flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_LT (p.min_value, p.max_value);
        EXPECT_GE (p.default_value, p.min_value);
        EXPECT_LE (p.default_value, p.max_value);

        // The ids of all earlier parameters are compared with this one, so ids are unique across
        // the list.
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE (infos[j].id, p.id);

        // The current value of a freshly created instance must also lie inside the declared range.
        const auto value = rig->paramValue (p.id);
        EXPECT_GE (value, p.min_value);
        EXPECT_LE (value, p.max_value);

        // Every displayed text reads back to a value inside the range; a stepped parameter's
        // text (a choice or a switch) reads back to exactly its value. How a float's text with a
        // unit parses is the processor's own business.
        for (const double v : { p.min_value, p.default_value, p.max_value })
        {
            char text[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params->value_to_text (rig->get(), p.id, v, text, sizeof (text)));
            EXPECT_GT (std::strlen (text), 0u);

            // Starting from NaN means that a conversion that reports success without writing a
            // value fails the range checks below, because every comparison with NaN is false.
            double back = std::nan ("");
            ASSERT_TRUE (params->text_to_value (rig->get(), p.id, text, &back)) << text;
            EXPECT_GE (back, p.min_value) << text;
            EXPECT_LE (back, p.max_value) << text;

            if ((p.flags & CLAP_PARAM_IS_STEPPED) != 0)
            {
                // The exact comparison is intended: for a stepped parameter, text and value must
                // map one to one at its minimum, default and maximum.
                EXPECT_EQ (back, v) << text;
            }
        }

        // A 4-byte buffer forces truncation; the conversion still succeeds and must leave a
        // terminated string of at most 3 characters.
        char tiny[4] {};
        EXPECT_TRUE (params->value_to_text (rig->get(), p.id, p.default_value, tiny, sizeof (tiny)));
        EXPECT_LT (std::strlen (tiny), sizeof (tiny));
        // A NaN value has no text and is refused even though the buffer is valid.
        EXPECT_FALSE (params->value_to_text (rig->get(), p.id, std::nan (""), tiny, sizeof (tiny)));
    }

    double v = 0.0;
    // Reading a value for the invalid id must fail rather than return some parameter's value.
    EXPECT_FALSE (params->get_value (rig->get(), CLAP_INVALID_ID, &v));
}

//==============================================================================
TEST_F (ClapHost, ProcessesFiniteAudioAtCommonRatesAndBlockSizes)
{
    struct Case { double rate; uint32_t block; };
    // Mixes a single frame, a block size that is no power of two (441, i.e. 10 ms at 44.1 kHz) and
    // sizes up to 2048 across three rates; the same instance is reactivated for each case.
    const Case cases[] = { { 44100.0, 1 }, { 44100.0, 441 }, { 48000.0, 64 }, { 48000.0, 512 },
                           { 96000.0, 128 }, { 96000.0, 2048 } };

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, " << c.block << " frames");
        ASSERT_TRUE (rig->activate (c.rate, c.block));

        // Twenty blocks per case give state that builds up over several blocks a chance to turn
        // non-finite.
        for (int b = 0; b < 20; ++b)
        {
            ASSERT_EQ (rig->process (c.block), CLAP_PROCESS_CONTINUE);
            ASSERT_TRUE (rig->outputsFinite (c.block));
        }

        if (expect().fixture)
        {
            // At the defaults the fixture passes its input to the main output unchanged.
            const auto& x = rig->inputSignal();

            // Both channels of the main output must equal the single input signal sample by
            // sample; ASSERT_FLOAT_EQ allows a difference of a few units in the last place.
            for (uint32_t ch = 0; ch < 2; ++ch)
                for (uint32_t i = 0; i < c.block; ++i)
                    ASSERT_FLOAT_EQ (rig->output (0, ch)[i], x[i]);
        }
    }
}

// The product's test program only.
#if ! TZ48_CLAP_TEST_FIXTURE
TEST_F (ClapHost, NotesPlayThePadsOnTheirDirectOutputs)
{
    if (expect().fixture)
        GTEST_SKIP() << "the fixture counts notes instead of playing pads (see its own tests)";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 512));
    // A first silent block before any notes, so the notes below land in a running instance.
    ASSERT_EQ (rig->process (512, 0.0f), CLAP_PROCESS_CONTINUE);

    // Pad 1 by a CLAP note, pad 4 by a MIDI note-on.
    rig->in.noteOn (10, 36, 1.0);
    // Status byte 0x90 is a MIDI note-on on the first channel; note 36 reaches the first pad and
    // note 39 the fourth, which are energy indices 0 and 3.
    rig->in.midi (20, 0x90, 39, 127);

    // Per-pad sum of squared left-channel samples over 8 blocks of 512 frames.
    std::array<double, 8> energy {};

    for (int block = 0; block < 8; ++block)
    {
        ASSERT_EQ (rig->process (512, 0.0f), CLAP_PROCESS_CONTINUE);
        // The input events are cleared after the first block, so each note is delivered exactly
        // once.
        rig->in.clear();
        ASSERT_TRUE (rig->outputsFinite (512));

        // Output port 0 is the main mix, so pad n (counted from 0) is read from port n + 1.
        for (uint32_t pad = 0; pad < 8; ++pad)
            for (uint32_t i = 0; i < 512; ++i)
                energy[pad] += static_cast<double> (rig->output (pad + 1, 0)[i]) * rig->output (pad + 1, 0)[i];
    }

    // The untouched pads carry only the deck's modelled crosstalk from the two that play.
    double loudestUntouched = 0.0;

    // Takes the largest energy among the six pads that were not struck.
    for (const uint32_t pad : { 1u, 2u, 4u, 5u, 6u, 7u })
        loudestUntouched = std::max (loudestUntouched, energy[pad]);

    for (const uint32_t pad : { 0u, 3u })
    {
        EXPECT_GT (energy[pad], 1.0) << "pad " << pad + 1;
        // A ratio of 1000 in energy means the crosstalk on any untouched pad sits at least 30 dB
        // below each played pad.
        EXPECT_GT (energy[pad], 1000.0 * loudestUntouched) << "pad " << pad + 1;
    }
}
#endif

TEST_F (ClapHost, LatencyIsReportedAndFollowsReactivationAtAnotherRate)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    // Latency is read only after a block has been processed at each rate, so the value reflects
    // the running configuration.
    const auto* latency = rig->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);

    ASSERT_TRUE (rig->activate (44100.0, 512));
    ASSERT_EQ (rig->process (512), CLAP_PROCESS_CONTINUE);
    const auto at44 = latency->get (rig->get());
    // The notice count is sampled before reactivation, so the later check attributes exactly one
    // notice to the rate change.
    const auto changesAt44 = host.latencyChanged.load();

    ASSERT_TRUE (rig->activate (96000.0, 256));
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
    ASSERT_TRUE (rig->outputsFinite (256));
    const auto at96 = latency->get (rig->get());

    if (expect().fixture)
    {
        // The fixture reports one sample per 1.5 kHz of rate: 44100 / 1500 = 29.4, reported as 29,
        // and 96000 / 1500 = 64.
        EXPECT_EQ (at44, 29u);
        EXPECT_EQ (at96, 64u);
    }

    // The host had read no latency before the first activation, so there was nothing to change;
    // the one it read at 44.1 kHz changed at 96 kHz.
    ASSERT_NE (at44, at96);
    EXPECT_EQ (changesAt44, 0);
    EXPECT_EQ (host.latencyChanged.load(), 1);

    // The same rate again: nothing new to report.
    ASSERT_TRUE (rig->activate (96000.0, 256));
    EXPECT_EQ (latency->get (rig->get()), at96);
    EXPECT_EQ (host.latencyChanged.load(), 1);
    EXPECT_EQ (host.requestRestart.load(), 0);
}

TEST_F (ClapHost, ALatencyReadBeforeActivationIsCorrectedByIt)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto* latency = rig->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
    ASSERT_NE (latency, nullptr);

    // The value a host reads before activation; a notice is expected only if activation changes
    // it.
    const auto beforeActivation = latency->get (rig->get());
    ASSERT_TRUE (rig->activate (44100.0, 512));
    const auto active = latency->get (rig->get());
    // One notice when the two reads differ and none when they agree, so the plug-in announces a
    // change only for a value the host has already seen.
    EXPECT_EQ (host.latencyChanged.load(), beforeActivation != active ? 1 : 0);
}

TEST_F (ClapHost, AFreshInstanceActivatedAtEachRateReportsThatRatesLatency)
{
    // The product's starting Arena: 2, 5 and 11 samples; the fixture: one sample per 1.5 kHz.
    struct Case { double rate; uint32_t product; uint32_t fixture; };
    // Fixture numbers follow the 1.5 kHz rule: 192000 / 1500 = 128. Each rate uses a fresh
    // instance, so no earlier activation influences the value.
    for (const auto& c : { Case { 44100.0, 2, 29 }, Case { 96000.0, 5, 64 }, Case { 192000.0, 11, 128 } })
    {
        auto rig = makeRig();
        ASSERT_NE (rig, nullptr);
        const auto* latency = rig->extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);
        ASSERT_NE (latency, nullptr);
        ASSERT_TRUE (rig->activate (c.rate, 512));
        EXPECT_EQ (latency->get (rig->get()), expect().fixture ? c.fixture : c.product) << c.rate << " Hz";

        // Playing the starting settings asks for no restart.
        for (int b = 0; b < 4; ++b)
            ASSERT_EQ (rig->process (512), CLAP_PROCESS_CONTINUE);
        // Lets queued main-thread callbacks run, so a restart request made during processing would
        // show up in the count.
        host.pumpMainThread (rig->get(), 3);
        EXPECT_EQ (host.requestRestart.load(), 0) << c.rate << " Hz";
    }
}

TEST_F (ClapHost, ZeroLengthMaximumAndOverlongBlocks)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 4096));

    // Zero frames, the declared maximum of 4096, a single frame and an odd 17, with 0 and 4096
    // repeated after smaller blocks.
    for (const uint32_t frames : { 0u, 4096u, 1u, 0u, 4096u, 17u })
    {
        SCOPED_TRACE (frames);
        ASSERT_EQ (rig->process (frames), CLAP_PROCESS_CONTINUE);
        ASSERT_TRUE (rig->outputsFinite (frames));
    }

    // A host declaring a huge maximum gets processing in pieces, not a huge reservation.
    ASSERT_TRUE (rig->activate (48000.0, 1u << 20));

    // Activated with a maximum of 1u << 20 = 1,048,576 frames, then fed blocks just below, just
    // above and well beyond 8192 frames.
    for (const uint32_t frames : { 30000u, 8192u, 8193u })
    {
        SCOPED_TRACE (frames);
        ASSERT_EQ (rig->process (frames), CLAP_PROCESS_CONTINUE);
        ASSERT_TRUE (rig->outputsFinite (frames));

        if (expect().fixture)
        {
            const auto& x = rig->inputSignal();

            // The right channel of the main output must still follow the input exactly across the
            // whole long block, however the plug-in splits it internally.
            for (uint32_t i = 0; i < frames; ++i)
                ASSERT_FLOAT_EQ (rig->output (0, 1)[i], x[i]) << i;
        }
    }
}

TEST_F (ClapHost, RefusesAnUnusableSampleRate)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);

    // Zero, negative, NaN and infinite rates are passed straight to the plug-in's activate,
    // bypassing the rig helper, and each must be refused.
    for (const double rate : { 0.0, -44100.0, std::nan (""), HUGE_VAL })
        EXPECT_FALSE (rig->get()->activate (rig->get(), rate, 1, 512)) << rate;

    // A valid activation afterwards shows that the refusals left the instance usable.
    ASSERT_TRUE (rig->activate (48000.0, 512));
    EXPECT_EQ (rig->process (512), CLAP_PROCESS_CONTINUE);
}

TEST_F (ClapHost, ManyInstancesComeAndGo)
{
    // Forty short-lived instances: every fourth one is activated and processed, alternating
    // between 44.1 kHz (round divisible by 8) and 96 kHz; the rest are destroyed without ever
    // being activated.
    for (int round = 0; round < 40; ++round)
    {
        auto rig = makeRig();
        ASSERT_NE (rig, nullptr) << round;

        if (round % 4 == 0)
        {
            ASSERT_TRUE (rig->activate (round % 8 == 0 ? 44100.0 : 96000.0, 256));
            ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
        }
    }

    // Eight instances are then kept alive at once, so they coexist in one module and each
    // processes a block.
    std::vector<std::unique_ptr<PluginRig>> alive;

    for (int i = 0; i < 8; ++i)
    {
        alive.push_back (makeRig());
        ASSERT_NE (alive.back(), nullptr);
        ASSERT_TRUE (alive.back()->activate (48000.0, 128));
    }

    for (auto& rig : alive)
    {
        ASSERT_EQ (rig->process (128), CLAP_PROCESS_CONTINUE);
        EXPECT_TRUE (rig->outputsFinite (128));
    }

    // Destroying while still active must not be fatal either.
    for (auto& rig : alive)
        rig->destroyAsIs();
}

TEST_F (ClapHost, EntryCanBeStartedAgainAfterDeinit)
{
    {
        // The inner scope destroys this instance before the entry is shut down.
        auto rig = makeRig();
        ASSERT_NE (rig, nullptr);
        ASSERT_TRUE (rig->activate (48000.0, 64));
        ASSERT_EQ (rig->process (64), CLAP_PROCESS_CONTINUE);
    }

    // deinit followed by init with the same path must bring the module back to a state where new
    // instances can be created and processed.
    module->entry()->deinit();
    ASSERT_TRUE (module->entry()->init (expect().path.c_str()));

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 64));
    ASSERT_EQ (rig->process (64), CLAP_PROCESS_CONTINUE);
    EXPECT_TRUE (rig->outputsFinite (64));
}

TEST_F (ClapHost, WorksInAHostWithoutExtensions)
{
    // Hosts decide from an instance like these whether the plug-in has an editor, so the editor is
    // offered to them all (where there is a display to show it on). Without a timer to drive it,
    // creating it is refused at once and the instance plays and saves on without one.
    struct Case { const char* what; bool anyExtensions; };
    for (const auto& c : { Case { "a host offering no extensions", false }, Case { "a host without timer support", true } })
    {
        SCOPED_TRACE (c.what);
        // The argument chooses between a host offering no extensions and one offering them; timer
        // support is withheld in both cases.
        TestHost other (c.anyExtensions);
        other.withhold (CLAP_EXT_TIMER_SUPPORT);
        auto rig = makeRig (other);
        ASSERT_NE (rig, nullptr);
        auto* p = rig->get();

        const auto* gui = rig->extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
        ASSERT_NE (gui, nullptr);
        expectEmbeddedX11EditorOffered (*gui, p);

        // Without a timer the editor cannot be created; size and show then fail, and destroy on
        // the never-created editor must be harmless.
        EXPECT_FALSE (gui->create (p, CLAP_WINDOW_API_X11, false));
        uint32_t w = 0, h = 0;
        EXPECT_FALSE (gui->get_size (p, &w, &h));
        EXPECT_FALSE (gui->show (p));
        gui->destroy (p);

        ASSERT_TRUE (rig->activate (44100.0, 256));

        for (int b = 0; b < 10; ++b)
        {
            ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
            other.pumpMainThread (p);
        }

        EXPECT_TRUE (rig->outputsFinite (256));
        // Saving and loading still work without an editor; the host must see no timer
        // registrations and no calls on the wrong thread.
        const auto state = rig->saveState();
        EXPECT_FALSE (state.empty());
        EXPECT_TRUE (rig->loadState (state));
        EXPECT_TRUE (other.timers().empty());
        EXPECT_EQ (other.threadViolations.load(), 0);
    }
}

TEST_F (ClapHost, ProcessOnItsOwnThreadWhileTheMainThreadWorks)
{
    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 256));
    const auto infos = rig->paramInfos();
    ASSERT_FALSE (infos.empty());

    std::atomic<bool> finite { true };
    // The audio thread runs 400 blocks while the main thread loops 200 times; the two overlap,
    // though nothing enforces exact interleaving.
    std::thread audio ([&]
    {
        for (int b = 0; b < 400; ++b)
        {
            rig->process (256);
            // The flag stays false once any block produces a non-finite sample, so one bad block
            // anywhere is reported after the join.
            finite = finite && rig->outputsFinite (256);
        }
    });

    // Reads, saves and timer ticks of the main thread overlap the audio thread's blocks.
    for (int i = 0; i < 200; ++i)
    {
        for (const auto& p : infos)
            EXPECT_TRUE (std::isfinite (rig->paramValue (p.id)));

        // Saves at iterations 0, 50, 100 and 150 interleave with the processing.
        if (i % 50 == 0)
        {
            EXPECT_FALSE (rig->saveState().empty());
        }

        host.pumpMainThread (rig->get());
    }

    // Joined before the final check, so the audio thread has finished writing the flag.
    audio.join();
    EXPECT_TRUE (finite.load());
}

TEST_F (ClapHost, ProcessDoesNotTouchTheHeap)
{
    // The counter cannot see allocations when a sanitizer replaces the allocator, so the test is
    // skipped rather than passing vacuously.
    if (! AllocationCounter::available())
        GTEST_SKIP() << "the sanitizer owns the allocator in this build";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto infos = rig->paramInfos();
    ASSERT_FALSE (infos.empty());
    ASSERT_TRUE (rig->activate (48000.0, 512));

    // Host-side buffers are grown before counting; the first blocks may settle lazy state.
    for (const uint32_t frames : { 512u, 512u, 0u, 64u })
        ASSERT_EQ (rig->process (frames), CLAP_PROCESS_CONTINUE);

    const auto* params = paramsOf (*rig);
    const auto* p = rig->get();
    uint64_t heapCalls = 0;

    for (int block = 0; block < 50; ++block)
    {
        rig->in.clear();
        rig->out.clear();

        // Automation of every parameter, notes of both dialects, controllers and wildcards.
        for (size_t i = 0; i < infos.size(); ++i)
        {
            const auto& info = infos[i];
            // (block % 3) / 2.0 cycles through 0, 0.5 and 1, moving each parameter between its
            // minimum, midpoint and maximum; the cookie is sent only on odd blocks.
            const auto t = (block % 3) / 2.0;
            rig->in.paramValue (static_cast<uint32_t> (i), info.id, info.min_value + t * (info.max_value - info.min_value),
                                (block % 2) != 0 ? info.cookie : nullptr);
        }

        rig->in.noteOn (3, static_cast<int16_t> (36 + block % 8), 0.7);
        // A MIDI note-on at offset 9 and its note-off at 11 for the same note; controller 123 at
        // offset 12 is the MIDI all-notes-off message.
        rig->in.midi (9, 0x90, static_cast<uint8_t> (36 + (block + 3) % 8), 90);
        rig->in.midi (11, 0x80, static_cast<uint8_t> (36 + (block + 3) % 8), 0);
        rig->in.midi (12, 0xB0, 123, 0);
        rig->in.noteOff (20, -1, -1);

        const std::vector<float> input (512, 0.25f);
        // Every fifth block has zero frames, so an empty block carrying events is also counted.
        const auto frames = block % 5 == 0 ? 0u : 512u;
        // This uncounted call lets host-side buffers grow; the counted call below repeats the same
        // events and frame count.
        rig->processWithInput (frames, input);   // grows host buffers if needed, outside the count

        AllocationCounter::start();
        const auto status = rig->processAgain (frames);
        heapCalls += AllocationCounter::stop();
        ASSERT_EQ (status, CLAP_PROCESS_CONTINUE);

        AllocationCounter::start();
        {
            // Flush is called under the audio-thread scope and counted too, since a host may call
            // it in place of process while inactive.
            const TestHost::AudioScope audio;
            params->flush (p, rig->in.list(), rig->out.list());
        }
        heapCalls += AllocationCounter::stop();
    }

    // The total over 50 blocks of both process and flush must be zero heap calls.
    EXPECT_EQ (heapCalls, 0u);

    // The counter does see the plug-in's heap use: text conversions build strings.
    char text[64] {};
    // Counts allocations during text conversion, which must be non-zero to show the counter
    // actually observes the plug-in's heap use.
    AllocationCounter::start();
    for (const auto& info : infos)
        params->value_to_text (p, info.id, info.default_value, text, sizeof (text));
    EXPECT_GT (AllocationCounter::stop(), 0u);
}

//==============================================================================
TEST_F (ClapHost, StateRoundTripsBetweenInstances)
{
    // Every parameter is moved off its default (to its maximum, or its minimum when that is the
    // default) by host automation. A host can automate the Arena's slot selection as well; that case
    // is kept apart so that a failure names it.
    struct Case { const char* what; bool moveSlotSelection; };
    const Case cases[] = { { "every parameter but the slot selection", false }, { "every parameter", true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto first = makeRig();
        ASSERT_NE (first, nullptr);
        const auto infos = first->paramInfos();
        ASSERT_FALSE (infos.empty());

        // A default equal to the maximum is moved to the minimum, any other default to the
        // maximum, so every moved value differs from its default.
        for (const auto& p : infos)
            if (c.moveSlotSelection || std::strcmp (p.name, "Active Arena Slot") != 0)
                first->in.paramValue (0, p.id, p.default_value == p.max_value ? p.min_value : p.max_value);

        // Flush applies the queued values without activating the source instance.
        paramsOf (*first)->flush (first->get(), first->in.list(), first->out.list());
        const auto saved = first->saveState();
        ASSERT_FALSE (saved.empty());

        auto second = makeRig();
        ASSERT_NE (second, nullptr);
        ASSERT_TRUE (second->activate (48000.0, 256));
        ASSERT_EQ (second->process (256), CLAP_PROCESS_CONTINUE);
        // The second instance is already active and processing, so the load happens in a running
        // instance.
        const auto rescansBefore = host.paramsRescan.load();
        ASSERT_TRUE (second->loadState (saved, 7));

        // The host reads the values it loaded itself.
        EXPECT_EQ (host.paramsRescan.load(), rescansBefore);

        // The tolerance scales with each range: a parameter spanning 0 to 100 may differ by at
        // most 1e-4.
        for (const auto& p : infos)
            EXPECT_NEAR (second->paramValue (p.id), first->paramValue (p.id), 1e-6 * (p.max_value - p.min_value)) << p.name;

        // The loaded instance writes back exactly the block it was given.
        EXPECT_EQ (second->saveState(), saved);

        // The load's own parameter changes are not sent again as automation.
        second->out.clear();
        ASSERT_EQ (second->process (256), CLAP_PROCESS_CONTINUE);
        // An empty output list after a full block means the load produced no automation events.
        EXPECT_EQ (second->out.size(), 0u);
        EXPECT_TRUE (second->outputsFinite (256));
    }
}

TEST_F (ClapHost, AStateLoadedOffTheMainThreadIsTakenQuietly)
{
    auto source = makeRig();
    ASSERT_NE (source, nullptr);
    const auto infos = source->paramInfos();
    ASSERT_FALSE (infos.empty());
    const auto& moved = infos.front();
    // Only the first parameter is moved, using the same minimum-or-maximum rule as above.
    source->in.paramValue (0, moved.id, moved.default_value == moved.max_value ? moved.min_value : moved.max_value);
    paramsOf (*source)->flush (source->get(), source->in.list(), source->out.list());
    const auto saved = source->saveState();

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    // The counters are sampled before the load, so the checks below measure only what the load
    // itself causes.
    const auto rescans = host.paramsRescan.load();
    const auto dirty = host.markDirty.load();

    // A careless host loads on one of its worker threads: nothing is called back on that thread,
    // and nothing about the load reaches the host later on its main thread.
    bool loaded = false;
    std::thread worker ([&]
    {
        // The scope marks this thread as a host worker for the test host, which counts any
        // callback made on it.
        const TestHost::WorkerScope role;
        loaded = rig->loadState (saved);
    });
    worker.join();

    ASSERT_TRUE (loaded);
    // Pumping the main thread afterwards gives delayed notices a chance to appear; the counters
    // must stay unchanged.
    host.pumpMainThread (rig->get(), 3);
    EXPECT_EQ (host.paramsRescan.load(), rescans);
    EXPECT_EQ (host.markDirty.load(), dirty);
    // Exact equality: the moved value must arrive unchanged even though no notice went out.
    EXPECT_EQ (rig->paramValue (moved.id), source->paramValue (moved.id));
}

TEST_F (ClapHost, AHostsOwnStateLoadIsNotReportedBack)
{
    // A project saved with every parameter away from its default ...
    auto source = makeRig();
    ASSERT_NE (source, nullptr);
    const auto infos = source->paramInfos();
    ASSERT_FALSE (infos.empty());

    for (const auto& p : infos)
        source->in.paramValue (0, p.id, p.default_value == p.max_value ? p.min_value : p.max_value);

    paramsOf (*source)->flush (source->get(), source->in.list(), source->out.list());
    const auto saved = source->saveState();
    ASSERT_FALSE (saved.empty());

    // ... reopened the way hosts do: a fresh instance, the host's load, activation, playback.
    TestHost reopening;
    // A fresh test host starts every counter at zero, so any callback during the reopening shows
    // up below; loading comes before activation, as hosts do when opening a project.
    auto rig = makeRig (reopening);
    ASSERT_NE (rig, nullptr);
    auto* p = rig->get();
    ASSERT_TRUE (rig->loadState (saved));
    ASSERT_TRUE (rig->activate (48000.0, 256));

    // Long enough for the processor's own timers and delayed notices to have run.
    for (int b = 0; b < 40; ++b)
    {
        ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
        reopening.pumpMainThread (p);
        // Forty blocks with 10 ms pauses give about 400 ms of wall time for the processor's timers
        // to fire.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    EXPECT_EQ (reopening.markDirty.load(), 0);
    EXPECT_EQ (reopening.paramsRescan.load(), 0) << "rescan flags " << reopening.lastRescanFlags.load();
    EXPECT_EQ (reopening.latencyChanged.load(), 0) << "the host had read no latency before activating";
    EXPECT_EQ (reopening.requestRestart.load(), 0);

    // Any parameter value event left in the output list would report the host's own load back to
    // it as automation.
    for (size_t i = 0; i < rig->out.size(); ++i)
        if (const auto* v = asParamValue (rig->out.at (i)))
            ADD_FAILURE() << "value event for parameter " << v->param_id << ": " << v->value;

    for (const auto& info : infos)
        EXPECT_NEAR (rig->paramValue (info.id), source->paramValue (info.id), 1e-6 * (info.max_value - info.min_value)) << info.name;

    EXPECT_EQ (reopening.threadViolations.load(), 0);

    if (! expect().fixture)
        return; // the product's programs are chosen in its editor

    // A program chosen through the processor afterwards is the plug-in's own change: the host
    // hears of the changed project and of the program's values.
    clap_param_info_t gain {};
    ASSERT_TRUE (rig->findParam ("Output Gain", gain));
    rig->out.clear();
    // A controller message that the fixture takes as choosing a program; the input is cleared
    // after the block so it is sent only once.
    rig->in.midi (0, 0xB0, 22, 1);
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
    rig->in.clear();

    // Pumps until the dirty notice arrives; then exactly one notice is expected.
    EXPECT_TRUE (pumpMainThreadUntil (reopening, p, [&reopening] { return reopening.markDirty.load() > 0; }, "the project marked as changed"));

    EXPECT_EQ (reopening.markDirty.load(), 1);
    // A further block carries the program's parameter values out to the host.
    ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);

    bool sawGain = false;
    // The last event for the gain parameter decides the flag, which is set only if that value is
    // within 1e-4 of -6.
    for (size_t i = 0; i < rig->out.size(); ++i)
        if (const auto* v = asParamValue (rig->out.at (i)); v != nullptr && v->param_id == gain.id)
            sawGain = std::abs (v->value - (-6.0)) < 1e-4;

    EXPECT_TRUE (sawGain);
}

TEST_F (ClapHost, TruncatedAndForeignStatesAreSurvived)
{
    auto reference = makeRig();
    ASSERT_NE (reference, nullptr);
    const auto valid = reference->saveState();
    // More than 16 bytes, so the quarter, half and almost-whole cuts below are distinct, non-empty
    // prefixes.
    ASSERT_GT (valid.size(), 16u);

    std::vector<std::vector<uint8_t>> blocks;
    // A single byte, a bare four-byte header, and two headers whose length field claims far more
    // than the few bytes that follow it.
    blocks.push_back ({ 0x56 });
    blocks.push_back ({ 'V', 'C', '2', '!' });
    blocks.push_back ({ 'V', 'C', '2', '!', 0xFF, 0xFF, 0xFF, 0x7F, '<', 'a' });
    blocks.push_back ({ 'V', 'C', '2', '!', 0x00, 0x00, 0x00, 0x80, '<', 'a', '/', '>' });

    // For a 400-byte block the cuts fall at 100, 200 and 398 bytes.
    for (const size_t cut : { valid.size() / 4, valid.size() / 2, valid.size() - 2 })
        blocks.emplace_back (valid.begin(), valid.begin() + static_cast<long> (cut));

    auto wrongRoot = valid;
    // Starting past the 4-byte header and 4-byte length, finds the first tag that is not a
    // declaration and renames it by overwriting its first letter, so a well-formed document with
    // an unexpected root is offered.
    for (size_t i = 8; i + 3 < wrongRoot.size(); ++i)
        if (wrongRoot[i] == '<' && wrongRoot[i + 1] != '?')
        {
            wrongRoot[i + 1] = 'X';
            break;
        }
    blocks.push_back (wrongRoot);

    // An XML document that declares a document type with an external entity referring to a file
    // outside the block.
    const std::string doctype = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/passwd\">]><r>&e;</r>";
    std::vector<uint8_t> withDoctype { 'V', 'C', '2', '!' };
    // The length counts the text plus its terminating zero, written least significant byte first
    // after the header, matching the layout of a saved block.
    const auto length = static_cast<uint32_t> (doctype.size() + 1);
    for (int b = 0; b < 4; ++b)
        withDoctype.push_back (static_cast<uint8_t> (length >> (8 * b)));
    withDoctype.insert (withDoctype.end(), doctype.begin(), doctype.end());
    withDoctype.push_back (0);
    blocks.push_back (withDoctype);

    // A fixed seed makes the noise blocks of 3, 100 and 5000 bytes identical on every run.
    std::mt19937 random (1234);
    for (const size_t size : { 3u, 100u, 5000u })
    {
        std::vector<uint8_t> noise (size);
        for (auto& b : noise)
            b = static_cast<uint8_t> (random());
        blocks.push_back (noise);
    }

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    ASSERT_TRUE (rig->activate (48000.0, 256));
    const auto before = rig->saveState();

    for (size_t i = 0; i < blocks.size(); ++i)
    {
        SCOPED_TRACE (i);
        // The load's result is ignored, since some blocks may be refused; what must hold is that
        // the instance keeps processing finite audio with every parameter inside its range.
        rig->loadState (blocks[i], 1 + i % 5);
        ASSERT_EQ (rig->process (256), CLAP_PROCESS_CONTINUE);
        ASSERT_TRUE (rig->outputsFinite (256));

        for (const auto& p : rig->paramInfos())
        {
            const auto v = rig->paramValue (p.id);
            ASSERT_TRUE (std::isfinite (v));
            ASSERT_GE (v, p.min_value);
            ASSERT_LE (v, p.max_value);
        }
    }

    // In the fixture every block above is rejected as a whole, so the saved state is identical to
    // the one taken before the loads.
    if (expect().fixture)
    {
        EXPECT_EQ (rig->saveState(), before) << "a rejected block leaves the state as it was";
    }

    // An empty stream and a stream that fails are refused.
    EXPECT_FALSE (rig->loadState ({}));

    const auto* state = rig->extension<clap_plugin_state_t> (CLAP_EXT_STATE);
    // A stream whose read reports an error on its first call must make the load fail.
    clap_istream_t failing {};
    failing.read = [] (const clap_istream_t*, void*, uint64_t) -> int64_t { return -1; };
    EXPECT_FALSE (state->load (rig->get(), &failing));

    clap_ostream_t refusing {};
    // A stream that refuses every write must make the save fail rather than report success.
    refusing.write = [] (const clap_ostream_t*, const void*, uint64_t) -> int64_t { return -1; };
    EXPECT_FALSE (state->save (rig->get(), &refusing));
}


} // namespace
