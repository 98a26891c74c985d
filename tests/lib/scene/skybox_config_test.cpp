/*
 * Checks the sky box's plain shader record without any GL context: the two default styles, JSON
 * writing and reading, and the stream helpers that wrap them. SameBytes compares records with
 * memcmp, so every test that uses it requires all bytes of the record to match, not only the named
 * fields. Records are built with Create(style), adjusted field by field, and compared with a copy
 * of the style 0 defaults that each table row edits in the same way.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "rtl/json.h"
#include "rtl/streams.h"
#include "scene/Vantrel.SkyBox.h"
#include "support/json_object.h"

namespace {

using namespace vantrel;
using namespace rtl;

using vtest::ParseObject;

// Byte-for-byte comparison over the whole record, including any bytes that no named field covers.
bool SameBytes(const TSkyBoxShaderData& A, const TSkyBoxShaderData& B) {
  return std::memcmp(&A, &B, sizeof(A)) == 0;
}

TEST(SkyBoxShaderData, StylesDifferOnlyInTheSunDiameter) {
  const TSkyBoxShaderData style0 = TSkyBoxShaderData::Create(0), style1 = TSkyBoxShaderData::Create(1);
  const auto* a = reinterpret_cast<const uint8_t*>(&style0);
  const auto* b = reinterpret_cast<const uint8_t*>(&style1);
  // Every byte outside the four starting at offset 428 must match between style 0 and style 1;
  // that window is the only place the styles may differ.
  for (size_t i = 0; i < sizeof(TSkyBoxShaderData); ++i)
    if (i < 428 || i >= 432) {
      ASSERT_EQ(a[i], b[i]) << "offset " << i;
    }
  EXPECT_FLOAT_EQ(style0.SunAngularDiameterDegrees, 0.1f);
  EXPECT_FLOAT_EQ(style1.SunAngularDiameterDegrees, 0.05f);
  // Reset(1) must rewrite the whole record, not just the diameter: Rayleigh is disturbed first and
  // must come back to its default.
  TSkyBoxShaderData reset = style0;
  reset.Rayleigh = 1;
  reset.Reset(1);
  EXPECT_TRUE(SameBytes(reset, style1));
}

TEST(SkyBoxShaderData, ToJSONWritesTheThirtyFourKeysInOrder) {
  const TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  const auto json = data.ToJSON();
  std::vector<std::string> names;
  // Iterating the object yields its pairs in insertion order, which the expected list fixes.
  for (const TJSONPair* pair : *json)
    names.emplace_back(pair->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"Diffuse",
                                             "Emissive",
                                             "CrescentMoon",
                                             "MoonSurface",
                                             "CrescentOfs",
                                             "DepolarizationFactor",
                                             "Luminance",
                                             "MieCoefficient",
                                             "MieDirectionalG",
                                             "MieV",
                                             "MieZenithLength",
                                             "MieKCoefficient",
                                             "Primaries",
                                             "NumMolecules",
                                             "Rayleigh",
                                             "RayleighZenithLength",
                                             "RefractiveIndex",
                                             "SunAngularDiameterDegrees",
                                             "SunIntensityFactor",
                                             "SunIntensityFalloffSteepness",
                                             "TonemapWeighting",
                                             "Turbidity",
                                             "Inclination",
                                             "Azimuth",
                                             "StarDensity",
                                             "StarProbe",
                                             "StarSize",
                                             "StarSpark",
                                             "StarBrightness",
                                             "StarColor",
                                             "CloudColor",
                                             "CloudIterations",
                                             "CloudFrequency",
                                             "CloudAmplitude"}));
  // Reads a key as a double; the cast expects a JSON number.
  const auto number = [&](const char* AName) {
    return dynamic_cast<const TJSONNumber*>(json->GetValue(AName))->AsDouble();
  };
  // Expected values are the floats widened to double, so the writer must keep the float's exact
  // value rather than a shorter decimal.
  EXPECT_EQ(number("Luminance"), static_cast<double>(1.1735f));
  EXPECT_EQ(number("SunAngularDiameterDegrees"), static_cast<double>(0.1f));
  EXPECT_EQ(number("NumMolecules"), static_cast<double>(2.542e25f));
  // CloudIterations is written as integer text.
  EXPECT_EQ(json->GetValue("CloudIterations")->Value(), "4");
  // Primaries is a three-element array of the widened floats.
  EXPECT_EQ(json->GetValue("Primaries")->ToString(), TJSONArray::Create()
                                                         ->Add(static_cast<double>(0.00000045f))
                                                         .Add(static_cast<double>(0.00000055f))
                                                         .Add(static_cast<double>(0.00000068f))
                                                         .ToString());
}

TEST(SkyBoxShaderData, FromJSONResetsMissingKeysAndReadsNumbersOnly) {
  const TSkyBoxShaderData defaults = TSkyBoxShaderData::Create(0);
  struct TRow {
    const char* Json;
    void (*Expect)(TSkyBoxShaderData& AData);
  };
  // Each row pairs JSON input with an edit that turns the defaults into the record expected
  // afterwards. Short arrays set only their leading components; a non-number array entry such as
  // "x" is skipped in place; only the first three of five Primaries are used; a string "2" for
  // Luminance leaves the default; CloudIterations is clamped to 0..16; a StarSize of 1e300, beyond
  // float range, leaves the default.
  const TRow rows[] = {
      {"{}", [](TSkyBoxShaderData&) {}},
      {R"({"Rayleigh":500})", [](TSkyBoxShaderData& D) { D.Rayleigh = 500; }},
      {R"({"Diffuse":[0.5]})", [](TSkyBoxShaderData& D) { D.Diffuse.R = 0.5f; }},
      {R"({"Diffuse":[0.5,"x",0.25]})",
       [](TSkyBoxShaderData& D) { D.Diffuse.R = 0.5f, D.Diffuse.B = 0.25f; }},
      {R"({"Luminance":"2"})", [](TSkyBoxShaderData&) {}},
      {R"({"Primaries":[0.1,0.2,0.3,0.4,0.5]})",
       [](TSkyBoxShaderData& D) {
         D.Primaries = {0.1f, 0.2f, 0.3f};
       }},
      {R"({"CloudIterations":1000000})", [](TSkyBoxShaderData& D) { D.CloudIterations = 16; }},
      {R"({"CloudIterations":-5})", [](TSkyBoxShaderData& D) { D.CloudIterations = 0; }},
      {R"({"StarSize":1e300})", [](TSkyBoxShaderData&) {}},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Json);
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    // Two fields disturbed before reading; every row expects them back at their defaults, so keys
    // missing from the JSON are reset, not kept.
    data.Rayleigh = 1;
    data.MoonSurface = 0.9f;
    data.FromJSON(*ParseObject(row.Json));
    TSkyBoxShaderData expected = defaults;
    row.Expect(expected);
    EXPECT_TRUE(SameBytes(data, expected));
  }
}

TEST(SkyBoxShaderData, StreamsReadFromThePositionAndRejectNonObjects) {
  TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
  data.Rayleigh = 12;
  data.Diffuse = {0.25f, 0.5f, 0.75f, 1};
  TMemoryStream stream;
  // Ten leading bytes, so the configuration starts at offset 10 and reading must begin at the
  // stream position, not at 0.
  stream.WriteBuffer("0123456789", 10);
  WriteSkyBoxConfiguration(data, stream);
  const uint8_t* bytes = stream.Memory();
  EXPECT_EQ(bytes[10], '{');
  stream.SetPosition(10);
  EXPECT_TRUE(SameBytes(ReadSkyBoxConfiguration(stream), data));

  // An array, truncated JSON and an empty stream must all fail with the same message.
  for (const char* text : {"[1,2]", "{broken", ""}) {
    SCOPED_TRACE(text);
    TMemoryStream bad;
    bad.WriteBuffer(text, static_cast<int64_t>(std::strlen(text)));
    bad.SetPosition(0);
    try {
      ReadSkyBoxConfiguration(bad);
      ADD_FAILURE() << "no error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), "failed to load sky box configuration - json object expected");
    }
  }
}

} // namespace
