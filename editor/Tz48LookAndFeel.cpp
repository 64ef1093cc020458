/*
 * Draws the editor's standard JUCE controls as a dark hardware panel, reading every colour from
 * the public palette member at paint time, so a palette change shows on the next repaint of any
 * control drawn here. Colours that JUCE looks up by colour id (menus, labels, text editors, combo
 * box text) follow the palette only after applyPalette copies it across. Buttons and sliders
 * switch to an alternate tint when a component property is present, whatever its value. All text
 * uses the embedded panel font, and getTypefaceForFont maps font requests by family name onto the
 * embedded faces.
 */
#include "editor/Tz48LookAndFeel.h"

#include "editor/Tz48Fonts.h"

namespace
{
    // Only the presence of the key is tested, so a property set to false still counts as set.
    bool hasProperty (const juce::Component& c, const char* key)
    {
        return c.getProperties().contains (juce::Identifier (key));
    }

    // The thumb and knob drop shadow.
    const juce::DropShadow& controlShadow()
    {
        // Built once on first use and shared by every thumb and knob drawn: radius 5, offset 2 px
        // downward.
        static const juce::DropShadow shadow (juce::Colour (0x8C000000), 5, { 0, 2 });
        return shadow;
    }
}

// The palette starts as paletteForHardware (1); whoever replaces it must also call applyPalette
// for the parts JUCE draws from colour ids.
Tz48LookAndFeel::Tz48LookAndFeel()
    : palette (paletteForHardware (1))
{
}

Tz48LookAndFeel::~Tz48LookAndFeel() = default;

juce::Colour Tz48LookAndFeel::darkerBy (juce::Colour c, float amount) noexcept
{
    // JUCE's darker() for amount >= 0; a negative amount brightens by the same rule, which JUCE's
    // own function refuses, so the channels are scaled here and capped at white.
    const float factor = 1.0f / (1.0f + amount);
    // Worked numbers: amount 0.25 gives factor 0.8, so a channel of 200 becomes 160; amount -0.12
    // gives factor about 1.136, so 200 becomes 227 and 240 would become 272, capped at 255. Alpha
    // is kept unchanged.
    const auto channel = [factor] (juce::uint8 v)
    {
        const float scaled = factor * (float) v;
        return (juce::uint8) (scaled >= 255.0f ? 255 : (int) scaled);
    };
    return juce::Colour (channel (c.getRed()), channel (c.getGreen()), channel (c.getBlue()), c.getAlpha());
}

// Sets the colour ids once; JUCE's own drawing of these components reads the ids, not the palette,
// so this must run again after the palette is replaced.
void Tz48LookAndFeel::applyPalette()
{
    setColour (juce::PopupMenu::backgroundColourId, palette[3].darker (0.35f));
    setColour (juce::PopupMenu::textColourId, palette[9]);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, palette[5].withAlpha ((juce::uint8) 0x47));
    setColour (juce::PopupMenu::highlightedTextColourId, juce::Colour (0xFFFFFFFF));
    setColour (juce::ComboBox::textColourId, palette[5]);
    setColour (juce::Label::textColourId, palette[5]);
    setColour (juce::TextEditor::backgroundColourId, palette[11].darker (0.25f));
    setColour (juce::TextEditor::textColourId, palette[5]);
    setColour (juce::TextEditor::outlineColourId, palette[5].withAlpha ((juce::uint8) 0x73));
}

// Buttons 24 px high or less get 9.0 whatever their width; taller ones get 10.0 when narrower than
// 42 px and 9.5 otherwise, e.g. 40 x 30 gives 10.0 and 80 x 30 gives 9.5.
float Tz48LookAndFeel::buttonFontHeight (int width, int height) noexcept
{
    if (height <= 24)
        return 9.0f;
    return width < 42 ? 10.0f : 9.5f;
}

void Tz48LookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                            bool highlighted, bool down)
{
    // The bezel is inset 1 px on every side; jmax keeps the sizes non-negative for components
    // under 2 px.
    const float w = (float) juce::jmax (button.getWidth() - 2, 0);
    const float h = (float) juce::jmax (button.getHeight() - 2, 0);
    const bool on = button.getToggleState();
    // The background colour JUCE passes in is unused; the tint comes from the palette and is
    // switched by the altTint property.
    const auto tint = hasProperty (button, "altTint") ? palette[6] : palette[5];

    g.setColour (palette[4]);
    g.fillRoundedRectangle (1.0f, 1.0f, w, h, 4.5f);

    // The face sits 2.3 px in and is 2.6 px smaller than the bezel, so a 1.3 px bezel rim shows on
    // the left, top, right and bottom alike.
    const float fw = juce::jmax (w - 2.6f, 0.0f), fh = juce::jmax (h - 2.6f, 0.0f);
    const juce::Rectangle<float> face (2.3f, 2.3f, fw, fh);

    juce::Colour faceColour;
    // Toggle state wins over press and hover, so a lit button keeps its tinted face even while
    // held down. Otherwise the darkerBy amounts 0.25, 0.08 and -0.12 make the pressed face
    // darkest, the idle face slightly dark and the hover face lighter than the panel colour.
    if (on)
        faceColour = tint.withAlpha ((juce::uint8) 0x42).interpolatedWith (palette[2], 0.35f);
    else if (down)
        faceColour = darkerBy (palette[2], 0.25f);
    else if (highlighted)
        faceColour = darkerBy (palette[2], -0.12f); // the hover face is lighter than the panel
    else
        faceColour = darkerBy (palette[2], 0.08f);
    g.setColour (faceColour);
    g.fillRoundedRectangle (face, 3.6f);

    // Lit buttons get a solid tint outline 1.4 px wide; unlit ones get a 0.9 px outline whose
    // alpha rises from 71 to 140 on hover.
    g.setColour (on ? tint : palette[10].withAlpha ((juce::uint8) (highlighted ? 140 : 71)));
    g.drawRoundedRectangle (face, 3.6f, on ? 1.4f : 0.9f);

    if (on)
    {
        // Lamp strip along the top of a lit button.
        g.setColour (tint);
        // The strip starts at x 6.3 and spans fw - 8 px, just below the face's top edge at 2.3.
        g.fillRoundedRectangle (6.3f, 3.8f, fw - 8.0f, 2.2f, 1.0f);
    }
}

// Uses the same altTint rule as drawButtonBackground, so the text and the lamp strip share a
// colour. Lit text is the tint brightened; unlit text is palette colour 9, slightly transparent
// unless hovered.
void Tz48LookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool)
{
    const bool on = button.getToggleState();
    const auto tint = hasProperty (button, "altTint") ? palette[6] : palette[5];

    if (on)
        g.setColour (tint.brighter (0.25f));
    else
        g.setColour (highlighted ? palette[9] : palette[9].withAlpha ((juce::uint8) 0xD1));

    const int W = button.getWidth(), H = button.getHeight();
    g.setFont (panelFont (buttonFontHeight (W, H), 0.03f));
    // One line only, inside a 2 px margin; drawFittedText may squeeze the text to 78 % of its
    // width before shortening it.
    g.drawFittedText (button.getButtonText(), { 2, 2, juce::jmax (W - 4, 0), juce::jmax (H - 4, 0) },
                      juce::Justification::centred, 1, 0.78f);
}

juce::Font Tz48LookAndFeel::getPopupMenuFont()
{
    return panelFont (11.8f, 0.03f);
}

void Tz48LookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int, juce::ComboBox&)
{
    // Same bezel-and-face build as the buttons, with a 2.5 px inset and a 3 px shrink, so the rim
    // is 1.5 px on each side. Button state and button bounds are ignored, and the arrow is placed
    // from the face width alone.
    const float w = (float) juce::jmax (width - 2, 0), h = (float) juce::jmax (height - 2, 0);
    g.setColour (palette[4]);
    g.fillRoundedRectangle (1.0f, 1.0f, w, h, 4.5f);

    const float fw = juce::jmax (w - 3.0f, 0.0f), fh = juce::jmax (h - 3.0f, 0.0f);
    const juce::Rectangle<float> face (2.5f, 2.5f, fw, fh);
    g.setColour (palette[11].brighter (0.08f));
    g.fillRoundedRectangle (face, 3.5f);
    g.setColour (palette[5].withAlpha ((juce::uint8) 0x73));
    g.drawRoundedRectangle (face, 3.5f, 1.0f);

    // Drop-down arrow near the right end.
    const float cx = 2.5f + fw - 10.0f, cy = 2.5f + fh * 0.5f;
    juce::Path arrow;
    // The arrow's centre is 10 px in from the face's right edge and vertically centred; the
    // triangle is 7.2 px wide and points down.
    arrow.addTriangle (cx - 3.6f, cy - 2.0f, cx + 3.6f, cy - 2.0f, cx, cy + 2.8f);
    g.setColour (palette[5]);
    g.fillPath (arrow);
}

juce::Font Tz48LookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return panelFont (11.0f, 0.03f);
}

// Fixed pixel splits by style, and any style other than horizontal and rotary drag gets the
// vertical-fader split. Example for a horizontal slider 200 px wide: text box at x 158 and 40
// wide, track from x 44 and 112 wide, which leaves the left 44 px for the name drawLinearSlider
// writes there.
juce::Slider::SliderLayout Tz48LookAndFeel::getSliderLayout (juce::Slider& slider)
{
    const int W = slider.getWidth(), H = slider.getHeight();
    juce::Slider::SliderLayout layout;
    switch (slider.getSliderStyle())
    {
        case juce::Slider::LinearHorizontal:
            layout.textBoxBounds = { W - 42, 2, 40, H - 4 };
            layout.sliderBounds = { 44, 0, juce::jmax (juce::jmax (W - 44, 0) - 44, 0), H };
            break;
        case juce::Slider::RotaryHorizontalVerticalDrag:
            // Rotary: a 20 px name strip at the top (drawRotarySlider writes the name in y 1..19)
            // and an 18 px text box at the bottom; the knob gets the height less 40 px in between.
            layout.textBoxBounds = { 2, H - 20, W - 4, 18 };
            layout.sliderBounds = { 0, 20, W, juce::jmax (juce::jmax (H - 20, 0) - 20, 0) };
            break;
        default:
            // Vertical fader: 24 px above for the name and a 20 px text box below, so the track is
            // 48 px shorter than the slider.
            layout.textBoxBounds = { 3, H - 22, W - 6, 20 };
            layout.sliderBounds = { 0, 24, W, juce::jmax (juce::jmax (H - 24, 0) - 24, 0) };
            break;
    }
    return layout;
}

void Tz48LookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                        float, float, juce::Slider::SliderStyle style, juce::Slider& slider)
{
    // The horizontal style draws its name in the left 42 px that getSliderLayout leaves free, then
    // a flat track and a square thumb. Every other style is drawn as a vertical fader below.
    if (style == juce::Slider::LinearHorizontal)
    {
        g.setColour (palette[10]);
        g.setFont (panelFont (9.0f, 0.06f));
        g.drawText (slider.getName(), juce::Rectangle<float> (2.0f, 0.0f, 42.0f, (float) slider.getHeight()),
                    juce::Justification::centredLeft, false);

        const float cy = (float) y + (float) height * 0.5f;
        const float left = (float) x + 4.0f, right = (float) (x + width) - 4.0f;
        g.setColour (palette[4]);
        g.fillRoundedRectangle (left, cy - 3.0f, juce::jmax (right - left, 4.0f), 6.0f, 3.0f);

        // Clamped to the track ends, which are inset 4 px, so the value bar's width p - left is
        // never negative.
        const float p = sliderPos < left ? left : (sliderPos > right ? right : sliderPos);
        g.setColour (palette[5].withAlpha ((juce::uint8) 0xBF));
        g.fillRoundedRectangle (left, cy - 2.0f, p - left, 4.0f, 2.0f);

        g.setColour (palette[13].brighter (0.25f));
        g.fillRoundedRectangle (p - 6.0f, cy - 8.0f, 12.0f, 16.0f, 3.0f);
        g.setColour (palette[5]);
        g.fillRect (p - 1.0f, cy - 6.0f, 2.0f, 12.0f);
        return;
    }

    // subspace only recolours the value bar and the thumb line; the scale and the thumb body are
    // unchanged.
    const auto fill = hasProperty (slider, "subspace") ? palette[6] : palette[5];

    g.setColour (palette[9]);
    g.setFont (panelFont (9.6f, 0.05f));
    g.drawFittedText (slider.getName(), { 2, 2, slider.getWidth() - 4, 20 }, juce::Justification::centred, 1, 0.82f);

    const float cx = (float) x + (float) width * 0.5f;
    const float top = (float) y + 8.0f, bottom = (float) (y + height) - 8.0f;

    // Scale: eleven ticks from the bottom, long ones at 0, 50 and 100 %.
    const auto major = palette[9].withAlpha ((juce::uint8) 0xBF), minor = palette[10].withAlpha ((juce::uint8) 0x73);
    for (int i = 0; i <= 10; ++i)
    {
        // Tick i sits i tenths of the way up from bottom to top, and i = 0, 5 and 10 are the long
        // ones. Each tick is mirrored: one starts 20 px left of centre, the other ends 20 px right
        // of it.
        const float ty = bottom - (float) i * (bottom - top) / 10.0f;
        const bool isMajor = i % 5 == 0;
        const float length = isMajor ? 8.5f : 5.0f;
        g.setColour (isMajor ? major : minor);
        g.fillRect (cx - 20.0f, ty - 0.5f, length, 1.1f);
        g.fillRect (cx + 20.0f - length, ty - 0.5f, length, 1.1f);
    }

    g.setColour (palette[4]);
    g.fillRoundedRectangle (cx - 4.0f, top - 4.0f, 8.0f, bottom - top + 8.0f, 3.5f);

    // Clamped to the groove ends; the value bar then fills from the thumb down to the bottom, so a
    // higher thumb shows a longer bar.
    const float p = sliderPos < top ? top : (sliderPos > bottom ? bottom : sliderPos);
    g.setColour (fill.withAlpha ((juce::uint8) 0xCC));
    g.fillRoundedRectangle (cx - 2.2f, p, 4.4f, juce::jmax (bottom - p, 0.0f), 2.0f);

    // The shadow goes first, under the 32 x 18 thumb centred on p; the thumb's gradient then runs
    // top to bottom from a brighter to a darker shade of colour 13.
    controlShadow().drawForRectangle (g, { juce::roundToInt (cx - 16.0f), juce::roundToInt (p - 9.0f), 32, 18 });

    g.setGradientFill (juce::ColourGradient (palette[13].brighter (0.32f), cx - 16.0f, p - 9.0f,
                                             darkerBy (palette[13], 0.35f), cx - 16.0f, p + 9.0f, false));
    g.fillRoundedRectangle (cx - 16.0f, p - 9.0f, 32.0f, 18.0f, 3.0f);

    g.setColour (juce::Colour (0x2EFFFFFF));
    g.drawRoundedRectangle (cx - 15.5f, p - 8.5f, 31.0f, 17.0f, 3.0f, 1.0f);

    g.setColour (fill);
    g.fillRect (cx - 13.0f, p - 1.3f, 26.0f, 2.6f);
}

void Tz48LookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float pos,
                                        float startAngle, float endAngle, juce::Slider& slider)
{
    g.setColour (palette[9]);
    g.setFont (panelFont (9.4f, 0.05f));
    g.drawFittedText (slider.getName(), { 2, 1, slider.getWidth() - 4, 18 }, juce::Justification::centred, 1, 0.82f);

    // The knob radius is 39 % of the smaller side and the centre sits at 52 % of the height. The
    // track arcs run 4.5 px outside the knob, so a 100 px square gives a knob radius of 39 and
    // arcs of radius 43.5.
    const float r = (float) juce::jmin (width, height) * 0.39f;
    const float cx = (float) x + (float) width * 0.5f, cy = (float) y + (float) height * 0.52f;
    // pos is the 0..1 proportion, so pos 0.5 points midway between the start and end angles.
    const float angle = startAngle + pos * (endAngle - startAngle);

    const juce::PathStrokeType arcStroke (2.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    juce::Path track;
    track.addCentredArc (cx, cy, r + 4.5f, r + 4.5f, 0.0f, startAngle, endAngle, true);
    g.setColour (palette[4].brighter (0.15f));
    g.strokePath (track, arcStroke);

    juce::Path value;
    value.addCentredArc (cx, cy, r + 4.5f, r + 4.5f, 0.0f, startAngle, angle, true);
    g.setColour (palette[5].withAlpha ((juce::uint8) 0xE0));
    g.strokePath (value, arcStroke);

    controlShadow().drawForRectangle (g, { juce::roundToInt (cx - r), juce::roundToInt (cy - r),
                                           juce::roundToInt (2.0f * r), juce::roundToInt (2.0f * r) });

    g.setGradientFill (juce::ColourGradient (palette[13].brighter (0.35f), cx - 0.5f * r, cy - 0.6f * r,
                                             darkerBy (palette[13], 0.45f), cx + r, cy + r, false));
    g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);

    g.setColour (juce::Colour (0x29FFFFFF));
    g.drawEllipse (cx - r + 0.6f, cy - r + 0.6f, juce::jmax (2.0f * r - 1.2f, 0.0f), juce::jmax (2.0f * r - 1.2f, 0.0f), 1.0f);

    // Pointer from just inside the knob's edge towards the centre.
    juce::Path pointer;
    // The pointer is built pointing straight up from the origin, starting 2 px inside the rim and
    // covering 58 % of the radius. It is then rotated by angle and moved to the centre, so angle 0
    // points to twelve o'clock.
    pointer.addRoundedRectangle (-1.4f, 2.0f - r, 2.8f, 0.58f * r, 1.2f);
    g.setColour (palette[5]);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle).translated (cx, cy));
}

juce::Typeface::Ptr Tz48LookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    // The embedded face is returned when the request names one of the mapped families; any other
    // request gets the default V4 lookup.
    if (auto face = tz48fonts::typefaceForRequest (font))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}
