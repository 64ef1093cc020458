#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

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

    /** A linear-in-the-control range whose middle sits at the geometric mean of its ends. */
    juce::NormalisableRange<float> makeGeometricCentreRange (float start, float end);

    /** A continuous float parameter whose displayed text comes from a value-to-text function. */
    std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                                   juce::NormalisableRange<float> range, float defaultValue,
                                                                   juce::String (*textFunction) (float));
}

/** The processor's 41 host-automatable parameters, in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
