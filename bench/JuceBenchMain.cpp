// The main of the benchmark programs that run the processor, the file side or the editor: JUCE's
// runtime (the message manager the parameter tree and the editor expect, as in any host) lives for
// the whole run and is shut down before the program's statics are destroyed, so JUCE's singletons
// never outlive the objects they refer to.

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
