/*
 * Tests node definitions (lights, cameras, segments, transforms and meta tags) against a small
 * model "M" whose one transform child is "Mesh1". SetUp registers the definition types before it
 * builds anything, and TearDown frees the model before it unregisters the types in reverse order.
 * The tests check the JSON member order and defaults, how reading handles missing or unknown
 * members, the qualified component names, and the model's light list and id lookups. They also
 * check owner resolution in one pass and with late resolution, that each object is freed once
 * whichever owner goes first, and how meta tag kinds and JSON round trips behave.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"
#include "support/json_object.h"

namespace {

using namespace vantrel;

using vtest::MemberNames;
using vtest::ParseObject;

// Model "M" with node "Mesh1".
class NodeDefs : public ::testing::Test {
protected:
  void SetUp() override {
    // Both registrations must run before any definition is created, since the tests create
    // definitions through their registered classes.
    InitializeDefTypes();
    InitializeDefTypesNodes();
    FModel = MakeOwned<TModelDef>();
    FModel->SetId("M");
    FMesh = New<TTransformDef>(FModel.get());
    FMesh->SetId("Mesh1");
    FModel->AddChild(FMesh);
  }
  void TearDown() override {
    // The model, and with it the whole tree, is freed while the types are still registered, so no
    // definition outlives its class.
    FModel.reset();
    FinalizeDefTypesNodes();
    FinalizeDefTypes();
  }
  // FModel owns the tree; FMesh only points into it and is freed along with the model.
  TOwned<TModelDef> FModel;
  TTransformDef* FMesh = nullptr;
};

TEST_F(NodeDefs, ANewLightWritesItsMembersInOrderWithDefaults) {
  // Creating the light through its class with the model as parent is enough to list it in the
  // model: the last check expects GetLight(0) to return it without any AddChild.
  auto* light = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(FModel.get()));
  light->SetId("L");
  const auto json = light->ToJSON();
  // The expected list holds "Owner" twice, so the comparison checks duplicate names as well as
  // their order.
  EXPECT_EQ(MemberNames(*json), (std::vector<std::string>{"Type",
                                                          "Id",
                                                          "Owner",
                                                          "Properties",
                                                          "Transform",
                                                          "Owner",
                                                          "LightType",
                                                          "Direction",
                                                          "Diffuse",
                                                          "Ambient",
                                                          "Specular",
                                                          "Intensity",
                                                          "ConstantAttenuation",
                                                          "LinearAttenuation",
                                                          "QuadraticAttenuation",
                                                          "ScatteringIntensity",
                                                          "ScatteringExposure",
                                                          "ScatteringDecay",
                                                          "ScatteringDensity",
                                                          "SpotCutOff",
                                                          "SpotExponent"}));
  EXPECT_EQ(TCustomDef::GetJSONString(*json, "LightType"), "Point");
  // Direction is written with seven decimals, while the colours below use four.
  EXPECT_EQ(TCustomDef::GetJSONString(*json, "Direction"), "0.0000000 1.0000000 0.0000000");
  // Colours are written as materials write theirs: four decimals.
  EXPECT_EQ(TCustomDef::GetJSONString(*json, "Ambient"), "0.0000 0.0000 0.0000 1.0000");
  EXPECT_EQ(TCustomDef::GetJSONString(*json, "Diffuse"), "1.0000 1.0000 1.0000 1.0000");
  // The defaults are written as float literals, so EXPECT_FLOAT_EQ compares at float precision; a
  // missing member would read back as the fallback -1 and fail.
  const std::vector<std::pair<const char*, double>> numbers = {
      {"Intensity", 100},          {"ConstantAttenuation", 1},    {"LinearAttenuation", 0},
      {"QuadraticAttenuation", 0}, {"ScatteringIntensity", 0.1f}, {"ScatteringExposure", 0.0034f},
      {"ScatteringDecay", 1},      {"ScatteringDensity", 0.84f},  {"SpotCutOff", 180},
      {"SpotExponent", 0}};
  for (const auto& [name, value] : numbers) {
    SCOPED_TRACE(name);
    EXPECT_FLOAT_EQ(TCustomDef::GetJSONFloat(*json, name, -1), value);
  }
  EXPECT_EQ(FModel->GetLight(0), light);
}

TEST_F(NodeDefs, LightTypeTextsAndAbsentMembers) {
  // Only the exact texts "Directional" and "Spot" select those types. Lowercase "spot", a number
  // or a missing member all give Point, although each light starts out as Spot.
  const std::vector<std::pair<std::string, ui::TLightType>> rows = {
      {R"("LightType":"Directional")", ui::TLightType::Directional},
      {R"("LightType":"Spot")", ui::TLightType::Spot},
      {R"("LightType":"spot")", ui::TLightType::Point},
      {R"("LightType":2)", ui::TLightType::Point},
      {R"("Other":1)", ui::TLightType::Point}};
  for (const auto& [member, expected] : rows) {
    SCOPED_TRACE(member);
    auto light = MakeOwned<TLightDef>();
    light->LightType = ui::TLightType::Spot;
    light->Intensity = 7;
    light->FromJSON(nullptr, *ParseObject("{" + member + "}"));
    EXPECT_EQ(light->LightType, expected);
    // Intensity was preset to 7 and none of the rows names it, so reading leaves it at 7, unlike
    // LightType, which falls back to Point.
    EXPECT_EQ(light->Intensity, 7); // absent numbers keep their values
  }
}

TEST_F(NodeDefs, CameraJSONReadsTheLastTypeAndKeepsAbsentValues) {
  auto camera = MakeOwned<TCameraDef>();
  camera->Type = TCameraType::OrthographicCamera;
  camera->Target = "Cube1";
  camera->FOV = 60;
  auto copy = MakeOwned<TCameraDef>();
  // Writing and then reading gives back the type, target and field of view.
  copy->FromJSON(nullptr, *camera->ToJSON());
  EXPECT_EQ(copy->Type, TCameraType::OrthographicCamera);
  EXPECT_EQ(copy->Target, "Cube1");
  EXPECT_EQ(copy->FOV, 60);

  // When "Type" names only the definition class, the camera type falls back to Perspective, but
  // Target, FOV and the default FarPlane of 1000 keep their values.
  copy->FromJSON(nullptr, *ParseObject(R"({"Type":"Vantrel.DefTypes.TCameraDef"})"));
  EXPECT_EQ(copy->Type, TCameraType::PerspectiveCamera);
  EXPECT_EQ(copy->Target, "Cube1");
  EXPECT_EQ(copy->FOV, 60);
  EXPECT_EQ(copy->FarPlane, 1000);
}

TEST_F(NodeDefs, QualifiedNamesAreValidComponentNamesOrAddresses) {
  auto light = MakeOwned<TLightDef>();
  auto camera = MakeOwned<TCameraDef>();
  light->SetId("3D Lamp");
  camera->SetId("3D Lamp");
  // The space becomes "_" and a leading "_" is added before the digit, so "3D Lamp" gives
  // "_3D_Lamp" for both kinds.
  EXPECT_EQ(light->GetQualifiedComponentName(), "_3D_Lamp");
  EXPECT_EQ(camera->GetQualifiedComponentName(), "_3D_Lamp");
  light->SetId("");
  camera->SetId("");
  // With an empty id the name is the class word plus the object's address in decimal, so each
  // instance gets its own name.
  EXPECT_EQ(light->GetQualifiedComponentName(),
            "Light_" + std::to_string(reinterpret_cast<intptr_t>(light.get())));
  EXPECT_EQ(camera->GetQualifiedComponentName(),
            "Camera_" + std::to_string(reinterpret_cast<intptr_t>(camera.get())));
  EXPECT_EQ(light->GetSize(), static_cast<int64_t>(TLightDef::StaticClass().InstanceSize()));
}

TEST_F(NodeDefs, TheModelListsItsLightsAndFindsDefinitionsById) {
  // The light is created and added under the mesh, not the model, yet the model's list still finds
  // it, so the list covers lights deeper in the tree.
  auto* light = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(FMesh));
  light->SetId("Lamp");
  FMesh->AddChild(light);
  ASSERT_NE(FModel->GetLights(), nullptr);
  EXPECT_EQ(FModel->GetLights()->size(), 1u);
  // Indices out of range on either side return nullptr instead of throwing.
  EXPECT_EQ(FModel->GetLight(-1), nullptr);
  EXPECT_EQ(FModel->GetLight(1), nullptr);
  EXPECT_EQ(FModel->FindLightById("Lamp"), light);
  // The lookup is case-sensitive, and the camera lookup does not return a light with the same id.
  EXPECT_EQ(FModel->FindLightById("lamp"), nullptr);
  EXPECT_EQ(FModel->FindCameraById("Lamp"), nullptr);

  auto* sameName = New<TTransformDef>(FMesh);
  sameName->SetId("M");
  FMesh->AddChild(sameName);
  // A descendant also carries the id "M", but the model itself is returned, so the model is
  // checked before its children.
  EXPECT_EQ(FModel->FindDefById("M"), FModel.get());
  EXPECT_EQ(FModel->FindDefById("Mesh1"), FMesh);
  EXPECT_EQ(FModel->FindDefById("Lamp"), light);
  EXPECT_EQ(FModel->FindDefById("none"), nullptr);

  // A "Children" element naming the light class reads as one light, listed once.
  FMesh->FromJSON(FModel.get(), *ParseObject(R"({"Id":"Mesh1","Children":[
      {"Type":"Vantrel.DefTypes.TLightDef","Id":"Read","Owner":"Mesh1","Owner":"Mesh1"}]})"));
  TLightDef* read = FModel->FindLightById("Read");
  ASSERT_NE(read, nullptr);
  // The child repeats "Owner" and is read through the mesh's FromJSON, yet the count goes from 1
  // to 2, so the new light is listed only once.
  EXPECT_EQ(FModel->GetLights()->size(), 2u);
  EXPECT_EQ(read->GetOwnerRef(), FMesh);

  // Removing a child frees it and takes it out of the list.
  FMesh->RemoveChild(light);
  EXPECT_EQ(FModel->GetLights()->size(), 1u);
  EXPECT_EQ(FModel->FindLightById("Lamp"), nullptr);
}

TEST_F(NodeDefs, TheSeamResolvesOwnersAndReferencesUnderARealModel) {
  auto segment = MakeOwned<TSegmentDef>();
  // With the model given, both the owner and the reference name resolve to the mesh in a single
  // FromJSON call.
  segment->FromJSON(FModel.get(), *ParseObject(R"({"Id":"s","Owner":"Mesh1","Reference":"Mesh1"})"));
  EXPECT_EQ(segment->GetOwnerRef(), FMesh);
  EXPECT_EQ(segment->GetReference(), FMesh);
}

TEST_F(NodeDefs, LightsAndCamerasKeepTheirOwnerOnReload) {
  // Read from the model's list: created under the model, the file names another owner.
  auto* light = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(FModel.get()));
  const auto json = ParseObject(R"({"Type":"Vantrel.DefTypes.TLightDef","Id":"L","Owner":"Mesh1"})");
  light->FromJSON(FModel.get(), *json);
  // A light created directly under the model does not get the owner named in the file on the first
  // pass.
  EXPECT_EQ(light->GetOwnerRef(), nullptr);
  // The second pass returns true once the named owner is found in the model.
  EXPECT_TRUE(light->LateResolveFromJSON(FModel.get(), *json));
  EXPECT_EQ(light->GetOwnerRef(), FMesh);

  // A tree child read under its parent keeps it without late resolution; so does a camera.
  auto* camera = static_cast<TCameraDef*>(TCameraDef::StaticClass().CreateDef(FMesh));
  FMesh->AddChild(camera);
  camera->FromJSON(FModel.get(), *ParseObject(R"({"Id":"C","Owner":"Mesh1"})"));
  EXPECT_EQ(camera->GetOwnerRef(), FMesh);
  // The camera's absent "Owner" drops the owner as before.
  auto* loose = static_cast<TCameraDef*>(TCameraDef::StaticClass().CreateDef(FModel.get()));
  loose->FromJSON(FModel.get(), *ParseObject(R"({"Id":"C2"})"));
  // A missing "Owner" member leaves the camera with no owner.
  EXPECT_EQ(loose->GetOwnerRef(), nullptr);

  const std::string text = light->ToJSON()->ToString();
  auto copy = MakeOwned<TLightDef>();
  copy->FromJSON(FModel.get(), *ParseObject(text));
  copy->LateResolveFromJSON(FModel.get(), *ParseObject(text));
  // After both passes, the copy writes the same text as the light it was read from.
  EXPECT_EQ(copy->ToJSON()->ToString(), text);
}

TEST_F(NodeDefs, ATreeChildLightIsFreedOnceWhicheverOwnerGoesFirst) {
  // Both orders are run: the model alone first, or the mesh removed first and then the model.
  for (bool modelFirst : {true, false}) {
    SCOPED_TRACE(modelFirst);
    auto model = MakeOwned<TModelDef>();
    auto* mesh = New<TTransformDef>(model.get());
    model->AddChild(mesh);
    auto* light = static_cast<TLightDef*>(TLightDef::StaticClass().CreateDef(mesh));
    mesh->AddChild(light);
    auto* loose = static_cast<TCameraDef*>(TCameraDef::StaticClass().CreateDef(model.get()));
    (void)loose; // owned by the model's list alone
    if (!modelFirst) {
      model->RemoveChild(mesh);
      // Removing the mesh takes its light out of the model's list.
      EXPECT_EQ(model->GetLights()->size(), 0u);
    }
    // Freeing happens here, so a double free or a leak shows up in the matching order of the loop.
    model.reset(); // ASan reports a double free or a leak
  }
}

TEST_F(NodeDefs, MetaTagsReadWithTheirKinds) {
  auto meta = MakeOwned<TModelMetaDef>();
  // "List" is an array and is not kept as a tag, so seven tags remain, and "Type" and "Id" are
  // among them.
  meta->FromJSON(
      nullptr,
      *ParseObject(
          R"({"Type":"Vantrel.DefTypes.TModelMetaDef","Id":"meta","Title":"T","Polygons":1200,"Ratio":0.5,)"
          R"("MobileSuitable":true,"List":[1],"Big":1e5})"));
  const auto& tags = meta->GetTags();
  const std::vector<std::pair<std::string, TTypeKind>> rows = {
      {"Type", TTypeKind::tkString},  {"Id", TTypeKind::tkString},
      {"Title", TTypeKind::tkString}, {"Polygons", TTypeKind::tkInt64},
      {"Ratio", TTypeKind::tkFloat},  {"MobileSuitable", TTypeKind::tkBoolean},
      {"Big", TTypeKind::tkFloat}};
  ASSERT_EQ(tags.Count(), static_cast<int>(rows.size()));
  for (const auto& [name, kind] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(meta->GetTag(name).Kind(), kind);
  }
  EXPECT_EQ(meta->GetTagAsInt("Polygons"), 1200);
  // GetPolygons reads the same "Polygons" tag as GetTagAsInt.
  EXPECT_EQ(meta->GetPolygons(), 1200);
  EXPECT_TRUE(meta->GetMobileSuitable());
  EXPECT_EQ(meta->GetTitle(), "T");
  EXPECT_EQ(meta->GetTagAsFloat("Big"), 100000.0);
  EXPECT_EQ(meta->GetId(), "meta");
}

TEST_F(NodeDefs, MetaSetTagAcceptsOnlyPlainKinds) {
  auto meta = MakeOwned<TMetaDef>();
  meta->SetTagAsInt("n", 7);
  // An int tag can be read back as a string: 7 gives "7".
  EXPECT_EQ(meta->GetTagAsString("n"), "7");
  try {
    meta->SetTag("r", TValue::From(rtl::TPoint3D{1, 2, 3}));
    FAIL() << "no error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(),
              "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  }
  EXPECT_THROW(meta->SetTag("e", TValue()), Exception);
  // Both rejected calls leave only "n", so a failed SetTag adds nothing.
  EXPECT_EQ(meta->GetTags().Count(), 1);
  // A char, a 32-bit int, a float and a bool are all accepted, which brings the count to five.
  meta->SetTag("c", TValue::From(U'x'));
  meta->SetTag("i", TValue::From(int32_t(3)));
  meta->SetTag("f", TValue::From(1.5f));
  meta->SetTag("b", TValue::From(false));
  EXPECT_EQ(meta->GetTags().Count(), 5);
}

TEST_F(NodeDefs, MetaLargeIntegersAndExponentFloatsSurviveARoundTrip) {
  auto meta = MakeOwned<TMetaDef>();
  // 5000000000 does not fit in 32 bits; the check after reading shows that it keeps its full
  // 64-bit value.
  meta->SetTagAsInt("big", 5000000000LL);
  meta->SetTagAsFloat("huge", 1e20);
  meta->SetTagAsFloat("tiny", 1e-20);
  const std::string text = meta->ToJSON()->ToString();
  auto copy = MakeOwned<TMetaDef>();
  copy->FromJSON(nullptr, *ParseObject(text));
  EXPECT_EQ(copy->GetTag("big").AsInt64(), 5000000000LL) << text;
  EXPECT_EQ(copy->GetTagAsFloat("huge"), 1e20) << text;
  EXPECT_EQ(copy->GetTagAsFloat("tiny"), 1e-20) << text;
  // "Type" and "Id" come back as tags and are written again; from then on the text is stable.
  const std::string second = copy->ToJSON()->ToString();
  auto third = MakeOwned<TMetaDef>();
  third->FromJSON(nullptr, *ParseObject(second));
  EXPECT_EQ(third->ToJSON()->ToString(), second);
}

} // namespace
