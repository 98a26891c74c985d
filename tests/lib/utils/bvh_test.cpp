/*
 * Tests the bounding-volume hierarchy built over a triangle mesh. A geometry copies triangles out
 * of a vertex buffer and an index buffer, reading each index triple in reverse; BuildBVH then
 * hangs an octant tree under it, which Raycast and IntersectsWith query. The tests build meshes
 * with MakeMesh or MeshOfStored and cast long rays. They compare the answers with per-triangle
 * brute force, with the reference OctreeCast and with the binary TBVHRayTree, often bit for bit
 * through SameBits. Random meshes and rays from TRandomMesh and TestRays cover ties, duplicates,
 * slivers and zero-area triangles, and other cases push coordinates to the smallest and largest
 * floats, NaN and infinity. A second BuildBVH on a built geometry keeps its tree, so a rebuild
 * goes through FreeBVH first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "support/bvh_reference.h"
#include "utils/Vantrel.Utils.BVH.RayTree.h"
#include "utils/Vantrel.Utils.BVH.h"
#include "utils/Vantrel.Utils.Vectors.h"

namespace {

using namespace vantrel;
using vtest::DistanceToStart;
using vtest::OctreeCast;

// A mesh as the framework's buffers hold it.
struct TMesh {
  TOwned<TVertexBuffer> Vertices;
  TOwned<TIndexBuffer> Indices;
};

// Sizes both buffers from the input counts and copies each entry in order. Indices are stored
// exactly as given, with no range or count check, so a test can hand the geometry incomplete
// triples or indices past the last vertex and see what it keeps.
TMesh MakeMesh(const std::vector<TPoint3D>& AVertices, const std::vector<uint32_t>& AIndices,
               TIndexFormat AFormat = TIndexFormat::UInt16) {
  TMesh mesh{MakeOwned<TVertexBuffer>(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::Normal},
                                      int32_t(AVertices.size())),
             MakeOwned<TIndexBuffer>(int32_t(AIndices.size()), AFormat)};
  for (size_t i = 0; i < AVertices.size(); ++i)
    mesh.Vertices->SetVertices(int32_t(i), AVertices[i]);
  for (size_t i = 0; i < AIndices.size(); ++i)
    mesh.Indices->SetIndices(int32_t(i), AIndices[i]);
  return mesh;
}

// A mesh whose stored triangles are exactly ATriangles: the geometry reads each index triple
// backwards, so each triangle is written C, B, A.
TMesh MeshOfStored(const std::vector<TTriangle>& ATriangles, TIndexFormat AFormat = TIndexFormat::UInt16) {
  // Every corner gets its own vertex, so n triangles give 3n vertices and indices 0 to 3n - 1. For
  // example {A, B, C} is written as vertices C, B, A with indices 0, 1, 2, which the geometry
  // reads back as A, B, C.
  std::vector<TPoint3D> vertices;
  std::vector<uint32_t> indices;
  for (const TTriangle& triangle : ATriangles)
    for (const TPoint3D& point : {triangle.C, triangle.B, triangle.A}) {
      indices.push_back(uint32_t(vertices.size()));
      vertices.push_back(point);
    }
  return MakeMesh(vertices, indices, AFormat);
}

// Every test ray is made here with the same third argument to Set, so rays differ only in start
// and direction.
TRaycastData LongRay(const TPoint3D& AStart, const TPoint3D& ADir) {
  TRaycastData ray;
  ray.Set(AStart, ADir, 1000);
  return ray;
}

// Non-default values put into a result before a cast, so a test can see whether the cast
// overwrites or resets every field. The miss cases expect a default TRaycastResult back, and
// SameBits comparisons start both sides from this same value.
const TRaycastResult kGarbage{7, {7, 7, 7}, true, {7, 7, 7}};

// Depth-first in Children order, recording each childless node with its depth below the root (the
// root is depth 0). The returned order therefore follows child indices, which the descent tests
// rely on.
void CollectLeaves(TBVHNode& ANode, int ADepth, std::vector<std::pair<TBVHNode*, int>>& ALeaves) {
  if (ANode.Children.empty()) {
    ALeaves.emplace_back(&ANode, ADepth);
    return;
  }
  for (TBVHNode& child : ANode.Children)
    CollectLeaves(child, ADepth + 1, ALeaves);
}

std::vector<std::pair<TBVHNode*, int>> Leaves(TBVHGeometry& AGeometry) {
  std::vector<std::pair<TBVHNode*, int>> leaves;
  // Dereferences Accelerator, so callers must have built a tree over at least one triangle.
  CollectLeaves(*AGeometry.Accelerator, 0, leaves);
  return leaves;
}

// Compares T, Normal and Point byte for byte instead of with ==, so +0 and -0 differ and a NaN
// equals an identical NaN. This is what "bit for bit" means in the tests below; Hit is compared
// with ==.
bool SameBits(const TRaycastResult& A, const TRaycastResult& B) {
  return std::memcmp(&A.T, &B.T, sizeof(float)) == 0 &&
         std::memcmp(&A.Normal, &B.Normal, sizeof(TPoint3D)) == 0 &&
         std::memcmp(&A.Point, &B.Point, sizeof(TPoint3D)) == 0 && A.Hit == B.Hit;
}

// The triple 0, 1, 2 comes back as vertices 2, 1, 0, so the stored triangle is wound to face -z.
TEST(BVH, ReversesIndexOrderAndHitsFrontFace) {
  const TMesh mesh = MakeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  ASSERT_EQ(geometry.NumTriangles, 1);
  EXPECT_EQ(geometry.Triangles[0], (TTriangle{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}));
  // Construction only collects triangles; no tree exists until BuildBVH.
  EXPECT_EQ(geometry.Accelerator, nullptr);
  BuildBVH(&geometry);

  TRaycastResult result;
  // From z -1 moving +z, the ray meets the plane z 0 after T 1 at (0.25, 0.25, 0) and sees the
  // front face, whose normal is (0, 0, -1).
  ASSERT_TRUE(geometry.Raycast(LongRay({0.25f, 0.25f, -1}, {0, 0, 1}), result));
  EXPECT_EQ(result, (TRaycastResult{1, {0, 0, -1}, true, {0.25f, 0.25f, 0}}));
  // The same spot seen from above is the back face, and the cast reports no hit.
  EXPECT_FALSE(geometry.Raycast(LongRay({0.25f, 0.25f, 1}, {0, 0, -1}), result));

  // The matrix moves the triangles themselves: the same upward ray now meets the triangle at z 5.
  TBVHGeometry moved(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::CreateTranslation({0, 0, 5}));
  BuildBVH(&moved);
  ASSERT_TRUE(moved.Raycast(LongRay({0.25f, 0.25f, -1}, {0, 0, 1}), result));
  EXPECT_EQ(result.Point, TPoint3D({0.25f, 0.25f, 5}));
}

// One index-buffer layout and the triangles that should survive it. For example, in
// IndexBeyondVertices the triple at position 1 is (0, 1, 99), which names a vertex that does not
// exist among three, so only positions 0 and 2 are kept.
struct TCountCase {
  const char* Name;
  std::vector<uint32_t> Indices;
  bool NullIndexBuffer;
  // Positions of the kept triples in the index buffer.
  std::vector<int> Kept;
};

// gtest finds this overload by argument lookup when it prints a parameter, so failure messages
// show the case name instead of raw bytes.
void PrintTo(const TCountCase& ACase, std::ostream* AStream) {
  *AStream << ACase.Name;
}

// Each count case runs once with 16-bit and once with 32-bit indices.
class TriangleCounts : public testing::TestWithParam<std::tuple<TCountCase, TIndexFormat>> {};

TEST_P(TriangleCounts, KeepWholeValidTriples) {
  const auto& [c, format] = GetParam();
  const std::vector<TPoint3D> vertices{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const TMesh mesh = MakeMesh(vertices, c.Indices, format);
  TBVHGeometry geometry(mesh.Vertices.get(), c.NullIndexBuffer ? nullptr : mesh.Indices.get(),
                        TMatrix3D::Identity());
  ASSERT_EQ(geometry.NumTriangles, int32_t(c.Kept.size()));
  ASSERT_EQ(geometry.Triangles.size(), c.Kept.size());
  for (size_t k = 0; k < c.Kept.size(); ++k) {
    // index(o) is the vertex at offset o inside kept triple k. The expected triangle is built from
    // offsets 2, 1, 0 because the geometry reverses each triple.
    const auto index = [&](int AOffset) { return vertices[c.Indices[3 * c.Kept[k] + AOffset]]; };
    EXPECT_EQ(geometry.Triangles[k], (TTriangle{index(2), index(1), index(0)}));
  }
  BuildBVH(&geometry);
  // A tree is built exactly when at least one triangle survives.
  EXPECT_EQ(geometry.Accelerator == nullptr, c.Kept.empty());
  if (c.Kept.empty()) {
    // With no tree, a cast must still miss and reset the garbage result to a default-constructed
    // one.
    TRaycastResult result = kGarbage;
    EXPECT_FALSE(geometry.Raycast(LongRay({0.2f, 0.2f, -1}, {0, 0, 1}), result));
    EXPECT_EQ(result, TRaycastResult{});
  }
}

// TwoIndices has no whole triple. NullIndexBuffer passes no index buffer, which also yields
// nothing. SevenIndices drops the trailing seventh index. IndexBeyondVertices drops only the
// triple that names vertex 99.
INSTANTIATE_TEST_SUITE_P(
    BVH, TriangleCounts,
    testing::Combine(testing::Values(TCountCase{"TwoIndices", {0, 1}, false, {}},
                                     TCountCase{"NullIndexBuffer", {0, 1, 2}, true, {}},
                                     TCountCase{"SevenIndices", {0, 1, 2, 2, 1, 0, 1}, false, {0, 1}},
                                     TCountCase{
                                         "IndexBeyondVertices", {0, 1, 2, 0, 1, 99, 2, 1, 0}, false, {0, 2}}),
                     testing::Values(TIndexFormat::UInt16, TIndexFormat::UInt32)));

// A null vertex buffer yields no triangles even with a valid index buffer.
TEST(BVH, NullVertexBufferGivesEmptyGeometry) {
  const TMesh mesh = MakeMesh({{0, 0, 0}}, {0, 0, 0});
  TBVHGeometry geometry(nullptr, mesh.Indices.get(), TMatrix3D::Identity());
  EXPECT_EQ(geometry.NumTriangles, 0);
  // BuildBVH accepts a default-constructed geometry and a null pointer, leaving no tree.
  TBVHGeometry defaulted;
  BuildBVH(&defaulted);
  BuildBVH(nullptr);
  EXPECT_EQ(defaulted.Accelerator, nullptr);
}

// Two small triangles in opposite corners of the unit cube, so the root spans [0, 1]^3.
TMesh CornerMesh() {
  // Each corner triangle is given as stored: the first lies in the plane z 0 and the second in z
  // 1.
  return MeshOfStored({{{0, 0, 0}, {0.2f, 0, 0}, {0, 0.2f, 0}}, {{1, 1, 1}, {0.8f, 1, 1}, {1, 0.8f, 1}}});
}

// The octant split halves the root box along every axis, three levels deep, giving boxes of side
// 1/8 at the leaves.
TEST(BVH, SplitsIntoSignedOctantsThreeLevelsDeep) {
  const TMesh mesh = CornerMesh();
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  TBVHNode& root = *geometry.Accelerator;
  EXPECT_EQ(root.Bounds.Min, TPoint3D({0, 0, 0}));
  EXPECT_EQ(root.Bounds.Max, TPoint3D({1, 1, 1}));
  ASSERT_EQ(root.Children.size(), 8u);
  // Child 0 is the octant with low x, high y and low z, and child 7 is its opposite. These two
  // corners pin down the octant order that the descent tests below depend on.
  EXPECT_EQ(root.Children[0].Bounds.Min, TPoint3D({0, 0.5f, 0}));
  EXPECT_EQ(root.Children[0].Bounds.Max, TPoint3D({0.5f, 1, 0.5f}));
  EXPECT_EQ(root.Children[7].Bounds.Min, TPoint3D({0.5f, 0, 0.5f}));
  EXPECT_EQ(root.Children[7].Bounds.Max, TPoint3D({1, 0.5f, 1}));

  const auto leaves = Leaves(geometry);
  // Three levels of eight give at most 8^3 = 512 leaves, and fewer when empty octants stop early.
  EXPECT_LE(leaves.size(), 512u);
  int emptyLeaves = 0;
  for (const auto& [leaf, depth] : leaves) {
    EXPECT_EQ(leaf->NumTriangles, int32_t(leaf->Triangles.size()));
    // Every non-empty leaf is at depth 3: splitting goes on until three levels, while a node that
    // holds no triangle is not split further.
    if (leaf->NumTriangles > 0)
      EXPECT_EQ(depth, 3);
    else
      ++emptyLeaves;
  }
  // The octant (-, +, -) of the root holds neither triangle and was never split.
  EXPECT_TRUE(root.Children[0].Children.empty());
  EXPECT_EQ(root.Children[0].NumTriangles, 0);
  EXPECT_GT(emptyLeaves, 0);
  // Inner nodes pass all their triangles down to their children and keep none themselves.
  std::function<void(const TBVHNode&)> expectInnerEmpty = [&](const TBVHNode& ANode) {
    if (ANode.Children.empty())
      return;
    EXPECT_EQ(ANode.NumTriangles, 0);
    EXPECT_TRUE(ANode.Triangles.empty());
    for (const TBVHNode& child : ANode.Children)
      expectInnerEmpty(child);
  };
  expectInnerEmpty(root);

  // Calling BuildBVH on a geometry that already has a tree leaves the same root in place.
  const TBVHNode* first = geometry.Accelerator.get();
  BuildBVH(&geometry);
  EXPECT_EQ(geometry.Accelerator.get(), first);
}

// A closed box, wound so that every stored triangle faces outwards. Its corners make the
// children's centre-plus-half-size corners round one ulp inside the parent.
const TPoint3D kBoxMin{0.1f, -1.3f, 2.7f};
const TPoint3D kBoxMax{0.7f, 7.9f, 9.1f};

// Axis 0 is x, 1 is y and 2 is z.
float Axis(const TPoint3D& APoint, int AAxis) {
  return AAxis == 0 ? APoint.X : AAxis == 1 ? APoint.Y : APoint.Z;
}

// Callers pass axis, (axis + 1) % 3 and (axis + 2) % 3, which is a permutation, so every slot of v
// is written.
TPoint3D PointOf(int AAxis, float AValue, int AU, float AUValue, int AV, float AVValue) {
  float v[3];
  v[AAxis] = AValue;
  v[AU] = AUValue;
  v[AV] = AVValue;
  return {v[0], v[1], v[2]};
}

// Six faces of two triangles each, twelve in all. For axis 0, u is y and v is z, so the +x face at
// x 0.7 has corners (0.7, -1.3, 2.7), (0.7, 7.9, 2.7), (0.7, 7.9, 9.1) and (0.7, -1.3, 9.1), cut
// along the q0–q2 diagonal.
std::vector<TTriangle> BoxTriangles() {
  std::vector<TTriangle> triangles;
  for (int axis = 0; axis < 3; ++axis)
    for (const bool positive : {false, true}) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const float k = Axis(positive ? kBoxMax : kBoxMin, axis);
      const float u0 = Axis(kBoxMin, u), u1 = Axis(kBoxMax, u), v0 = Axis(kBoxMin, v), v1 = Axis(kBoxMax, v);
      // Counter-clockwise about +axis; reversed for the negative face.
      TPoint3D q[4] = {PointOf(axis, k, u, u0, v, v0), PointOf(axis, k, u, u1, v, v0),
                       PointOf(axis, k, u, u1, v, v1), PointOf(axis, k, u, u0, v, v1)};
      // Swapping the second and fourth corners reverses the loop, so the face at the box minimum
      // faces -axis.
      if (!positive)
        std::swap(q[1], q[3]);
      triangles.push_back({q[0], q[1], q[2]});
      triangles.push_back({q[0], q[2], q[3]});
    }
  return triangles;
}

// The box's corners are chosen so that child bounds computed as centre plus half size do not reach
// the parent's maximum exactly.
TEST(BVH, EveryFaceOfABoxMeshIsHit) {
  // The rounding this guards against: centre + half size falls inside the parent's maximum.
  const TAABB box{kBoxMin, kBoxMax};
  EXPECT_NE((box.GetPosition() + box.GetSize() * 0.5f).X, kBoxMax.X);

  const TMesh mesh = MeshOfStored(BoxTriangles());
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  for (int axis = 0; axis < 3; ++axis)
    for (const bool positive : {false, true}) {
      const int u = (axis + 1) % 3, v = (axis + 2) % 3;
      const float sign = positive ? 1.0f : -1.0f;
      const float k = Axis(positive ? kBoxMax : kBoxMin, axis);
      // Each ray aims at 30% along u and 60% along v. That point lies inside the q0, q2, q3
      // triangle, well away from the diagonal the two triangles share.
      const float pu = Axis(kBoxMin, u) + 0.3f * (Axis(kBoxMax, u) - Axis(kBoxMin, u));
      const float pv = Axis(kBoxMin, v) + 0.6f * (Axis(kBoxMax, v) - Axis(kBoxMin, v));
      // The ray starts one unit outside the face and travels inward along -outward, so it sees the
      // outward-wound front face.
      const TPoint3D outward = PointOf(axis, sign, u, 0, v, 0);
      const TPoint3D start = PointOf(axis, k + sign, u, pu, v, pv);
      TRaycastResult result;
      ASSERT_TRUE(geometry.Raycast(LongRay(start, -outward), result))
          << "axis " << axis << " positive " << positive;
      // A front-face hit must return the outward normal exactly; the hit point only needs to lie
      // within 1e-6 of the face plane.
      EXPECT_EQ(result.Normal, outward);
      EXPECT_NEAR(Axis(result.Point, axis), k, 1e-6);
    }
}

// The big triangle sits on the boundary between child octants, so the split lists it on both sides
// and the ray passes several leaves that all hold it.
TEST(BVH, SharedTriangleIsReportedOnceAsNearest) {
  // The big triangle lies in the root's centre plane z = 0.5; the small ones set the bounds.
  const TTriangle big{{0.1f, 0.1f, 0.5f}, {0.9f, 0.1f, 0.5f}, {0.1f, 0.9f, 0.5f}};
  const TMesh mesh = MeshOfStored(
      {big, {{0, 0, 0}, {0.01f, 0, 0}, {0, 0.01f, 0}}, {{1, 1, 1}, {0.99f, 1, 1}, {1, 0.99f, 1}}});
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  // Index 0 is the big triangle. Counting its copies over all leaves shows it is listed in more
  // than eight of them.
  int leavesWithBig = 0;
  for (const auto& [leaf, depth] : Leaves(geometry))
    leavesWithBig += std::count(leaf->Triangles.begin(), leaf->Triangles.end(), 0);
  EXPECT_GT(leavesWithBig, 8);

  const TRaycastData ray = LongRay({0.3f, 0.3f, 2}, {0, 0, -1});
  TRaycastResult expected, result;
  // The expected answer is the single-triangle cast of big: the geometry must return exactly that
  // result, whichever of big's leaves the ray meets it in.
  ASSERT_TRUE(big.Raycast(ray, &expected));
  ASSERT_TRUE(geometry.Raycast(ray, result));
  EXPECT_EQ(result, expected);

  // A ray that never enters the root box misses, and the cast sets T to -1 over the previous hit's
  // value.
  EXPECT_FALSE(geometry.Raycast(LongRay({5, 5, 5}, {1, 0, 0}), result));
  EXPECT_EQ(result.T, -1);
}

TEST(BVH, EqualDistancesKeepTheFirstListed) {
  // Both planes meet the ray at (0.3125, 0.3, 0) with T exactly 1; the dyadic values keep it exact.
  const TTriangle floor{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const TTriangle wall{{0.3125f, 0, 0}, {0.3125f, 1, 0}, {0.3125f, 0.5f, 1}};
  const TRaycastData ray = LongRay({1.3125f, 0.3f, 1}, {-1, 0, -1});
  const TPoint3D meeting{0.3125f, 0.3f, 0};
  // Each storage order runs in turn. The tie must go to whichever triangle was stored first: the
  // floor gives normal +z, and the wall gives +x from (B - A) × (C - A) = (0, 1, 0) × (0, 0.5, 1).
  for (const bool floorFirst : {true, false}) {
    const TMesh mesh =
        MeshOfStored(floorFirst ? std::vector<TTriangle>{floor, wall} : std::vector<TTriangle>{wall, floor});
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);

    // The meeting point lies in one leaf, which holds both; the next leaf along the ray holds only
    // the floor and is visited later.
    std::vector<TBVHNode*> holding;
    for (const auto& [leaf, depth] : Leaves(geometry))
      if (leaf->Bounds.Contains(meeting))
        holding.push_back(leaf);
    // Exactly one leaf box contains the meeting point, so the tie is settled inside one leaf's
    // list instead of between leaves.
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(holding[0]->NumTriangles, 2);

    TRaycastResult result;
    ASSERT_TRUE(geometry.Raycast(ray, result));
    EXPECT_EQ(result.T, 1);
    EXPECT_EQ(result.Point, meeting);
    EXPECT_EQ(result.Normal, floorFirst ? TPoint3D({0, 0, 1}) : TPoint3D({1, 0, 0}));
  }
}

class BoxQuery : public testing::Test {
protected:
  // One small triangle in the root's octant 0 (-, +, -), one in octant 7 (+, -, +).
  TMesh FMesh =
      MeshOfStored({{{0, 1, 0}, {0.2f, 1, 0}, {0, 0.8f, 0.2f}}, {{1, 0, 1}, {0.8f, 0, 1}, {1, 0.2f, 0.8f}}});
  // The fixture geometry starts without a tree; tests that want one call BuildBVH themselves.
  TBVHGeometry FGeometry{FMesh.Vertices.get(), FMesh.Indices.get(), TMatrix3D::Identity()};
  // FWhole equals the root box that the two corner triangles span.
  const TAABB FWhole{{0, 0, 0}, {1, 1, 1}};
};

TEST_F(BoxQuery, LinearScanWithoutTree) {
  // A node value that the query should overwrite, passed in through the out-parameter.
  TBVHNode stale(&FGeometry);
  TBVHNode* node = &stale;
  // Without a tree the geometry scans its triangles, and on a hit it sets the node out-parameter
  // to null, discarding the stale one.
  EXPECT_TRUE(FGeometry.IntersectsWith(FWhole, node));
  EXPECT_EQ(node, nullptr);
  // The centre box lies between the two corner triangles, so the scan finds nothing.
  EXPECT_FALSE(FGeometry.IntersectsWith(TAABB{{0.4f, 0.4f, 0.4f}, {0.6f, 0.6f, 0.6f}}));
}

TEST_F(BoxQuery, VisitsChildrenFromSevenDown) {
  BuildBVH(&FGeometry);
  TBVHNode* node = nullptr;
  ASSERT_TRUE(FGeometry.IntersectsWith(FWhole, node));
  ASSERT_NE(node, nullptr);
  // For the whole box, the leaf reported holds only triangle 1, the one in octant 7. This shows
  // that the geometry query tries children from index 7 down.
  EXPECT_EQ(node->Triangles, std::vector<int32_t>{1});

  // Overlaps leaf boxes around the centre but touches neither triangle.
  EXPECT_FALSE(FGeometry.IntersectsWith(TAABB{{0.4f, 0.4f, 0.4f}, {0.6f, 0.6f, 0.6f}}, node));
  EXPECT_EQ(node, nullptr);
  // The box (0, 0.9, 0)–(0.1, 1, 0.1) meets triangle 0 in octant 0, through the overload that
  // takes no node.
  EXPECT_TRUE(FGeometry.IntersectsWith(TAABB{{0, 0.9f, 0}, {0.1f, 1, 0.1f}}));
}

TEST_F(BoxQuery, NodeDescentFollowsFirstOverlappingChild) {
  BuildBVH(&FGeometry);
  TBVHNode& root = *FGeometry.Accelerator;
  TBVHNode* node = nullptr;
  // The node's own query descends into the first overlapping child, index 0 first, and reports the
  // depth-3 leaf of octant 0. This is the opposite order from the geometry query.
  EXPECT_TRUE(root.IntersectsWith(FWhole, node));
  EXPECT_EQ(node, &root.Children[0].Children[0].Children[0]);
  // A box near (1, 0, 1) overlaps only the octant-7 path at every level, so the reported leaf is
  // 7, 7, 7.
  EXPECT_TRUE(root.IntersectsWith(TAABB{{0.9f, 0, 0.9f}, {1, 0.1f, 1}}, node));
  EXPECT_EQ(node, &root.Children[7].Children[7].Children[7]);
  // A box outside the root gives false and resets node to null.
  EXPECT_FALSE(root.IntersectsWith(TAABB{{2, 2, 2}, {3, 3, 3}}, node));
  EXPECT_EQ(node, nullptr);
  // The overload that takes no node gives the same answer.
  EXPECT_TRUE(root.IntersectsWith(FWhole));
}

TEST_F(BoxQuery, FreeAndBuildAgain) {
  std::unique_ptr<TBVHNode> none;
  // FreeBVH accepts an empty pointer and leaves it empty.
  FreeBVH(none);
  EXPECT_EQ(none, nullptr);
  BuildBVH(&FGeometry);
  // After freeing, the pointer is null, so the next BuildBVH makes a new tree instead of keeping
  // the old one.
  FreeBVH(FGeometry.Accelerator);
  EXPECT_EQ(FGeometry.Accelerator, nullptr);
  BuildBVH(&FGeometry);
  ASSERT_NE(FGeometry.Accelerator, nullptr);
  EXPECT_TRUE(FGeometry.IntersectsWith(FWhole));
}

// ToMeshData writes one vertex per triangle corner and sequential indices, using 16-bit indices
// while they fit.
TEST(BVH, MeshDataListsTriangleCorners) {
  const TMesh mesh = MeshOfStored({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{2, 0, 0}, {3, 0, 0}, {2, 1, 0}}});
  const TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  const auto data = geometry.ToMeshData();
  ASSERT_EQ(data->VertexBuffer().Length(), 6);
  ASSERT_EQ(data->IndexBuffer().Length(), 6);
  EXPECT_EQ(data->IndexBuffer().Format(), TIndexFormat::UInt16);
  for (int i = 0; i < 6; ++i) {
    // Vertex i is corner i % 3 of triangle i / 3; for example, vertex 4 is corner 1 of triangle 1.
    EXPECT_EQ(data->VertexBuffer().GetVertices(i), geometry.Triangles[i / 3].Points(i % 3));
    EXPECT_EQ(data->IndexBuffer().GetIndices(i), uint32_t(i));
  }
}

TEST(BVH, MeshDataSwitchesToWideIndices) {
  // 21846 triangles give 65538 corners, so the last index is 65537, one more than 16 bits can
  // hold.
  const std::vector<TTriangle> triangles(21846, TTriangle{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
  // The input mesh has as many vertices, so it needs 32-bit indices for the same reason.
  const TMesh mesh = MeshOfStored(triangles, TIndexFormat::UInt32);
  const TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  const auto data = geometry.ToMeshData();
  EXPECT_EQ(data->IndexBuffer().Format(), TIndexFormat::UInt32);
  EXPECT_EQ(data->IndexBuffer().GetIndices(data->IndexBuffer().Length() - 1), 65537u);
}

TEST(BVH, NaNVertexNeitherCrashesNorHangs) {
  // Results are ignored: the test passes if building, casting and the box query all return. The
  // NaN corner goes into stored triangle 0 on the first pass and stored triangle 1 on the second.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const bool nanFirst : {true, false}) {
    std::vector<TTriangle> triangles{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}};
    (nanFirst ? triangles[0].C : triangles[1].B) = {nan, 0.5f, 0.5f};
    const TMesh mesh = MeshOfStored(triangles);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    TRaycastResult result;
    geometry.Raycast(LongRay({0.2f, 0.2f, 5}, {0, 0, -1}), result);
    geometry.IntersectsWith(TAABB{{0, 0, 0}, {1, 1, 1}});
  }
}

// Triangle centres spread over extents a float bin factor cannot span: below about 5e-38 the
// factor kBins / extent overflowed to infinity, and the bins were indexed with int(NaN). Every
// finite input builds; non-finite positions leave the binary tree out. Each geometry is cast on
// every path and must give the octree cast's answer bit for bit.
TEST(BVH, BuildsOnAnyFiniteExtentAndSkipsNonFinitePositions) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float denormal = std::numeric_limits<float>::denorm_min();
  // 13 triangles on the unit square's corners (39 vertices at 0 or 1), each vertex's z either 0 or
  // AZ, scaled by AScale in x and y.
  const auto square = [](float AZ, float AScale) {
    std::vector<TTriangle> triangles;
    for (int k = 0; k < 13; ++k) {
      // Odd k lift the first corner to AZ, and k not divisible by 3 also lift the second. So k 1
      // gives z values AZ, AZ, 0; k 2 gives 0, 0, 0; and k 3 gives AZ, 0, 0.
      const float z = k % 2 ? AZ : 0;
      triangles.push_back({{0, 0, z}, {AScale, 0, k % 3 ? z : 0}, {0, AScale, 0}});
    }
    return triangles;
  };
  const struct {
    const char* Name;
    std::vector<TTriangle> Triangles;
    // Whether TBVHRayTree::Build is expected to return a tree for these triangles.
    bool RayTree;
  } cases[] = {
      {"z 0 or 1e-38", square(1e-38f, 1), true},
      {"z 0 or 1e-40 (denormal)", square(1e-40f, 1), true},
      {"z 0 or the smallest float", square(denormal, 1), true},
      {"z 0 or 1e-30", square(1e-30f, 1), true},
      {"every z 0", square(0, 1), true},
      {"z 0 or 1e18", square(1e18f, 1), true},
      {"x and y at 1e38", square(1, 1e38f), false},
      {"x and y at the largest float", square(1, std::numeric_limits<float>::max()), false},
      {"z 0 or 3e38 and x at -3e38", square(3e38f, -3e38f), false},
      {"z 0 or infinity", square(inf, 1), false},
      {"z 0 or NaN", square(nan, 1), false},
      {"x and y infinite", square(1, -inf), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TBVHRayTree::Build(c.Triangles) != nullptr, c.RayTree);
    const TMesh mesh = MeshOfStored(c.Triangles);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    // The octant tree is built for every case, including those the binary tree refuses.
    ASSERT_NE(geometry.Accelerator, nullptr);
    const auto tree = TBVHRayTree::Build(geometry.Triangles);
    for (const TRaycastData& ray :
         {LongRay({0.25f, 0.25f, 10}, {0, 0, -1}), LongRay({0.1f, 0.1f, -10}, {0, 0, 1}),
          LongRay({-5, 0.2f, 1e-39f}, {1, 0, 0})}) {
      TRaycastResult result = kGarbage, expected = kGarbage;
      // The geometry cast must agree with OctreeCast in the returned flag and, starting from the
      // same garbage, in every bit of the result.
      EXPECT_EQ(geometry.Raycast(ray, result), OctreeCast(*geometry.Accelerator, ray, expected));
      EXPECT_TRUE(SameBits(result, expected));
      // Where Build refused, only the octree paths are compared.
      if (!tree)
        continue;
      for (const TBVHRayTree::ELanes lanes : {TBVHRayTree::ELanes::Baseline, TBVHRayTree::ELanes::Wide}) {
        if (lanes == TBVHRayTree::ELanes::Wide && !TBVHRayTree::WideLanesAvailable())
          continue;
        TRaycastResult fast;
        int32_t triangle = -1;
        const TBVHRayTree::ECast cast =
            tree->Raycast(geometry.Triangles, ray, fast, triangle, nullptr, lanes);
        // On these rays the binary tree must not decline, and it reports a hit or a tie exactly
        // when the octree cast hit.
        EXPECT_NE(cast, TBVHRayTree::ECast::Declined);
        EXPECT_EQ(cast != TBVHRayTree::ECast::Miss, expected.Hit);
      }
    }
    // The box query is only required to return.
    geometry.IntersectsWith(TAABB{{0, 0, 0}, {1, 1, 1}});
  }
}

// --- Against brute force -------------------------------------------------------------------------

class TRandomMesh {
public:
  // All draws come from one mt19937 seeded with ASeed, so a seed gives the same meshes, rays and
  // boxes when the calls come in the same order.
  explicit TRandomMesh(uint32_t ASeed) : FRandom(ASeed) {}

  std::vector<TTriangle> Triangles() {
    // Between 1 and 2000 random triangles, plus the two anchors added at the end.
    const int count = std::uniform_int_distribution<int>(1, 2000)(FRandom);
    std::vector<TTriangle> result;
    while (int(result.size()) < count) {
      // Five kinds, equally likely: tiny, large, on a face plane, an exact copy of an earlier
      // triangle, and zero area.
      switch (Below(5)) {
      case 0: { // tiny
        const TPoint3D p = Point(1);
        result.push_back({p, p + Point(0.01f), p + Point(0.01f)});
        break;
      }
      case 1: // large, spanning the centre
        result.push_back({Point(1), Point(1), Point(1)});
        break;
      case 2: { // on a face of the root box
        const int axis = Below(3);
        const float side = Below(2) ? 1.0f : -1.0f;
        TTriangle t{Point(1), Point(1), Point(1)};
        for (int i = 0; i < 3; ++i)
          (axis == 0 ? t.Points(i).X : axis == 1 ? t.Points(i).Y : t.Points(i).Z) = side;
        result.push_back(t);
        break;
      }
      // A copy of an earlier triangle is exactly coincident with it, so casts at it produce equal
      // distances.
      case 3: // a coincident duplicate
        result.push_back(result.empty() ? TTriangle{Point(1), Point(1), Point(1)}
                                        : result[Below(int(result.size()))]);
        break;
      default: { // zero area
        const TPoint3D a = Point(1), b = Point(1);
        // The third corner is either a itself or the midpoint of ab, so all three corners lie on
        // one line.
        result.push_back({a, b, Below(2) ? a : a + (b - a) * 0.5f});
        break;
      }
      }
    }
    // Anchor the root box at [-1, 1]^3.
    result.push_back({{-1, -1, -1}, {-1, -0.9f, -1}, {-0.9f, -1, -1}});
    result.push_back({{1, 1, 1}, {1, 0.9f, 1}, {0.9f, 1, 1}});
    return result;
  }

  TRaycastData NextRay() {
    // Half the starts lie within 1 of the origin, and the rest within 2.5.
    const TPoint3D start = Below(2) ? Point(1) : Point(2.5f);
    TPoint3D dir;
    switch (Below(3)) {
    case 0:
      dir = Point(1);
      break;
    case 1: {
      float v[3] = {0, 0, 0};
      v[Below(3)] = Below(2) ? 1.0f : -1.0f;
      dir = {v[0], v[1], v[2]};
      break;
    }
    // Below is drawn once or twice here: one chance in three zeroes x, and otherwise a second draw
    // picks y or z.
    default:
      dir = Point(1);
      (Below(3) == 0 ? dir.X : Below(2) ? dir.Y : dir.Z) = 0;
    }
    // Aim most rays at the box so that they hit something.
    if (Below(2))
      dir = Point(0.8f) - start;
    // Half of the rays are first re-aimed at a random point within 0.8 per axis of the origin.
    return LongRay(start, dir);
  }

  TAABB NextBox() {
    // The minimum corner is drawn in [-1.2, 1.2]^3, and each side length in [0, 0.3).
    const TPoint3D corner = Point(1.2f);
    return {corner, corner + TPoint3D{Size(), Size(), Size()}};
  }

private:
  // Uniform over 0 to ARange - 1, so ARange must be at least 1.
  int Below(int ARange) { return std::uniform_int_distribution<int>(0, ARange - 1)(FRandom); }
  float Size() { return std::uniform_real_distribution<float>(0, 0.3f)(FRandom); }
  TPoint3D Point(float AReach) {
    std::uniform_real_distribution<float> value(-AReach, AReach);
    // Drawn into named locals in x, y, z order, so the sequence of draws, and with it each seeded
    // mesh, is fixed.
    const float x = value(FRandom), y = value(FRandom), z = value(FRandom);
    return {x, y, z};
  }
  std::mt19937 FRandom;
};

TEST(BVH, MatchesBruteForce) {
  // Twenty seeds, each checked with 500 rays and 100 boxes.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    TRandomMesh random(seed);
    const TMesh mesh = MeshOfStored(random.Triangles(), TIndexFormat::UInt32);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    for (int r = 0; r < 500; ++r) {
      const TRaycastData ray = random.NextRay();
      float nearest = std::numeric_limits<float>::infinity();
      std::vector<TRaycastResult> nearestHits;
      // Brute force keeps every hit at the nearest distance. A tie between coincident duplicates
      // then accepts whichever of them the tree returns.
      for (const TTriangle& triangle : geometry.Triangles) {
        TRaycastResult hit;
        if (!triangle.Raycast(ray, &hit))
          continue;
        const float distance = DistanceToStart(hit, ray);
        if (distance < nearest) {
          nearest = distance;
          nearestHits.clear();
        }
        if (distance == nearest)
          nearestHits.push_back(hit);
      }
      TRaycastResult result;
      const bool hit = geometry.Raycast(ray, result);
      ASSERT_EQ(hit, !nearestHits.empty()) << "seed " << seed << " ray " << r;
      if (!hit)
        continue;
      // The distance must match exactly, and the result must equal one of the tied hits bit for
      // bit.
      ASSERT_EQ(DistanceToStart(result, ray), nearest) << "seed " << seed << " ray " << r;
      EXPECT_TRUE(std::any_of(nearestHits.begin(), nearestHits.end(),
                              [&](const TRaycastResult& AHit) { return SameBits(AHit, result); }))
          << "seed " << seed << " ray " << r;
    }
    for (int b = 0; b < 100; ++b) {
      const TAABB box = random.NextBox();
      // A box query must be true exactly when some triangle's own test touches the box.
      const bool touched =
          std::any_of(geometry.Triangles.begin(), geometry.Triangles.end(),
                      [&](const TTriangle& ATriangle) { return ATriangle.IntersectsWith(box); });
      ASSERT_EQ(geometry.IntersectsWith(box), touched) << "seed " << seed << " box " << b;
    }
  }
}

// --- The binary tree under the root --------------------------------------------------------------

// Every triangle in order: the nearest hits by distance, the first of them first.
std::vector<int32_t> NearestByBruteForce(const TBVHGeometry& AGeometry, const TRaycastData& ARay) {
  float nearest = std::numeric_limits<float>::infinity();
  std::vector<int32_t> result;
  for (int32_t i = 0; i < AGeometry.NumTriangles; ++i) {
    TRaycastResult hit;
    if (!AGeometry.Triangles[i].Raycast(ARay, &hit))
      continue;
    const float distance = DistanceToStart(hit, ARay);
    // A strictly nearer hit restarts the list, and an equal one is appended, so the indices stay
    // ascending.
    if (distance < nearest) {
      nearest = distance;
      result.clear();
    }
    if (distance == nearest)
      result.push_back(i);
  }
  return result;
}

// The benchmark's torus: AAround x AAcross quads with radial noise, wound outwards.
std::vector<TTriangle> Torus(int AAround, int AAcross) {
  const auto point = [&](int i, int j) {
    // i and j wrap modulo the counts, so the last row and column close the surface onto the first.
    const double theta = 2 * M_PI * (i % AAround) / AAround, phi = 2 * M_PI * (j % AAcross) / AAcross;
    // The tube radius varies around 0.35 by at most 0.05, since the weights 0.6 and 0.4 sum to 1;
    // it stays between 0.3 and 0.4.
    const double r = 0.35 + 0.05 * (0.6 * std::sin(5 * theta + 1) * std::cos(3 * phi) +
                                    0.4 * std::sin(11 * theta - 7 * phi));
    const double ring = 1 + r * std::cos(phi);
    return TPoint3D{float(ring * std::cos(theta)), float(ring * std::sin(theta)), float(r * std::sin(phi))};
  };
  std::vector<TTriangle> triangles;
  for (int i = 0; i < AAround; ++i)
    for (int j = 0; j < AAcross; ++j) {
      // Two triangles per quad: Torus(100, 50) gives 10,000 triangles.
      triangles.push_back({point(i, j), point(i + 1, j), point(i + 1, j + 1)});
      triangles.push_back({point(i, j), point(i + 1, j + 1), point(i, j + 1)});
    }
  return triangles;
}

// Shared edges (a fan and a strip), a coplanar duplicate of a fan triangle, a triangle duplicated
// exactly (the tie), slivers long and thin, and a triangle far from the others.
std::vector<TTriangle> HandMade() {
  std::vector<TTriangle> triangles;
  const TPoint3D hub{0, 0, 0};
  // Twelve fan triangles share the hub at the origin and one edge with each neighbour, with rim
  // heights cycling 0, 0.1, 0.2.
  for (int k = 0; k < 12; ++k) {
    const double a0 = 2 * M_PI * k / 12, a1 = 2 * M_PI * (k + 1) / 12;
    triangles.push_back({hub,
                         {float(std::cos(a0)), float(std::sin(a0)), 0.1f * float(k % 3)},
                         {float(std::cos(a1)), float(std::sin(a1)), 0.1f * float((k + 1) % 3)}});
  }
  // Ten strip quads, twenty triangles, run from x -1 to 1 and rise from z 0.5 at y -1 to z 0.6 at
  // y -0.8.
  for (int k = 0; k < 10; ++k) {
    const float x0 = -1 + 0.2f * float(k), x1 = x0 + 0.2f;
    triangles.push_back({{x0, -1, 0.5f}, {x1, -1, 0.5f}, {x1, -0.8f, 0.6f}});
    triangles.push_back({{x0, -1, 0.5f}, {x1, -0.8f, 0.6f}, {x0, -0.8f, 0.6f}});
  }
  // Coplanar with the first fan triangle, overlapping half of it.
  triangles.push_back({hub, triangles[0].B * 0.5f, triangles[0].C});
  // Triangle 5 is a fan triangle and 17 a strip triangle; their exact copies are met at the same
  // distance and produce ties.
  triangles.push_back(triangles[5]);
  triangles.push_back(triangles[17]);
  // Eight slivers span x -1 to 1 near z -0.3, their third corner raised by only 1e-5 and offset in
  // y by 2e-6.
  for (int k = 0; k < 8; ++k) {
    const float y = -0.6f + 0.15f * float(k);
    triangles.push_back(
        {{-1, y, -0.3f}, {1, y + 1e-4f * float(k + 1), -0.3f}, {0.3f, y + 2e-6f, -0.3f + 1e-5f}});
  }
  // A lone triangle near (30, 30, 30), far from the others, stretches the root box.
  triangles.push_back({{30, 30, 30}, {31, 30, 30}, {30, 31, 30.5f}});
  return triangles;
}

std::vector<TRaycastData> TestRays(const std::vector<TTriangle>& ATriangles, const TAABB& ABox,
                                   uint32_t ASeed) {
  // 4096 rays from one generator seeded with ASeed, with kinds taken in turn by rays.size() % 6.
  std::mt19937 random(ASeed);
  std::uniform_real_distribution<float> unit(0, 1);
  std::normal_distribution<float> gauss;
  const TPoint3D centre = ABox.GetPosition();
  // Starts lie on a sphere around the box centre whose radius is twice the box diagonal, so they
  // are outside the box.
  const float reach = 2 * Point3DLength(ABox.GetSize());
  // A normalized Gaussian vector gives a uniformly distributed direction.
  const auto outside = [&] {
    return centre + TPoint3D{gauss(random), gauss(random), gauss(random)}.Normalize() * reach;
  };
  const auto inBox = [&] {
    return TPoint3D{ABox.Min.X + unit(random) * (ABox.Max.X - ABox.Min.X),
                    ABox.Min.Y + unit(random) * (ABox.Max.Y - ABox.Min.Y),
                    ABox.Min.Z + unit(random) * (ABox.Max.Z - ABox.Min.Z)};
  };
  const auto triangle = [&]() -> const TTriangle& {
    // ATriangles must not be empty, since size() - 1 is the upper bound.
    return ATriangles[std::uniform_int_distribution<size_t>(0, ATriangles.size() - 1)(random)];
  };
  std::vector<TRaycastData> rays;
  while (rays.size() < 4096) {
    // A start is drawn on every iteration, including the kinds that do not use it.
    const TPoint3D start = outside();
    switch (rays.size() % 6) {
    case 0: // at random points of the box, some from inside it
      rays.push_back(LongRay(unit(random) < 0.2f ? inBox() : start, inBox() - start));
      break;
    case 1: // at vertices
      // rays.size() / 6 % 3 cycles the corner from round to round; for example, the ray made at
      // size 7 is in round 1 and aims at corner B.
      rays.push_back(LongRay(start, triangle().Points(int(rays.size() / 6 % 3)) - start));
      break;
    case 2: { // at points on edges
      const TTriangle& t = triangle();
      const int edge = int(rays.size() / 6 % 3);
      const TPoint3D a = t.Points(edge), b = t.Points((edge + 1) % 3);
      rays.push_back(LongRay(start, a + (b - a) * unit(random) - start));
      break;
    }
    case 3: { // along an edge, from beyond one end
      const TTriangle& t = triangle();
      // Starts one edge length before A and runs along AB, grazing the triangle's own edge.
      rays.push_back(LongRay(t.A - (t.B - t.A), t.B - t.A));
      break;
    }
    case 4: // through the centre of the root box
      rays.push_back(LongRay(start, centre - start));
      break;
    default: // axis-aligned at random points
    {
      // The axis cycles x, y, z from round to round, like the corner choice above.
      const int axis = int(rays.size() / 6 % 3);
      TPoint3D from = inBox(), dir{};
      (axis == 0 ? from.X : axis == 1 ? from.Y : from.Z) = axis == 1 ? ABox.Max.Y + 1 : ABox.Min.X - 1;
      (axis == 0 ? dir.X : axis == 1 ? dir.Y : dir.Z) = axis == 1 ? -1.0f : 1.0f;
      rays.push_back(LongRay(from, dir));
    }
    }
  }
  return rays;
}

struct TIdenticalCase {
  const char* Name;
  std::vector<TTriangle> Triangles;
};

TEST(BVH, RootCastIsIdenticalToOctreeCastAndBruteForce) {
  const TIdenticalCase cases[] = {{"torus 10k", Torus(100, 50)}, {"hand-made", HandMade()}};
  for (const TIdenticalCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMesh mesh = MeshOfStored(c.Triangles, TIndexFormat::UInt32);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    const auto tree = TBVHRayTree::Build(geometry.Triangles);
    ASSERT_NE(tree, nullptr);
    // One counter per ECast value, indexed by its integer value.
    int outcomes[4] = {};
    // Rays are built around the root's bounds with seed 5.
    for (const TRaycastData& ray : TestRays(geometry.Triangles, geometry.Accelerator->Bounds, 5)) {
      TRaycastResult result = kGarbage, expected = kGarbage, fast;
      const bool hit = geometry.Raycast(ray, result);
      ASSERT_EQ(hit, OctreeCast(*geometry.Accelerator, ray, expected));
      ASSERT_TRUE(SameBits(result, expected));

      const std::vector<int32_t> nearest = NearestByBruteForce(geometry, ray);
      // The geometry hits exactly when brute force finds a nearest triangle, and its result equals
      // one of the tied ones bit for bit.
      ASSERT_EQ(hit, !nearest.empty());
      if (hit) {
        EXPECT_TRUE(std::any_of(nearest.begin(), nearest.end(), [&](int32_t AIndex) {
          TRaycastResult own;
          geometry.Triangles[AIndex].Raycast(ray, &own);
          return SameBits(own, result);
        }));
      }
      // The binary tree names the same triangle, or reports the tie.
      int32_t triangle = -1;
      const TBVHRayTree::ECast cast = tree->Raycast(geometry.Triangles, ray, fast, triangle);
      ++outcomes[int(cast)];
      // The baseline path and the AVX2 one, where this processor has it, give the same, bit for bit.
      for (const TBVHRayTree::ELanes lanes : {TBVHRayTree::ELanes::Baseline, TBVHRayTree::ELanes::Wide}) {
        if (lanes == TBVHRayTree::ELanes::Wide && !TBVHRayTree::WideLanesAvailable())
          continue;
        TRaycastResult other = kGarbage;
        int32_t otherTriangle = -1;
        // Every lane path must give the same outcome and, for a hit, the same triangle and the
        // same bits.
        ASSERT_EQ(tree->Raycast(geometry.Triangles, ray, other, otherTriangle, nullptr, lanes), cast);
        if (cast == TBVHRayTree::ECast::Hit) {
          EXPECT_EQ(otherTriangle, triangle);
          EXPECT_TRUE(SameBits(other, fast));
        }
      }
      switch (cast) {
      case TBVHRayTree::ECast::Miss:
        EXPECT_TRUE(nearest.empty());
        break;
      case TBVHRayTree::ECast::Hit:
        // A binary-tree hit means one unique nearest triangle: brute force must find exactly that
        // one, and the fast result must equal the geometry's.
        ASSERT_EQ(nearest, std::vector<int32_t>{triangle});
        EXPECT_TRUE(SameBits(fast, result));
        break;
      case TBVHRayTree::ECast::Tie:
        // A tie is only accepted when brute force finds more than one nearest triangle.
        EXPECT_GT(nearest.size(), 1u);
        break;
      case TBVHRayTree::ECast::Declined:
        ADD_FAILURE() << "declined an ordinary ray";
      }
    }
    // The minimum counts make sure the ray mix covers hits and misses, and that the hand-made
    // duplicates actually produce ties.
    EXPECT_GT(outcomes[int(TBVHRayTree::ECast::Hit)], 400);
    EXPECT_GT(outcomes[int(TBVHRayTree::ECast::Miss)], 100);
    if (std::string(c.Name) == "hand-made") {
      EXPECT_GT(outcomes[int(TBVHRayTree::ECast::Tie)], 0);
    }
  }
}

TEST(BVH, RootCastHandlesRaysTheBinaryTreeDeclines) {
  const TMesh mesh = MeshOfStored(HandMade());
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* Name;
    TRaycastData Ray;
    // Whether the binary tree is expected to decline the ray.
    bool Declined;
  } cases[] = {
      {"zero direction", LongRay({0.2f, 0.1f, 2}, {0, 0, 0}), true},
      {"NaN start", LongRay({nan, 0, 2}, {0, 0, -1}), true},
      {"infinite direction", LongRay({0.2f, 0.1f, 2}, {0, 0, -inf}), true},
      {"start beyond 1e18", LongRay({0.2f, 0.1f, 3e18f}, {0, 0, -1}), true},
      {"tiny direction", LongRay({0.2f, 0.1f, 2}, {0, 0, -1e-30f}), false},
      {"huge direction", LongRay({0.2f, 0.1f, 2}, {1e-20f, 0, -1e17f}), false},
      {"direction beyond 1e18", LongRay({0.2f, 0.1f, 2}, {0, 0, -1e30f}), true},
      {"start on a triangle", LongRay({0.3f, 0.01f, 0}, {0, 0, -1}), false},
  };
  // Coordinates up to 1e18 are accepted. A direction of length 1e17 and one of 1e-30 are cast,
  // while a 1e30 direction, a start at 3e18, a zero or infinite direction and a NaN start are
  // declined.
  const auto tree = TBVHRayTree::Build(geometry.Triangles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRaycastResult result = kGarbage, expected = kGarbage, fast;
    int32_t triangle;
    EXPECT_EQ(tree->Raycast(geometry.Triangles, c.Ray, fast, triangle) == TBVHRayTree::ECast::Declined,
              c.Declined);
    // Declined or not, every ray still goes through the geometry cast, which must match OctreeCast
    // bit for bit.
    EXPECT_EQ(geometry.Raycast(c.Ray, result), OctreeCast(*geometry.Accelerator, c.Ray, expected));
    EXPECT_TRUE(SameBits(result, expected));
  }
  // A geometry with a coordinate beyond 1e18 gets no binary tree and casts on its octants.
  std::vector<TTriangle> far = HandMade();
  far.push_back({{0, 0, 2e18f}, {1, 0, 2e18f}, {0, 1, 2e18f}});
  EXPECT_EQ(TBVHRayTree::Build(far), nullptr);
  // An empty triangle list also yields no tree.
  EXPECT_EQ(TBVHRayTree::Build({}), nullptr);
}

// At coordinates of a few thousand smallest floats the relative box margin rounds to nothing,
// while the cast still rounds by a smallest float: the tilted triangle 0 is reported a smallest float
// below its box, at the distance of the flat triangle 1, which lies in another leaf and is met first.
TEST(BVH, ATieOfTheSmallestFloatsIsReported) {
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Coordinates are integer multiples of the smallest denormal.
  const auto at = [&](float AX, float AY, float AZ) { return TPoint3D{AX, AY, AZ} * tiny; };
  std::vector<TTriangle> triangles{{at(6102, -5701, 0), at(-2371, 7950, -1), at(3097, -842, -1)},
                                   {at(300, 3500, -2), at(300, 3700, -2), at(400, 3500, -2)}};
  for (int k = 0; k < 8; ++k)
    triangles.push_back({at(300 + 20 * k, 3000, -1), at(310 + 20 * k, 3000, -1), at(300 + 20 * k, 3010, -1)});
  const TMesh mesh = MeshOfStored(triangles);
  TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  const TRaycastData ray = LongRay(at(335, 3591, -196), {0, 0, 1});
  // Brute force sees the tie: triangles 0 and 1 are met at the same distance, listed in that
  // order.
  ASSERT_EQ(NearestByBruteForce(geometry, ray), (std::vector<int32_t>{0, 1}));
  const auto tree = TBVHRayTree::Build(geometry.Triangles);
  ASSERT_NE(tree, nullptr);
  for (const TBVHRayTree::ELanes lanes : {TBVHRayTree::ELanes::Baseline, TBVHRayTree::ELanes::Wide}) {
    if (lanes == TBVHRayTree::ELanes::Wide && !TBVHRayTree::WideLanesAvailable())
      continue;
    TRaycastResult fast;
    int32_t triangle = -1;
    // The binary tree reports Tie on every lane path available.
    EXPECT_EQ(tree->Raycast(geometry.Triangles, ray, fast, triangle, nullptr, lanes),
              TBVHRayTree::ECast::Tie);
  }
  TRaycastResult result = kGarbage, expected = kGarbage;
  // The geometry cast and the octree cast both hit, and they agree bit for bit.
  ASSERT_TRUE(geometry.Raycast(ray, result));
  ASSERT_TRUE(OctreeCast(*geometry.Accelerator, ray, expected));
  EXPECT_TRUE(SameBits(result, expected));
}

// The pre-test never rejects a triangle the triangle cast hits, at the worst places: rays at
// vertices and edges of slivers, tiny triangles far from the origin, grazing rays.
TEST(BVH, PreTestKeepsEveryTriangleTheCastHits) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-1, 1);
  const auto point = [&](float AReach) {
    return TPoint3D{unit(random), unit(random), unit(random)} * AReach;
  };
  // At the smallest floats the cast rounds by whole smallest floats whatever the coordinates: this
  // ray passes a smallest float outside an edge, and the cast's rounded point lies inside.
  const float tiny = std::numeric_limits<float>::denorm_min();
  // Three corners given as integer multiples of the smallest denormal.
  const TTriangle smallest{TPoint3D{5387, -7025, 24} * tiny, TPoint3D{6118, -1189, -11} * tiny,
                           TPoint3D{6449, -6606, -15} * tiny};
  const TRaycastData grazing = LongRay(TPoint3D{5908, -4849, -742} * tiny, {-27 * 0.01f, 49 * 0.01f, 1});
  // This checks first that the triangle cast really hits the grazing ray, so MayHit is required to
  // keep it.
  ASSERT_TRUE(smallest.Raycast(grazing, nullptr));
  EXPECT_TRUE(TBVHRayTree::MayHit(smallest, grazing));

  int hits = 0, rejected = 0;
  for (int k = 0; k < 200000; ++k) {
    // Four offsets and three sizes put triangles whose corners lie within 1, 0.01 or 0.0001 per
    // axis of a centre up to 1e5 from the origin.
    const float offsets[] = {0, 1, 1e3f, 1e5f};
    const float sizes[] = {1, 1e-2f, 1e-4f};
    const TPoint3D origin = point(offsets[k % 4]);
    const float size = sizes[k / 4 % 3];
    TTriangle triangle{origin + point(size), origin + point(size), origin + point(size)};
    if (k % 5 == 0) // a sliver: C almost on the line AB
      triangle.C = triangle.A + (triangle.B - triangle.A) * 0.37f + point(size * 1e-4f);
    // The aim cycles by k % 3 through a corner, a random point on edge AB and Center().
    const TPoint3D aim = k % 3 == 0   ? triangle.Points(k % 7 % 3)
                         : k % 3 == 1 ? triangle.A + (triangle.B - triangle.A) * (unit(random) * 0.5f + 0.5f)
                                      : triangle.Center();
    // The start sits ten sizes out, along the normal plus up to one size of jitter per axis. When
    // k % 4 is 0 the normal part is only 1e-3, so the ray nearly skims the plane, and a further
    // 1e-6 × size jitter moves start and aim off exact values.
    const TPoint3D normal = Point3DCross(triangle.B - triangle.A, triangle.C - triangle.A).Normalize();
    // Mostly from the front; every fourth ray grazes the plane.
    TPoint3D start = aim + (normal * (k % 4 == 0 ? 1e-3f : 1) + point(1)) * (size * 10) + point(size * 1e-6f);
    // Every eleventh case starts about 100 units away instead, well in front of the triangle.
    if (k % 11 == 0)
      start = aim + (normal * 2 + point(1)) * 50;
    const TRaycastData ray = LongRay(start, aim - start + point(size * 1e-6f));
    const bool may = TBVHRayTree::MayHit(triangle, ray);
    // Only triangles the cast hits constrain MayHit; on a miss it may answer either way.
    if (triangle.Raycast(ray, nullptr)) {
      ++hits;
      ASSERT_TRUE(may) << "case " << k;
    }
    rejected += !may;
  }
  // Over 200,000 cases, more than a quarter must be hits, so the requirement is actually
  // exercised.
  EXPECT_GT(hits, 50000);
  // It does reject: the back faces and the misses.
  EXPECT_GT(rejected, 10000);
}

// The plain rule: each child lists, in its parent's order, the triangles the separating-axis test
// finds in its box.
void ExpectPlainRuleLists(const TBVHNode& ANode, const std::vector<int32_t>& AListed, int ADepth) {
  if (ANode.Children.empty()) {
    EXPECT_EQ(ANode.Triangles, AListed);
    // Leaves that list triangles must sit at depth 3.
    EXPECT_TRUE(AListed.empty() || ADepth == 3);
    return;
  }
  // Every inner node has exactly eight children.
  ASSERT_EQ(ANode.Children.size(), 8u);
  for (const TBVHNode& child : ANode.Children) {
    std::vector<int32_t> listed;
    // Filtering AListed keeps its order, so the comparison also checks the order of each list.
    for (const int32_t index : AListed)
      if (ANode.Geometry->Triangles[index].IntersectsWith(child.Bounds))
        listed.push_back(index);
    ExpectPlainRuleLists(child, listed, ADepth + 1);
  }
}

TEST(BVH, FastBuildListsWhatThePlainRuleLists) {
  // Seven meshes: the torus, the hand-made set, the box and four random meshes.
  std::vector<std::vector<TTriangle>> meshes{Torus(100, 50), HandMade(), BoxTriangles()};
  for (uint32_t seed = 1; seed <= 4; ++seed)
    meshes.push_back(TRandomMesh(seed).Triangles());
  for (size_t m = 0; m < meshes.size(); ++m) {
    SCOPED_TRACE(m);
    const TMesh mesh = MeshOfStored(meshes[m], TIndexFormat::UInt32);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    // The root stands for every triangle index in ascending order.
    std::vector<int32_t> all(size_t(geometry.NumTriangles));
    for (int32_t i = 0; i < geometry.NumTriangles; ++i)
      all[size_t(i)] = i;
    ExpectPlainRuleLists(*geometry.Accelerator, all, 0);
  }
}

TEST(BVH, RebuiltGeometryCastsOnItsNewTriangles) {
  const TMesh first = MeshOfStored({{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}});
  TBVHGeometry geometry(first.Vertices.get(), first.Indices.get(), TMatrix3D::Identity());
  BuildBVH(&geometry);
  const TRaycastData down = LongRay({0.2f, 0.1f, 5}, {0, 0, -1});
  TRaycastResult result;
  ASSERT_TRUE(geometry.Raycast(down, result));
  EXPECT_EQ(result.Point.Z, 0);

  // The tree is freed, and then the triangles are replaced by those of a temporary geometry over a
  // translated torus, with NumTriangles set to match, before the next BuildBVH.
  FreeBVH(geometry.Accelerator);
  const TMesh second = MeshOfStored(Torus(20, 10));
  geometry.Triangles = TBVHGeometry(second.Vertices.get(), second.Indices.get(),
                                    TMatrix3D::CreateTranslation({-0.8f, 0.1f, 0}))
                           .Triangles;
  geometry.NumTriangles = int32_t(geometry.Triangles.size());
  BuildBVH(&geometry);
  TRaycastResult expected;
  ASSERT_TRUE(OctreeCast(*geometry.Accelerator, down, expected));
  ASSERT_TRUE(geometry.Raycast(down, result));
  EXPECT_TRUE(SameBits(result, expected));
  // The downward ray now meets the torus above z 0.2, not the old triangle at z 0.
  EXPECT_GT(result.Point.Z, 0.2f);
}

// Along an axis where a node's box is flat both halves are the same box, and only one lists the
// triangles: a mesh of point-sized triangles all in one point was copied into all 512 leaves (a
// 167-byte model took 11 s to build its tree), a flat grid into twice as many leaves per level as
// it touches. Casts and box queries still give what brute force gives.
TEST(BVH, FlatBoxesListTheirTrianglesOnce) {
  std::vector<TTriangle> grid;
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) {
      // A 16 × 16 grid of cells of side 1/16 in z 0, two triangles per cell, 512 in all.
      const float x = i / 16.0f, y = j / 16.0f, d = 1 / 16.0f;
      grid.push_back({{x, y, 0}, {x + d, y, 0}, {x, y + d, 0}});
      grid.push_back({{x + d, y, 0}, {x + d, y + d, 0}, {x, y + d, 0}});
    }
  const TPoint3D point{1, 2, 3};
  struct TCase {
    const char* Name;
    std::vector<TTriangle> Triangles;
    // The most leaves that may list one triangle.
    size_t MaxCopies;
  };
  // A point mesh of 20,000 triangles that may each appear in one leaf only, and the grid, whose
  // triangles may appear in up to four leaves.
  const TCase cases[] = {
      {"all in one point", std::vector<TTriangle>(20000, TTriangle{point, point, point}), 1},
      {"flat grid", grid, 4},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TMesh mesh = MeshOfStored(c.Triangles, TIndexFormat::UInt32);
    TBVHGeometry geometry(mesh.Vertices.get(), mesh.Indices.get(), TMatrix3D::Identity());
    BuildBVH(&geometry);
    size_t listed = 0;
    std::vector<size_t> copies(c.Triangles.size());
    for (const auto& [leaf, depth] : Leaves(geometry))
      for (int32_t i = 0; i < leaf->NumTriangles; ++i) {
        ++copies[size_t(leaf->Triangles[i])];
        ++listed;
      }
    // A minimum of 1 means no triangle is dropped from every leaf; the maximum bounds the copies.
    EXPECT_EQ(*std::min_element(copies.begin(), copies.end()), 1u);
    EXPECT_LE(*std::max_element(copies.begin(), copies.end()), c.MaxCopies);
    // The total number of leaf entries is bounded by the triangle count times MaxCopies.
    EXPECT_LE(listed, c.Triangles.size() * c.MaxCopies);

    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-0.25f, 1.25f);
    for (int r = 0; r < 300; ++r) {
      // Rays start near z 2 over and around the unit square and head mostly downward.
      const TPoint3D from{unit(random), unit(random), 2 + unit(random)};
      const TRaycastData ray = LongRay(from, {unit(random) - 0.5f, unit(random) - 0.5f, -1});
      TRaycastResult result;
      const bool hit = geometry.Raycast(ray, result);
      const std::vector<int32_t> nearest = NearestByBruteForce(geometry, ray);
      ASSERT_EQ(hit, !nearest.empty()) << "ray " << r;
      TRaycastResult octree;
      ASSERT_EQ(OctreeCast(*geometry.Accelerator, ray, octree), hit) << "ray " << r;
      if (hit) {
        EXPECT_TRUE(SameBits(result, octree)) << "ray " << r;
      }
    }
    // One box around the shared point (1, 2, 3), one straddling the grid plane, and one just above
    // the grid that touches nothing.
    for (const TAABB& box : {TAABB{{0.9f, 1.9f, 2.9f}, {1.1f, 2.1f, 3.1f}}, TAABB{{0.3f, 0.3f, -0.1f}, {0.4f, 0.4f, 0.1f}},
                             TAABB{{0.3f, 0.3f, 0.1f}, {0.4f, 0.4f, 0.2f}}}) {
      const bool touched = std::any_of(geometry.Triangles.begin(), geometry.Triangles.end(),
                                       [&](const TTriangle& ATriangle) { return ATriangle.IntersectsWith(box); });
      EXPECT_EQ(geometry.IntersectsWith(box), touched);
    }
  }
}

} // namespace
