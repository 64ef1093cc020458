#include "editor/Tz48AudioProcessorEditor.h"

#include "editor/Tz48ChassisBackground.h"
#include "editor/Tz48MainCrtDisplay.h"
#include "editor/Tz48SubspaceTelemetryCrt.h"
#include "processor/Tz48AudioProcessor.h"

#include <algorithm>
#include <cmath>

Tz48AudioProcessorEditor::Tz48AudioProcessorEditor (Tz48AudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      paletteFrom (paletteForHardware (1)),
      paletteTo (paletteForHardware (1)),
      currentPalette (paletteForHardware (1))
{
    panelLookAndFeel.palette = currentPalette;
    panelLookAndFeel.applyPalette();
    setLookAndFeel (&panelLookAndFeel);

    content = std::make_unique<juce::Component>();
    addAndMakeVisible (*content);

    // The artwork lies behind everything and lets every click through to the controls above it.
    chassis = std::make_unique<Tz48ChassisBackground> (audioProcessor, &currentPalette, &statusText);
    chassis->setInterceptsMouseClicks (false, false);
    content->addAndMakeVisible (*chassis);

    mainCrt = std::make_unique<Tz48MainCrtDisplay> (
        audioProcessor, &currentPalette, &crtView, &selectedPad,
        [this] (const juce::String& text) { crtStatusChanged (text); },
        [this] { crtExportMidi(); });
    telemetryCrt = std::make_unique<Tz48SubspaceTelemetryCrt> (audioProcessor, &currentPalette);

    setUpControls();
    forEachPlacedChild ([this] (juce::Component& child, juce::Rectangle<int>) { content->addAndMakeVisible (child); });

    // Combo boxes and slider text boxes copy their colours when the look-and-feel changes, not when
    // they are added: tell them now that they sit under the panel's look-and-feel.
    sendLookAndFeelChange();

    setWantsKeyboardFocus (true);
    setOpaque (true);

    setResizable (true, true);
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (aspectRatio);

    layoutControls();
    setSize (openWidth, openHeight);

    startTimer (timerPeriodMs);
    timerCallback();
}

Tz48AudioProcessorEditor::~Tz48AudioProcessorEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void Tz48AudioProcessorEditor::paint (juce::Graphics& g)
{
    // Only the margins that a host's odd window shape leaves around the panel show this.
    g.fillAll (currentPalette[4]);
}

void Tz48AudioProcessorEditor::resized()
{
    if (content == nullptr)
        return;

    const int w = getWidth();
    const int h = getHeight();

    // A window of no area would need a singular transform; keep the last one until it has a size.
    if (w < 1 || h < 1)
        return;

    // Some hosts ignore the aspect ratio: take the smaller scale so the whole panel stays visible,
    // and centre it in the window.
    const float scale = std::min (static_cast<float> (w) / static_cast<float> (designWidth),
                                  static_cast<float> (h) / static_cast<float> (designHeight));
    const float dx = std::round ((static_cast<float> (w) - scale * designWidth) * 0.5f);
    const float dy = std::round ((static_cast<float> (h) - scale * designHeight) * 0.5f);
    content->setTransform (juce::AffineTransform::scale (scale).translated (dx, dy));
}

float Tz48AudioProcessorEditor::getContentScale() const noexcept
{
    return content != nullptr ? content->getTransform().mat00 : 1.0f;
}

juce::Point<float> Tz48AudioProcessorEditor::editorToDesign (juce::Point<float> editorPoint) const noexcept
{
    if (content == nullptr)
        return editorPoint;

    // resized never sets a singular transform, so the inverse always exists.
    return editorPoint.transformedBy (content->getTransform().inverted());
}

void Tz48AudioProcessorEditor::layoutControls()
{
    content->setBounds (0, 0, designWidth, designHeight);
    chassis->setBounds (content->getLocalBounds());
    forEachPlacedChild ([] (juce::Component& child, juce::Rectangle<int> bounds) { child.setBounds (bounds); });
}
