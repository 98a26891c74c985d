/*
 * Tests the skin weight logic of a skin definition on a fixture mesh with 8 corner vertices and a
 * 12-entry index buffer. The mesh has two joints, where A is both the armature root and the
 * skeleton root. The fixture members are built in declaration order: each helper uses the members
 * declared before it, from the model and armature to the joints, the mesh, the controller and
 * finally its skin. Joint references made with Link carry pairs of vertex indices and weights. The
 * tests pass them through GenerateVertexJoints and ApplyVertexJointsRelation, where a vertex-index
 * map can remap them and each vertex holds at most sixteen joints. They also cover weight
 * normalization, the attachment check codes, drawing the weights into a bitmap and saving the
 * weight maps as files.
 */
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/ioutils.h"
#include "support/def_types_test.h"
#include "support/error_of.h"
#include "support/failed_save.h"
#include "support/log_capture.h"
#include "support/model_lists.h"
#include "support/scratch_folder.h"
#include "ui/bitmap.h"

namespace {

using namespace vantrel;

using vtest::ErrorOf;

// A skin "Skin1" of controller "C1" on an 8-vertex, 12-index mesh "Body", with joints A and B of
// one armature and A as skeleton root.
class DefSkinWeights : public vtest::TDefTypesTest {
protected:
  // A real model definition: the definitions look joints, nodes and controllers up through it.
  TModelDef FModel;
  // The armature must be declared before the joints, since AddJoint reads it during member
  // initialization.
  TArmatureDef* FArmature = vtest::ListArmature(FModel, New<TArmatureDef>());
  TJointDef* FJointA = AddJoint("A");
  TJointDef* FJointB = AddJoint("B");
  TMeshDef* FMesh = AddMesh();
  TControllerDef* FController = AddController();
  TSkinDef* FSkin = FController->GetSkin();

  // The first joint becomes the armature root, and each later one is added under that root, so A
  // is the root and B its child.
  TJointDef* AddJoint(const std::string& AId) {
    auto* joint = New<TJointDef>(FArmature);
    joint->SetId(AId);
    if (!FArmature->GetRoot())
      FArmature->SetRoot(joint);
    else
      FArmature->GetRoot()->AddJoint(joint);
    return joint;
  }
  // Vertex i sits at (i&1, (i>>1)&1, i>>2): for example, vertex 3 is (1,1,0) and vertex 6 is
  // (0,1,1). The index buffer gets a length of 12 but no values are set.
  TMeshDef* AddMesh() {
    auto* mesh = New<TMeshDef>(&FModel);
    mesh->SetId("Body");
    FModel.AddChild(mesh);
    mesh->CreateVertexSource({ui::TVertexFormat::Vertex, ui::TVertexFormat::TexCoord0});
    ui::TVertexBuffer* vertices = mesh->GetVertexSource();
    vertices->SetLength(8);
    for (int i = 0; i < 8; ++i)
      vertices->SetVertices(i, {float(i & 1), float((i >> 1) & 1), float(i >> 2)});
    mesh->CreateIndexSource(ui::TIndexFormat::UInt16);
    mesh->GetIndexSource()->SetLength(12);
    return mesh;
  }
  TControllerDef* AddController() {
    auto* controller = vtest::ListController(FModel, New<TControllerDef>(FMesh));
    controller->SetId("C1");
    controller->SetSkin(New<TSkinDef>(controller));
    controller->GetSkin()->SetId("Skin1");
    // The skeleton names joint A through its own reference, separate from the references Link
    // adds.
    controller->GetSkin()->AddSkeleton(New<TJointRefDef>(FJointA, controller, true));
    return controller;
  }
  // The skin creates the reference through LinkJoint; the indices and weights are then replaced as
  // parallel lists, pair by pair.
  TJointRefDef* Link(TJointDef* AJoint, std::vector<int32_t> AIndices, std::vector<float> AWeights) {
    TJointRefDef* jointRef = FSkin->LinkJoint(AJoint);
    jointRef->GetIndices() = std::move(AIndices);
    jointRef->GetWeights() = std::move(AWeights);
    return jointRef;
  }
  // Each key is mapped to all its listed indices, and the map is then handed to the mesh.
  void MapVertices(std::initializer_list<std::pair<uint32_t, std::vector<uint32_t>>> APairs) {
    TVertexIndexMap map;
    for (const auto& [key, indices] : APairs)
      for (uint32_t index : indices)
        map.AddIndex(key, index);
    FMesh->AddVertexIndexMap(map, 0);
  }
};

TEST_F(DefSkinWeights, GenerateVertexJoints) {
  TOwned<TVertexJointsList> list(FSkin->GenerateVertexJoints(TMatrix3D::Identity()));
  ASSERT_NE(list, nullptr);
  // There is one record per mesh vertex, each starting with no joints.
  ASSERT_EQ(list->Count(), 8);
  EXPECT_EQ(list->GetController(), FController);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(list->GetItem(i).Position, FMesh->GetVertexSource()->GetVertices(i));
    EXPECT_EQ(list->GetItem(i).JointsCount, 0);
  }
  TOwned<TVertexJointsList> raised(FSkin->GenerateVertexJoints(TMatrix3D::CreateTranslation({0, 1, 0})));
  // The translation moves vertex 3 from (1,1,0) to (1,2,0), so the matrix is applied to the
  // positions.
  EXPECT_EQ(raised->GetItem(3).Position, (TPoint3D{1, 2, 0}));
  EXPECT_THROW(list->GetItem(8), ERangeError);
  EXPECT_THROW(list->GetItemPtr(-1), ERangeError);
  EXPECT_THROW(list->SetItem(8, list->GetItem(0)), ERangeError);

  TOwned<TMeshDef> noIndices(New<TMeshDef>());
  noIndices->CreateVertexSource({ui::TVertexFormat::Vertex});
  // A mesh without an index source gives nullptr rather than an error.
  EXPECT_EQ(FSkin->GenerateVertexJoints(TMatrix3D::Identity(), noIndices.get()), nullptr);
  FController->SetTarget(&FModel);
  // A target that is the model rather than a mesh also gives nullptr, while no target at all
  // raises the error below.
  EXPECT_EQ(FSkin->GenerateVertexJoints(TMatrix3D::Identity()), nullptr);
  FController->SetTarget(nullptr);
  EXPECT_EQ(ErrorOf([&] { FSkin->GenerateVertexJoints(TMatrix3D::Identity()); }),
            "missing target definition in skin `Skin1`");
}

TEST_F(DefSkinWeights, VertexJointsKeepTheFirstWeightAndHoldSixteen) {
  // Adding the same joint a second time keeps the first weight, 0.25, and the count stays at 1.
  // After fifteen more joints there are sixteen, and a seventeenth throws without changing the
  // count.
  TVertexJoints item = TVertexJoints::Create(0);
  item.Add(FJointA, 0.25f);
  item.Add(FJointA, 0.75f);
  EXPECT_EQ(item.JointsCount, 1);
  EXPECT_EQ(item.WeightsArray[0], 0.25f);
  std::vector<TOwned<TJointDef>> joints;
  for (int i = 0; i < 15; ++i) {
    joints.emplace_back(New<TJointDef>());
    item.Add(joints.back().get(), 0.01f);
  }
  EXPECT_EQ(item.JointsCount, 16);
  EXPECT_THROW(item.Add(FJointB, 0.5f), Exception);
  EXPECT_EQ(item.JointsCount, 16);
}

TEST_F(DefSkinWeights, ApplyVertexJointsRelation) {
  TJointRefDef* a = Link(FJointA, {0, 1}, {0.25f, 0.75f});
  TOwned<TVertexJointsList> list(FSkin->GenerateVertexJoints(TMatrix3D::Identity()));
  FSkin->ApplyVertexJointsRelation(list.get());
  // Applying twice adds no duplicates, because a joint already on a vertex is not added again.
  FSkin->ApplyVertexJointsRelation(list.get());
  EXPECT_EQ(list->GetItem(0).JointsCount, 1);
  EXPECT_EQ(list->GetItem(1).WeightsArray[0], 0.75f);
  EXPECT_EQ(list->GetItem(1).JointsArray[0], FJointA);
  EXPECT_EQ(list->GetItem(2).JointsCount, 0);

  struct TCase {
    int32_t Index;
    const char* Message;
  };
  for (const TCase& c :
       {TCase{8, "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (8 / 8"},
        TCase{-1, "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (-1 / 8"}}) {
    SCOPED_TRACE(c.Index);
    a->GetIndices() = {2, c.Index};
    a->GetWeights() = {1, 1};
    EXPECT_EQ(ErrorOf([&] { FSkin->ApplyVertexJointsRelation(list.get()); }), c.Message);
    // What came before the bad index stays.
    EXPECT_EQ(list->GetItem(2).JointsCount, 1);
  }

  // Through the vertex-index map: 3 -> 5 and 9, index 7 unmapped.
  MapVertices({{3, {5, 9}}});
  a->GetIndices() = {3, 7};
  a->GetWeights() = {0.5f, 0.5f};
  TOwned<TVertexJointsList> mapped(New<TVertexJointsList>(FController, 12));
  FSkin->ApplyVertexJointsRelation(mapped.get());
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(mapped->GetItem(i).JointsCount, (i == 5 || i == 9) ? 1 : 0) << i;

  // A reference whose controller has no target is logged and ends the walk.
  TOwned<TControllerDef> orphan(New<TControllerDef>());
  // The orphan controller has no target, so this reference logs and ends the walk. Reference a
  // comes earlier and is still applied to vertex 5, which is why vertex 0 stays empty.
  TJointRefDef* lost = FSkin->LinkJoint(New<TJointRefDef>(FJointB, orphan.get(), false));
  lost->GetIndices() = {0};
  lost->GetWeights() = {1};
  // Linked after it, so never reached.
  TJointRefDef* late = FSkin->LinkJoint(New<TJointRefDef>(FJointA, FController, false));
  late->GetIndices() = {0};
  late->GetWeights() = {1};
  vtest::TLogCapture log;
  TOwned<TVertexJointsList> fresh(New<TVertexJointsList>(FController, 12));
  FSkin->ApplyVertexJointsRelation(fresh.get());
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint B"});
  EXPECT_EQ(fresh->GetItem(5).JointsCount, 1);
  EXPECT_EQ(fresh->GetItem(0).JointsCount, 0);
}

// A 17th joint on a vertex raises midway; what stays applied is every pair before the failing one
// in reference order: vertex 7's pair from the first reference stays, vertex 1's pair from the
// reference after the failing one is never applied. Vertex 6 gets its 16 joints either from 16
// references in the same call or from an earlier fill of the list, through a record taken for
// change or through a record copied in.
TEST_F(DefSkinWeights, ApplyVertexJointsRelationStopsAtASeventeenthJointInReferenceOrder) {
  enum TFill { References, ItemPtr, SetItem };
  // The same failure is reached three ways: sixteen references applied in this call, sixteen
  // joints added through GetItemPtr, or sixteen joints added to a copy that SetItem writes back.
  for (const TFill fill : {References, ItemPtr, SetItem}) {
    const bool prefilled = fill != References;
    SCOPED_TRACE(fill == References ? "16 references on vertex 6"
                 : fill == ItemPtr  ? "list holds 16 joints on vertex 6, added through GetItemPtr"
                                    : "list holds 16 joints on vertex 6, copied in by SetItem");
    // A new skin is set, so references linked in earlier rounds are not carried into this round.
    FController->SetSkin(New<TSkinDef>(FController));
    FSkin = FController->GetSkin();
    TOwned<TVertexJointsList> list(FSkin->GenerateVertexJoints(TMatrix3D::Identity()));
    // The record is a copy: adding to it changes nothing in the list until SetItem writes it back.
    TVertexJoints record = list->GetItem(6);
    const std::string prefix = fill == References ? "R" : fill == ItemPtr ? "P" : "S";
    for (int i = 0; i < 16; ++i) {
      TJointDef* joint = AddJoint(prefix + std::to_string(i));
      if (fill == ItemPtr)
        list->GetItemPtr(6).Add(joint, 1.0f / 16);
      else if (fill == SetItem)
        record.Add(joint, 1.0f / 16);
      else
        Link(joint, i == 0 ? std::vector<int32_t>{7, 6} : std::vector<int32_t>{6}, {1.0f / 16, 1.0f / 16});
    }
    if (fill == SetItem)
      list->SetItem(6, record);
    if (prefilled)
      Link(AddJoint(prefix + "First"), {7}, {0.5f});
    Link(AddJoint(prefix + "17"), {6}, {0.5f});
    Link(AddJoint(prefix + "After"), {1}, {0.5f});
    EXPECT_EQ(ErrorOf([&] { FSkin->ApplyVertexJointsRelation(list.get()); }),
              "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a "
              "single vertex");
    EXPECT_EQ(list->GetItem(6).JointsCount, 16);
    EXPECT_EQ(list->GetItem(7).JointsCount, 1);
    EXPECT_EQ(list->GetItem(1).JointsCount, 0);
  }
}

TEST_F(DefSkinWeights, NormalizeJointVertexWeights) {
  std::vector<int32_t> all{0, 1, 2, 3, 4, 5, 6, 7};
  TJointRefDef* a = Link(FJointA, all, std::vector<float>(8, 0.2f));
  TJointRefDef* b = Link(FJointB, all, std::vector<float>(8, 0.2f));
  // Both joints give each vertex 0.2, for a sum of 0.4, so each weight becomes 0.2 / 0.4 = 0.5.
  FSkin->NormalizeJointVertexWeights(0);
  EXPECT_EQ(a->GetWeights(), std::vector<float>(8, 0.5f));
  EXPECT_EQ(b->GetWeights(), std::vector<float>(8, 0.5f));

  a->GetIndices() = {0, 2, 3, 4, 5, 6, 7};
  a->GetWeights() = std::vector<float>(7, 0.5f);
  b->GetIndices() = {0, 2, 3, 4, 5, 6, 7};
  b->GetWeights() = std::vector<float>(7, 0.5f);
  // Vertex 1 is missing from both references, so it has no weights to normalize, and the error
  // names it.
  EXPECT_EQ(ErrorOf([&] { FSkin->NormalizeJointVertexWeights(0); }),
            "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 1");

  // Weights that cancel out are refused without being divided by their zero sum.
  a->GetIndices() = all;
  a->GetWeights() = std::vector<float>(8, 0.5f);
  b->GetIndices() = all;
  b->GetWeights() = std::vector<float>(8, 1.0f);
  b->GetWeights()[0] = -0.5f;
  // At vertex 0 the weights are 0.5 and -0.5, which sum to 0. The checks after the call show that
  // the weights stay unchanged.
  EXPECT_EQ(ErrorOf([&] { FSkin->NormalizeJointVertexWeights(0); }),
            "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 0");
  EXPECT_EQ(a->GetWeights()[0], 0.5f);
  EXPECT_EQ(b->GetWeights()[0], -0.5f);
}

TEST_F(DefSkinWeights, CheckMeshVerticesToBeAttachedCorrectly) {
  vtest::TLogCapture log;
  {
    SCOPED_TRACE("codes 4, 5 and 6");
    // The codes seen: 6 for this skin while it has no references, 5 for a new skin, 4 when the
    // target is the model, 0 with no target. The mesh is then set back as target.
    EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 6);
    TOwned<TSkinDef> bare(New<TSkinDef>(FController));
    EXPECT_EQ(bare->CheckMeshVerticesToBeAttachedCorrectly(0), 5);
    FController->SetTarget(&FModel);
    EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 4);
    FController->SetTarget(nullptr);
    EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 0);
    FController->SetTarget(FMesh);
  }
  // An invalid first vertex fails the mesh although the last one is valid.
  std::vector<int32_t> all{0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<float> weights(8, 1.0f);
  weights[0] = 0.4f;
  TJointRefDef* a = Link(FJointA, all, weights);
  // Every vertex has weight 1 except vertex 0 at 0.4, which gives code 2, and the log prints the
  // weight with two decimals.
  EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 2);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"vertex #0 - invalid weight = 0.40 (error = 2)"});
  a->GetWeights()[0] = 1;
  log.Clear();
  EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 0);
  EXPECT_TRUE(log.Lines().empty());

  // With a map: vertices no entry names are unattached; an index beyond the mesh is skipped.
  MapVertices({{0, {0, 1, 2, 3}}, {1, {4, 5, 6, 99}}});
  EXPECT_EQ(FSkin->CheckMeshVerticesToBeAttachedCorrectly(0), 1);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"vertex #7 - not attached to any joint (error = 1)"});
}

TEST_F(DefSkinWeights, DrawJointWeightsSaturates) {
  ui::TVertexBuffer* vertices = FMesh->GetVertexSource();
  vertices->SetTexCoord(0, 2, {0.5f, 0.5f});
  vertices->SetTexCoord(0, 3, {0.5f, 0.5f});
  // Vertices 2 and 3 share texture coordinate (0.5, 0.5), which is pixel (8, 8) of the 16x16
  // bitmap. Their weights of 0.8 add up to 1.6 and saturate to full red, and index 40 lies outside
  // the mesh.
  TJointRefDef* a = Link(FJointA, {2, 3, 40}, {0.8f, 0.8f, 1});
  TOwned<ui::TBitmap> bitmap(New<ui::TBitmap>(16, 16));
  FSkin->DrawJointWeights(a, bitmap.get());
  ui::TBitmapData data;
  ASSERT_TRUE(bitmap->Map(ui::TMapAccess::Read, data));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(data.GetPixel(x, y), (x == 8 && y == 8) ? 0xFFFF0000u : 0xFF000000u) << x << "," << y;
  bitmap->Unmap(data);
}

TEST_F(DefSkinWeights, SaveJointWeightMapsNamesFilesInsideTheFolder) {
  Link(FJointA, {0}, {1});
  // The file names come from "A" for the first reference and from the second reference's id
  // "../x", whose "/" is written as "_".
  Link(FJointB, {1}, {1})->SetId("../x");
  // The maps go into a folder inside the scratch folder, so that a name leading out of it stays inside.
  const vtest::TScratchFolder scratch("weight_maps");
  const std::string folder = scratch.File("maps");
  TDirectory::CreateDirectory(folder);
  // With 64 passed, the checks below expect each saved picture to be 256 by 256.
  FSkin->SaveJointWeightMaps(folder, 64);
  for (const char* name : {"A.jpg", ".._x.jpg"}) {
    SCOPED_TRACE(name);
    const std::string fileName = TPath::Combine(folder, name);
    SDL_Surface* picture = IMG_Load(fileName.c_str());
    ASSERT_NE(picture, nullptr) << IMG_GetError();
    EXPECT_EQ(picture->w, 256);
    EXPECT_EQ(picture->h, 256);
    SDL_FreeSurface(picture);
  }
  // Only "maps" is in the scratch folder, so the name with ".." created no file outside "maps".
  EXPECT_EQ(vtest::FolderNames(scratch.Path()), std::vector<std::string>{"maps"});
}

} // namespace
