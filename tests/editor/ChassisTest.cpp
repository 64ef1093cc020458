/*
 * Checks the chassis background behind the editor panel. It tests how a raw hardware value becomes
 * a row, how a seed becomes a unit label, its mouse and painting flags, and when refresh() reports
 * a change. refresh() returns true after the hardware parameter, the active slot's seed, the
 * status text or the palette changes, and false after a render with nothing new. The fixture hands
 * the chassis its processor, a palette and a status string, so a test changes what the chassis
 * shows by assigning to those members.
 */
#include "ImageChecks.h"

#include "editor/Tz48ChassisBackground.h"
#include "processor/Tz48AudioProcessor.h"

#include <gtest/gtest.h>

namespace
{
    struct ChassisFixture : ::testing::Test
    {
        ChassisFixture()
        {
            // The status-line rectangles checked in StatusLineAppearsOnlyWithText are in the
            // coordinates of this 1320 by 880 panel.
            chassis.setSize (1320, 880);
        }

        Tz48AudioProcessor processor;
        Tz48Palette palette = paletteForHardware (1);
        juce::String status;
        // Declared last so that the processor, palette and status it points at are built before it
        // and destroyed after it.
        Tz48ChassisBackground chassis { processor, &palette, &status };
    };
}

TEST (Chassis, HardwareRowOfARawValue)
{
    // Truncates toward zero and clamps to 0..10: 10.9 gives 10, 3.99 gives 3, 25 and infinity give
    // 10, -0.5 gives 0, and NaN falls to 0.
    const std::pair<float, int> cases[] = {
        { 10.9f, 10 }, { -0.5f, 0 }, { 0.0f, 0 }, { 3.99f, 3 }, { 25.0f, 10 },
        { std::numeric_limits<float>::quiet_NaN(), 0 }, { std::numeric_limits<float>::infinity(), 10 },
    };
    for (const auto& [raw, row] : cases)
        EXPECT_EQ (Tz48ChassisBackground::hardwareRowFor (raw), row) << raw;
}

TEST (Chassis, UnitNumberIsTheSeedsLowSixteenBitsInHex)
{
    EXPECT_EQ (Tz48ChassisBackground::unitText (0x00AF), "UNIT #00AF");
    // Only the low sixteen bits count: 0x7D4E0059 keeps 0x0059, printed as four upper-case hex
    // digits.
    EXPECT_EQ (Tz48ChassisBackground::unitText (0x7D4E0059), "UNIT #0059");
    EXPECT_EQ (Tz48ChassisBackground::unitText (0xFFFF0000ull), "UNIT #0000");
    EXPECT_EQ (Tz48ChassisBackground::unitText (0x123456789ABCDEFull), "UNIT #CDEF");
}

TEST_F (ChassisFixture, LetsClicksThroughAndIsBufferedAndOpaque)
{
    bool self = true, children = true;
    // Both flags start true so the test can see that the call wrote false into each.
    chassis.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_TRUE (chassis.isOpaque());
    // A non-null cached image means the chassis paints into a buffer rather than straight to the
    // screen.
    EXPECT_NE (chassis.getCachedComponentImage(), nullptr);
}

TEST_F (ChassisFixture, RefreshFollowsHardwareUnitStatusAndPalette)
{
    // After a render nothing has changed, so refresh() has nothing to report.
    tz48test::renderComponent (chassis);
    EXPECT_FALSE (chassis.refresh());

    processor.setParameterPlain ("tz48_hardware", 4.0f);
    EXPECT_TRUE (chassis.refresh());
    EXPECT_EQ (chassis.getHardwareRow(), 4);

    // Only the active slot's seed feeds the unit label, so that is the one rewritten; its low bits
    // 0x00AF give "UNIT #00AF".
    processor.slotSeeds[(size_t) processor.getActiveSlot()].store (0xBEEF00AFull);
    EXPECT_TRUE (chassis.refresh());
    EXPECT_EQ (chassis.getUnitText(), "UNIT #00AF");
    tz48test::renderComponent (chassis);
    EXPECT_FALSE (chassis.refresh());

    status = "Loaded kick.wav onto pad 1.";
    EXPECT_TRUE (chassis.refresh());
    tz48test::renderComponent (chassis);
    EXPECT_FALSE (chassis.refresh());

    // The chassis holds a pointer to this member, so assigning a new palette is enough for
    // refresh() to see it.
    palette = paletteForHardware (6);
    EXPECT_TRUE (chassis.refresh());
}

TEST_F (ChassisFixture, StatusLineAppearsOnlyWithText)
{
    const juce::Rectangle<int> statusArea (30, 77, 330, 14);
    const auto without = tz48test::renderComponent (chassis);
    // Tolerance 40 around palette colour 6; with no status text, no pixel in the line's area is
    // near that colour.
    EXPECT_EQ (tz48test::countPixelsNear (without, statusArea, palette[6], 40), 0);

    status = "A very long status line that the panel squeezes into its single line of text without wrapping it";
    chassis.refresh();
    const auto with = tz48test::renderComponent (chassis);
    // More than 30 text-coloured pixels show the long line was drawn.
    EXPECT_GT (tz48test::countPixelsNear (with, statusArea, palette[6], 40), 30);
    // Nothing spills below the line into the section box under the header.
    EXPECT_EQ (tz48test::countPixelsNear (with, { 30, 96, 330, 8 }, palette[6], 40), 0);
}
