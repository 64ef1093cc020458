// The main CRT drawn at the design size: screenshots of every view for two hardware themes, and the
// rules that keep painting cheap and safe (no locks, no bank scans, no repaint without a change,
// nothing non-finite on screen).

#include "MainCrtTestSupport.h"
#include "ProcessorTestHelpers.h"
#include "editor/Tz48MainCrtInternal.h"
#include "tests/TestWaits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

using namespace tz48crt;
using tz48test::MainCrtRig;

namespace
{
const char* const viewNames[] = { "scope", "fft", "bode", "pads", "seq", "chop" };

juce::File screenshotDir()
{
    juce::File dir (TZ48_EDITOR_SCREENSHOT_DIR);
    dir.createDirectory();
    return dir;
}

void save (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotDir().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

float brightness (juce::Colour c) { return (c.getRed() + c.getGreen() + c.getBlue()) / 3.0f; }

/** Number of distinct colours, a cheap test for a blank or flat image. */
int distinctColours (const juce::Image& image)
{
    std::vector<juce::uint32> seen;
    for (int y = 0; y < image.getHeight(); y += 2)
        for (int x = 0; x < image.getWidth(); x += 2)
        {
            const auto argb = image.getPixelAt (x, y).getARGB();
            if (std::find (seen.begin(), seen.end(), argb) == seen.end())
                seen.push_back (argb);
            if (seen.size() > 400)
                return (int) seen.size();
        }
    return (int) seen.size();
}

/** Pixels in a band that stand out from the dark screen: text strokes in the accent colours. */
int brightPixels (const juce::Image& image, juce::Rectangle<int> band, float scale)
{
    int n = 0;
    const auto b = (band.toFloat() * scale).toNearestInt();
    for (int y = b.getY(); y < b.getBottom(); ++y)
        for (int x = b.getX(); x < b.getRight(); ++x)
            n += brightness (image.getPixelAt (x, y)) > 110.0f ? 1 : 0;
    return n;
}

/** A deck and converter with something to show: audio through the core, pads sounding, a pattern,
    a tuned and reversed pad, a chop window. */
void prepareScene (MainCrtRig& rig)
{
    auto& deck = rig.processor.padDeck;
    deck.loadPatternPreset (1);
    deck.setPadTune (1, 3.5f);
    deck.setPadTune (5, -2.0f);
    deck.setPadReverse (4, true);
    deck.setPadChop (0, 0.12f, 0.78f);
    deck.setPadGain (0, 1.5f);
    tz48test::processBlocks (rig.processor, 24, 256, 0.6f);
    rig.processor.triggerPad (0, 1.0f);
    rig.processor.triggerPad (6, 0.7f);
    tz48test::processBlocks (rig.processor, 2, 256, 0.6f);
}
} // namespace

TEST (MainCrtRender, EveryViewForTwoThemes)
{
    for (int hardware : { 1, 8 })
    {
        MainCrtRig rig (crtViewScope, hardware);
        prepareScene (rig);
        for (int view = 0; view < 6; ++view)
        {
            SCOPED_TRACE (juce::String (viewNames[view]) + " hw" + juce::String (hardware));
            rig.show (view);
            for (float scale : { 1.0f, 2.0f })
            {
                const auto image = rig.render (scale);
                ASSERT_EQ (image.getWidth(), (int) (450 * scale));
                save (image, juce::String ("main_crt_") + viewNames[view] + "_hw" + juce::String (hardware + 1)
                                 + (scale > 1.0f ? "_2x" : ""));

                EXPECT_GT (distinctColours (image), 40) << "blank image";
                // The header text is drawn on the dark screen.
                EXPECT_GT (brightPixels (image, { 14, 12, 180, 18 }, scale), 60 * scale * scale) << "no header text";
                // The footer text (PADS, SEQ, CHOP hints; SCOPE, FFT, BODE scales).
                EXPECT_GT (brightPixels (image, { 14, 262, 420, 16 }, scale), 0) << "no footer text";
            }
        }

        // The blind trial's overlay hides every view.
        rig.processor.abxArmed.store (true);
        rig.processor.abxHits.store (3);
        rig.processor.abxTrials.store (5);
        const auto abx = rig.render();
        save (abx, "main_crt_abx_hw" + juce::String (hardware + 1));
        EXPECT_GT (brightPixels (abx, { 16, 12, 300, 18 }, 1.0f), 60);
        rig.processor.abxArmed.store (false);

        // The resampler's banner over a view.
        rig.show (crtViewPads);
        rig.processor.padDeck.resamplerState.store (2);
        rig.processor.padDeck.resamplerProgress.store (0.4f);
        save (rig.render(), "main_crt_resampler_hw" + juce::String (hardware + 1));
        rig.processor.padDeck.resamplerState.store (0);
    }
}

TEST (MainCrtRender, NonFiniteTelemetryDrawsAsSilenceAndTheFloor)
{
    MainCrtRig rig (crtViewScope);
    auto& t = const_cast<quillmarsh::tz48::ConverterTelemetry&> (rig.processor.converter.getTelemetry());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    t.nullResidualDb.store (nan);
    t.clockHz.store (inf);
    t.envLevel.store (nan);
    t.modValue.store (-inf);
    t.activeGainDb.store (nan);
    for (auto& s : t.activeScope)
        s.store (nan);
    for (auto& s : t.refScope)
        s.store (inf);
    auto& deck = rig.processor.padDeck;
    deck.meterLevel[0].store (nan);
    deck.meterVelocity[1].store (inf);
    deck.playhead[0].store (nan);
    deck.resamplerProgress.store (nan);

    for (int view = 0; view < 6; ++view)
    {
        rig.show (view);
        const auto& f = rig.display->getFrame();
        EXPECT_TRUE (std::isfinite (f.nullResidualDb) && std::isfinite (f.clockHz) && std::isfinite (f.envLevel)
                     && std::isfinite (f.modValue) && std::isfinite (f.activeGainDb) && std::isfinite (f.resamplerProgress));
        for (size_t i = 0; i < 8; ++i)
            EXPECT_TRUE (std::isfinite (f.meterLevel[i]) && std::isfinite (f.meterVelocity[i]) && std::isfinite (f.playhead[i]));
        for (size_t i = 0; i < (size_t) Tz48MainCrtDisplay::bodePoints; ++i)
            EXPECT_TRUE (std::isfinite (f.bodeAct[i]) && std::isfinite (f.bodeRef[i]));
        const auto image = rig.render();
        EXPECT_GT (distinctColours (image), 20) << viewNames[view];
    }
    EXPECT_EQ (nullText (std::numeric_limits<float>::quiet_NaN()), "NULL <-145dB");
    EXPECT_EQ (modulationText (0.5f, std::numeric_limits<float>::quiet_NaN(), 0.0f), " MOD +0%");
}

TEST (MainCrtRender, HeaderTexts)
{
    const struct { float db; const char* text; } nulls[] = {
        { -145.0f, "NULL <-145dB" }, { -160.0f, "NULL <-145dB" }, { -144.96f, "dAB -145.0dB" }, { -12.34f, "dAB -12.3dB" },
    };
    for (const auto& n : nulls)
        EXPECT_EQ (nullText (n.db), n.text);

    EXPECT_EQ (modulationText (0.01f, 1.0f, 0.4f), " ENV 40%");
    EXPECT_EQ (modulationText (-0.01f, 1.0f, 0.4f), " ENV 40%");
    EXPECT_EQ (modulationText (0.011f, 0.0f, 0.4f), " MOD +0%");
    EXPECT_EQ (modulationText (0.5f, -0.5f, 0.4f), " MOD -25%");
    EXPECT_EQ (modulationText (0.5f, 0.25f, 0.4f), " MOD +12%"); // 12.5 rounds half to even
    EXPECT_EQ (signedFixed (0.04, 1, 0.04), "0.0");
    EXPECT_EQ (signedFixed (0.05, 1, 0.04), "+0.1");
}

TEST (MainCrtRender, RepaintsOnlyWhenWhatTheViewShowsChanged)
{
    MainCrtRig rig (crtViewPads);
    rig.render();
    EXPECT_FALSE (rig.display->refreshFromProcessor());

    // Telemetry the PADS view does not show leaves it alone.
    auto& t = const_cast<quillmarsh::tz48::ConverterTelemetry&> (rig.processor.converter.getTelemetry());
    t.nullResidualDb.store (-20.0f);
    t.scopeWritePos.store (t.scopeWritePos.load() + 256);
    EXPECT_FALSE (rig.display->refreshFromProcessor());

    rig.processor.padDeck.meterLevel[3].store (0.5f);
    EXPECT_TRUE (rig.display->refreshFromProcessor());
    rig.render();
    EXPECT_FALSE (rig.display->refreshFromProcessor());

    // A palette morph repaints.
    rig.palette = paletteForHardware (4);
    EXPECT_TRUE (rig.display->refreshFromProcessor());
    rig.render();

    // BODE follows the envelope, the slots and nothing else.
    rig.show (crtViewBode);
    rig.render();
    EXPECT_FALSE (rig.display->refreshFromProcessor());
    rig.processor.padDeck.meterLevel[3].store (0.9f);
    EXPECT_FALSE (rig.display->refreshFromProcessor());
    t.envLevel.store (0.7f);
    EXPECT_TRUE (rig.display->refreshFromProcessor());
    rig.render();
    tz48test::automate (rig.processor, "tz48_hardware", 5.0f);
    EXPECT_TRUE (rig.display->refreshFromProcessor());

    // SCOPE follows new audio.
    rig.show (crtViewScope);
    rig.render();
    EXPECT_FALSE (rig.display->refreshFromProcessor());
    tz48test::processBlocks (rig.processor, 1, 256);
    EXPECT_TRUE (rig.display->refreshFromProcessor());
}

TEST (MainCrtRender, PaintingNeverWaitsForTheSlotLock)
{
    MainCrtRig rig (crtViewBode);
    rig.processor.setRefSlot (2);
    rig.display->refreshFromProcessor();

    // Another thread holds the slot lock until the paint is over.
    std::atomic<bool> taken { false }, painted { false };
    std::thread holder ([&] {
        rig.processor.slotLock.lockWaiting();
        taken = true;
        EXPECT_TRUE (tz48test::waitUntil ([&] { return painted.load(); }, "the paint"));
        rig.processor.slotLock.unlock();
    });
    ASSERT_TRUE (tz48test::waitUntil ([&] { return taken.load(); }, "the slot lock to be taken"));

    const auto start = std::chrono::steady_clock::now();
    const auto image = rig.display->createComponentSnapshot (rig.display->getLocalBounds());
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
    painted = true;
    holder.join();
    EXPECT_LT (ms, 200.0) << "paint waited for the slot lock";
    EXPECT_GT (distinctColours (image), 40);
}

TEST (MainCrtRender, PadNamesAndColumnsAreCachedPerPublishedBank)
{
    MainCrtRig rig (crtViewChop);
    auto& deck = rig.processor.padDeck;
    EXPECT_EQ (rig.display->getCachedBankGeneration(), deck.getBankGeneration());
    EXPECT_EQ (rig.display->getShownPadName (0), rig.processor.getPadName (0));

    std::vector<float> tone (4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.8f * std::sin (0.02f * (float) i);
    ASSERT_TRUE (deck.loadPadSample (0, tone.data(), nullptr, (int) tone.size(), 48000.0, "SINE TONE"));

    // Painting shows the cached bank until the next refresh picks up the publication.
    const uint64_t before = rig.display->getCachedBankGeneration();
    rig.display->createComponentSnapshot (rig.display->getLocalBounds());
    EXPECT_EQ (rig.display->getCachedBankGeneration(), before);
    EXPECT_NE (rig.display->getShownPadName (0), "SINE TONE");

    EXPECT_TRUE (rig.display->refreshFromProcessor());
    EXPECT_EQ (rig.display->getCachedBankGeneration(), deck.getBankGeneration());
    EXPECT_EQ (rig.display->getShownPadName (0), "SINE TONE");
    save (rig.render(), "main_crt_chop_user_sample");

    // A live recording published by the audio side reaches the cache too.
    ASSERT_TRUE (deck.armLiveResampler (0.25, 0.008f));
    std::vector<float> block (256, 0.3f);
    for (int i = 0; i < 100; ++i)
        deck.captureLiveInput (block.data(), nullptr, 256);
    rig.display->refreshFromProcessor();
    EXPECT_EQ (rig.display->getShownPadName (0), "REC CHOP1");
}

// The display is opaque: its rounded corners are filled with the section panel behind it, which must
// match what the panel artwork draws there.
TEST (MainCrtRender, OpaqueCornersMatchThePanelBehind)
{
    Tz48AudioProcessor processor;
    processor.prepareToPlay (48000.0, 256);
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    editor->setSize (1320, 880);
    const auto image = editor->createComponentSnapshot ({ 820, 100, 480, 600 });
    save (image, "main_crt_in_panel");

    // Just inside the CRT's top-left corner (filled by the display) and just outside it (the panel).
    const auto inside = image.getPixelAt (838 - 820, 188 - 100);
    const auto outside = image.getPixelAt (835 - 820, 200 - 100);
    EXPECT_LT (std::abs (brightness (inside) - brightness (outside)), 12.0f);
}
