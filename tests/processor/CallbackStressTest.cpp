// One thread plays the host's audio thread (blocks with MIDI and automation) while the test's own
// thread does what the editor does meanwhile: loads pad files and loops, arms and cancels the live
// resampler, changes and swaps slots, rolls unit seeds, switches the audition and reads the pads.
// Nothing may crash and every output sample must be finite.

#include "CallbackTestHelpers.h"

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace tz48test;

TEST (CallbackStress, AudioThreadAgainstEditorTraffic)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    // The run lasts at least this long and, on a loaded machine, until both threads have done enough
    // to mean something (bounded, so a starved run still ends and reports).
    constexpr auto runFor = std::chrono::milliseconds (2500);
    constexpr auto runAtMost = std::chrono::seconds (60);
    constexpr int enoughBlocks = 50, enoughActions = 100;

    const auto folder = juce::File::createTempFile ("tz48-stress");
    folder.createDirectory();
    const juce::File padFiles[] = {
        writeTestWav (folder.getChildFile ("kick.wav"), 6000, 44100.0),
        writeTestWav (folder.getChildFile ("snare.wav"), 12000, 96000.0),
    };
    const juce::File loopFiles[] = {
        writeTestWav (folder.getChildFile ("loop long.wav"), 40000, 48000.0),
        writeTestWav (folder.getChildFile ("loop short.wav"), 20000, 22050.0),
        writeTestWav (folder.getChildFile ("loop tiny.wav"), 40, 48000.0), // installed but not cut
    };

    auto p = makeProcessorWithDirectOuts (2, rate, blockSize);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };

    std::thread audio ([&] {
        std::minstd_rand random (7);
        juce::AudioBuffer<float> buffer (p->getTotalNumOutputChannels(), blockSize);
        juce::MidiBuffer midi;
        uint64_t clock = 0;
        while (! stop.load())
        {
            const int b = blocks.load();
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    buffer.setSample (ch, i, (b / 40) % 2 == 0 ? 0.4f * std::sin (0.013f * (float) (clock + (uint64_t) i)) : 0.0f);
            clock += blockSize;

            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 36 + (int) (random() % 32), (juce::uint8) (1 + random() % 127)),
                           (int) (random() % blockSize));
            midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (int) (random() % 32)), (int) (random() % blockSize));
            if (random() % 30 == 0)
                midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);

            // The host automates on its audio thread between blocks.
            automate (*p, "tz48_drive_db", (float) (random() % 30) - 10.0f);
            if (random() % 20 == 0)
                automate (*p, "tz48_engine", (float) (random() % 15));
            if (random() % 20 == 0)
                automate (*p, "tz48_hardware", (float) (random() % 11));
            if (random() % 25 == 0)
                automate (*p, "tz48_listen_mode", (float) (random() % 7));
            if (random() % 25 == 0)
                automate (*p, "tz48_slot_morph", (float) (random() % 3) * 0.3f);
            if (random() % 30 == 0)
                automate (*p, "tz48_note_repeat", (float) (random() % 6));

            p->processBlock (buffer, midi);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFinite.fetch_add (1);
            blocks.fetch_add (1);
        }
    });

    std::minstd_rand random (11);
    juce::String status;
    float minColumn[8] {}, maxColumn[8] {};
    int actions = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= runAtMost
            || (elapsed >= runFor && blocks.load() > enoughBlocks && actions > enoughActions))
            break;

        switch (random() % 12)
        {
            case 0: p->loadPadSampleFile ((int) (random() % 8), padFiles[random() % 2], status); break;
            case 1: p->loadLoopFile (loopFiles[random() % 3], status); break;
            case 2: p->padDeck.armLiveResampler (0.25, 0.001f); break;
            case 3: p->padDeck.cancelLiveResampler(); break;
            case 4: p->setActiveSlot ((int) (random() % 4)); break;
            case 5: p->setRefSlot ((int) (random() % 4)); break;
            case 6: p->swapActiveAndRefSlots(); break;
            case 7: p->rollNewUnitSeed(); break;
            case 8: p->setAuditionSource ((int) (random() % 7)); break;
            case 9: p->setAuditionEnabled (random() % 2 == 0); break;
            case 10: p->getLoadedLoop(); break;
            default:
                p->padDeck.getPadName ((int) (random() % 8));
                p->padDeck.getPadWaveform ((int) (random() % 8), minColumn, maxColumn, 8, nullptr);
                p->padDeck.triggerPad ((int) (random() % 8), 0.9f);
                break;
        }
        ++actions;
        if (random() % 8 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5)); // let recordings finish now and then
    }
    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), enoughBlocks);
    EXPECT_GT (actions, enoughActions);
    EXPECT_EQ (nonFinite.load(), 0);
    folder.deleteRecursively();
}
