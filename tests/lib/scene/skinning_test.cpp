/*
 * Tests, without a GL context, how an armature writes joint-weighted vertex positions and how the
 * animation manager selects, plays, steps, caches and stores animations. The skinned-model fixture
 * builds definitions with a Root and an Arm joint, a three-vertex body mesh and a "Walk"
 * animation, loads them into a model and exposes its mesh, joints and skinned vertices. A fake
 * clock stands in for time, so FClock.Jump followed by TVantrelAnimationManager::ForceStep
 * advances animations by an exact amount. Skinning runs only when AnimateSkin is called: given
 * nullptr it writes the mesh's own vertex buffer, and given a TMeshBufferMap it writes the mapped
 * buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.Cache.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/properties.h"
#include "scene/Vantrel.Animation.h"
#include "scene/Vantrel.Armature.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Joint.h"
#include "scene/Vantrel.Model.h"
#include "scene/Vantrel.Segment.h"
#include "support/error_of.h"
#include "support/fake_clock.h"
#include "support/log_capture.h"
#include "support/skinned_model_test.h"
#include "ui/animations.h"
#include "ui/mesh_buffers.h"

namespace {

using namespace vantrel;

using vtest::ErrorOf;

// Each coordinate is compared separately within ATolerance, because skinned floats are not exact.
void ExpectSkinnedPoint(const TPoint3D& AActual, const TPoint3D& AExpected, float ATolerance = 1e-6f) {
  EXPECT_NEAR(AActual.X, AExpected.X, ATolerance);
  EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance);
  EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance);
}

class Skinning : public vtest::TSkinnedModelTest<> {
protected:
  // Jumps on this clock are the elapsed time that ForceStep measures.
  vtest::TFakeClock FClock;
};

TEST_F(Skinning, LoadingBuildsMeshArmatureAndAnimation) {
  auto& f = Fixture();
  f.BuildDefinitions();
  // Load picks up these stored properties: "Walk" is started and joints are shown.
  f.ModelDef->GetProperties().AddOrSetValue("CurrentAnimation", TValue::From<std::string>("Walk"));
  f.ModelDef->GetProperties().AddOrSetValue("ShowJoints", TValue::From<bool>(true));
  f.Load();
  ASSERT_NE(f.BodyMesh(), nullptr);
  TVantrelArmature* armature = f.ArmatureControl();
  ASSERT_NE(armature, nullptr);
  ASSERT_EQ(armature->Skeletons().size(), 1u);
  auto* root = dynamic_cast<TVantrelJoint*>(armature->Skeletons()[0]);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->Def(), f.Root);
  ASSERT_EQ(root->Joints().size(), 1u);
  EXPECT_EQ(root->Joints()[0], f.ArmJoint());
  // Armature indices start at 1 and follow joint order, Root then Arm.
  EXPECT_EQ(f.Root->GetArmatureIndex(), 1);
  EXPECT_EQ(f.Arm->GetArmatureIndex(), 2);
  EXPECT_EQ(armature->Meshes(), std::vector<TVantrelMesh*>{f.BodyMesh()});
  ASSERT_TRUE(f.BodyMesh()->VertexJointsExist());

  TVantrelAnimation* walk = f.Model->AnimationManager()->GetAnimation("Walk");
  ASSERT_NE(walk, nullptr);
  EXPECT_EQ(walk->FrameRate(), 60);
  EXPECT_EQ(walk->FrameCount(), 60);
  EXPECT_FLOAT_EQ(walk->Skeleton()->Duration(), 1);
  EXPECT_EQ(walk->Skeleton()->Parent(), f.Model);
  ASSERT_EQ(walk->Skeleton()->Interpolators().size(), 1u);
  // The stored keys: "Walk" plays and the joints show.
  EXPECT_TRUE(walk->IsRunning());
  EXPECT_EQ(f.Model->AnimationManager()->CurrentValue(), walk);
  EXPECT_TRUE(f.Model->ShowJoints());

  // Storing back writes the manager and the current animation along with the joint display keys.
  f.Model->StoreToDefinition(f.ModelDef);
  for (const char* key : {"ShowJoints", "JointsColor", "AnimationManager", "CurrentAnimation"})
    EXPECT_NE(f.ModelDef->GetProperties().Find(std::string_view(key)), nullptr) << key;
  EXPECT_EQ(f.ModelDef->GetProperties().Find(std::string_view("CurrentAnimation"))->AsString(), "Walk");
}

TEST_F(Skinning, TheSkinFollowsTheAnimation) {
  auto& f = Loaded();
  TVantrelArmature* armature = f.ArmatureControl();
  TVantrelAnimationManager* manager = f.Model->AnimationManager();

  // "Walk" is loaded but stopped: nothing is written.
  TVertexBuffer& buffer = f.BodyMesh()->GetMeshData()->VertexBuffer();
  // The sentinel (9, 9, 9) would be replaced by any write from the skinning.
  buffer.SetVertices(1, {9, 9, 9});
  armature->AnimateSkin(nullptr);
  ExpectSkinnedPoint(f.BodyVertex(1), {9, 9, 9});

  ASSERT_NE(manager->PlayAnimation("Walk"), nullptr);
  // Just started at time 0, Arm stands at its bind place (1, 0, 0).
  ExpectSkinnedPoint(f.ArmJoint()->Position()->Point(), {1, 0, 0});
  // Half a second without timer ticks, then one forced step over it.
  FClock.Jump(500);
  // ForceStep(0) steps over the 500 ms jump, which moves Arm to (1, 1, 0).
  EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0));
  ExpectSkinnedPoint(f.ArmJoint()->Position()->Point(), {1, 1, 0});
  armature->AnimateSkin(nullptr);
  // Vertex 1 follows Arm by (0, 1, 0), while vertices 0 and 2 keep their bind places.
  ExpectSkinnedPoint(f.BodyVertex(0), {0, 0, 0});
  ExpectSkinnedPoint(f.BodyVertex(1), {1, 1, 0});
  ExpectSkinnedPoint(f.BodyVertex(2), {0, 1, 0});

  TVantrelAnimation* walk = manager->Current();
  // With UseTransform on, the animation's matrix is applied to every skinned vertex, so each one
  // moves by (0, 0, 5).
  walk->SetUseTransform(true);
  walk->SetTransformMatrix(TMatrix3D::CreateTranslation({0, 0, 5}));
  armature->AnimateSkin(nullptr);
  ExpectSkinnedPoint(f.BodyVertex(0), {0, 0, 5});
  ExpectSkinnedPoint(f.BodyVertex(1), {1, 1, 5});
  ExpectSkinnedPoint(f.BodyVertex(2), {0, 1, 5});
}

// A caching run that finds no frame to store (frame rate 0) leaves the animation cacheable but
// never cached: nothing else draws it, so it is skinned even while stopped (one without caching
// flags is not) and shows the bind pose.
TEST_F(Skinning, ACacheableAnimationNeverCachedIsSkinnedWhileStopped) {
  auto& f = Loaded();
  // A frame rate of 0 gives the caching run no frame to store.
  f.Walk->SetFrameRate(0);
  const TAnimationCachingFlags positions{TAnimationCachingFlag::VertexPosition};
  // One animation is processed, and the assertions confirm the state the comment above relies on.
  ASSERT_EQ(CacheModelAnimations(f.ModelDef, {}, positions, nullptr), 1);
  TVantrelAnimation* walk = f.Model->AnimationManager()->Current();
  ASSERT_EQ(walk->Def(), f.Walk);
  ASSERT_TRUE(f.Walk->IsCacheable());
  ASSERT_EQ(f.Walk->GetBufferingState(), TAnimationBufferingState::None);
  ASSERT_FALSE(walk->IsRunning());
  f.BodyMesh()->GetMeshData()->VertexBuffer().SetVertices(1, {9, 9, 9});
  f.ArmatureControl()->AnimateSkin(nullptr);
  // Vertex 1 is rewritten to its bind place (1, 0, 0) even though Walk is stopped.
  ExpectSkinnedPoint(f.BodyVertex(1), {1, 0, 0});
}

TEST_F(Skinning, WithoutManagerTheBindPoseIsSkinned) {
  auto& f = Loaded();
  // With no manager, skinning uses the joints' current placements, which here are the bind pose.
  f.Model->FreeAnimationManager();
  f.BodyMesh()->GetMeshData()->VertexBuffer().SetVertices(1, {9, 9, 9});
  f.ArmatureControl()->AnimateSkin(nullptr);
  ExpectSkinnedPoint(f.BodyVertex(0), {0, 0, 0});
  ExpectSkinnedPoint(f.BodyVertex(1), {1, 0, 0});
  ExpectSkinnedPoint(f.BodyVertex(2), {0, 1, 0});
}

TEST_F(Skinning, WeightsBelowOneKeepTheRestOfTheBindPosition) {
  auto& f = Loaded();
  f.Model->FreeAnimationManager();
  TVantrelJoint* root = f.ArmatureControl()->FindJoint(f.Root);
  TVantrelJoint* arm = f.ArmJoint();
  struct TCase {
    const char* Name;
    TPoint3D RootOffset, ArmOffset, Expected;
  } cases[] = {
      {"translated offsets", {2, 0, 0}, {0, 4, 0}, {1 + 1, 1, 0}},
      {"identity offsets", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Record 1 is replaced wholesale in each case, so no joint from the previous case remains.
    TVertexJoints& record = f.BodyMesh()->VertexJoints()->GetItemPtr(1);
    record = TVertexJoints::Create(1);
    record.Position = {1, 0, 0};
    // The weights total 0.75, and the missing 0.25 keeps the bind position. The first case gives
    // 0.5·(3,0,0) + 0.25·(1,4,0) + 0.25·(1,0,0) = (2, 1, 0).
    record.Add(f.Root, 0.5f);
    record.Add(f.Arm, 0.25f);
    // Joint placements whose offsets are the case's translations (Arm's inverse bind is T(-1,0,0)).
    root->Position()->SetPoint(c.RootOffset);
    // Arm is Root's child, so its local place is the wanted offset plus its bind (1, 0, 0) minus
    // Root's offset. For the first case that is (0,4,0) + (1,0,0) - (2,0,0) = (-1, 4, 0).
    arm->Position()->SetPoint(c.ArmOffset + TPoint3D{1, 0, 0} - c.RootOffset);
    f.ArmatureControl()->AnimateSkin(nullptr);
    ExpectSkinnedPoint(f.BodyVertex(1), c.Expected, 1e-5f);
  }
}

// Skinning reads a table made from the per-vertex records; every way of changing the records or
// the joints they name shows in the next skinning. The steps run in order, each on the previous
// one's state. Arm is placed so that its offset is T(0,2,0); Root's is the identity.
TEST_F(Skinning, ChangedWeightsAndJointsShowInTheNextSkinning) {
  auto& f = Loaded();
  f.Model->FreeAnimationManager();
  TVantrelArmature* armature = f.ArmatureControl();
  TVantrelJoint* root = armature->FindJoint(f.Root);
  TVantrelMesh* body = f.BodyMesh();
  // Vertex 1 follows Arm's offset from (1, 0, 0) to (1, 2, 0).
  f.ArmJoint()->Position()->SetPoint({1, 2, 0});
  armature->AnimateSkin(nullptr);
  ExpectSkinnedPoint(f.BodyVertex(1), {1, 2, 0});

  // The built record gives the vertex wholly to Arm with weight 1, so it moves by (0, 2, 0).
  const auto onArm = [&](int32_t AIndex, const TPoint3D& APosition) {
    TVertexJoints record = TVertexJoints::Create(AIndex);
    record.Position = APosition;
    record.Add(f.Arm, 1);
    return record;
  };
  struct TStep {
    const char* Name;
    std::function<void()> Change;
    TPoint3D Expected[3];
  } steps[] = {
      {"a record edited in place",
       [&] { body->VertexJoints()->GetItemPtr(2) = onArm(2, {0, 1, 0}); },
       {{0, 0, 0}, {1, 2, 0}, {0, 3, 0}}},
      {"a record replaced", [&] { body->VertexJoints()->SetItem(0, onArm(0, {0, 0, 0})); },
       {{0, 2, 0}, {1, 2, 0}, {0, 3, 0}}},
      // Possibly at the freed list's address: the table must not take it for the old one.
      {"the list made again",
       [&] {
         // Regenerating from the controller restores the loaded weights and undoes the two edits,
         // so vertices 0 and 2 return to their bind places.
         body->ClearVertexJoints();
         body->GenerateVertexJoints(f.Controller, TMatrix3D::Identity());
         root->ApplyJointInfoToArmature(f.Controller, body->VertexJoints(), nullptr);
       },
       {{0, 0, 0}, {1, 2, 0}, {0, 1, 0}}},
      {"Arm's definition linked to Root instead",
       [&] {
         // With Arm's control gone and its definition linked to Root, records naming Arm use
         // Root's identity offset, and vertex 1 falls back to (1, 0, 0).
         f.ArmJoint()->Free();
         armature->LinkJoint(f.Arm, root);
       },
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Change();
    armature->AnimateSkin(nullptr);
    for (int i = 0; i < 3; ++i)
      ExpectSkinnedPoint(f.BodyVertex(i), step.Expected[i]);
  }
}

// A record naming a joint definition that the armature does not map raises the joint map's
// error before any vertex of the mesh is written, those before the record included.
TEST_F(Skinning, AnUnmappedJointRaisesBeforeAnyVertexIsWritten) {
  auto& f = Loaded();
  f.Model->FreeAnimationManager();
  f.ArmatureControl()->FindJoint(f.Root)->Position()->SetPoint({0, 0, 7});
  // Freeing Arm's control leaves its definition unmapped while vertex 1's record still names it.
  f.ArmJoint()->Free();
  TVertexBuffer& buffer = f.BodyMesh()->GetMeshData()->VertexBuffer();
  buffer.SetVertices(0, {9, 9, 9});
  EXPECT_THROW(f.ArmatureControl()->AnimateSkin(nullptr), EListError);
  // Vertex 0 comes before the failing record, and its sentinel shows that nothing was written
  // before the error.
  ExpectSkinnedPoint(f.BodyVertex(0), {9, 9, 9});
}

TEST_F(Skinning, TwoControllersShareTheirRootAndBothMeshesAreWeighted) {
  auto& f = Fixture();
  f.BuildDefinitions();
  // The second mesh has its own controller over vertices 0, 1 and 2, yet the armature still builds
  // a single skeleton.
  TMeshDef* second = f.AddMesh("Second");
  f.AddController(second, {0, 1, 2}, {});
  f.Load();
  TVantrelArmature* armature = f.ArmatureControl();
  EXPECT_EQ(armature->Skeletons().size(), 1u);
  ASSERT_EQ(armature->Meshes().size(), 2u);
  for (TVantrelMesh* mesh : armature->Meshes()) {
    SCOPED_TRACE(mesh->QualifiedName());
    ASSERT_TRUE(mesh->VertexJointsExist());
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(mesh->VertexJoints()->GetItem(i).JointsCount, 1);
  }
}

TEST_F(Skinning, ControllerTargetsAreFoundByNameOrAreTheModel) {
  auto& f = Fixture();
  f.BuildDefinitions();
  // This target's Id names no control in the model.
  TTransformDef nope;
  nope.SetId("Nope");
  f.Controller->SetTarget(&nope);
  {
    vtest::TLogCapture log;
    // ErrorOf returns the message that Load raises, and the log's first line names the model's
    // class.
    EXPECT_EQ(ErrorOf([&] { f.Load(); }), "failed to link target to armature - control `Nope` not found");
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_NE(log.Lines()[0].find("(TVantrelModel)"), std::string::npos) << log.Lines()[0];
  }
  // The first fixture is dropped, so the next Fixture() call builds a new one.
  FFixture.reset();

  // A target named like the model control skins the model's own meshes.
  auto& g = Fixture();
  g.BuildDefinitions();
  // Targeting the model definition itself logs a warning, and the model's body mesh is still
  // skinned.
  g.Controller->SetTarget(g.ModelDef);
  vtest::TLogCapture log;
  g.Load();
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"<WARNING> Armature controller using model instance \"M\" as target!"});
  EXPECT_EQ(g.ArmatureControl()->Meshes(), std::vector<TVantrelMesh*>{g.BodyMesh()});
  EXPECT_TRUE(g.BodyMesh()->VertexJointsExist());
}

TEST_F(Skinning, OnlyPositionsAreWrittenAndOnlyForTheBufferVertices) {
  auto& f = Loaded();
  f.Model->FreeAnimationManager();
  f.ArmJoint()->Position()->SetPoint({1, 2, 0});
  // A caching buffer of the full 72-byte layout, and one of bare positions, both one vertex
  // shorter than the list.
  TVertexBuffer full(TCustomMeshDef::DefaultVertexFormat(), 2);
  for (int i = 0; i < 2; ++i)
    full.SetNormals(i, {0.25f, 0.5f, 0.75f});
  TVertexBuffer positions({TVertexFormat::Vertex}, 2);
  for (TVertexBuffer* buffer : {&full, &positions}) {
    SCOPED_TRACE(buffer->VertexSize());
    // Every byte is copied before skinning for the comparison below.
    const std::vector<uint8_t> before(buffer->Buffer(), buffer->Buffer() + buffer->Size());
    TMeshBufferMap buffers;
    // The map points the body mesh definition at this buffer, so AnimateSkin writes here instead
    // of the mesh's own buffer.
    buffers.Add(f.Body, buffer);
    f.ArmatureControl()->AnimateSkin(&buffers);
    ExpectSkinnedPoint(buffer->GetVertices(1), {1, 2, 0});
    // Every byte but the positions is as before.
    for (int32_t i = 0; i < buffer->Size(); ++i) {
      // Bytes 0 to 11 of each vertex, the position's three floats, are skipped.
      if (i % buffer->VertexSize() < 12)
        continue;
      ASSERT_EQ(buffer->Buffer()[i], before[size_t(i)]) << i;
    }
  }
}

// ---- the manager ----

class Manager : public Skinning {
protected:
  // Three animations, "A", "B" and "C", in that order.
  void SetUp() override {
    Skinning::SetUp();
    Fixture().BuildDefinitions(false, 1, false);
    for (const char* id : {"A", "B", "C"})
      Fixture().AddWalk(id, 2);
    Fixture().Load();
    FManager = Fixture().Model->AnimationManager();
  }
  TVantrelAnimation* Get(const char* AId) { return FManager->GetAnimation(std::string(AId)); }
  TVantrelAnimationManager* FManager = nullptr;
};

TEST_F(Manager, CurrentSelectsTheFirstWithoutStartingIt) {
  // Nothing is stored as current, yet Current() returns the first animation, A, and leaves it
  // stopped.
  EXPECT_EQ(FManager->CurrentValue(), nullptr);
  EXPECT_EQ(FManager->Current(), Get("A"));
  EXPECT_FALSE(Get("A")->IsRunning());
}

TEST_F(Manager, PlayTable) {
  EXPECT_EQ(FManager->PlayAnimation("B"), Get("B"));
  EXPECT_TRUE(Get("B")->IsRunning());
  // An unknown Id changes nothing.
  EXPECT_EQ(FManager->PlayAnimation("Nope"), nullptr);
  EXPECT_EQ(FManager->CurrentValue(), Get("B"));
  EXPECT_TRUE(Get("B")->IsRunning());
  // The current one's Id: nothing while running, a restart when stopped.
  const double time = Get("B")->Skeleton()->Time();
  FClock.Jump(100);
  TVantrelAnimationManager::ForceStep(0);
  EXPECT_EQ(FManager->PlayAnimation("B"), Get("B"));
  EXPECT_GT(Get("B")->Skeleton()->Time(), time);
  // Once stopped, B restarts from time 0.
  Get("B")->Stop();
  EXPECT_EQ(FManager->PlayAnimation("B"), Get("B"));
  EXPECT_TRUE(Get("B")->IsRunning());
  EXPECT_DOUBLE_EQ(Get("B")->Skeleton()->Time(), 0);
  // Playing another stops the previous one.
  EXPECT_EQ(FManager->PlayNextAnimation(), Get("C"));
  EXPECT_FALSE(Get("B")->IsRunning());
  EXPECT_EQ(FManager->PlayNextAnimation(), Get("A"));
  EXPECT_EQ(FManager->PlayPreviousAnimation(), Get("C"));
  EXPECT_EQ(FManager->CurrentAnimationName(), "C");
}

TEST_F(Manager, ASingleAnimationStaysCurrent) {
  // With B the only entry, next and previous both return it, and a stopped B is started again.
  FManager->Animations().Remove(std::string("A"));
  FManager->Animations().Remove(std::string("C"));
  EXPECT_EQ(FManager->PlayNextAnimation(), Get("B"));
  Get("B")->Stop();
  EXPECT_EQ(FManager->PlayPreviousAnimation(), Get("B"));
  EXPECT_TRUE(Get("B")->IsRunning());
}

TEST_F(Manager, FixedCacheFramesAndThePlaybackIndex) {
  TVantrelAnimation* a = Get("A");
  // A fixed frame equal to the frame count, 60, reads back as 0, while 59 is kept.
  a->SetFixedCacheFrame(a->FrameCount());
  EXPECT_EQ(a->FixedCacheFrame(), 0);
  a->SetFixedCacheFrame(59);
  EXPECT_EQ(a->FixedCacheFrame(), 59);
  // With fixed frame 59, the index among 30 frames comes out as 0.
  EXPECT_EQ(a->CacheFrameIndex(30), 0);
  a->UnsetFixedCacheFrame();
  struct TCase {
    int32_t Frames;
    float Time;
    int32_t Expected;
  } cases[] = {{60, 0, 0}, {60, 0.5f, 30}, {60, 1, 59}, {30, 1, 29}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Frames << " at " << c.Time);
    // The index is the transition time times the frame count, held at the last frame. So 0.5 of 60
    // gives 30, and 1 gives 59 rather than 60.
    a->Skeleton()->SetTransitionTime(c.Time);
    EXPECT_EQ(a->CacheFrameIndex(c.Frames), c.Expected);
  }
}

TEST_F(Manager, MovingAndReplacingKeepEveryReferenceValid) {
  // Moved to another manager, alive.
  auto other = MakeOwned<TVantrelAnimationManager>(nullptr);
  TVantrelAnimation* b = Get("B");
  FManager->PlayAnimation(b);
  // Moving B to another manager takes it out of this dictionary and clears it as current here.
  b->SetManager(other.get());
  EXPECT_EQ(Get("B"), nullptr);
  EXPECT_EQ(other->GetAnimation(std::string("B")), b);
  EXPECT_EQ(FManager->CurrentValue(), nullptr);
  EXPECT_EQ(b->Manager(), other.get());

  // The current animation's entry replaced: the old one is freed and no longer current.
  FManager->PlayAnimation("A");
  // Replacing the current entry A frees the old A and leaves no current animation, yet next still
  // finds one.
  TVantrelAnimation* replacement = TVantrelAnimation::CreateEx(FManager);
  FManager->Animations().AddOrSetValue("A", replacement);
  EXPECT_EQ(FManager->CurrentValue(), nullptr);
  EXPECT_NE(FManager->PlayNextAnimation(), nullptr);

  // Freed directly: it leaves the dictionary.
  Get("C")->Free();
  EXPECT_EQ(Get("C"), nullptr);
  // Only the replacement under "A" remains, since B was moved and C freed.
  EXPECT_EQ(FManager->Animations().Count(), 1);
}

TEST_F(Manager, SourceLogsAndLoadsNothingWithoutAFile) {
  struct TCase {
    const char* Name;
    std::function<TVantrelAnimation*()> Make;
    std::string Expected;
  } cases[] = {
      {"definition assigned", [&] { return Get("A"); },
       "<WARNING> Existing TVantrelAnimation \"A\" cannot be replaced with \"walk.v3d\""},
      {"no model", [&] { return New<TVantrelAnimation>(FManager); },
       "<WARNING> Owner of TVantrelAnimation \"walk.v3d\" not a TVantrelModel"},
      {"name taken",
       [&] {
         auto* animation = New<TVantrelAnimation>(FManager);
         animation->SetParent(Fixture().Model);
         // Another entry already holds the name "walk.v3d".
         FManager->Animations().Add("walk.v3d", TVantrelAnimation::CreateEx(FManager));
         return animation;
       },
       "<WARNING> Animation \"walk.v3d\" already exists in TVantrelModel"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVantrelAnimation* animation = c.Make();
    vtest::TLogCapture log;
    animation->SetSource("walk.v3d");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.Expected});
  }
}

TEST_F(Manager, SourceWithoutModelDefinitionOrFile) {
  auto* animation = New<TVantrelAnimation>(FManager);
  animation->SetParent(Fixture().Model);
  // The source is resolved beside the model definition's file, so /models/m.v3d gives
  // /models/walk.v3d. With no such file the load logs an error, yet the animation stays registered
  // under "walk.v3d".
  Fixture().ModelDef->SetFilename("/models/m.v3d");
  vtest::TLogCapture log;
  animation->SetSource("walk.v3d");
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "<ERROR> failed to auto-load TVantrelAnimation \"walk.v3d\" from \"/models/walk.v3d\""});
  EXPECT_EQ(FManager->GetAnimation(std::string("walk.v3d")), animation);
}

TEST_F(Manager, ForceStepKeepsItsPace) {
  TVantrelAnimationManager::ResetForceStep();
  ui::FreeAniThread();
  // ForceStep(0.05) steps only if at least 0.05 s have passed since its last step. The first call
  // and the one after 100 ms step, but the one 5 ms later does not, and A's time stays put.
  // ForceStep(0) steps regardless.
  EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.05));
  FManager->PlayAnimation("A");
  FClock.Jump(100);
  EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0.05));
  const double time = Get("A")->Skeleton()->Time();
  FClock.Jump(5);
  EXPECT_FALSE(TVantrelAnimationManager::ForceStep(0.05));
  EXPECT_DOUBLE_EQ(Get("A")->Skeleton()->Time(), time);
  EXPECT_TRUE(TVantrelAnimationManager::ForceStep(0));
  EXPECT_GT(Get("A")->Skeleton()->Time(), time);
}

} // namespace
