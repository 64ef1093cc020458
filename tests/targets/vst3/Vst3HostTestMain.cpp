#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The host side of the test needs JUCE's message manager, as any host application has one.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
