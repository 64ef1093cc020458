#pragma once

namespace quillmarsh::tz48::ladderzone
{

// Spread of the ladder's stage capacitors and of the transistor pairs' operating points.
constexpr double capSpread = 0.018;
constexpr double biasSpread = 0.012;

// Transistor pair transfer: the stage input swings 1.35 units per unit of feedback.
constexpr double feedbackScale = 1.35;
constexpr double inputScale = 0.82;
constexpr double roomTemperatureK = 300.15;

constexpr double outputRail = 4.5;

// The ladder's Newton solve stops once no unknown moves by more than this; it converges
// quadratically, so what the last step leaves is far below 1e-12.
constexpr double ladderStepTolerance = 1.0e-7;
constexpr int maxLadderIterations = 8;

} // namespace quillmarsh::tz48::ladderzone
