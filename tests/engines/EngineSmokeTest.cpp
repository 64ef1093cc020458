/*
 * Runs the shared engine checks over every type the factory builds, one parameterised instance per
 * type. Each type must survive the smoke programme on every converter profile and treat non-finite
 * settings as the defaults. Two separate engines given the same unitSeed must also render the same
 * samples.
 */
#include "EngineTestHelpers.h"

#include "engines/EngineFactory.h"

namespace quillmarsh::tz48
{
namespace
{

class EngineSmokeTest : public ::testing::TestWithParam<int>
{
};

TEST_P (EngineSmokeTest, SurvivesSilenceSinesNoiseAndNonFiniteSamplesOnEveryProfile)
{
    const auto type = static_cast<uint8_t> (GetParam());
    enginetest::expectEngineSurvivesSmoke ([type] { return createEngine (type); });
}

TEST_P (EngineSmokeTest, SettingsThatAreNotFiniteActAsTheDefaults)
{
    const auto type = static_cast<uint8_t> (GetParam());
    enginetest::expectNonFiniteSettingsActAsDefaults ([type] { return createEngine (type); });
}

TEST_P (EngineSmokeTest, SameUnitSeedGivesTheSameOutput)
{
    const auto type = static_cast<uint8_t> (GetParam());
    const std::vector<double> programme = enginetest::smokeProgramme (48000.0);

    EngineParams params;
    // Both renders use engines made fresh by renderPrepared, so no state carries over, and the
    // seed differs from the default 0x7D4E0059.
    params.unitSeed = 0x1234ABCDull;
    const auto a = enginetest::renderPrepared ([type] { return createEngine (type); }, params, 48000.0, programme);
    const auto b = enginetest::renderPrepared ([type] { return createEngine (type); }, params, 48000.0, programme);
    enginetest::expectSameSamples (a, b, "second engine");
}

// The parameter runs from 0 to numEngineTypes - 1, and each instance is named typeN after its
// number.
INSTANTIATE_TEST_SUITE_P (AllEngineTypes, EngineSmokeTest, ::testing::Range (0, numEngineTypes),
                          [] (const ::testing::TestParamInfo<int>& info) { return "type" + std::to_string (info.param); });

} // namespace
} // namespace quillmarsh::tz48
