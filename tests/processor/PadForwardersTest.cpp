/*
 * Checks the processor's pad forwarders against the deck state they write: triggerPad stores a
 * velocity clamped to the range 0.05 to 1 in the deck's pendingVelocity slot, setPadHeld stores a
 * hold level in uiHeld where zero or below means released, and getPadName clamps the pad index
 * before reading the deck's name. Pads outside 0 to 7 leave trigger and hold state untouched,
 * which each test shows by zeroing the slots first and checking that all eight stay zero.
 */
#include "ProcessorTestHelpers.h"

#include <vector>

using namespace tz48test;

TEST (PadForwarders, TriggerClampsVelocityAndIgnoresBadPads)
{
    Tz48AudioProcessor p;
    auto& deck = p.padDeck;
    // Start from zero so a slot that was never written cannot pass by chance.
    for (auto& v : deck.pendingVelocity)
        v.store (0.0f);

    struct Case { int pad; float velocity; int expectPad; float expected; };
    const Case cases[] = {
        { 0, 0.94f, 0, 0.94f }, // the keyboard's velocity passes unchanged
        { 3, 2.0f, 3, 1.0f },   // above 1 clamps
        { 5, 0.0f, 5, 0.05f },  // a start is always audible
        { 7, -4.0f, 7, 0.05f },
    };
    for (const auto& c : cases)
    {
        p.triggerPad (c.pad, c.velocity);
        EXPECT_FLOAT_EQ (deck.pendingVelocity[(size_t) c.expectPad].load(), c.expected) << c.pad;
    }

    // Clear again so a write by any rejected pad below would show up as a nonzero slot.
    for (auto& v : deck.pendingVelocity)
        v.store (0.0f);
    p.triggerPad (-1, 1.0f);
    p.triggerPad (8, 1.0f);
    p.triggerPad (1000, 1.0f);
    for (auto& v : deck.pendingVelocity)
        EXPECT_EQ (v.load(), 0.0f);
}

TEST (PadForwarders, HoldClampsAndReleases)
{
    Tz48AudioProcessor p;
    auto& held = p.padDeck.uiHeld;

    // A positive hold under the floor is raised to 0.05, like a trigger velocity.
    p.setPadHeld (2, 0.01f);
    EXPECT_FLOAT_EQ (held[2].load(), 0.05f);
    p.setPadHeld (2, 0.7f);
    EXPECT_FLOAT_EQ (held[2].load(), 0.7f);
    p.setPadHeld (2, 0.0f);
    EXPECT_EQ (held[2].load(), 0.0f);
    p.setPadHeld (2, 0.7f);
    // A negative hold releases, the same as zero, rather than clamping up to 0.05.
    p.setPadHeld (2, -1.0f);
    EXPECT_EQ (held[2].load(), 0.0f);

    // Pad 2 was released above, so all eight slots must still be zero after these out-of-range
    // calls.
    p.setPadHeld (8, 1.0f);
    p.setPadHeld (-1, 1.0f);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (held[(size_t) i].load(), 0.0f) << i;
}

TEST (PadForwarders, NameClampsThePadAndKeepsUtf8)
{
    Tz48AudioProcessor p;
    p.prepareToPlay (48000.0, 256);

    EXPECT_EQ (p.getPadName (0), "KICK");
    // Indices clamp to the nearest end: -3 reads pad 0 and 9 reads pad 7.
    EXPECT_EQ (p.getPadName (-3), p.getPadName (0));
    EXPECT_EQ (p.getPadName (9), p.getPadName (7));
    EXPECT_EQ (p.getPadName (0), juce::String (p.padDeck.getPadName (0)));

    // 4800 samples at 48 kHz, a tenth of a second of a sine at half scale.
    std::vector<float> tone (4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin (0.03f * (float) i);
    const std::string name = "CAF\xc3\x89"; // "CAFE" with an acute E, as UTF-8
    ASSERT_TRUE (p.padDeck.loadPadSample (4, tone.data(), nullptr, (int) tone.size(), 48000.0, name));

    const auto shown = p.getPadName (4);
    // length() counts characters, so the two-byte E is one of four; a byte-wise conversion would
    // give five.
    EXPECT_EQ (shown.length(), 4);
    EXPECT_EQ (shown, juce::String (juce::CharPointer_UTF8 (name.c_str())));
}
