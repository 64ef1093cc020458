// A CLAP host's typed values: text_to_value reads the product's texts the way the panel shows them,
// and refuses a text that holds no number and no word the parameter shows. Built into the product's
// test program only.

#include "ClapHostTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace tz48test;

#if ! TZ48_CLAP_TEST_FIXTURE

namespace
{

TEST_F (ClapHost, TextToValueReadsTheShownUnitsAndRefusesTextWithoutANumber)
{
    if (expect().fixture)
        GTEST_SKIP() << "reads the product's parameter texts";

    auto rig = makeRig();
    ASSERT_NE (rig, nullptr);
    const auto* params = paramsOf (*rig);
    ASSERT_NE (params, nullptr);

    struct Case { const char* id; const char* text; double plain; };
    const Case cases[] = {
        { "tz48_cutoff_hz", "7.60 kHz", 7600.0 },
        { "tz48_cutoff_hz", "2k", 2000.0 },
        { "tz48_cutoff_hz", "2000", 2000.0 },
        { "tz48_sr_override", "26.04 kHz", 26040.0 },
        { "tz48_sr_override", "stock", 0.0 },
        { "tz48_resonance", "30", 0.30 },
        { "tz48_fold_mix", "100%", 1.0 },
        { "tz48_decay_grit", "-40%", -0.4 },
        { "tz48_drive_db", "+30 dB", 24.0 },
        { "tz48_listen_mode", "delta (+18 dB)", 4.0 },
        { "tz48_det_lock", "OFF", 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " \"" + c.text + "\"");
        double plain = -12345.0;
        ASSERT_TRUE (params->text_to_value (rig->get(), fnv1a (c.id), c.text, &plain));
        EXPECT_NEAR (plain, c.plain, 1.0e-4 * std::max (1.0, std::abs (c.plain)));
    }

    // The text shown for a value reads back to a value showing the same text.
    for (const char* id : { "tz48_cutoff_hz", "tz48_sr_override", "tz48_pitch_st", "tz48_mf6_ratio" })
    {
        for (const double value : { 25.0, 500.0, 999.6, 1000.0, 9999.0, 26040.0 })
        {
            SCOPED_TRACE (std::string (id) + " " + std::to_string (value));
            char shown[CLAP_NAME_SIZE] {}, shownBack[CLAP_NAME_SIZE] {};
            ASSERT_TRUE (params->value_to_text (rig->get(), fnv1a (id), value, shown, sizeof (shown)));
            double back = 0.0;
            ASSERT_TRUE (params->text_to_value (rig->get(), fnv1a (id), shown, &back)) << shown;
            ASSERT_TRUE (params->value_to_text (rig->get(), fnv1a (id), back, shownBack, sizeof (shownBack)));
            EXPECT_STREQ (shownBack, shown);
        }
    }

    // Refused: no number and no word the parameter shows. The value stays where it was.
    for (const char* id : { "tz48_cutoff_hz", "tz48_resonance", "tz48_mix", "tz48_engine", "tz48_auto_gain" })
    {
        const double before = rig->paramValue (fnv1a (id));
        for (const char* text : { "abc", "", "  ", "kHz", "+", "nan", "STOCK" })
        {
            double plain = -12345.0;
            EXPECT_FALSE (params->text_to_value (rig->get(), fnv1a (id), text, &plain)) << id << " \"" << text << "\"";
        }
        EXPECT_EQ (rig->paramValue (fnv1a (id)), before) << id;
    }
}

} // namespace

#endif
