#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <optional>

namespace tz48params
{
    /** The parameters in host order. */
    enum Index
    {
        hardware, engine, pitchSt, hot45Fx, srOverride, cutoffHz, resonance, envFilterSt, chanZone, driveDb,
        driveComp, mix, outTrimDb, foldMix, quantMix, glitchMix, sincMix, clockMorph, bitDepth, decayGrit,
        msbTrimLsb, mf6Ratio, convTol, tdmBleed, opSlew, jitter, noise, envReleaseMs, modRate, modDepth,
        modWave, seqSwing, noteRepeat, variantAlt, bypassAaf, detLock, activeSlot, refSlot, listenMode, autoGain,
        slotMorph,
        numParameters
    };

    /** Parameter ids in host order. */
    extern const std::array<const char*, numParameters> ids;

    /** The fifteen engine names in type order; the engine choice and the editor's combo box show them. */
    extern const std::array<const char*, 15> engineNames;

    /** The seven monitor modes in listen-mode order. */
    extern const std::array<const char*, 7> listenModeNames;

    /** A float parameter used as an index (slot, listen mode): truncated toward zero and clamped to
        0..hi; a value that is not a number selects 0. */
    inline int indexFrom (float value, int hi) noexcept
    {
        if (! (value > 0.0f))
            return 0;
        return value >= static_cast<float> (hi) ? hi : static_cast<int> (value);
    }

    juce::String percentText (float x);
    juce::String signedPercentText (float x);
    juce::String signedDbText (float x);
    juce::String pitchText (float x);
    juce::String semitoneText (float x);
    juce::String msbTrimText (float x);
    juce::String bitDepthText (float x);
    juce::String mf6RatioText (float x);
    juce::String convTolText (float x);
    juce::String opSlewText (float x);
    juce::String sampleClockText (float x);
    juce::String cutoffText (float x);
    juce::String envReleaseText (float x);
    juce::String modRateText (float x);
    juce::String swingText (float x);

    // Typed-text readers, each the inverse of the value-to-text functions named beside it: the plain
    // value the text stands for (not yet clamped to a range), or nothing when the text holds no number
    // and no word the parameter shows. The number leads the text (spaces and a "+" or "-" before it);
    // a bare number is in the unit the text shows, and what follows it matters only where named.

    /** percentText, signedPercentText: the number is percent ("16%", "16", "-40%"). */
    std::optional<float> percentValue (const juce::String& text);

    /** The texts whose number is the value in the unit they show: signedDbText, pitchText,
        semitoneText, msbTrimText, bitDepthText, mf6RatioText (the ratio's first number), convTolText,
        envReleaseText, modRateText, swingText. */
    std::optional<float> numberValue (const juce::String& text);

    /** opSlewText: "STOCK" in any case is 0, a number is V/us. */
    std::optional<float> opSlewValue (const juce::String& text);

    /** cutoffText: a bare number or "Hz" is hertz; "k" or "kHz" after the number, any case, with
        or without a space, is kilohertz. */
    std::optional<float> cutoffValue (const juce::String& text);

    /** sampleClockText: "STOCK" in any case is 0, otherwise read as cutoffValue reads. */
    std::optional<float> sampleClockValue (const juce::String& text);

    /** One way of showing a float parameter: its value-to-text function and the reader that inverts it. */
    struct TextForm
    {
        juce::String (*toText) (float);
        std::optional<float> (*toValue) (const juce::String&);
    };

    /** A linear-in-the-control range whose middle sits at the geometric mean of its ends. */
    juce::NormalisableRange<float> makeGeometricCentreRange (float start, float end);

    /** A continuous float parameter that shows its value and reads typed text in the given form. */
    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                                   juce::NormalisableRange<float> range, float defaultValue,
                                                                   TextForm form);
}

/** The processor's 41 host-automatable parameters, in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
