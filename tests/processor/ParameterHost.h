/*
 * A minimal AudioProcessor whose only working member is an AudioProcessorValueTreeState built from
 * createParameterLayout, so the layout's tests can inspect the parameters without any audio code.
 * Every other override is an empty stub or a fixed answer.
 */
#pragma once

// A bare processor that only hosts the parameter tree, for the parameter layout's tests.

#include "processor/Tz48ParameterLayout.h"

struct ParameterHost : juce::AudioProcessor
{
    // The tree adds each parameter to this processor, so getParameters() lists them in layout
    // order; no undo manager is attached.
    ParameterHost() : tree (*this, nullptr, "QUILLMARSH_TZ48", createParameterLayout()) {}

    const juce::String getName() const override { return "host"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    juce::AudioProcessorValueTreeState tree;
};
