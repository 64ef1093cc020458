/*
 * Checks the panel look-and-feel: how applying a palette fills JUCE colour IDs, what its colour,
 * font-size and slider-layout helpers compute, which embedded typefaces it serves, and how
 * buttons, combo boxes and sliders draw. Most tests use a fixture whose look-and-feel has palette
 * 3 applied. They render into ARGB images and compare chosen pixels, pixel counts or whole images
 * using the local helpers. The last test lays out a set of controls on a panel for two themes and
 * renders it at double scale. It then saves a screenshot and checks colour counts and tinted text
 * through the ImageChecks helpers.
 */
#include "ImageChecks.h"

#include "editor/Tz48Fonts.h"
#include "editor/Tz48LookAndFeel.h"

#include <gtest/gtest.h>

namespace
{
    // Draws at the component's own size without scaling, so pixel coordinates in the tests equal
    // component coordinates.
    juce::Image render (juce::Component& c)
    {
        juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
        juce::Graphics g (image);
        c.paintEntireComponent (g, true);
        return image;
    }

    // A pixel counts only when fully opaque and each of red, green and blue lies within tolerance,
    // so half-covered edge pixels of text are left out.
    int countPixels (const juce::Image& image, juce::Colour colour, int tolerance = 0)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto p = image.getPixelAt (x, y);
                if (std::abs (p.getRed() - colour.getRed()) <= tolerance && std::abs (p.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (p.getBlue() - colour.getBlue()) <= tolerance && p.getAlpha() == 255)
                    ++n;
            }
        return n;
    }

    // True only for equal bounds and exactly equal pixels, alpha included.
    bool sameImages (const juce::Image& a, const juce::Image& b)
    {
        if (a.getBounds() != b.getBounds())
            return false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;
        return true;
    }

    struct LookAndFeelFixture : ::testing::Test
    {
        LookAndFeelFixture()
        {
            // Applied in the constructor so every fixture test starts with the colour IDs already
            // written for palette 3.
            laf.palette = paletteForHardware (3);
            laf.applyPalette();
        }

        Tz48LookAndFeel laf;
    };
}

TEST (LookAndFeel, StartsWithThemeOneWithoutApplyingIt)
{
    Tz48LookAndFeel laf;
    // A new instance holds palette 1 but has not yet written it into its colour IDs, so the combo
    // text colour still differs from entry 5.
    EXPECT_EQ (laf.palette, paletteForHardware (1));
    EXPECT_NE (laf.findColour (juce::ComboBox::textColourId), laf.palette[5]);
}

TEST_F (LookAndFeelFixture, ApplyPaletteWritesTheNineColourIds)
{
    const auto& p = laf.palette;
    EXPECT_EQ (laf.findColour (juce::PopupMenu::backgroundColourId), p[3].darker (0.35f));
    EXPECT_EQ (laf.findColour (juce::PopupMenu::textColourId), p[9]);
    // The highlight keeps the red, green and blue of entry 5 and replaces its alpha byte with
    // 0x47. The editor outline below does the same with 0x73.
    EXPECT_EQ (laf.findColour (juce::PopupMenu::highlightedBackgroundColourId).getARGB(), (p[5].getARGB() & 0xFFFFFFu) | 0x47000000u);
    EXPECT_EQ (laf.findColour (juce::PopupMenu::highlightedTextColourId).getARGB(), 0xFFFFFFFFu);
    EXPECT_EQ (laf.findColour (juce::ComboBox::textColourId), p[5]);
    EXPECT_EQ (laf.findColour (juce::Label::textColourId), p[5]);
    EXPECT_EQ (laf.findColour (juce::TextEditor::backgroundColourId), p[11].darker (0.25f));
    EXPECT_EQ (laf.findColour (juce::TextEditor::textColourId), p[5]);
    EXPECT_EQ (laf.findColour (juce::TextEditor::outlineColourId).getARGB(), (p[5].getARGB() & 0xFFFFFFu) | 0x73000000u);
}

TEST (LookAndFeel, DarkerByANegativeAmountBrightensWithoutTheFrameworkAssertion)
{
    const juce::Colour c (0xFF222933);
    // For positive amounts the result must equal JUCE's darker exactly.
    EXPECT_EQ (Tz48LookAndFeel::darkerBy (c, 0.25f), c.darker (0.25f));
    EXPECT_EQ (Tz48LookAndFeel::darkerBy (c, 0.08f), c.darker (0.08f));
    // -0.12: each channel divided by 0.88, truncated.
    const auto hover = Tz48LookAndFeel::darkerBy (c, -0.12f);
    // Worked example: 0x22 is 34, and 34 / 0.88 is about 38.6, truncated to 38. Green 41 likewise
    // gives 46 and blue 51 gives 57.
    EXPECT_EQ (hover.getRed(), (int) (0x22 / 0.88f));
    EXPECT_EQ (hover.getGreen(), (int) (0x29 / 0.88f));
    EXPECT_EQ (hover.getBlue(), (int) (0x33 / 0.88f));
    // Opaque input stays opaque. In the next check 0xF0 is 240, and 240 / 0.88 exceeds 255, so
    // that channel caps at 255 while alpha 0x80 passes through unchanged.
    EXPECT_EQ (hover.getAlpha(), 255);
    // Bright channels cap at white instead of wrapping.
    EXPECT_EQ (Tz48LookAndFeel::darkerBy (juce::Colour (0x80F0E8FF), -0.12f).getARGB(), 0x80FFFFFFu);
}

TEST (LookAndFeel, ButtonFontSizeRule)
{
    // At height 25, width 41 gives 10 but width 42 gives 9.5, so the rule depends on width as well
    // as height. Widths 100 and 30 with heights 24 and 20 both give 9.
    EXPECT_EQ (Tz48LookAndFeel::buttonFontHeight (100, 24), 9.0f);
    EXPECT_EQ (Tz48LookAndFeel::buttonFontHeight (30, 20), 9.0f);
    EXPECT_EQ (Tz48LookAndFeel::buttonFontHeight (41, 25), 10.0f);
    EXPECT_EQ (Tz48LookAndFeel::buttonFontHeight (42, 25), 9.5f);
}

TEST_F (LookAndFeelFixture, SliderLayoutByStyle)
{
    struct Case
    {
        juce::Slider::SliderStyle style;
        int w, h;
        juce::Rectangle<int> slider, text;
    };
    const Case cases[] = {
        { juce::Slider::LinearHorizontal, 300, 30, { 44, 0, 212, 30 }, { 258, 2, 40, 26 } },
        { juce::Slider::LinearHorizontal, 60, 30, { 44, 0, 0, 30 }, { 18, 2, 40, 26 } },
        { juce::Slider::RotaryHorizontalVerticalDrag, 70, 90, { 0, 20, 70, 50 }, { 2, 70, 66, 18 } },
        { juce::Slider::RotaryHorizontalVerticalDrag, 70, 30, { 0, 20, 70, 0 }, { 2, 10, 66, 18 } },
        { juce::Slider::LinearVertical, 52, 250, { 0, 24, 52, 202 }, { 3, 228, 46, 20 } },
    };
    // Horizontal sliders put the text box at the right, at x = width - 42 (300 gives 258, 60 gives
    // 18), even with TextBoxBelow. Their track starts at x 44 with width - 88, clamped to 0 when
    // 60 - 88 is negative. Rotary sliders put the track at y 20 with height - 40 and the text at
    // height - 20, so height 30 gives track height 0 and text at y 10.
    for (const auto& c : cases)
    {
        juce::Slider s (c.style, juce::Slider::TextBoxBelow);
        s.setSize (c.w, c.h);
        const auto layout = laf.getSliderLayout (s);
        EXPECT_EQ (layout.sliderBounds, c.slider) << c.style << " " << c.w << "x" << c.h;
        EXPECT_EQ (layout.textBoxBounds, c.text) << c.style << " " << c.w << "x" << c.h;
    }
}

TEST (LookAndFeel, FontsUseTheEmbeddedFaces)
{
    const auto crt = crtFont (10.2f), panel = panelFont (9.0f, 0.06f), headline = headlineFont (19.5f, 0.04f);
    // Each helper must return the very typeface object that tz48fonts serves, compared by pointer.
    EXPECT_EQ (crt.getTypefacePtr(), tz48fonts::crtTypeface());
    EXPECT_EQ (panel.getTypefacePtr(), tz48fonts::panelTypeface());
    EXPECT_EQ (headline.getTypefacePtr(), tz48fonts::headlineTypeface());
    EXPECT_FLOAT_EQ (crt.getHeight(), 10.2f);
    EXPECT_FLOAT_EQ (crt.getExtraKerningFactor(), 0.0f);
    EXPECT_FLOAT_EQ (panel.getExtraKerningFactor(), 0.06f);
    EXPECT_FLOAT_EQ (headline.getHeight(), 19.5f);
    EXPECT_TRUE (crt.isBold() && panel.isBold());

    // The CRT face is narrowed to the advance of the panel's original monospaced face: 0.55 em, whose
    // em is 1 / 1.171 of the font height (ascent plus descent).
    EXPECT_NEAR (crt.getStringWidthFloat ("MMMMMMMMMM"), 10 * 10.2f * 0.5498f / 1.171f, 0.6f);
    // Equal widths for narrow and wide letters show that the CRT face is monospaced.
    EXPECT_FLOAT_EQ (crt.getStringWidthFloat ("iiiii"), crt.getStringWidthFloat ("WWWWW"));

    // The same request gives the same font, shared.
    EXPECT_EQ (panelFont (9.0f, 0.06f), panel);
}

TEST_F (LookAndFeelFixture, ServesTheEmbeddedFacesForThePanelFamilyNames)
{
    // Consolas maps to the CRT face, Arial to the panel face and Arial Black to the headline face.
    // A font with no family must still resolve to some typeface.
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font ("Consolas", 10.0f, juce::Font::bold)), tz48fonts::crtTypeface());
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font ("Arial", 10.0f, juce::Font::bold)), tz48fonts::panelTypeface());
    EXPECT_EQ (laf.getTypefaceForFont (juce::Font ("Arial Black", 10.0f, juce::Font::plain)), tz48fonts::headlineTypeface());
    EXPECT_NE (laf.getTypefaceForFont (juce::Font (12.0f)), nullptr);
}

TEST (LookAndFeel, FontsRequestedByNameResolveToTheEmbeddedFacesWhileItIsTheDefault)
{
    Tz48LookAndFeel laf;
    // Made the default so that fonts constructed by name, outside any component, resolve through
    // this look-and-feel.
    juce::LookAndFeel::setDefaultLookAndFeel (&laf);
    const juce::Font consolas ("Consolas", 12.0f, juce::Font::bold), black ("Arial Black", 12.0f, juce::Font::plain);
    EXPECT_EQ (consolas.getTypefacePtr(), tz48fonts::crtTypeface());
    EXPECT_EQ (black.getTypefacePtr(), tz48fonts::headlineTypeface());
    // Reset before laf leaves scope so the default no longer points at it.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

TEST (LookAndFeel, EmbeddedFontsDrawText)
{
    for (const auto& font : { crtFont (12.0f), panelFont (12.0f, 0.0f), headlineFont (12.0f, 0.0f) })
    {
        // A fresh transparent image per font means the count covers only this font's text.
        juce::Image image (juce::Image::ARGB, 120, 20, true);
        {
            juce::Graphics g (image);
            g.setColour (juce::Colours::white);
            g.setFont (font);
            g.drawText ("TZ-48 UNIT", image.getBounds(), juce::Justification::centred, false);
        }
        // More than 40 near-white opaque pixels show that the face draws glyphs rather than
        // nothing.
        EXPECT_GT (countPixels (image, juce::Colours::white, 40), 40) << font.getTypefaceName();
    }
}

TEST_F (LookAndFeelFixture, AltTintPresenceCountsNotItsValue)
{
    juce::TextButton plain ("A"), alt ("B");
    for (auto* b : { &plain, &alt })
    {
        b->setLookAndFeel (&laf);
        b->setSize (60, 30);
        b->setToggleState (true, juce::dontSendNotification);
    }
    // The property is present but false, and the test still expects the alt tint, so drawing goes
    // by the property's presence alone.
    alt.getProperties().set ("altTint", false);

    // The lamp strip of a lit button is drawn in its tint.
    const auto lampPixel = [] (const juce::Image& im) { return im.getPixelAt (30, 4); };
    // Pixel (30, 4) lies in the lamp strip at the top centre of the 60 by 30 button. The plain
    // button uses entry 5 and the tinted one entry 6.
    EXPECT_EQ (lampPixel (render (plain)), laf.palette[5]);
    EXPECT_EQ (lampPixel (render (alt)), laf.palette[6]);
    plain.setLookAndFeel (nullptr);
    alt.setLookAndFeel (nullptr);
}

TEST_F (LookAndFeelFixture, HighlightedAndDownShowsTheDownFace)
{
    juce::TextButton b ("");
    b.setSize (60, 30);
    juce::Image down (juce::Image::ARGB, 60, 30, true), hover (juce::Image::ARGB, 60, 30, true);
    {
        juce::Graphics g (down);
        // The last two arguments are highlighted and down. With both true, the down face (entry 2
        // darkened by 0.25) must win over the hover face.
        laf.drawButtonBackground (g, b, {}, true, true);
    }
    {
        juce::Graphics g (hover);
        laf.drawButtonBackground (g, b, {}, true, false);
    }
    EXPECT_EQ (down.getPixelAt (30, 15), laf.palette[2].darker (0.25f));
    // Highlighted but not down draws entry 2 brightened through darkerBy with -0.12, the path that
    // avoids the framework assertion of darker for negative amounts.
    EXPECT_EQ (hover.getPixelAt (30, 15), Tz48LookAndFeel::darkerBy (laf.palette[2], -0.12f));
}

TEST_F (LookAndFeelFixture, TinyControlsDrawWithoutNegativeFrames)
{
    juce::TextButton b ("X");
    juce::ComboBox box;
    // Sizes from 0 up draw into an 8 by 8 image. The test passes when none of these calls asserts
    // or crashes, which SUCCEED records.
    for (int size : { 0, 1, 2, 3, 5 })
    {
        b.setSize (size, size);
        box.setSize (size, size);
        juce::Image image (juce::Image::ARGB, 8, 8, true);
        juce::Graphics g (image);
        laf.drawButtonBackground (g, b, {}, true, false);
        laf.drawButtonText (g, b, true, false);
        laf.drawComboBox (g, size, size, false, 0, 0, 0, 0, box);
    }
    SUCCEED();
}

TEST_F (LookAndFeelFixture, SliderPositionBeyondTheTrackDrawsAtItsEnd)
{
    juce::Slider s (juce::Slider::LinearVertical, juce::Slider::NoTextBox);
    s.setSize (52, 250);
    const auto draw = [&] (float pos)
    {
        juce::Image image (juce::Image::ARGB, 52, 250, true);
        juce::Graphics g (image);
        // The arguments are x, y, width, height, the thumb position, then the track's minimum and
        // maximum positions.
        laf.drawLinearSlider (g, 0, 24, 52, 202, pos, 32.0f, 218.0f, juce::Slider::LinearVertical, s);
        return image;
    };
    // Track from y 32 to 218.
    EXPECT_TRUE (sameImages (draw (-50.0f), draw (32.0f)));
    EXPECT_TRUE (sameImages (draw (900.0f), draw (218.0f)));
    EXPECT_FALSE (sameImages (draw (100.0f), draw (218.0f)));

    juce::Slider h (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    h.setSize (300, 30);
    const auto drawH = [&] (float pos)
    {
        juce::Image image (juce::Image::ARGB, 300, 30, true);
        juce::Graphics g (image);
        // The horizontal track runs from x 48 to 252 inside the slider bounds used in the layout
        // test.
        laf.drawLinearSlider (g, 44, 0, 212, 30, pos, 48.0f, 252.0f, juce::Slider::LinearHorizontal, h);
        return image;
    };
    EXPECT_TRUE (sameImages (drawH (-10.0f), drawH (48.0f)));
    EXPECT_TRUE (sameImages (drawH (1000.0f), drawH (252.0f)));
}

TEST (LookAndFeel, ControlsRenderWithThePanelLook)
{
    // Themes 1 and 9 each get their own look-and-feel, panel and controls.
    for (int theme : { 1, 9 })
    {
        Tz48LookAndFeel laf;
        laf.palette = paletteForHardware (theme);
        laf.applyPalette();

        juce::Component panel;
        panel.setLookAndFeel (&laf);
        panel.setSize (420, 260);
        panel.setOpaque (true);

        juce::TextButton off ("H02  26K TDM"), on ("SCOPE"), alt ("ABX"), narrow ("A");
        on.setToggleState (true, juce::dontSendNotification);
        alt.setToggleState (true, juce::dontSendNotification);
        alt.getProperties().set ("altTint", true);
        juce::ComboBox combo;
        combo.addItem ("QM03 OVERTONIA-12", 1);
        combo.setSelectedId (1, juce::dontSendNotification);
        juce::Slider fader (juce::Slider::LinearVertical, juce::Slider::TextBoxBelow), sub (juce::Slider::LinearVertical, juce::Slider::TextBoxBelow);
        juce::Slider knob (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::TextBoxBelow), morph (juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight);
        fader.setName ("DRIVE");
        sub.setName ("FOLD");
        // Marks this fader with the subspace property, so it is drawn differently from the plain
        // fader beside it in the screenshot.
        sub.getProperties().set ("subspace", true);
        knob.setName ("CUTOFF");
        morph.setName ("MORPH");
        for (auto* s : { &fader, &sub, &knob, &morph })
        {
            s->setRange (0.0, 1.0);
            s->setValue (0.62, juce::dontSendNotification);
        }

        struct Placed
        {
            juce::Component* c;
            juce::Rectangle<int> r;
        };
        const Placed placed[] = {
            { &off, { 10, 10, 110, 26 } }, { &on, { 130, 10, 70, 26 } }, { &alt, { 210, 10, 60, 26 } },
            { &narrow, { 280, 10, 30, 30 } }, { &combo, { 10, 50, 200, 26 } }, { &morph, { 220, 50, 190, 26 } },
            { &fader, { 10, 90, 60, 160 } }, { &sub, { 80, 90, 60, 160 } }, { &knob, { 160, 90, 90, 110 } },
        };
        // Added first, so each control lays itself out with the panel's look-and-feel.
        for (const auto& p : placed)
        {
            panel.addAndMakeVisible (p.c);
            p.c->setBounds (p.r);
        }

        struct Backdrop : juce::Component
        {
            juce::Colour colour;
            void paint (juce::Graphics& g) override { g.fillAll (colour); }
        } backdrop;
        // Filled with palette entry 2 and sent to the back, it paints the panel face under all the
        // controls.
        backdrop.colour = laf.palette[2];
        backdrop.setBounds (panel.getLocalBounds());
        panel.addChildComponent (backdrop);
        backdrop.setVisible (true);
        backdrop.toBack();

        // Rendered at double scale, so the pixel regions below are the panel rectangles doubled.
        const auto image = tz48test::renderComponent (panel, 2.0f);
        EXPECT_TRUE (tz48test::saveScreenshot (image, "lookandfeel_controls_theme" + juce::String (theme)).existsAsFile());
        // More than 300 distinct colours shows that shading and text were drawn rather than flat
        // fills alone.
        EXPECT_GT (tz48test::countDistinctColours (image), 300);
        // Lit button texts in the brightened tint, knob and fader names in the bright text colour.
        EXPECT_GT (tz48test::countPixelsNear (image, { 260, 20, 140, 52 }, laf.palette[5].brighter (0.25f), 40), 40);
        // The first region, x 260..400 and y 20..72, is the lit SCOPE button doubled, where text
        // uses entry 5 brightened by 0.25. This region, x 20..260 and y 180..224, is the top of
        // the two faders doubled, where names use entry 9.
        EXPECT_GT (tz48test::countPixelsNear (image, { 20, 180, 240, 44 }, laf.palette[9], 50), 40);

        // Detaches the controls and the look-and-feel from the panel before the loop body's locals
        // are destroyed.
        panel.removeAllChildren();
        panel.setLookAndFeel (nullptr);
    }
}
