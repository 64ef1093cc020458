#pragma once

#include "editor/Tz48CrtPrimitives.h"
#include "editor/Tz48Palette.h"
#include "processor/Tz48AudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <array>
#include <complex>
#include <cstdint>
#include <functional>

/** The main CRT display's views, the value of the editor's `crtView`. */
enum CrtView : int
{
    crtViewScope = 0,
    crtViewFft = 1,
    crtViewBode = 2,
    crtViewPads = 3,
    crtViewSeq = 4,
    crtViewChop = 5
};

/** Geometry, mappings and models shared by the main CRT's drawing, its mouse handling, the editor's
    file drop and the tests. All rectangles are in the display's own units; a rectangle contains a
    point when x <= px < right and y <= py < bottom. */
namespace tz48crt
{
    using Rect = juce::Rectangle<float>;

    /** The pads' names with their channel, as the status line shows them when a pad is played. */
    inline constexpr std::array<const char*, 8> padKeyLabels { "P1 KICK [CH1 SSM]",  "P2 CHORD [CH2 SSM]", "P3 SUB808 [CH3 DRK]",
                                                               "P4 TOM/GK [CH4 DRK]", "P5 SNARE [CH5 WRM]", "P6 RIM/GS [CH6 WRM]",
                                                               "P7 CL-HAT [CH7 RAW]", "P8 OP-HAT [CH8 CHK]" };

    /** The view area inside a display of the given local bounds (below the header, above the footer). */
    Rect viewArea (Rect bounds) noexcept;

    /** Half-open containment, as every hit test of the display uses it. */
    bool containsPoint (Rect r, juce::Point<float> p) noexcept;

    // Pad views.
    Rect padCellArea (Rect viewArea, int pad) noexcept;
    Rect seqStepCellArea (Rect viewArea, int row, int step) noexcept;
    Rect seqRowLabelArea (Rect viewArea, int row) noexcept;
    Rect chopPadTabArea (Rect viewArea, int pad) noexcept;
    Rect chopRevButtonArea (Rect viewArea) noexcept;
    Rect chopTrigButtonArea (Rect viewArea) noexcept;
    Rect chopWaveArea (Rect viewArea) noexcept;
    /** The .MID button of the SEQ header. */
    Rect seqMidiButtonArea() noexcept;

    /** The pad cell of the PADS view under a point of a display with these local bounds, or -1. */
    int padIndexAt (Rect bounds, juce::Point<float> point) noexcept;

    // Signal views: x and y of a frequency or level inside the view area.
    float fftFreqToX (Rect viewArea, float hz) noexcept;
    float bodeFreqToX (Rect viewArea, float hz) noexcept;
    /** Levels outside -42..18 dB sit on the edges; a level that is not a number sits on the floor. */
    float bodeDbToY (Rect viewArea, float db) noexcept;

    /** Whether bin k (1..255) of the 512-point transform at this rate lies on the 40 Hz..22 kHz axis. */
    bool fftBinShown (int k, float sampleRate) noexcept;

    /** In-place forward radix-2 transform of 512 single-precision values, unscaled. */
    void fft512 (std::complex<float>* x) noexcept;

    /** Modelled level in dB of a slot's converter and output filter at a frequency, with the
        envelope moving the filter corner; `playbackClockHz` is the slot's playback clock. */
    float bodeResponseDb (const SlotSettings& slot, double playbackClockHz, float frequencyHz, float envLevel) noexcept;
    /** The same, computing the slot's playback clock first. */
    float bodeResponseDb (const SlotSettings& slot, float frequencyHz, float envLevel) noexcept;

    /** The playback clock a slot's filter response is drawn for. */
    double bodePlaybackClockHz (const SlotSettings& slot) noexcept;

    /** The active slot's record as BODE draws it: an unset cutoff (-1) follows the profile's output
        corner, and the modulator moves that corner by up to +-24 semitones at full depth. */
    SlotSettings bodeModulatedSlot (SlotSettings active, float modValue) noexcept;

    /** Velocity of a press at height y inside a PADS cell: 1 at the top, 0.35 at the bottom. */
    float padVelocityAt (Rect cell, float y) noexcept;

    /** The value a click on a step cell stores: OFF -> 98 -> 125 -> 60 -> OFF; 0 with the right button. */
    uint8_t nextStepValue (uint8_t old, bool rightButton) noexcept;

    /** "OFF", "GHOST", "NORM" or "ACCENT". */
    const char* stepName (int value) noexcept;

    /** Wheel notches turned into whole steps: small touchpad deltas add up until they make a notch. */
    class WheelAccumulator
    {
    public:
        /** The delta one wheel notch reports on this platform. */
        static constexpr float notch = 50.0f / 256.0f;

        /** Adds a delta for a target (pad and mode); returns the whole steps now due, signed. A new
            target or a reversal starts counting afresh. */
        int add (float deltaY, int target) noexcept;
        void reset() noexcept { sum = 0.0f; lastTarget = -1; }

    private:
        float sum = 0.0f;
        int lastTarget = -1;
    };
} // namespace tz48crt

/** The editor's large phosphor screen: SCOPE, FFT and BODE compare the active and the reference
    slot, PADS, SEQ and CHOP show and play the pad deck; a running blind ABX trial hides every view.

    Data flow: painting never touches the processor. The editor's refresh timer calls
    `refreshFromProcessor()` on every tick; it copies what the current view shows (telemetry, scope
    samples, deck meters and settings, the slot records BODE draws) into a frame record, refreshes the
    per-bank caches of pad names and waveform columns when the deck published a new bank, and repaints
    when the frame differs from the one last painted (SCOPE and FFT follow the audio on every tick).
    Mouse actions call the deck and the processor directly, then refresh and repaint.

    Pointers given to the constructor belong to the editor and must outlive the display. */
class Tz48MainCrtDisplay : public juce::Component
{
public:
    using StatusCallback = std::function<void (const juce::String&)>;
    using ExportCallback = std::function<void()>;

    static constexpr int scopeLength = 1024;
    static constexpr int chopColumns = 176;
    static constexpr int bodePoints = 180;

    Tz48MainCrtDisplay (Tz48AudioProcessor& processor, const Tz48Palette* palette, int* crtView, int* selectedPad,
                        StatusCallback onStatus, ExportCallback onExportMidi);
    ~Tz48MainCrtDisplay() override;

    /** The refresh timer's entry point (message thread, once per tick and after every action):
        takes the frame record from the processor and repaints when something shown changed.
        Returns true when it asked for a repaint. */
    bool refreshFromProcessor();

    void paint (juce::Graphics& g) override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;
    void mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;

    /** Pad hit test of the PADS view over the display's own bounds (used by the editor's file drop). */
    static int padIndexAt (juce::Rectangle<float> bounds, juce::Point<float> point) noexcept
    {
        return tz48crt::padIndexAt (bounds, point);
    }

    /** The pad held by the last press (-1 none); released on mouse up. */
    int getHeldPad() const noexcept { return heldPad; }
    /** 0 no chop drag, 1 start, 2 end. */
    int getDragMode() const noexcept { return dragMode; }

    /** Everything one paint shows, copied from the processor by the refresh. Values that are not
        finite are replaced on the way in (silence, the floor, the neutral setting). */
    struct Frame
    {
        int view = 0;
        int pad = 0; // selected pad clamped to 0..7

        bool abxArmed = false;
        int abxHits = 0;
        int abxTrials = 0;
        double hostBpm = 93.0;
        int enabledDirectOuts = 0;
        int activeSlot = 0;
        int refSlot = 0;
        float modDepth = 0.0f;
        float seqSwing = 50.0f;

        float nullResidualDb = -160.0f;
        float clockHz = 0.0f;
        float envLevel = 0.0f;
        float modValue = 0.0f;
        float activeGainDb = 0.0f;
        int latencySamples = 0;
        float sampleRate = 48000.0f;
        uint32_t scopeWritePos = 0;

        bool userBankEngaged = false;
        int patternIndex = 0;
        int displayStep = -1;
        int resamplerState = 0;
        float resamplerProgress = 0.0f;
        std::array<float, 8> meterLevel {}, meterVelocity {}, playhead {}, tune {}, chopStart {}, chopEnd {}, gainDb {};
        std::array<bool, 8> reverse {};
        std::array<std::array<uint8_t, 16>, 8> grid {};

        uint64_t bankGeneration = 0;

        /** BODE only: the two response curves in dB at the view's 180 frequencies, computed from
            the slot records fetched by the refresh (each slot's playback clock once per fetch). */
        std::array<float, bodePoints> bodeAct {}, bodeRef {};

        bool operator== (const Frame&) const = default;
    };

    /** The frame the next paint draws (for tests). */
    const Frame& getFrame() const noexcept { return frame; }

    /** The bank publication the cached names and columns belong to, and a cached name (for tests). */
    uint64_t getCachedBankGeneration() const noexcept { return cachedGeneration; }
    const juce::String& getShownPadName (int pad) const noexcept { return padNames[(size_t) std::clamp (pad, 0, 7)]; }

private:
    struct PadCache
    {
        std::array<float, chopColumns> mins {}, maxs {};
        int frames = 0;
        double lengthMs = 0.0;
        bool columnsValid = false;
    };

    // Frame, paint steps and the views' bodies.
    void captureFrame (Frame& f);
    void refreshBankCache (uint64_t generation);
    void ensureChopColumns (int pad);
    void paintHeader (juce::Graphics& g, tz48crt::Rect area);
    void paintAbxOverlay (juce::Graphics& g, tz48crt::Rect area);
    void paintResamplerOverlay (juce::Graphics& g, tz48crt::Rect area);
    void paintScope (juce::Graphics& g, tz48crt::Rect area);
    void paintFft (juce::Graphics& g, tz48crt::Rect area);
    void paintBode (juce::Graphics& g, tz48crt::Rect area);
    void paintPads (juce::Graphics& g, tz48crt::Rect area);
    void paintSeq (juce::Graphics& g, tz48crt::Rect area);
    void paintChop (juce::Graphics& g, tz48crt::Rect area);
    void paintFooterHint (juce::Graphics& g, tz48crt::Rect area, const char* text);

    // Mouse helpers.
    void status (const juce::String& text);
    void holdPad (int pad, float velocity);
    void releaseHeldPad();
    void dragChopEdge (juce::Point<float> position, tz48crt::Rect waveBox, int pad);
    void actionDone();
    int clampedSelectedPad() const noexcept;

    juce::Colour colour (int index) const noexcept { return (*palette)[index]; }

    Tz48AudioProcessor& processor;
    const Tz48Palette* palette;
    int* crtView;
    int* selectedPad;
    int dragMode = 0;
    int heldPad = -1;
    StatusCallback onStatus;
    ExportCallback onExportMidi;

    Frame frame;
    Tz48Palette paintedPalette {};
    bool framePainted = false;
    tz48crt::WheelAccumulator wheelSteps;

    // Caches per published bank: names and waveform columns of the eight pads.
    uint64_t cachedGeneration = ~uint64_t { 0 };
    std::array<juce::String, 8> padNames;
    std::array<PadCache, 8> padCache;

    // Tube with graticule, and glass, cached per palette and size.
    Tz48CachedLayer tubeLayer, glassLayer;

    // Scratch kept between paints so a paint allocates nothing.
    std::array<float, scopeLength> act {}, ref {};
    juce::Path actPath, refPath;
    std::array<std::complex<float>, 512> actSpectrum {}, refSpectrum {};
    juce::RectangleList<float> inside, outside;

    // Fonts built once.
    juce::Font fontHeader, fontMidi, fontAbx, fontAbxHeadline, fontAbxHelp, fontResampler, fontScopeFooter,
        fontFooter, fontHint, fontPadName, fontChannel, fontStepNumber, fontRowLabel, fontMarker;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Tz48MainCrtDisplay)
};
