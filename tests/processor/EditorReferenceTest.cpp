// An open editor shows the reference scope, the null level and the reference gain, so the reference
// engines keep running while one is open; what the host hears does not change either way.

#include "ProcessorTestHelpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tz48test
{
namespace
{

// Reads the state from the left rack only.
bool referenceParked (const Tz48AudioProcessor& p)
{
    return p.converter.getRackL().isReferenceParked();
}

// Feeds an empty MIDI buffer and a per-channel sine; the two channels differ by one radian of
// phase. For each block it appends channel 0 and then channel 1, so the result holds blocks × 2 ×
// blockSize samples.
std::vector<float> render (Tz48AudioProcessor& p, int blocks, int blockSize)
{
    std::vector<float> out;
    // At least two channels, so the two-channel input loops stay in range whatever the output
    // count.
    juce::AudioBuffer<float> buffer (juce::jmax (2, p.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.021f * (float) (b * blockSize + i) + (float) ch));
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert (out.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
    }
    return out;
}

TEST (EditorReference, TheReferenceRunsWhileAnEditorIsOpen)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 128);
    // The reference engines need a ref slot distinct from the active one to have anything to run.
    ASSERT_NE (p.getActiveSlot(), p.getRefSlot());

    // With no editor open, the reference is running but parked.
    render (p, 2, 128);
    EXPECT_TRUE (p.converter.getRackL().isReferenceRunning());
    EXPECT_TRUE (referenceParked (p));

    for (int round = 0; round < 2; ++round)
    {
        // `createEditorIfNeeded` returns the editor, and this `unique_ptr` takes ownership of it.
        std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        render (p, 2, 128);
        EXPECT_FALSE (referenceParked (p)) << "round " << round;

        // As every wrapper closes an editor.
        p.editorBeingDeleted (editor.get());
        editor.reset();
        render (p, 2, 128);
        EXPECT_TRUE (referenceParked (p)) << "round " << round;
    }
}

TEST (EditorReference, TheHostHearsTheSameWithTheEditorOpenOrClosed)
{
    Tz48AudioProcessor closed, open;
    for (auto* p : { &closed, &open })
        p->prepareToPlay (48000.0, 96);
    // Only `open` has an editor. `closed` renders with none.
    std::unique_ptr<juce::AudioProcessorEditor> editor (open.createEditorIfNeeded());

    const auto a = render (closed, 40, 96);
    const auto b = render (open, 40, 96);
    EXPECT_FALSE (referenceParked (open));
    EXPECT_TRUE (referenceParked (closed));
    ASSERT_EQ (a.size(), b.size());
    // Exact sample equality: running the reference for display must not touch what the host hears.
    for (size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ (a[i], b[i]) << "sample " << i;
    EXPECT_EQ (closed.getLatencySamples(), open.getLatencySamples());

    // Tells the processor before the `unique_ptr` deletes the editor at the end of the scope.
    open.editorBeingDeleted (editor.get());
}

} // namespace
} // namespace tz48test
