#pragma once

// Engines, the pad deck's converter bank, the pad deck and the converter core built twice: once
// from the product and once against the earlier block algorithms kept in this folder. Both builds
// are reached through these plain interfaces, which name no product type, so that the tests and
// benchmarks can run old and new side by side in one process.

#include <cstdint>
#include <memory>

namespace tz48equivalence
{

/** The settings the comparisons vary; everything else stays at the engine defaults. */
struct Settings
{
    int hw = 1;
    double res = 0.08;
    double cutoff = -1.0;
    double phBits = 12.0;
    double phFold = 1.0;
    double convTol = 1.0;
    double modDepth = 0.0; // converter core and pad deck only: their own modulator
    double decayGrit = 0.0;
    double envFilterSt = 0.0;
};

class EngineRunner
{
public:
    virtual ~EngineRunner() = default;
    /** A settings push, as the converter core's modulation sends every 16 samples. */
    virtual void push (const Settings& s) = 0;
    virtual double process (double x, double crosstalk) = 0;
};

class BankRunner
{
public:
    virtual ~BankRunner() = default;
    virtual void push (const Settings& s) = 0;
    /** One host sample of eight voices; out receives the eight voices, then left and right. */
    virtual void process (const double in[8], double out[10]) = 0;
};

class DeckRunner
{
public:
    virtual ~DeckRunner() = default;
    /** One block of the deck with all eight pads kept sounding, through its converter model. */
    virtual void render (float* left, float* right, int numSamples) = 0;
};

class CoreRunner
{
public:
    virtual ~CoreRunner() = default;
    /** One stereo block in place, through the active and the reference engine of two slots. */
    virtual void process (float* left, float* right, int numSamples) = 0;
};

std::unique_ptr<EngineRunner> makeProductEngine (int engineType, double rate, const Settings& s);
std::unique_ptr<EngineRunner> makeReferenceEngine (int engineType, double rate, const Settings& s);
std::unique_ptr<BankRunner> makeProductBank (double rate, const Settings& s);
std::unique_ptr<BankRunner> makeReferenceBank (double rate, const Settings& s);
std::unique_ptr<DeckRunner> makeProductDeck (double rate, const Settings& s);
std::unique_ptr<DeckRunner> makeReferenceDeck (double rate, const Settings& s);
std::unique_ptr<CoreRunner> makeProductCore (int engineType, double rate, int blockSize, const Settings& s);
std::unique_ptr<CoreRunner> makeReferenceCore (int engineType, double rate, int blockSize, const Settings& s);

} // namespace tz48equivalence
