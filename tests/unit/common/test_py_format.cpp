/*
 * Checks that doubles are written with the fewest digits that read back as the same value, with a
 * fraction or an exponent kept so that the text still looks like a float.
 */
#include "common/py_format.h"

#include <gtest/gtest.h>

using tallowmere::format_float;

TEST(FormatFloat, ShortestRoundTripWithFraction) {
    struct Case { double v; const char* text; };
    // The notation changes between 1e15 and 1e16, and between 0.0001 and 0.00001; the exponent has
    // at least two digits.
    const Case cases[] = {
        {2.0, "2.0"},       {0.35, "0.35"},       {3.0, "3.0"},          {-1.5, "-1.5"},
        {0.1 + 0.2, "0.30000000000000004"},       {1e16, "1e+16"},       {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"}, {0.00001, "1e-05"},   {0.0, "0.0"},          {1765770000.25, "1765770000.25"},
        {123456789.0, "123456789.0"},             {2.5e-7, "2.5e-07"},   {1.2345e20, "1.2345e+20"},
    };
    for (const Case& c : cases) EXPECT_EQ(format_float(c.v).toStdString(), c.text) << c.text;
}
