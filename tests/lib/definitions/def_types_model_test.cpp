// The whole model definition: construction, lookups, its JSON round trip, the reader's sections and
// the late resolution of cross references.

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "definitions/Vantrel.AssetsManager.h"
#include "definitions/Vantrel.DefTypes.h"
#include "support/error_of.h"
#include "support/json_object.h"
#include "support/log_capture.h"

namespace {

using namespace vantrel;
using vtest::ErrorOf;

using vtest::ParseObject;

// Test fixture for every case in this file. SetUp registers the definition types, the node types
// and the assets manager in that order. TearDown releases them in reverse order, so each test
// starts from the same global registration state and leaves it that way.
class DefModel : public ::testing::Test {
protected:
  void SetUp() override {
    InitializeDefTypes();
    InitializeDefTypesNodes();
    InitializeAssetsManager();
  }
  void TearDown() override {
    FinalizeAssetsManager();
    FinalizeDefTypesNodes();
    FinalizeDefTypes();
  }

  // A new model read from AText; the reading error's message, if any, in AError.
  static TOwned<TModelDef> Read(std::string_view AText, std::string* AError = nullptr) {
    // The model is created before the text is read, so a read that throws part way still hands
    // back the partly built model. Later tests inspect such a model, for example a mesh read
    // before a failing Controllers section.
    auto model = MakeOwned<TModelDef>();
    const auto json = ParseObject(AText);
    try {
      model->FromJSON(*json);
    } catch (const Exception& E) {
      // Without an error string the exception propagates and the test fails at once. With one,
      // only the message is kept and the read counts as handled.
      if (!AError)
        throw;
      *AError = E.Message();
    }
    return model;
  }

  // Writes the model to a JSON object and then to text. The round trip tests compare these strings
  // byte for byte, so member order and escaping both affect the result.
  static std::string Text(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }
};

// The model of the round trip: every part a model holds, built in code.
struct TIntegrationModel {
  // Model owns every definition built below. The raw pointers are only views into that tree and
  // stay valid while Model lives.
  TOwned<TModelDef> Model = MakeOwned<TModelDef>();
  TMeshDef* Body = nullptr;
  TJointDef* Hip = nullptr;
  TJointDef* Spine = nullptr;
  TControllerDef* Controller = nullptr;

  TIntegrationModel() {
    TModelDef* model = Model.get();
    model->SetId("Robot");
    // Backslashes and a space in the filename test that escaping survives the round trip; the
    // round trip test reads the same string back.
    model->SetFilename("C:\\my models\\a b.v3d");

    TMaterialBehaviourDef* behaviour = model->AddNewMaterialBehaviour();
    behaviour->SetId("Blink");
    // The material is owned by the model under the Id "Steel". Its behaviour link carries both the
    // name "Blink" and the behaviour pointer, and reading must rebuild the pointer from the name.
    auto* material = New<TMaterialDef>(model, "Steel");
    material->AddMaterialBehaviourRef("Blink", behaviour);

    auto* node = New<TTransformDef>(model);
    node->SetId("Lamp");
    // Lamp sits in the children tree and holds LampLight. Sun and Cam are created with the model
    // as owner but are not added as children. The round trip test expects two lights after
    // reading.
    model->AddChild(node);
    auto* treeLight = New<TLightDef>(node);
    treeLight->SetId("LampLight");
    node->AddChild(treeLight);
    New<TLightDef>(model)->SetId("Sun");
    New<TCameraDef>(model)->SetId("Cam");

    Body = New<TMeshDef>(model);
    Body->SetId("Body");
    // A single triangle; the metadata below records one polygon to match.
    Body->AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
    TVertexIndexMap map;
    // Key 5 maps to the two indices 0 and 2, one AddIndex call each.
    map.AddIndex(5, 0);
    map.AddIndex(5, 2);
    Body->AddVertexIndexMap(map, 0);
    auto* reference = New<TMaterialRefDef>();
    reference->SetId("Steel");
    reference->SetReference(material);
    // The reference holds the Id "Steel" and the resolved material at once. After reading, only
    // the Id is in the text, and the pointer must be found again in the new model.
    Body->SetMaterial(reference);
    model->AddChild(Body);

    auto* armature = New<TArmatureDef>(model);
    armature->SetId("Arm");
    model->AddArmature(armature);
    // Builds the chain Hip, Spine, Head. Each link is set from both sides, SetParent on the child
    // and AddJoint on the parent. Spine is lifted by one unit on y.
    Hip = New<TJointDef>(armature);
    Hip->SetId("Hip");
    armature->SetRoot(Hip);
    Spine = New<TJointDef>(armature);
    Spine->SetId("Spine");
    Spine->SetParent(Hip);
    Spine->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    Hip->AddJoint(Spine);
    auto* head = New<TJointDef>(armature);
    head->SetId("Head");
    head->SetParent(Spine);
    Spine->AddJoint(head);

    // The controller is owned by the Body mesh. The round trip test expects the read controller's
    // target to be the read Body.
    Controller = New<TControllerDef>(Body);
    Controller->SetId("C1");
    model->AddController(Controller);
    auto* skin = New<TSkinDef>(Controller);
    skin->SetId("Skin1");
    Controller->SetSkin(skin);
    // Indices and weights are parallel arrays. Vertex 0 is fully on Hip, vertex 1 is split 0.5 and
    // 0.5 between Hip and Spine, and vertex 2 is fully on Spine.
    TJointRefDef* hipRef = skin->LinkJoint(Hip);
    hipRef->GetIndices() = {0, 1};
    hipRef->GetWeights() = {1, 0.5f};
    TJointRefDef* spineRef = skin->LinkJoint(Spine);
    spineRef->GetIndices() = {1, 2};
    spineRef->GetWeights() = {0.5f, 1};
    // The array is sized before it is indexed, giving one pose per linked joint. The second pose
    // moves by {0, -1, 0}, which undoes Spine's {0, 1, 0} translation.
    skin->SetBindPosesArrayLength(2);
    skin->GetBindPoses()[0] = TMatrix3D::Identity();
    skin->GetBindPoses()[1] = TMatrix3D::CreateTranslation({0, -1, 0});
    // The skeleton starts at Hip. Adding the controller to the armature links it from the other
    // side, and after reading the armature must list the read controller.
    skin->AddSkeleton(New<TJointRefDef>(Hip, Controller, true));
    armature->AddController(Controller);

    // Walk has one stage aimed at Spine. The stage drives a position path and a rotation path,
    // each with two linear keys at times 0 and 1.
    TAnimationDef* animation = model->AddEmptyAnimation("Walk");
    auto* stage = New<TAnimationStageDef>(animation);
    stage->SetId("S1");
    stage->SetReference(Spine);
    animation->AddStage(stage);
    auto* position = New<TPoint3DInterpolatorDef>(stage);
    position->SetPath("Position.Point");
    position->AddKey(0, {0, 0, 0}, TInterpolationType::Linear);
    position->AddKey(1, {1, 2, 3}, TInterpolationType::Linear);
    stage->AddInterpolator(position);
    auto* rotation = New<TQuaternion3DInterpolatorDef>(stage);
    rotation->SetPath("RotationAngle.Quaternion");
    rotation->AddKey(0, TQuaternion3D::Identity(), TInterpolationType::Linear);
    rotation->AddKey(1, TQuaternion3D({0, 0, 0.7071068f}, 0.7071068f), TInterpolationType::Linear);
    stage->AddInterpolator(rotation);

    // Title and polygon count are checked after reading; the count of 1 matches the single
    // triangle above.
    model->GetMetaData()->SetTitle("Robot");
    model->GetMetaData()->SetPolygons(1);
  }
};

// ---- construction and lookups ----

TEST_F(DefModel, NewModelsHaveDistinctAddressIdsAndEmptyParts) {
  // Two default models must get Ids of the form Model_ followed by digits, and the two Ids must
  // differ. Metadata is always present, while armatures, controllers, animations and the current
  // animation start as null. GetLight(-1) yields null for that index.
  TModelDef first;
  TModelDef second;
  const std::regex pattern("Model_[0-9]+");
  EXPECT_TRUE(std::regex_match(first.GetId(), pattern)) << first.GetId();
  EXPECT_NE(first.GetId(), second.GetId());
  EXPECT_NE(first.GetMetaData(), nullptr);
  EXPECT_EQ(first.GetArmatures(), nullptr);
  EXPECT_EQ(first.GetControllers(), nullptr);
  EXPECT_EQ(first.GetAnimations(), nullptr);
  EXPECT_EQ(first.GetCurrentAnimation(), nullptr);
  EXPECT_EQ(first.GetLight(-1), nullptr);
  // The second constructor argument is what GetPackage returns.
  TModelDef withPackage(nullptr, &first);
  EXPECT_EQ(withPackage.GetPackage(), &first);
}

// FindDefById must prefer the model itself over a child with the same Id: "Robot" returns the
// model, not the node. The cases also show that a leading # makes the match ignore case, so
// "#Mesh1" finds mesh1 and "#c1" finds C1.
TEST_F(DefModel, LookupsFindEachKindInOrder) {
  TIntegrationModel built;
  TModelDef& model = *built.Model;
  auto* nodeNamedLikeModel = New<TTransformDef>(&model);
  nodeNamedLikeModel->SetId("Robot");
  model.AddChild(nodeNamedLikeModel);
  auto* lowerMesh = New<TTransformDef>(&model);
  lowerMesh->SetId("mesh1");
  model.AddChild(lowerMesh);

  struct TCase {
    const char* Id;
    const TCustomDef* Expected;
  };
  for (const TCase& c : {TCase{"Robot", &model}, TCase{"#Mesh1", lowerMesh}, TCase{"Sun", model.FindLightById("Sun")},
                         TCase{"Cam", model.FindCameraById("Cam")}, TCase{"Walk", model.FindAnimationById("Walk")},
                         TCase{"#c1", built.Controller}, TCase{"Arm", model.FindArmatureById("Arm")},
                         TCase{"Head", built.Spine->FindJointById("Head")}, TCase{"Nope", nullptr}}) {
    SCOPED_TRACE(c.Id);
    // Guards the table itself. Only "Nope" may expect null, so a helper lookup that wrongly
    // returned null could not make its case pass by matching a null result.
    EXPECT_NE(c.Expected == nullptr, std::string(c.Id) != "Nope");
    EXPECT_EQ(model.FindDefById(c.Id), c.Expected);
  }
  // An empty Id finds no armature.
  EXPECT_EQ(model.FindArmatureById(""), nullptr);
  // A non-root joint such as Spine still leads to its armature; null leads to null.
  EXPECT_EQ(model.GetArmatureBySkeleton(built.Spine), model.FindArmatureById("Arm"));
  EXPECT_EQ(model.GetArmatureBySkeleton(nullptr), nullptr);
  // The first controller added has index 0.
  EXPECT_EQ(built.Controller->GetIndex(), 0);
  EXPECT_EQ(model.FindControllerByTransform(built.Body, true), built.Controller);
  // With the raise flag set, a missing Id throws with the Id quoted in the message; without it the
  // call returns null.
  EXPECT_EQ(ErrorOf([&] { model.FindControllerById("C2", true); }), "controller with id \"C2\" not found");
  EXPECT_EQ(model.FindControllerById("C2", false), nullptr);
}

// The wording depends on the model's state. With no controllers at all, the message names a
// transform. Once a controller exists, even one that targets the model rather than Body, it names
// a mesh. Without the raise flag the call returns null.
TEST_F(DefModel, ControllerByTransformRaisesItsTwoMessages) {
  TModelDef model;
  auto* body = New<TMeshDef>(&model);
  body->SetId("Body");
  model.AddChild(body);
  EXPECT_EQ(ErrorOf([&] { model.FindControllerByTransform(body, true); }),
            "controller for transform \"Body\" not found");
  model.AddController(New<TControllerDef>(&model));
  EXPECT_EQ(ErrorOf([&] { model.FindControllerByTransform(body, true); }),
            "controller for mesh \"Body\" not found");
  EXPECT_EQ(model.FindControllerByTransform(body, false), nullptr);
}

// ---- the round trip ----

TEST_F(DefModel, TheIntegrationModelRoundTripsByteIdentically) {
  // Write, read and write again must give identical text. The checks that follow show that links
  // are rebuilt in the new tree: the read Spine is a different object from built.Spine.
  TIntegrationModel built;
  const std::string text = Text(*built.Model);
  TOwned<TModelDef> read = Read(text);
  EXPECT_EQ(Text(*read), text);

  EXPECT_EQ(read->GetId(), "Robot");
  EXPECT_EQ(read->GetFilename(), "C:\\my models\\a b.v3d");
  EXPECT_EQ(read->GetMetaData()->GetTitle(), "Robot");
  EXPECT_EQ(read->GetMetaData()->GetPolygons(), 1);
  ASSERT_NE(read->GetLights(), nullptr);
  EXPECT_EQ(read->GetLights()->size(), 2u);
  EXPECT_EQ(read->GetBehaviours().Count(), 1);

  // Every link points into the new tree.
  auto* body = dynamic_cast<TMeshDef*>(read->FindChildById("Body", true));
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->GetMaterial(), nullptr);
  EXPECT_EQ(body->GetMaterial()->GetReference(), read->FindMaterialById("Steel"));
  TMaterialDef* steel = read->FindMaterialById("Steel");
  ASSERT_NE(steel, nullptr);
  EXPECT_EQ(steel->GetMaterialBehaviourRef("Blink")->GetReference(), read->FindBehaviourById("Blink"));
  TControllerDef* controller = read->FindControllerById("C1", true);
  EXPECT_EQ(controller->GetTarget(), body);
  EXPECT_EQ(read->FindControllerByTransform(body, true), controller);
  TJointDef* hip = read->FindJointById("Hip");
  TJointDef* spine = read->FindJointById("Spine");
  ASSERT_NE(spine, nullptr);
  EXPECT_NE(spine, built.Spine);
  EXPECT_EQ(controller->GetSkin()->GetLinkedJoints()[0]->GetJoint(), hip);
  EXPECT_EQ(controller->GetSkin()->GetLinkedJoints()[1]->GetJoint(), spine);
  EXPECT_TRUE(read->FindArmatureById("Arm")->GetControllers().Contains(controller));
  EXPECT_EQ(read->FindAnimationById("Walk")->GetStages()[0]->GetReference(), spine);
  // Only a loose lower bound on the read model's size is checked.
  EXPECT_GT(read->GetSize(), built.Model->GetSize() / 2);
}

// Pairs are visited in written order, and only names from Filename onward are kept. An empty model
// still writes Behaviours, Materials and MetaData. Lights, Cameras, Armatures, Controllers and
// Animations are written only when present, and always in the order shown.
TEST_F(DefModel, WritesSectionsInOrderAndOnlyThoseThatExist) {
  TModelDef model;
  const auto json = model.ToJSON();
  std::vector<std::string> tail;
  bool afterFilename = false;
  for (const TJSONPair* pair : *json) {
    // Once Filename has been seen, the flag stays set for every later pair.
    afterFilename = afterFilename || pair->Name() == "Filename";
    if (afterFilename)
      tail.emplace_back(pair->Name());
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"Filename", "Behaviours", "Materials", "MetaData"}));
  TIntegrationModel built;
  tail.clear();
  afterFilename = false;
  const auto builtJson = built.Model->ToJSON();
  for (const TJSONPair* pair : *builtJson) {
    afterFilename = afterFilename || pair->Name() == "Filename";
    if (afterFilename)
      tail.emplace_back(pair->Name());
  }
  EXPECT_EQ(tail, (std::vector<std::string>{"Filename", "Behaviours", "Materials", "Lights", "Cameras", "Armatures",
                                            "Controllers", "Animations", "MetaData"}));
}

// ---- the reader ----

TEST_F(DefModel, ReaderMessagesAndSections) {
  // Message is the expected reading error, and an empty string means the read succeeds. A section
  // of the wrong JSON kind fails with InvalidCast. A fully qualified behaviour type is refused. A
  // missing Type is accepted. In the last case the repeated "Type" member makes the plain name the
  // one that counts.
  struct TCase {
    const char* Name;
    const char* Json;
    const char* Message;
  };
  const TCase cases[] = {
      {"controller without target", R"({"Controllers": [{"Id": "C1"}]})", "failed to load controller C1 - mesh id not set"},
      {"unknown target", R"({"Controllers": [{"Id": "C1", "Target": "Nope"}]})", "transform with id \"Nope\" not found"},
      {"qualified behaviour class",
       R"({"Behaviours": [{"Type": "Vantrel.DefTypes.TMaterialBehaviourDef", "Id": "B"}]})",
       "reading model data failed - unsupported behaviour class \"Vantrel.DefTypes.TMaterialBehaviourDef\" found"},
      {"cameras not an array", R"({"Cameras": {}})", rtl::messages::InvalidCast},
      {"element not an object", R"({"Animations": [1]})", rtl::messages::InvalidCast},
      {"metadata not an object", R"({"MetaData": []})", rtl::messages::InvalidCast},
      {"behaviour without type", R"({"Behaviours": [{"Id": "B"}]})", ""},
      {"plain behaviour type",
       R"({"Behaviours": [{"Type": "Vantrel.DefTypes.TMaterialBehaviourDef", "Id": "B", "Type": "TMaterialBehaviourDef"}]})",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::string error;
    TOwned<TModelDef> model = Read(c.Json, &error);
    EXPECT_EQ(error, c.Message);
  }
  // A behaviour read without a Type still keeps its Id.
  EXPECT_EQ(Read(R"({"Behaviours": [{"Id": "B"}]})")->GetBehaviours()[0]->GetId(), "B");
}

// Humanoids are read as armatures only when there is no Armatures array. A real array wins over
// them, while Armatures given as the number 5 counts as absent, so the humanoid H is read.
TEST_F(DefModel, ArmaturesComeFromHumanoidsOnlyWithoutArmatures) {
  const auto ids = [](const TModelDef& AModel) {
    std::vector<std::string> result;
    if (AModel.GetArmatures())
      for (const TArmatureDef* armature : *AModel.GetArmatures())
        result.push_back(armature->GetId());
    return result;
  };
  EXPECT_EQ(ids(*Read(R"({"Humanoids": [{"Id": "H"}]})")), std::vector<std::string>{"H"});
  EXPECT_EQ(ids(*Read(R"({"Armatures": [{"Id": "A"}], "Humanoids": [{"Id": "H"}]})")), std::vector<std::string>{"A"});
  EXPECT_EQ(ids(*Read(R"({"Armatures": 5, "Humanoids": [{"Id": "H"}]})")), std::vector<std::string>{"H"});
}

// Models whose second reading once differed from the first: each is written, read, written and
// read again, and every text must equal the first.
TEST_F(DefModel, EdgeModelsKeepTheirTextOverRounds) {
  // Build fills a model whose Id is "Robot". Check inspects the result of the second read.
  struct TCase {
    const char* Name;
    std::function<void(TModelDef&)> Build;
    std::function<void(TModelDef&)> Check;
  } cases[] = {
      {"a mesh without vertices keeps its indices",
       [](TModelDef& AModel) {
         auto* mesh = New<TMeshDef>(&AModel);
         mesh->SetId("Empty");
         AModel.AddChild(mesh);
         // Twelve UInt16 indices with no vertices at all; after two rounds all 12 must remain, the
         // last one still being 11.
         mesh->CreateIndexSource(TIndexFormat::UInt16);
         mesh->GetIndexSource()->SetLength(12);
         for (int i = 0; i < 12; ++i)
           mesh->GetIndexSource()->SetIndices(i, uint32_t(i));
       },
       [](TModelDef& ARead) {
         auto* mesh = dynamic_cast<TMeshDef*>(ARead.FindChildById("Empty", true));
         ASSERT_NE(mesh, nullptr);
         ASSERT_NE(mesh->GetIndexSource(), nullptr);
         EXPECT_EQ(mesh->GetIndexSource()->Length(), 12);
         EXPECT_EQ(mesh->GetIndexSource()->Format(), TIndexFormat::UInt16);
         EXPECT_EQ(mesh->GetIndexSource()->GetIndices(11), 11u);
       }},
      {"an empty mesh keeps the index format it was written with",
       [](TModelDef& AModel) {
         auto* mesh = New<TMeshDef>(&AModel);
         mesh->SetId("Bare");
         AModel.AddChild(mesh);
         // The index source is created with no length, and only its format must survive.
         mesh->CreateIndexSource(TIndexFormat::UInt16);
       },
       [](TModelDef& ARead) {
         auto* mesh = dynamic_cast<TMeshDef*>(ARead.FindChildById("Bare", true));
         ASSERT_NE(mesh, nullptr);
         EXPECT_EQ(mesh->GetIndexFormat(), TIndexFormat::UInt16);
       }},
      {"a vertex index map without indices",
       [](TModelDef& AModel) {
         auto* mesh = New<TMeshDef>(&AModel);
         mesh->SetId("Mapped");
         AModel.AddChild(mesh);
         TVertexIndexMap map;
         // Add gives key 5 both indices in one call, unlike the two AddIndex calls in the
         // integration model.
         map.Add(5, {0, 2});
         mesh->AddVertexIndexMap(map, 0);
       },
       [](TModelDef& ARead) {
         auto* mesh = dynamic_cast<TMeshDef*>(ARead.FindChildById("Mapped", true));
         ASSERT_NE(mesh, nullptr);
         ASSERT_NE(mesh->GetVertexIndexMap(), nullptr);
         ASSERT_TRUE(mesh->GetVertexIndexMap()->ContainsKey(5));
         EXPECT_EQ(mesh->GetVertexIndexMap()->Items(5), (std::vector<uint32_t>{0, 2}));
       }},
      {"an Id shared by two controllers, one driven by the armature",
       [](TModelDef& AModel) {
         auto* armature = New<TArmatureDef>(&AModel);
         armature->SetId("Arm");
         AModel.AddArmature(armature);
         auto* hip = New<TJointDef>(armature);
         hip->SetId("Hip");
         armature->SetRoot(hip);
         for (const char* target : {"Other", "Body"}) {
           auto* mesh = New<TMeshDef>(&AModel);
           mesh->SetId(target);
           AModel.AddChild(mesh);
           auto* controller = New<TControllerDef>(mesh);
           controller->SetId("C1");
           AModel.AddController(controller);
           controller->SetSkin(New<TSkinDef>(controller));
           if (std::string(target) == "Body") {
             controller->GetSkin()->AddSkeleton(New<TJointRefDef>(hip, controller, true));
             armature->AddController(controller);
           }
         }
       },
       [](TModelDef& ARead) {
         const auto& controllers = ARead.FindArmatureById("Arm")->GetControllers();
         ASSERT_EQ(controllers.Count(), 1);
         EXPECT_EQ(controllers[0]->GetTarget(), ARead.FindChildById("Body", true));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each case compares the text of both the first and the second read with the first written
    // text, so a change that shows up only on the second round is caught.
    TModelDef model;
    model.SetId("Robot");
    c.Build(model);
    const std::string text = Text(model);
    TOwned<TModelDef> first = Read(text);
    EXPECT_EQ(Text(*first), text);
    TOwned<TModelDef> second = Read(Text(*first));
    EXPECT_EQ(Text(*second), text);
    c.Check(*second);
  }
}

// The controller's owner is the model itself rather than a mesh. After reading, its target must be
// the read model, and the text must come out unchanged.
TEST_F(DefModel, AControllerOfTheModelItselfRoundTrips) {
  TModelDef model;
  model.SetId("Robot");
  auto* controller = New<TControllerDef>(&model);
  controller->SetId("C1");
  model.AddController(controller);
  const std::string text = Text(model);
  TOwned<TModelDef> read = Read(text);
  EXPECT_EQ(read->FindControllerById("C1", true)->GetTarget(), read.get());
  EXPECT_EQ(Text(*read), text);
}

// A light or camera held in a tree (the model's children, a joint's children) is also written in
// the model's list; that element must not add a copy on every load, while a list-only one that
// shares its Id is still read.
TEST_F(DefModel, ListedTreeLightsAreNotReadAgain) {
  // Lights and Cameras are the expected list sizes after reading. The written text is read again
  // to check that the lists do not grow. For example, in the joint case the first L matches the
  // joint's light, the second L with Intensity 7 is a list-only namesake and is added, and C
  // matches its joint camera, giving 2 lights and 1 camera.
  struct TCase {
    const char* Name;
    const char* Json;
    size_t Lights, Cameras;
  };
  const TCase cases[] = {
      // The tree light's "Owner" names no node, so it drops its owner; it is still the tree's.
      {"model tree, foreign owner",
       R"({"Id": "M", "Children": [{"Type": "Vantrel.DefTypes.TTransformDef", "Id": "Lamp",
          "Children": [{"Type": "Vantrel.DefTypes.TLightDef", "Id": "L", "Owner": "Gone"}]}],
          "Lights": [{"Type": "Vantrel.DefTypes.TLightDef", "Id": "L", "Owner": "Gone"},
                     {"Type": "Vantrel.DefTypes.TLightDef", "Id": "Sun"}]})",
       2, 0},
      {"joint child",
       R"({"Armatures":[{"Root":{"Joints":[{"Children":[{"Type":"Vantrel.DefTypes.TLightDef"}]}]}}]})", 1, 0},
      {"joint child and a list-only namesake", R"({"Armatures":[{"Root":{"Joints":[{"Children":
          [{"Type":"Vantrel.DefTypes.TLightDef", "Id": "L"}, {"Type":"Vantrel.DefTypes.TCameraDef", "Id": "C"}]}]}}],
          "Lights": [{"Id": "L"}, {"Id": "L", "Intensity": 7}], "Cameras": [{"Id": "C"}]})",
       2, 1},
      // "Lights" is read before "Cameras": the light's element comes before the camera holding it.
      {"light under a listed camera",
       R"({"Cameras":[{"Type":"Vantrel.DefTypes.TCameraDef","Id":"Cam","Children":[{"Type":"Vantrel.DefTypes.TLightDef","Id":"L"}]}]})",
       1, 1},
      {"camera under a listed light",
       R"({"Lights":[{"Id":"Lamp","Children":[{"Type":"Vantrel.DefTypes.TCameraDef","Id":"C"}]}]})", 1, 1},
      {"a light listed before the light holding it",
       R"({"Lights":[{"Id":"Inner"},{"Id":"Outer","Children":[{"Type":"Vantrel.DefTypes.TLightDef","Id":"Inner"}]}]})",
       2, 0},
      {"a camera under a light under a camera",
       R"({"Cameras":[{"Id":"Top","Children":[{"Type":"Vantrel.DefTypes.TLightDef","Id":"L",
          "Children":[{"Type":"Vantrel.DefTypes.TCameraDef","Id":"C"}]}]}]})",
       1, 2},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TOwned<TModelDef> model = Read(test.Json);
    // A list that was never created counts as zero.
    const auto count = [](const auto* AList) { return AList ? AList->size() : 0u; };
    EXPECT_EQ(count(model->GetLights()), test.Lights);
    EXPECT_EQ(count(model->GetCameras()), test.Cameras);
    const std::string text = Text(*model);
    TOwned<TModelDef> again = Read(text);
    EXPECT_EQ(count(again->GetLights()), test.Lights);
    EXPECT_EQ(Text(*again), text);
  }
}

// Lists whose Ids repeat read in time linear in their length: every element used to rebuild the set
// of held definitions for each listed namesake. Thousands of namesakes, list-only or held in the
// tree, read once each.
TEST_F(DefModel, ListsOfRepeatedIdsReadEachElementOnce) {
  // Elements without Ids, 4000 lights and 4000 cameras, are all kept, one each.
  constexpr int Count = 4000;
  const auto repeated = [](const std::string& AElement, int ACount) {
    std::string text;
    for (int i = 0; i < ACount; ++i)
      text += (i ? "," : "") + AElement;
    return text;
  };
  TOwned<TModelDef> plain = Read("{\"Lights\":[" + repeated("{}", Count) + "],\"Cameras\":[" + repeated("{}", Count) + "]}");
  EXPECT_EQ(plain->GetLights()->size(), size_t(Count));
  EXPECT_EQ(plain->GetCameras()->size(), size_t(Count));

  // Half the list stands for lights held in the tree (matched one for one), the other half and one
  // more are list-only namesakes.
  const std::string treeLight = R"({"Type": "Vantrel.DefTypes.TLightDef", "Id": "L"})";
  // The 2000 tree lights named L match the first 2000 listed L elements one for one. The remaining
  // 2001 are list-only and are added, for 4001 lights in all, which is Count + 1.
  TOwned<TModelDef> held = Read(R"({"Children": [)" + repeated(treeLight, Count / 2) + R"(], "Lights": [)" +
                                repeated(R"({"Id": "L"})", Count + 1) + "]}");
  EXPECT_EQ(held->GetLights()->size(), size_t(Count + 1));
}

// Counts beyond their data read as zeros, up to 1 MiB per count; the sum over the whole model is
// bounded too, so that many meshes each within their own bound cannot together claim memory the
// file does not hold. The count is per read: a mesh read outside a model is not counted, and a
// model read again starts from nothing.
TEST_F(DefModel, ZeroFillIsBoundedOverTheWholeModel) {
  // 87,380 zero-filled vertices of 12 bytes and 262,143 zero-filled indices of 4 bytes: just
  // under 1 MiB each.
  constexpr const char* Mesh =
      R"({"Type": "Vantrel.DefTypes.TMeshDef", "VertexFormat": "Vertex", "VertexCount": 87381,
          "VerticesDataType": "Values", "Vertices": {"Positions": [0, 0, 0]}, "IndexFormat": 1,
          "IndexCount": 262144, "IndicesDataType": "Values", "Indices": [0]})";
  // Each mesh gives one vertex and one index, and the rest are zero-filled: 87380 × 12 = 1,048,560
  // bytes and 262143 × 4 = 1,048,572 bytes, so PerMesh is 2,097,132.
  constexpr int64_t PerMesh = 87380 * 12 + 262143 * 4;
  const auto model = [&](int AMeshes) {
    std::string text = R"({"Children": [)";
    for (int i = 0; i < AMeshes; ++i)
      text += (i ? "," : "") + std::string(Mesh);
    return text + "]}";
  };
  // The default limit is saved here and restored at the end, so later tests run with it.
  const int64_t saved = TModelDef::GetMaxZeroFillBytes();
  struct TCase {
    const char* Name;
    int64_t Limit;
    int Meshes;
    const char* Error;
  };
  // At the default limit the expected message names 64 MiB, which 1000 meshes far exceed. 3 ×
  // PerMesh = 6,291,396 fits three meshes exactly. With 2 × PerMesh − 1 = 4,194,263, the second
  // mesh's vertices bring the total to 3,145,692, and its indices reach 4,194,264, one byte past.
  // A limit of 0 rejects the first count.
  const TCase cases[] = {
      {"1,000 meshes of just under 2 MiB each at the default limit", saved, 1000,
       "exceeds the 64 MiB limit for a model's zero-filled data"},
      {"within a raised limit", 3 * PerMesh, 3, nullptr},
      {"the last count one byte past it", 2 * PerMesh - 1, 2, "exceeds the 4194263 bytes limit"},
      {"no zero fill allowed", 0, 1, "exceeds the 0 MiB limit"},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TModelDef::SetMaxZeroFillBytes(test.Limit);
    std::string error;
    TOwned<TModelDef> read = Read(model(test.Meshes), &error);
    if (!test.Error) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(read->GetChildren()->Count(), test.Meshes);
      // The count starts anew with each read of the same model.
      read->FromJSON(*ParseObject(model(test.Meshes)));
      continue;
    }
    // Every rejection names its limit and also says how to raise it.
    EXPECT_NE(error.find(test.Error), std::string::npos) << error;
    EXPECT_NE(error.find("raise it with TModelDef::SetMaxZeroFillBytes"), std::string::npos) << error;
  }
  // Outside a model's read only the per-count bound holds.
  TModelDef::SetMaxZeroFillBytes(0);
  TMeshDef alone;
  TModelDef owner;
  alone.FromJSON(&owner, *ParseObject(Mesh));
  EXPECT_EQ(alone.GetVertexSource()->Length(), 87381);
  TModelDef::SetMaxZeroFillBytes(saved);
}

TEST_F(DefModel, MeshMaterialReferencesResolveThroughTheReadingModel) {
  // The material appears after the mesh in the text but still resolves, because materials are read
  // first.
  constexpr const char* Mesh = R"({"Type": "Vantrel.DefTypes.TMeshDef", "Id": "Body", "Material": "Steel"})";
  // The material is listed after the mesh in the text; the model reads its materials first.
  const std::string text = std::string(R"({"Id": "M", "Children": [)") + Mesh +
                           R"(], "Materials": [{"Type": "Vantrel.DefTypes.TMaterialDef", "Id": "Steel"}]})";
  TOwned<TModelDef> model = Read(text);
  auto* body = dynamic_cast<TMeshDef*>(model->FindChildById("Body", true));
  EXPECT_EQ(body->GetMaterial()->GetReference(), model->FindMaterialById("Steel"));

  // A failing section ends the read: what was read stays owned, the reference stays open.
  const std::string failing = std::string(R"({"Id": "M", "Children": [)") + Mesh +
                              R"(], "Controllers": [{"Id": "C"}]})";
  std::string error;
  TOwned<TModelDef> failed = Read(failing, &error);
  EXPECT_EQ(error, "failed to load controller C - mesh id not set");
  auto* failedBody = dynamic_cast<TMeshDef*>(failed->FindChildById("Body", true));
  EXPECT_EQ(failedBody->GetMaterial()->GetReference(), nullptr);
  EXPECT_EQ(failedBody->GetMaterial()->GetId(), "Steel");

  // A mesh read outside a model's read has no list to go to and stays unresolved.
  TMeshDef alone;
  alone.FromJSON(model.get(), *ParseObject(R"({"Id": "Alone", "Material": "Other"})"));
  New<TMaterialDef>(model.get(), "Other");
  EXPECT_EQ(alone.GetMaterial()->GetReference(), nullptr);
  EXPECT_FALSE(model->RegisterLateResolve(&alone, *ParseObject("{}")));
}

// The refused duplicate and the mesh below it are freed during the read. The read must still
// complete, and the first Spine must remain findable.
TEST_F(DefModel, LateResolutionSkipsDefinitionsFreedWhileReading) {
  // The second "Spine" is refused and freed together with the mesh below it, whose material
  // reference had registered for the late pass.
  constexpr const char* Json = R"({"Id": "M", "Armatures": [{"Id": "Arm", "Root": {"Id": "Hip", "Joints": [
      {"Id": "Spine"},
      {"Id": "Spine", "Children": [{"Type": "Vantrel.DefTypes.TMeshDef", "Id": "Gone", "Material": "Nope"}]}]}}]})";
  TOwned<TModelDef> model = Read(Json);
  EXPECT_NE(model->FindJointById("Spine"), nullptr);
}

// Setting one field gives exactly one tag after a round trip.
TEST_F(DefModel, MetadataKeepsItsTagsAcrossRounds) {
  TModelDef model;
  model.GetMetaData()->SetAuthor("Ann");
  const std::string text = Text(model);
  TOwned<TModelDef> once = Read(text);
  EXPECT_EQ(once->GetMetaData()->GetTags().Count(), 1);
  // A name given twice reads as its last member, in that member's place; the text it writes then
  // reads back to itself. "Type" and "Id" given only once are the object's own members.
  struct TCase {
    const char* Name;
    const char* Json;
    const char* Tag;
    const char* Value;
    int Count;
    const char* MetaId;
  };
  // In the first case the repeated Type and Id become tags along with Author, for 3 tags in all,
  // with Type reading X and the metadata Id empty. In the second, the tags are X and Id, with Id
  // reading empty, while the metadata Id is a. In the third, A takes its last value 3 beside B.
  // Each written text must then read back to itself.
  const TCase cases[] = {
      {"a file whose metadata holds Type and Id tags keeps them",
       R"({"MetaData": {"Type": "Vantrel.DefTypes.TModelMetaDef", "Id": "",
           "Type": "X", "Id": "Y", "Author": "Ann"}})",
       "Type", "X", 3, ""},
      {"Id repeated after a tag", R"({"MetaData":{"X":"1","Id":"a","Id":""}})", "Id", "", 2, "a"},
      {"a tag repeated", R"({"MetaData":{"A":"1","B":2,"A":"3"}})", "A", "3", 2, ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TOwned<TModelDef> kept = Read(test.Json);
    const TModelMetaDef* meta = kept->GetMetaData();
    EXPECT_EQ(meta->GetTagAsString(test.Tag), test.Value);
    EXPECT_EQ(meta->GetTags().Count(), test.Count);
    EXPECT_EQ(meta->GetId(), test.MetaId);
    const std::string written = Text(*kept);
    EXPECT_EQ(Text(*Read(written)), written);
  }
}

// The model's own triangle and the child's triangle both start with a normal of {9, 9, 9}. After
// CalcFaceNormals(true), only the child's normal has changed.
TEST_F(DefModel, ModelWideNormalsRunOnChildMeshesOnly) {
  TModelDef model;
  model.AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  auto* child = New<TMeshDef>(&model);
  child->AddPolygon(T3DPolygon{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  model.AddChild(child);
  model.GetVertexSource()->SetNormals(0, {9, 9, 9});
  child->GetVertexSource()->SetNormals(0, {9, 9, 9});
  model.CalcFaceNormals(true);
  EXPECT_EQ(model.GetVertexSource()->GetNormals(0), (TPoint3D{9, 9, 9}));
  EXPECT_NE(child->GetVertexSource()->GetNormals(0), (TPoint3D{9, 9, 9}));
}

// Caching with no animations writes nothing to the log.
TEST_F(DefModel, CacheAnimationsLogsNothingWithoutAnimations) {
  vtest::TLogCapture log;
  TModelDef model;
  model.CacheAnimations({}, {}, nullptr);
  EXPECT_TRUE(log.Lines().empty());
  // An animation without frames is counted but stays uncached.
  model.AddEmptyAnimation("Walk");
  model.CacheAnimations({}, {}, nullptr);
  ASSERT_EQ(log.Lines().size(), 1u);
  // rfind with position 0 checks only the prefix, because the elapsed time varies. The frameless
  // animation is counted in the line but not cached.
  EXPECT_EQ(log.Lines()[0].rfind("Caching 1 animations: elapsed time ", 0), 0u) << log.Lines()[0];
  EXPECT_FALSE(model.FindAnimationById("Walk")->IsCached());
}

} // namespace
