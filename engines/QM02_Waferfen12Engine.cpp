#include "engines/QM02_Waferfen12Engine.h"

#include <algorithm>
#include <cmath>

namespace quillmarsh::tz48::engines
{

namespace
{
    // A DAC word drives the summing node with 5 V full scale through R0.
    constexpr double voltsFullScale = 5.0;
    constexpr double perVoltFullScale = 1.0 / voltsFullScale;

    // The DAC's output capacitance at mid-scale load, and the spread of the per-word load around it.
    constexpr double nominalLoadPf = 111.0;
    constexpr double faradsPerPf = 1.0e-12;
    constexpr double sampleValueCapacitance = 1.11e-10;

    // A tick is only taken while the list has room for its word, glitch-end and reconnect events.
    constexpr uint32_t maxEventsBeforeTick = CircuitEventList::capacity - 3;

    // Shortest spans the engine still models.
    constexpr double shortestGlitch = 1.0e-11;
    constexpr double shortestSpan = 1.0e-13;

    // Below this rate of change on every node (V/s) the circuit counts as at rest.
    constexpr double restRate = 80.0;

    // Step sizes after fast, brisk, moderate and slow node movement (peak V/s thresholds).
    constexpr double fastPeak = 1.0e6;
    constexpr double briskPeak = 1.0e5;
    constexpr double moderatePeak = 1.0e4;
    constexpr double fastStep = 1.8e-7;
    constexpr double briskStep = 3.8e-7;
    constexpr double moderateStep = 9.0e-7;
    constexpr double slowStep = 2.4e-6;

    // TR-BDF2 with gamma = 2 - sqrt 2: both stages use the same implicit coefficient gamma / 2;
    // the second stage's right-hand side weighs the intermediate and the starting point.
    constexpr double trStageCoefficient = 0.2928932188134525;
    constexpr double bdfIntermediateWeight = 1.2071067811865475;
    constexpr double bdfStartWeight = 0.20710678118654754;

    // Opening the demultiplexing switch couples the other channel onto the amplifier output in
    // proportion to the bleed; closing it again leaves a little charge on the hold capacitor.
    constexpr double couplingPerBleed = 0.12;
    constexpr double reconnectChargePerBleed = 2.5e-4;

    // The B-spline moments' weights, as multipliers.
    constexpr double oneThird = 1.0 / 3.0;
    constexpr double oneSixth = 1.0 / 6.0;
    constexpr double oneTwelfth = 1.0 / 12.0;

    double dacCapacitanceFor (float loadPf, double spread) noexcept
    {
        return ((static_cast<double> (loadPf) - nominalLoadPf) * spread + nominalLoadPf) * faradsPerPf;
    }

    double peakRate (const CircuitNodes& d) noexcept
    {
        return std::max ({ std::abs (d.vSum), std::abs (d.vAmp), std::abs (d.vOut), std::abs (d.vHold) });
    }
} // namespace

void QM02_Waferfen12Engine::prepare (double sampleRate, int)
{
    path.prepare (sampleRate);
    updateDerived();
    reset();
}

void QM02_Waferfen12Engine::reset()
{
    path.reset();

    nodes = {};
    dacCurrent = 0.0;
    dacCapacitance = sampleValueCapacitance;
    smoothedLevel = 0.0;
    smoothedLevelPrev = 0.0;
    splineCarryMid = 0.0;
    splineCarryTail = 0.0;
    splineCarryTailOld = 0.0;
    pendingSettleTime = 0.0;
    pendingReconnectTime = 0.0;
    pendingCurrent = 0.0;
    pendingCapacitance = sampleValueCapacitance;
    switchOn = true;
    settled = true;
    events.clear();
    circuitFailed = false;
    atNodesCurrent = false;
}

int QM02_Waferfen12Engine::latencySamples() const noexcept
{
    // The B-spline window and the sharpening filter delay the output by about three oversampled samples.
    return std::max (1, 3 / path.oversampler.factor());
}

void QM02_Waferfen12Engine::setParams (const EngineParams& newParams)
{
    path.setParams (newParams);
    updateDerived();
}

void QM02_Waferfen12Engine::updateDerived() noexcept
{
    path.updateDerived (-1.0);

    const ConverterProfile& profile = *path.profile;
    const CircuitComponents& comp = *path.components;

    samplePeriod = 1.0 / path.oversampler.rateHz();
    sampleRate = path.oversampler.rateHz();
    slewFactor = std::clamp (path.slewVPerUs / 12.0, 0.04, 3.0);

    dacConductance = 1.0 / comp[0];
    loadTimeConstant = comp[4] * comp[5];
    if (samplePeriod != lastDecayPeriod || loadTimeConstant != lastDecayTimeConstant)
    {
        lastDecayPeriod = samplePeriod;
        lastDecayTimeConstant = loadTimeConstant;
        loadDecay = std::exp (-samplePeriod / loadTimeConstant);
    }

    // The slew limit or the components may have moved: their terms of the node equations once
    // here, and the rates at the nodes redone.
    fixedCoefficients = circuitCoefficients (0.0, sampleValueCapacitance, true, slewFactor, comp);
    atNodesCurrent = false;
    stageStep = -1.0;

    // On the multiplexed machines the output is taken behind the demultiplexing switch.
    holdIsOutput = profile.crosstalk != 0;
}

double QM02_Waferfen12Engine::processSample (double input) noexcept
{
    // A non-finite sample clears the whole unit; the next finite one starts from the reset state.
    if (! std::isfinite (input))
    {
        reset();
        return 0.0;
    }

    // Each oversampled sample's output filter solve is a chain of dependent updates, and so is
    // the next sample's circuit integration, which shares nothing with it: the filter's updates
    // are placed between the next sample's integration steps, so the processor works on both
    // at once. The filter sees the same samples in the same order as one sample after the other.
    QmConverterPath::HostSampleStages stages;
    path.beginHostSample (stages, input, [this] (double x) noexcept { path.trackFront (x); });
    auto& filters = path.outputFilters;
    for (int i = 0; i < stages.count; ++i)
    {
        bool filtering = i > 0;
        if (filtering)
        {
            path.trackFront (stages.buffer[i]);
            filters.stepSample (stages.pending);
        }

        // The earlier sample's filter takes a step beside the first integration step and
        // finishes beside the second.
        collectEvents();
        int steps = 0;
        const OutputMoments m = integrateCircuit ([&] () noexcept {
            if (! filtering)
                return;
            if (++steps < 2)
            {
                filters.stepSample (stages.pending);
                return;
            }
            stages.buffer[i - 1] = path.finishOutput (stages.pending);
            filtering = false;
        });
        if (filtering)
            stages.buffer[i - 1] = path.finishOutput (stages.pending);

        // A circuit solve that broke down ends the sample: nothing further moves before the reset.
        if (circuitFailed)
        {
            reset();
            return 0.0;
        }
        filters.startSample (stages.pending, windowedOutput (m), *path.profile, path.params);
    }

    // Anything not finite must not stay in the states.
    const double y = path.endHostSample (stages);
    if (! std::isfinite (y))
    {
        reset();
        return 0.0;
    }
    return y;
}

double QM02_Waferfen12Engine::windowedOutput (const OutputMoments& m) noexcept
{
    // Weigh the output with a quadratic B-spline over the last three samples: this sample's part
    // of the newest segment, the middle segment carried from the sample before, the oldest from
    // two samples back; then undo most of the window's high-frequency loss with a short
    // symmetric sharpener whose taps sum to 1.
    const double windowed = (m.avg * 0.5 - m.m1 + m.m2 * 0.5 + splineCarryMid + splineCarryTailOld) * perVoltFullScale;
    splineCarryTailOld = splineCarryTail;
    splineCarryTail = m.m2 * 0.5;
    splineCarryMid = m.avg * 0.5 + m.m1 - m.m2;

    const double y = 1.25 * smoothedLevel - 0.125 * windowed - 0.125 * smoothedLevelPrev;
    smoothedLevelPrev = smoothedLevel;
    smoothedLevel = windowed;
    return y;
}

void QM02_Waferfen12Engine::collectEvents() noexcept
{
    const EngineParams& p = path.params;
    const ConverterProfile& profile = *path.profile;
    const CircuitComponents& comp = *path.components;
    const LadderDacTable& ladder = path.ladder;
    const double T = samplePeriod;

    events.clear();

    // Events that fell beyond the previous sample come due in this one.
    if (pendingSettleTime > 0.0)
    {
        if (T >= pendingSettleTime)
        {
            events.add ({ pendingSettleTime, CircuitEvent::glitchEnd, pendingCurrent, pendingCapacitance, 0.0, 0.0, 0 });
            pendingSettleTime = 0.0;
        }
        else
        {
            pendingSettleTime -= T;
        }
    }

    if (pendingReconnectTime > 0.0)
    {
        if (T >= pendingReconnectTime)
        {
            events.add ({ pendingReconnectTime, CircuitEvent::switchReconnect, 0.0, 0.0, 0.0, 0.0, 0 });
            pendingReconnectTime = 0.0;
        }
        else
        {
            pendingReconnectTime -= T;
        }
    }

    ClockTick ticks[ConverterClock::maxTicks];
    const int n = path.dacClock.advance (path.clock.clockRate, p.jitter * p.noise, ticks, false);

    const double glitchTime = p.glitch * comp[7];
    const bool coupled = profile.crosstalk != 0 && comp[8] > shortestGlitch && p.bleed > 0.0;

    for (int t = 0; t < n; ++t)
    {
        // With no room for a tick's events the tick is lost, its memory read included.
        if (events.size() > maxEventsBeforeTick)
            break;

        const double tickTime = T * ticks[t].fraction;
        const SampleWord w = path.memory.read (profile.clockMode, static_cast<uint32_t> (path.clock.step), p.hot45 != 0);
        const uint16_t word = w.word & 0xFFFu;

        const bool fromSampleValue = path.playsSampleValue();
        const double level = path.dacLevelFor (w);
        const double capacitance = fromSampleValue ? sampleValueCapacitance : dacCapacitanceFor (ladder.loadPf[word], comp[10]);

        // While the word switches, the bits that stay set hold the ladder at an intermediate level.
        const uint16_t mid = path.lastDacWord & word & 0xFFFu;
        double midLevel = ladder.levelOf (mid);
        if (fromSampleValue)
            midLevel = midLevel * comp[9] + (1.0 - comp[9]) * level;
        const double midCapacitance = dacCapacitanceFor (ladder.loadPf[mid], comp[10]);

        const double current = voltsFullScale * level * dacConductance;
        const double midCurrent = p.glitch > 0.0 ? voltsFullScale * midLevel * dacConductance : current;

        if (glitchTime > shortestGlitch)
        {
            events.add ({ tickTime, CircuitEvent::newWord, current, capacitance, midCurrent, midCapacitance, coupled ? uint8_t (1) : uint8_t (0) });
            if (tickTime + glitchTime <= T)
            {
                events.add ({ tickTime + glitchTime, CircuitEvent::glitchEnd, current, capacitance, 0.0, 0.0, 0 });
            }
            else
            {
                pendingSettleTime = tickTime + glitchTime - T;
                pendingCurrent = current;
                pendingCapacitance = capacitance;
            }
        }
        else
        {
            events.add ({ tickTime, CircuitEvent::newWord, current, capacitance, current, capacitance, coupled ? uint8_t (1) : uint8_t (0) });
        }

        if (coupled)
        {
            if (tickTime + comp[8] <= T)
                events.add ({ tickTime + comp[8], CircuitEvent::switchReconnect, 0.0, 0.0, 0.0, 0.0, 0 });
            else
                pendingReconnectTime = tickTime + comp[8] - T;
        }

        path.lastDacWord = word;
    }

    events.sortByTime();
}

QM02_Waferfen12Engine::OutputMoments QM02_Waferfen12Engine::restSample() noexcept
{
    // At rest only the load node still relaxes toward the hold capacitor.
    nodes.vLoad = (nodes.vLoad - nodes.vHold) * loadDecay + nodes.vHold;
    atNodesCurrent = false;
    const double out = outputNode();
    return { out, out * 0.5, out * oneThird };
}

bool QM02_Waferfen12Engine::evaluateNodes() noexcept
{
    // The DAC state may have moved since the last evaluation: its fixed terms first.
    coefficients = circuitCoefficients (fixedCoefficients, dacCurrent, dacCapacitance, switchOn);
    atNodes = evaluateCircuit (nodes, coefficients);
    const CircuitNodes& d = atNodes.rates;
    atNodesCurrent = std::isfinite (d.vSum) && std::isfinite (d.vAmp) && std::isfinite (d.vOut) && std::isfinite (d.vHold)
                     && std::isfinite (d.vLoad);
    return atNodesCurrent;
}

template <typename BetweenSteps>
QM02_Waferfen12Engine::OutputMoments QM02_Waferfen12Engine::integrateCircuit (BetweenSteps&& betweenSteps) noexcept
{
    const double T = samplePeriod;
    const uint32_t numEvents = events.size();

    if (numEvents > 0)
        settled = false;

    const bool nothingDue = numEvents == 0 && pendingSettleTime <= 0.0 && pendingReconnectTime <= 0.0 && switchOn;
    if (settled && nothingDue)
        return restSample();

    // The last step leaves the rates at its nodes for the same DAC state; anything else that
    // moved the nodes or the state since asks for them afresh.
    if (! atNodesCurrent && ! evaluateNodes())
    {
        circuitFailed = true;
        return {};
    }

    if (nothingDue && peakRate (atNodes.rates) < restRate)
    {
        settled = true;
        return restSample();
    }

    OutputMoments m;
    double now = 0.0;
    for (uint32_t j = 0; j <= numEvents; ++j)
    {
        const bool lastPass = j == numEvents;
        const double end = lastPass ? T : std::clamp (events[j].time, now, T);

        while (end - shortestSpan > now)
        {
            const double peak = peakRate (atNodes.rates);
            const double du = (end - now) * sampleRate;
            const double u0 = now * sampleRate;

            if (switchOn && peak < restRate)
            {
                // Nothing moves fast enough to matter: hold every node over the rest of the span
                // and let only the load node relax.
                const double out = outputNode();
                m.avg += du * out;
                m.m1 += (du * 0.5 + u0) * du * out;
                m.m2 += (du * u0 + u0 * u0 + du * du * oneThird) * du * out;
                nodes.vLoad = nodes.vHold + (nodes.vLoad - nodes.vHold) * std::exp (-(end - now) / loadTimeConstant);
                atNodesCurrent = false;
                now = end;
                continue;
            }

            double h = peak > fastPeak ? fastStep : (peak > briskPeak ? briskStep : (peak > moderatePeak ? moderateStep : slowStep));
            h = std::min (h, end - now);

            const double out0 = outputNode();
            if (h > shortestSpan && ! takeStep (h))
            {
                circuitFailed = true;
                return {};
            }
            betweenSteps();
            const double out1 = outputNode();

            // The output between the step's ends taken as a straight line, integrated exactly.
            const double hu = h * sampleRate;
            const double sum = out0 + out1;
            const double towardEnd = out0 + 2.0 * out1;
            m.avg += hu * sum * 0.5;
            m.m1 += (hu * towardEnd * oneSixth + u0 * sum * 0.5) * hu;
            m.m2 += (2.0 * u0 * hu * towardEnd * oneSixth + u0 * u0 * sum * 0.5 + hu * hu * (out0 + 3.0 * out1) * oneTwelfth) * hu;
            now += h;
        }

        now = end;
        if (! lastPass)
        {
            applyEvent (events[j]);
            if (! evaluateNodes())
            {
                circuitFailed = true;
                return {};
            }
        }
    }

    if (pendingSettleTime <= 0.0 && pendingReconnectTime <= 0.0 && switchOn && peakRate (atNodes.rates) < restRate)
        settled = true;

    return m;
}

bool QM02_Waferfen12Engine::takeStep (double h) noexcept
{
    const double k = trStageCoefficient * h;

    // Trapezoidal stage to gamma h, then the BDF2 stage to h, both solved from the last point.
    // The rates at the starting point are known, and each stage that converged hands on the rates
    // at its result, so no point is evaluated twice. Both stages share their fixed terms, which
    // hold while the step size and the DAC's capacitance stay.
    if (k != stageStep || coefficients.ca != stageCa)
    {
        stage = circuitStageConstants (coefficients, k);
        stageStep = k;
        stageCa = coefficients.ca;
    }

    CircuitNodes y1;
    CircuitEvaluation atY1;
    const CircuitStepStatus trStage = solveCircuitStepInPlace (y1, atY1, nodes, &atNodes, nodes + k * atNodes.rates, k, coefficients, stage,
                                                               solveBuild);
    if (! trStage.finite)
        return false;

    const CircuitStepStatus bdfStage = solveCircuitStepInPlace (nodes, atNodes, y1, trStage.evaluated ? &atY1 : nullptr,
                                                                bdfIntermediateWeight * y1 - bdfStartWeight * nodes, k, coefficients, stage,
                                                                solveBuild);
    if (! bdfStage.finite)
        return false;

    ++stepCount;
    atNodesCurrent = bdfStage.evaluated;
    return bdfStage.evaluated || evaluateNodes();
}

void QM02_Waferfen12Engine::applyEvent (const CircuitEvent& event) noexcept
{
    atNodesCurrent = false;
    const EngineParams& p = path.params;
    switch (event.kind)
    {
        case CircuitEvent::newWord:
            // The word transfer opens the demultiplexing switch: the amplifier output briefly
            // sees the other channel's bus.
            if (event.opensSwitch != 0 && p.bleed > 0.0)
            {
                const double g = couplingPerBleed * p.bleed;
                nodes.vOut = voltsFullScale * p.crosstalkIn * g + (1.0 - g) * nodes.vOut;
                switchOn = false;
            }
            dacCurrent = event.stepCurrent;
            dacCapacitance = event.stepCapacitance;
            break;

        case CircuitEvent::glitchEnd:
            dacCurrent = event.settleCurrent;
            dacCapacitance = event.settleCapacitance;
            break;

        case CircuitEvent::switchReconnect:
            switchOn = true;
            nodes.vHold += p.bleed * reconnectChargePerBleed;
            break;

        default:
            break;
    }
}

} // namespace quillmarsh::tz48::engines
