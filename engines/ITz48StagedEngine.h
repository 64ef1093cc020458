#pragma once

namespace quillmarsh::tz48
{

/** An engine whose host sample can also run in three stages, so that its owner can place other
    work beside the long dependent chain at the end of a sample (the output filter's last solve):

    `beginStagedSample (input)` runs what does not read the crosstalk input (the first oversampled
    sample's input stage and conversions), `runStagedSample()` runs the rest up to that last solve
    and leaves it after its first step, and `endStagedSample()` completes it and returns exactly
    what `processSample (input)` would have. Between begin and end nothing but `setCrosstalkInput`
    (before `runStagedSample`) may be called on the engine. */
class ITz48StagedEngine
{
public:
    virtual ~ITz48StagedEngine() = default;

    virtual void beginStagedSample (double input) noexcept = 0;
    virtual void runStagedSample() noexcept = 0;
    virtual double endStagedSample() noexcept = 0;
};

} // namespace quillmarsh::tz48
