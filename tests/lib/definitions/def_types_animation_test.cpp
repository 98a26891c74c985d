/*
 * Exercises the animation definitions: keyed interpolator tracks and how they sample, normalise
 * and round-trip through JSON, the stages and animations that hold them, and the unification that
 * folds a stage's position, rotation and scale tracks into one matrix track. The fixtures build on
 * one another: DefTracks is the plain base, DefAnimations adds a real model with joint and
 * point-track helpers, and DefUnification adds an animation whose stages all reference one joint.
 * Every test creates its definitions with New and keeps top-level ones in TOwned, handing tracks
 * and stages to their parents through AddInterpolator and AddStage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"
#include "support/def_types_test.h"
#include "support/error_of.h"
#include "support/json_object.h"
#include "support/log_capture.h"
#include "support/model_lists.h"
#include "utils/Vantrel.Utils.Math.h"

namespace {

using namespace vantrel;
using ui::TInterpolationType;

using vtest::ParseObject;

using vtest::ErrorOf;

// Compares all sixteen elements one by one against a shared tolerance, tagging any failure with
// its row and column so a mismatch points at one element.
void ExpectMatrixNear(const TMatrix3D& AActual, const TMatrix3D& AExpected, float ATolerance) {
  for (int row = 0; row < 4; ++row)
    for (int col = 0; col < 4; ++col)
      EXPECT_NEAR(AActual(row, col), AExpected(row, col), ATolerance) << "element " << row << "," << col;
}

// Converts degrees to radians before building a quaternion about +Y, so RotationY(90) uses an
// angle of pi / 2.
TMatrix3D RotationY(float ADegrees) {
  return TQuaternion3D::Create({0, 1, 0}, ADegrees * std::numbers::pi_v<float> / 180).ToMatrix();
}
TMatrix3D RotationZ(float ADegrees) {
  return TQuaternion3D::Create({0, 0, 1}, ADegrees * std::numbers::pi_v<float> / 180).ToMatrix();
}

// Adds nothing to TDefTypesTest; it exists so the track tests share one fixture name and later
// fixtures can derive from it.
class DefTracks : public vtest::TDefTypesTest {};

// Keys sit at 0, 0.5 and 1, so delta 0.75 lies halfway between {10,0,0} and {10,20,0} and yields
// {10,10,0}; deltas outside [0, 1] report no key.
TEST_F(DefTracks, PointTrackSamplesBetweenEnclosingKeys) {
  TOwned<TPoint3DInterpolatorDef> track(New<TPoint3DInterpolatorDef>());
  track->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
  track->AddKey(0.5f, {10, 0, 0}, TInterpolationType::Cubic);
  track->AddKey(1, {10, 20, 0}, TInterpolationType::Linear);
  struct TCase {
    float Delta;
    bool Found;
    TPoint3D Value;
  };
  // Sentinel values: a case that finds no key must leave all three outputs exactly as they were.
  const TPoint3D untouched{-7, -7, -7};
  for (const TCase& c : {TCase{0.5f, true, {10, 0, 0}}, TCase{0.75f, true, {10, 10, 0}},
                         TCase{-0.1f, false, untouched}, TCase{1.1f, false, untouched}}) {
    SCOPED_TRACE(c.Delta);
    float key = -7;
    // Bounce is never used by the track, so seeing it afterwards proves the call did not write the
    // interpolation.
    TInterpolationType interpolation = TInterpolationType::Bounce;
    TPoint3D value = untouched;
    EXPECT_EQ(track->ComputeInterpolatedKey(c.Delta, key, interpolation, value), c.Found);
    EXPECT_EQ(value, c.Value);
    // On success the key output is the requested delta itself, not the time of an enclosing key.
    EXPECT_EQ(key, c.Found ? c.Delta : -7);
    // Linear is reported at 0.5 and at 0.75 even though the key at 0.5 was added as Cubic.
    EXPECT_EQ(interpolation, c.Found ? TInterpolationType::Linear : TInterpolationType::Bounce);
  }
  // Two keys of one time give the later key's value.
  TOwned<TPoint3DInterpolatorDef> same(New<TPoint3DInterpolatorDef>());
  // Both keys share time 0.5; the expectation below shows the later one wins instead of a blend or
  // the first.
  same->AddKey(0.5f, {1, 1, 1}, TInterpolationType::Linear);
  same->AddKey(0.5f, {2, 2, 2}, TInterpolationType::Linear);
  float key;
  TInterpolationType interpolation;
  TPoint3D value;
  ASSERT_TRUE(same->ComputeInterpolatedKey(0.5f, key, interpolation, value));
  EXPECT_EQ(value, (TPoint3D{2, 2, 2}));
}

// Checks slerp on quaternion and vector tracks, that matrix tracks reproduce equal keys including
// scale, and that rotation and translation are interpolated separately.
TEST_F(DefTracks, RotationTracksSlerpAndMatrixTrackGivesItsKeysBack) {
  float key;
  TInterpolationType interpolation;
  {
    SCOPED_TRACE("quaternion");
    TOwned<TQuaternion3DInterpolatorDef> track(New<TQuaternion3DInterpolatorDef>());
    track->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
    // Not normalised: the track normalises through the rotation matrix.
    TQuaternion3D quarter = TQuaternion3D::Create({0, 0, 1}, std::numbers::pi_v<float> / 2);
    // Multiplying both parts by 3 keeps axis and angle but makes the length 3, so a plain element
    // blend would not match RotationZ(45).
    quarter = {quarter.ImagPart * 3, quarter.RealPart * 3};
    track->AddKey(1, quarter, TInterpolationType::Linear);
    TQuaternion3D value;
    ASSERT_TRUE(track->ComputeInterpolatedKey(0.5f, key, interpolation, value));
    ExpectMatrixNear(value.ToMatrix(), RotationZ(45), 1e-6f);
  }
  {
    SCOPED_TRACE("vector");
    TOwned<TVector3DInterpolatorDef> track(New<TVector3DInterpolatorDef>());
    const TQuaternion3D quarter = TQuaternion3D::Create({0, 0, 1}, std::numbers::pi_v<float> / 2);
    // The vector track carries quaternion components as X, Y, Z with W as the real part, so
    // {0,0,0,1} is the identity rotation.
    track->AddKey(0, {0, 0, 0, 1}, TInterpolationType::Linear);
    track->AddKey(1, {quarter.ImagPart.X, quarter.ImagPart.Y, quarter.ImagPart.Z, quarter.RealPart},
                  TInterpolationType::Linear);
    TVector3D value;
    ASSERT_TRUE(track->ComputeInterpolatedKey(0.5f, key, interpolation, value));
    // Rebuilds the quaternion from the sampled vector in the same X, Y, Z imaginary and W real
    // layout.
    ExpectMatrixNear(TQuaternion3D({value.X, value.Y, value.Z}, value.W).ToMatrix(), RotationZ(45), 1e-6f);
  }
  {
    SCOPED_TRACE("matrix, scaled keys");
    TOwned<TTransformationInterpolatorDef> track(New<TTransformationInterpolatorDef>());
    // Both keys hold a scaling of 2, so any decomposition the track performs must restore the
    // scale exactly at every delta.
    const TMatrix3D keyMatrix =
        TMatrix3D::CreateScaling({2, 2, 2}) * RotationY(30) * TMatrix3D::CreateTranslation({1, 2, 3});
    track->AddKey(0, keyMatrix, TInterpolationType::Linear);
    track->AddKey(1, keyMatrix, TInterpolationType::Linear);
    for (float delta : {0.0f, 0.3f, 1.0f}) {
      SCOPED_TRACE(delta);
      TMatrix3D value;
      ASSERT_TRUE(track->ComputeInterpolatedKey(delta, key, interpolation, value));
      ExpectMatrixNear(value, keyMatrix, 1e-5f);
    }
  }
  {
    SCOPED_TRACE("matrix, halfway");
    TOwned<TTransformationInterpolatorDef> track(New<TTransformationInterpolatorDef>());
    track->AddKey(0, TMatrix3D::Identity(), TInterpolationType::Linear);
    // An element-wise average of these two matrices is not a rotation, so the expected 45 degrees
    // with translation 1 requires rotation and translation to be interpolated apart.
    track->AddKey(1, RotationZ(90) * TMatrix3D::CreateTranslation({2, 0, 0}), TInterpolationType::Linear);
    TMatrix3D value;
    ASSERT_TRUE(track->ComputeInterpolatedKey(0.5f, key, interpolation, value));
    ExpectMatrixNear(value, RotationZ(45) * TMatrix3D::CreateTranslation({1, 0, 0}), 1e-5f);
  }
  // Sampling a mesh track raises instead of returning false.
  TOwned<TMeshInterpolatorDef> mesh(New<TMeshInterpolatorDef>());
  std::vector<TPoint3D> points;
  EXPECT_EQ(ErrorOf([&] { mesh->ComputeInterpolatedKey(0, key, interpolation, points); }),
            "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

// Covers how normalisation rescales key times and duration, and how AddKeys pads short value and
// easing lists.
TEST_F(DefTracks, NormalizeKeyTimesAndAddKeys) {
  struct TCase {
    const char* Name;
    std::vector<float> Times;
    float Duration;
    std::vector<float> ExpectedTimes;
    float ExpectedDuration;
  };
  // Traces: times {0,1,2} exceed 1, so they are divided by the last time 2 and the duration
  // becomes 2; a last key within 1e-6 of 1 stays and becomes the duration; a single key at 0.3
  // gets a key at 1 appended with the same value; a last key at 0 forces duration 0; no keys keep
  // the duration.
  for (const TCase& c : {TCase{"three keys", {0, 1, 2}, 1, {0, 0.5f, 1}, 2},
                         TCase{"last key within 1e-6 of 1", {0, 1.0000005f}, 1, {0, 1.0000005f}, 1.0000005f},
                         TCase{"one key", {0.3f}, 0, {0.3f, 1}, 1},
                         TCase{"last key at 0", {0, 0}, 5, {0, 0}, 0}, TCase{"no keys", {}, 3, {}, 3}}) {
    SCOPED_TRACE(c.Name);
    TOwned<TPoint3DInterpolatorDef> track(New<TPoint3DInterpolatorDef>());
    track->SetDuration(c.Duration);
    // A single value for several times: the expectations show the last given value repeats for
    // every remaining time.
    const std::vector<TPoint3D> values{{1, 2, 3}};
    track->AddKeys(c.Times, values, {});
    track->NormalizeKeyTimeValues();
    ASSERT_EQ(track->GetKeys().Count(), static_cast<int>(c.ExpectedTimes.size()));
    for (size_t i = 0; i < c.ExpectedTimes.size(); ++i) {
      EXPECT_EQ(track->GetKeys().Items(static_cast<int>(i))->GetKey(), c.ExpectedTimes[i]);
      EXPECT_EQ(track->GetKeys().Items(static_cast<int>(i))->GetValue(), (TPoint3D{1, 2, 3}));
    }
    EXPECT_EQ(track->GetDuration(), c.ExpectedDuration);
  }
  TOwned<TPoint3DInterpolatorDef> track(New<TPoint3DInterpolatorDef>());
  const std::vector<float> times{0, 1, 2};
  const std::vector<TPoint3D> values{{1, 0, 0}, {2, 0, 0}};
  // One easing entry for three keys: the first key takes Back and the rest fall back to Linear
  // rather than repeating it.
  const std::vector<TInterpolationType> easing{TInterpolationType::Back};
  track->AddKeys(times, values, easing);
  ASSERT_EQ(track->GetKeys().Count(), 3);
  EXPECT_EQ(track->GetKeys().Items(2)->GetValue(), (TPoint3D{2, 0, 0}));
  EXPECT_EQ(track->GetKeys().Items(0)->GetInterpolation(), TInterpolationType::Back);
  EXPECT_EQ(track->GetKeys().Items(1)->GetInterpolation(), TInterpolationType::Linear);
  // An empty value list with times raises, and the count check after the empty call below shows
  // the failed call added no keys.
  EXPECT_EQ(ErrorOf([&] { track->AddKeys(times, {}, {}); }),
            "failed to add multiple interpolator keys - array length differs");
  track->AddKeys({}, {}, {});
  EXPECT_EQ(track->GetKeys().Count(), 3);
}

// Pins the exact member order of a track's JSON: qualified type, Id, short type, stage Id,
// Duration, Loop, Path, then keys with values as four-decimal text.
TEST_F(DefTracks, JSONRoundTripAndMemberOrder) {
  TOwned<TAnimationStageDef> stage(New<TAnimationStageDef>());
  stage->SetId("S1");
  TOwned<TVector3DInterpolatorDef> track(New<TVector3DInterpolatorDef>(stage.get()));
  track->SetId("V1");
  track->SetPath("RotationAngle.Vector");
  track->SetDuration(2.5f);
  // 42 is an arbitrary integer cast to the enum; it is written and read back as a raw number, not
  // rejected.
  track->AddKey(0.1f, {0.1f, 0.2f, 0.3f, 0.4f}, static_cast<TInterpolationType>(42));
  const std::string text = track->ToJSON()->ToJSON();
  EXPECT_EQ(text, "{\"Type\":\"Vantrel.DefTypes.TVector3DInterpolatorDef\",\"Id\":\"V1\","
                  "\"Type\":\"TVector3DInterpolatorDef\",\"Stage\":\"S1\",\"Duration\":2.5,\"Loop\":true,"
                  "\"Path\":\"RotationAngle.Vector\",\"Keys\":[{\"Key\":0.1,\"Interpolation\":42,"
                  "\"Value\":\"0.1000 0.2000 0.3000 0.4000\"}]}");
  TOwned<TVector3DInterpolatorDef> copy(New<TVector3DInterpolatorDef>(stage.get()));
  // Reading with a null model accepts the duplicated Type member, and writing the copy again must
  // give identical text.
  copy->FromJSON(nullptr, *ParseObject(text));
  EXPECT_EQ(copy->ToJSON()->ToJSON(), text);
  EXPECT_EQ(static_cast<int32_t>(copy->GetKeys().Items(0)->GetInterpolation()), 42);
}

// Reading fills defaults for absent members and skips key entries that are not objects; the error
// cases show which members are required.
TEST_F(DefTracks, JSONReadingDefaultsAndErrors) {
  TOwned<TPoint3DInterpolatorDef> track(New<TPoint3DInterpolatorDef>());
  track->FromJSON(
      nullptr, *ParseObject(R"({"Path": "Position.Point", "Keys": [1, {"Key": 0.5, "Interpolation": 1}]})"));
  // A freshly created track writes Loop true, but a track read without Loop ends up false, and a
  // missing Duration gives 1.
  EXPECT_FALSE(track->GetLoop());
  EXPECT_EQ(track->GetDuration(), 1);
  ASSERT_EQ(track->GetKeys().Count(), 1);
  // A key without "Value" keeps its zeros.
  EXPECT_EQ(track->GetKeys().Items(0)->GetValue(), (TPoint3D{0, 0, 0}));
  EXPECT_EQ(track->GetKeys().Items(0)->GetKey(), 0.5f);

  struct TCase {
    const char* Json;
    const char* Message;
  };
  // Path must be a string, each key needs a numeric Key and a numeric Interpolation, and numbers
  // beyond Single range raise with their text quoted.
  for (const TCase& c :
       {TCase{R"({"Keys": []})", "failed to load interpolator path - property path value not found"},
        TCase{R"({"Path": 5})", "failed to load interpolator path - property path value not found"},
        TCase{R"({"Path": "", "Keys": [{"Interpolation": 0}]})",
              "failed to load interpolator key - key value not found"},
        TCase{R"({"Path": "", "Keys": [{"Key": 0, "Interpolation": "0"}]})",
              "failed to load interpolator key - key interpolation method not found"},
        // A Single field cannot hold it, and its infinity could not be written back.
        TCase{R"({"Path": "", "Duration": 1e39})", "'1e39' is out of range for the type Single"},
        TCase{R"({"Path": "", "Keys": [{"Key": -4e38, "Interpolation": 0}]})",
              "'-4e38' is out of range for the type Single"}}) {
    SCOPED_TRACE(c.Json);
    TOwned<TPoint3DInterpolatorDef> failing(New<TPoint3DInterpolatorDef>());
    EXPECT_EQ(ErrorOf([&] { failing->FromJSON(nullptr, *ParseObject(c.Json)); }), c.Message);
  }
}

// ---- animations and stages ----

class DefAnimations : public DefTracks {
protected:
  // A real model definition: the definitions look joints, nodes and controllers up through it.
  TModelDef FModel;

  // Each call lists a new armature in FModel and makes the named joint its root, so the stage
  // loader can find the joint by Id.
  TJointDef* AddJoint(const std::string& AId) {
    auto* armature = vtest::ListArmature(FModel, New<TArmatureDef>());
    auto* joint = New<TJointDef>(armature);
    joint->SetId(AId);
    armature->SetRoot(joint);
    return joint;
  }

  // Passes an empty easing list, which leaves every key Linear, and registers the track with its
  // stage.
  static TPoint3DInterpolatorDef* AddPointTrack(TAnimationStageDef* AStage, const char* APath,
                                                float ADuration, std::vector<float> ATimes,
                                                std::vector<TPoint3D> AValues) {
    auto* track = New<TPoint3DInterpolatorDef>(AStage);
    track->SetPath(APath);
    track->SetDuration(ADuration);
    track->AddKeys(ATimes, AValues, {});
    AStage->AddInterpolator(track);
    return track;
  }
};

// The animation's duration is the longest stage; milliseconds and frames round up and saturate at
// INT32_MAX.
TEST_F(DefAnimations, DurationsAndFrameCounts) {
  struct TCase {
    std::vector<float> Durations;
    int32_t FrameRate;
    double Seconds;
    int32_t Milliseconds;
    int32_t Frames;
  };
  // Rounding up a Single duration: 0.1f is a hair above 0.1, so it takes 7 frames and 101 ms.
  for (const TCase& c :
       {TCase{{1.5f, 2.25f}, 60, 2.25, 2250, 135}, TCase{{2.26f}, 60, 2.26f, 2260, 136},
        TCase{{2.25f}, 30, 2.25, 2250, 68}, TCase{{0.1f}, 60, 0.1f, 101, 7}, TCase{{}, 60, 0, 0, 0},
        // A duration beyond what whole milliseconds and frames can count saturates.
        TCase{{1e30f}, 60, 1e30f, INT32_MAX, INT32_MAX}}) {
    SCOPED_TRACE(c.Frames);
    TOwned<TAnimationDef> animation(New<TAnimationDef>());
    int i = 0;
    for (float duration : c.Durations) {
      auto* stage = New<TAnimationStageDef>(animation.get());
      stage->SetId("S" + std::to_string(++i));
      animation->AddStage(stage);
      // Tracks without keys still count toward duration, since only their Duration is read here.
      AddPointTrack(stage, "Position.Point", duration, {}, {});
    }
    EXPECT_EQ(animation->GetDurationInSeconds(), c.Seconds);
    EXPECT_EQ(animation->GetDurationInMilliseconds(), c.Milliseconds);
    animation->SetFrameRate(c.FrameRate);
    // The frame count is only filled in by preparing the data or by a frame-rate change, as the
    // block below shows.
    animation->PrepareAnimationData();
    EXPECT_EQ(animation->GetDuration(), c.Seconds);
    EXPECT_EQ(animation->GetFrameCount(), c.Frames);
  }
  // Setting the current rate recomputes nothing; another rate does.
  TOwned<TAnimationDef> animation(New<TAnimationDef>());
  auto* stage = New<TAnimationStageDef>(animation.get());
  animation->AddStage(stage);
  AddPointTrack(stage, "Position.Point", 2.25f, {}, {});
  animation->SetFrameRate(60);
  // Still 0, since 60 appears to be the rate already in force and setting it again triggers no
  // recount.
  EXPECT_EQ(animation->GetFrameCount(), 0);
  animation->SetFrameRate(30);
  EXPECT_EQ(animation->GetFrameCount(), 68);
  // 1000 ms at the current 30 frames per second gives exactly 30 frames.
  EXPECT_EQ(animation->ComputeFrameCount(int64_t{1000}), 30);
}

// Re-adding the same stage and adding nullptr are silent no-ops, while a different stage with a
// taken Id raises; lookup by Id is case-sensitive.
TEST_F(DefAnimations, AddStageRefusesTakenIdsAndIgnoresNil) {
  TOwned<TAnimationDef> animation(New<TAnimationDef>());
  auto* first = New<TAnimationStageDef>(animation.get());
  first->SetId("S1");
  animation->AddStage(first);
  animation->AddStage(first);
  animation->AddStage(nullptr);
  // Kept in TOwned because the animation refuses it and never takes it over.
  TOwned<TAnimationStageDef> second(New<TAnimationStageDef>(animation.get()));
  second->SetId("S1");
  EXPECT_EQ(ErrorOf([&] { animation->AddStage(second.get()); }),
            "TAnimationDef: Stage with id S1 already exists");
  EXPECT_EQ(animation->GetStages().Count(), 1);
  EXPECT_EQ(animation->FindStageById("S1"), first);
  EXPECT_EQ(animation->FindStageById("s1"), nullptr);
}

// A stage reads its reference by Id through the model, accepts qualified or short interpolator
// type names, and skips entries that are not objects such as 7.
TEST_F(DefAnimations, StageReadsTracksAndReferences) {
  TJointDef* joint = AddJoint("Hip");
  TOwned<TAnimationDef> animation(New<TAnimationDef>(&FModel));
  animation->SetId("Walk");
  // Wraps a body into a stage object with Id S1, which every error message below carries as its
  // prefix.
  const auto stageOf = [&](std::string_view ABody) { return R"({"Id": "S1", )" + std::string(ABody) + "}"; };
  TOwned<TAnimationStageDef> stage(New<TAnimationStageDef>(animation.get()));
  stage->FromJSON(&FModel, *ParseObject(stageOf(
                               R"("Reference": "Hip", "Interpolators": [
         {"Type": "Vantrel.DefTypes.TPoint3DInterpolatorDef", "Id": "A", "Path": "Position.Point"},
         7,
         {"Type": "TPoint3DInterpolatorDef", "Id": "B", "Path": "Scale.Point"}])")));
  EXPECT_EQ(stage->GetReference(), joint);
  ASSERT_EQ(stage->GetInterpolators().Count(), 2);
  EXPECT_TRUE(stage->GetInterpolators().Items(0)->Is<TPoint3DInterpolatorDef>());
  EXPECT_TRUE(stage->GetInterpolators().Items(1)->Is<TPoint3DInterpolatorDef>());
  EXPECT_EQ(stage->FindInterpolatorById("B"), stage->GetInterpolators().Items(1));
  EXPECT_EQ(stage->FindInterpolatorById("b"), nullptr);

  struct TCase {
    std::string Json;
    const char* Message;
  };
  // Unknown and lowercased type names are both rejected, so type matching is exact; an
  // interpolator's own error is nested after the stage prefix.
  for (const TCase& c :
       {TCase{
            stageOf(R"("Interpolators": [{"Type": "Vantrel.DefTypes.TFooDef"}])"),
            "failed to load animation stage S1 - invalid interpolator type found: Vantrel.DefTypes.TFooDef"},
        TCase{stageOf(R"("Interpolators": [{"Type": "tpoint3dinterpolatordef"}])"),
              "failed to load animation stage S1 - invalid interpolator type found: tpoint3dinterpolatordef"},
        TCase{stageOf(R"("Reference": "Nope")"),
              "failed to load animation stage S1 - referenced joint or transform #Nope not found"},
        TCase{stageOf(R"("Interpolators": [{"Type": "TPoint3DInterpolatorDef"}])"),
              "failed to load animation stage S1 - failed to load interpolator path - property path value "
              "not found"}}) {
    SCOPED_TRACE(c.Json);
    TOwned<TAnimationStageDef> failing(New<TAnimationStageDef>(animation.get()));
    EXPECT_EQ(ErrorOf([&] { failing->FromJSON(&FModel, *ParseObject(c.Json)); }), c.Message);
  }
  // Without a model a named reference cannot be looked up.
  TOwned<TAnimationDef> modelless(New<TAnimationDef>());
  TOwned<TAnimationStageDef> orphan(New<TAnimationStageDef>(modelless.get()));
  EXPECT_EQ(ErrorOf([&] { orphan->FromJSON(nullptr, *ParseObject(stageOf(R"("Reference": "Hip")"))); }),
            "failed to load animation stage S1 - referenced joint or transform #Hip not found");
}

// A stage referencing a transform node and a stage without reference both survive a write and
// read; stage entries that are not objects raise instead of being skipped.
TEST_F(DefAnimations, AnimationRoundTripsIncludingStageWithoutReference) {
  // The node is added as a child of FModel so reading the animation back can find Arm by Id.
  auto* node = New<TTransformDef>(&FModel);
  node->SetId("Arm");
  FModel.AddChild(node);
  TOwned<TAnimationDef> animation(New<TAnimationDef>(&FModel));
  animation->SetId("Walk");
  auto* referenced = New<TAnimationStageDef>(animation.get());
  referenced->SetId("S1");
  referenced->SetReference(node);
  animation->AddStage(referenced);
  AddPointTrack(referenced, "Position.Point", 1, {0, 1}, {{0, 0, 0}, {1, 2, 3}});
  auto* free = New<TAnimationStageDef>(animation.get());
  free->SetId("S2");
  animation->AddStage(free);
  auto* mesh = New<TMeshInterpolatorDef>(free);
  mesh->SetPath("Coordinates");
  // A mesh key holds a whole list of points, two here.
  mesh->AddKey(0, {{1, 2, 3}, {4, 5, 6}}, TInterpolationType::Linear);
  free->AddInterpolator(mesh);
  const std::string text = animation->ToJSON()->ToJSON();

  TOwned<TAnimationDef> copy(New<TAnimationDef>(&FModel));
  copy->FromJSON(&FModel, *ParseObject(text));
  EXPECT_EQ(copy->ToJSON()->ToJSON(), text);
  EXPECT_EQ(copy->FindStageById("S1")->GetReference(), node);
  EXPECT_EQ(copy->FindStageById("S2")->GetReference(), nullptr);
  EXPECT_EQ(ErrorOf([&] { copy->FromJSON(&FModel, *ParseObject(R"({"Stages": [3]})")); }),
            "Invalid class typecast");
}

// ---- unification ----

class DefUnification : public DefAnimations {
protected:
  // Members initialise in declaration order after the base, so FModel exists before AddJoint runs
  // for FJoint.
  TOwned<TAnimationDef> FAnimation{New<TAnimationDef>(&FModel)};
  TJointDef* FJoint = AddJoint("Hip");

  // Every stage from this helper references FJoint, the joint whose transform the flag cases later
  // change.
  TAnimationStageDef* AddStage(const std::string& AId) {
    auto* stage = New<TAnimationStageDef>(FAnimation.get());
    stage->SetId(AId);
    stage->SetReference(FJoint);
    FAnimation->AddStage(stage);
    return stage;
  }

  // Spreads ACount keys evenly over [0, 1], key i turning 0.5 * i radians about Z; three keys sit
  // at 0, 0.5, 1 with angles 0, 0.5, 1, and a single key sits at 0.
  static TQuaternion3DInterpolatorDef* AddQuaternionTrack(TAnimationStageDef* AStage, int ACount) {
    auto* track = New<TQuaternion3DInterpolatorDef>(AStage);
    track->SetPath("Quaternion");
    for (int i = 0; i < ACount; ++i)
      track->AddKey(ACount > 1 ? float(i) / float(ACount - 1) : 0,
                    TQuaternion3D::Create({0, 0, 1}, 0.5f * float(i)), TInterpolationType::Linear);
    AStage->AddInterpolator(track);
    return track;
  }

  // Returns the first matrix track of the stage, or nullptr when unification produced none.
  static const TTransformationInterpolatorDef* MergedOf(const TAnimationStageDef* AStage) {
    for (TCustomDef* track : AStage->GetInterpolators())
      if (auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(track))
        return merged;
    return nullptr;
  }
};

// Position, rotation and scale tracks of three keys each become one matrix track whose key i is
// scaling(i+1) times rotation i times translation (i+1, 0, 0).
TEST_F(DefUnification, MergesPositionRotationAndScaleIntoOneMatrixTrack) {
  TAnimationStageDef* stage = AddStage("S1");
  AddPointTrack(stage, "Position.Point", 0.5f, {0, 0.5f, 1}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TQuaternion3DInterpolatorDef* rotation = AddQuaternionTrack(stage, 3);
  AddPointTrack(stage, "Scale.Point", 0.8f, {0, 0.5f, 1}, {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}});
  FAnimation->UnifyInterpolators({}, nullptr);

  ASSERT_EQ(stage->GetInterpolators().Count(), 1);
  const TTransformationInterpolatorDef* merged = MergedOf(stage);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->GetId(), "S1_transform_merged_3");
  EXPECT_EQ(merged->GetDuration(), 1);
  ASSERT_EQ(merged->GetKeys().Count(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const float v = float(i + 1);
    const TMatrix3D expected = TMatrix3D::CreateScaling({v, v, v}) *
                               TQuaternion3D::Create({0, 0, 1}, 0.5f * float(i)).ToMatrix() *
                               TMatrix3D::CreateTranslation({v, 0, 0});
    ExpectMatrixNear(merged->GetKeys().Items(i)->GetValue(), expected, 1e-6f);
    EXPECT_EQ(merged->GetKeys().Items(i)->GetKey(), 0.5f * float(i));
  }
  (void)rotation;
}

// The rotation track, when present, dictates the merged key times; other tracks are sampled at
// them. No case yields a merged duration below 1, so 0.5 alone still gives 1.
TEST_F(DefUnification, DriverSamplesOtherTracksAndPicksDuration) {
  struct TCase {
    const char* Name;
    int RotationKeys;               // 0: no rotation track
    std::vector<const char*> Paths; // point tracks of two keys at 0 and 1
    std::vector<float> Durations;
    int ExpectedKeys; // -1: the stage stays unchanged
    float ExpectedDuration;
  };
  for (const TCase& c : {TCase{"5 rotation keys, 2 positions", 5, {"Position.Point"}, {1, 2.5f}, 5, 2.5f},
                         TCase{"scale only", 0, {"Scale.Point"}, {0.5f}, 2, 1},
                         TCase{"other path only", 0, {"Coordinates"}, {0.5f}, -1, 0},
                         TCase{"one-key driver", 1, {"Position.Point"}, {0.8f, 0.5f}, 1, 1}}) {
    SCOPED_TRACE(c.Name);
    FAnimation.reset(New<TAnimationDef>(&FModel));
    TAnimationStageDef* stage = AddStage("S1");
    // Indexes Durations in the order tracks are added: the rotation track first if any, then one
    // per path.
    size_t d = 0;
    if (c.RotationKeys > 0)
      AddQuaternionTrack(stage, c.RotationKeys)->SetDuration(c.Durations[d++]);
    for (const char* path : c.Paths)
      AddPointTrack(stage, path, c.Durations[d++], {0, 1}, {{0, 0, 0}, {4, 8, 0}});
    const int before = stage->GetInterpolators().Count();
    FAnimation->UnifyInterpolators({}, nullptr);
    const TTransformationInterpolatorDef* merged = MergedOf(stage);
    if (c.ExpectedKeys < 0) {
      EXPECT_EQ(merged, nullptr);
      EXPECT_EQ(stage->GetInterpolators().Count(), before);
      continue;
    }
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(stage->GetInterpolators().Count(), 1);
    EXPECT_EQ(merged->GetDuration(), c.ExpectedDuration);
    ASSERT_EQ(merged->GetKeys().Count(), c.ExpectedKeys);
    if (c.RotationKeys == 5) {
      for (int i = 0; i < 5; ++i)
        EXPECT_NEAR(merged->GetKeys().Items(i)->GetValue().m41, 4 * 0.25f * float(i), 1e-6f) << i;
    }
    if (c.RotationKeys == 1) {
      // A single driver key at time 0 samples the position track at its first key, giving no
      // translation.
      EXPECT_EQ(MatrixGetTranslation(merged->GetKeys().Items(0)->GetValue()), (TPoint3D{0, 0, 0}));
    }
  }
}

// Checks the Euler order chosen from options, how key unify flags combine the joint's base
// transform with keys, and the per-key callback.
TEST_F(DefUnification, EulerOrderBaseTransformAndCallback) {
  const TPoint3D angles{30, 45, 60};
  struct TCase {
    const char* Name;
    TUnifyInterpolatorOptions Options;
    uint8_t Order;
  };
  for (const TCase& c :
       {TCase{"empty set", {}, 0},
        TCase{"ZYX and YZX", {TUnifyInterpolatorOption::EulerZYX, TUnifyInterpolatorOption::EulerYZX}, 3}}) {
    SCOPED_TRACE(c.Name);
    FAnimation.reset(New<TAnimationDef>(&FModel));
    TAnimationStageDef* stage = AddStage("S1");
    // A RotationAngle.Point track holds Euler angles in degrees; the merged matrix must equal
    // EulerToMatrix with the order derived from the options.
    AddPointTrack(stage, "RotationAngle.Point", 1, {0}, {angles});
    FAnimation->UnifyInterpolators(c.Options, nullptr);
    ExpectMatrixNear(MergedOf(stage)->GetKeys().Items(0)->GetValue(),
                     Matrix3x3To3D(EulerToMatrix(angles, c.Order)), 1e-6f);
  }

  const TMatrix3D base = TMatrix3D::CreateTranslation({0, 5, 0});
  FJoint->SetTransform(base);
  struct TFlagCase {
    const char* Name;
    TKeyUnifyFlags Flags;
    TPoint3D FirstPosition;
    TMatrix3D Expected0, Expected1;
  };
  const TMatrix3D t1 = TMatrix3D::CreateTranslation({1, 0, 0});
  // With EqualBaseTransformCheck, a first key equal to the base makes later keys stand alone (t1),
  // while a different first key multiplies them by the base; InverseTransform with
  // AbsoluteKeyTransform inverts each key and leaves the base out.
  for (const TFlagCase& c :
       {TFlagCase{
            "equal first key drops the base", {TKeyUnifyFlag::EqualBaseTransformCheck}, {0, 5, 0}, base, t1},
        TFlagCase{
            "other first key keeps it", {TKeyUnifyFlag::EqualBaseTransformCheck}, {0, 0, 0}, base, t1 * base},
        TFlagCase{"inverse",
                  {TKeyUnifyFlag::InverseTransform, TKeyUnifyFlag::AbsoluteKeyTransform},
                  {0, 0, 0},
                  TMatrix3D::Identity(),
                  TMatrix3D::CreateTranslation({-1, 0, 0})}}) {
    SCOPED_TRACE(c.Name);
    FAnimation.reset(New<TAnimationDef>(&FModel));
    TAnimationStageDef* stage = AddStage("S1");
    stage->SetKeyUnifyFlags(c.Flags);
    AddPointTrack(stage, "Position.Point", 1, {0, 1}, {c.FirstPosition, {1, 0, 0}});
    FAnimation->UnifyInterpolators({}, nullptr);
    ExpectMatrixNear(MergedOf(stage)->GetKeys().Items(0)->GetValue(), c.Expected0, 1e-6f);
    ExpectMatrixNear(MergedOf(stage)->GetKeys().Items(1)->GetValue(), c.Expected1, 1e-6f);
  }
  // Restores the identity so the callback stages below are not shifted by the joint's base.
  FJoint->SetTransform(TMatrix3D::Identity());

  // The callback sees every key and may change it; one that raises stops its stage only.
  FAnimation.reset(New<TAnimationDef>(&FModel));
  TAnimationStageDef* failing = AddStage("S1");
  AddPointTrack(failing, "Position.Point", 1, {0, 0.5f, 1}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TAnimationStageDef* next = AddStage("S2");
  AddPointTrack(next, "Position.Point", 1, {0, 0.5f, 1}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  vtest::TLogCapture log;
  int calls = 0;
  // Every key's time is moved by 1; the && short-circuits, so calls counts only S1's keys and the
  // throw hits S1's third key.
  FAnimation->UnifyInterpolators(
      {}, [&](TAnimationStageDef* AStage, float& ATime, TMatrix3D&, TInterpolationType&) {
        ATime += 1;
        if (AStage == failing && ++calls == 3)
          throw Exception("key 2 refused");
      });
  // The stage Id and the exception text are joined by CRLF in one log line, and S2 is still
  // unified.
  EXPECT_EQ(log.Lines(),
            std::vector<std::string>{"failed to unify stage interpolators: S1\r\nkey 2 refused"});
  // S1 keeps its original point track next to a merged track holding the two keys made before the
  // throw.
  EXPECT_EQ(failing->GetInterpolators().Count(), 2);
  EXPECT_EQ(MergedOf(failing)->GetKeys().Count(), 2);
  ASSERT_EQ(next->GetInterpolators().Count(), 1);
  EXPECT_EQ(MergedOf(next)->GetKeys().Items(2)->GetKey(), 2);
}

} // namespace
