#include "utils/Vantrel.Utils.BVH.RayTree.h"

#include <emmintrin.h>
#include <immintrin.h>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>

#include "rtl/cpu.h"

namespace vantrel {

namespace {

constexpr int kBins = 16;
constexpr int kLeafSize = 8;
// Below this depth splits follow the heuristic; deeper ones halve the node, so the depth stays
// under kSahDepth + 32 whatever the triangles look like.
constexpr int kSahDepth = 48;
// Seven entries wait per level at most.
constexpr int kStackSize = 7 * (kSahDepth + 40);
constexpr float kMaxCoordinate = 1e18f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// A direction component smaller than this, relative to the largest, is taken as this: the ray
// drifts by at most 1e-12 of its length, far inside the box margin.
constexpr float kSmallestDirection = 1e-12f;

// The rounding of TTriangle::Raycast moves the point it tests by at most about 4e-7 times the
// sum of the coordinate scales (ray start, vertex, edge lengths) divided by the cosine of the
// angle of incidence; the pre-test allows ten times that. See MayHit.
constexpr double kPreTestTolerance = 4e-6;
// Node boxes grow by this times the coordinate scale: ten times the distance between a reported
// hit point and the triangle's own box, plus the float rounding of the slab test.
constexpr float kBoxMargin = 1e-5f;
// A node is pruned only when entered beyond the best hit so far by this factor and the box margin.
// The margin in the limit only repeats the box's own: a triangle's hit lies within a few smallest
// floats of its box, which the box margin (kLeastRounding at least) already widens, so no cast's
// result shows the limit without it; only a count of visited nodes would.
constexpr float kPruneFactor = 1 + 1e-4f;
// Near zero a float rounds by half the smallest float whatever its size, so the cast's rounding
// there no longer shrinks with the coordinates: it moves the point it tests by a few smallest
// floats. Both the box margin and the pre-test's coordinate scale are at least ten times that.
constexpr float kLeastRounding = 32 * std::numeric_limits<float>::denorm_min();

bool Finite(const TPoint3D& A) {
  return std::fabs(A.X) <= kMaxCoordinate && std::fabs(A.Y) <= kMaxCoordinate &&
         std::fabs(A.Z) <= kMaxCoordinate;
}

float AbsSum(const TPoint3D& A) {
  return std::fabs(A.X) + std::fabs(A.Y) + std::fabs(A.Z);
}

float Lane(__m128 A, int ALane) {
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, A);
  return lanes[ALane];
}

// Half the surface area of the box in lanes 0..2 of AMin and AMax.
float HalfArea(__m128 AMin, __m128 AMax) {
  alignas(16) float d[4];
  _mm_store_ps(d, _mm_sub_ps(AMax, AMin));
  return d[0] * d[1] + d[1] * d[2] + d[2] * d[0];
}

// A box in lanes 0..2; lane 3 is not used.
struct TBox {
  __m128 Min = _mm_set1_ps(kInfinity);
  __m128 Max = _mm_set1_ps(-kInfinity);

  void Grow(__m128 AMin, __m128 AMax) {
    Min = _mm_min_ps(Min, AMin);
    Max = _mm_max_ps(Max, AMax);
  }
  void Grow(const TBox& A) { Grow(A.Min, A.Max); }
  float HalfArea() const { return vantrel::HalfArea(Min, Max); }
};

} // namespace

float BVHHitDistance(const TRaycastResult& AHit, const TRaycastData& ARay) {
  const double dx = double(AHit.Point.X) - ARay.Start.X, dy = double(AHit.Point.Y) - ARay.Start.Y,
               dz = double(AHit.Point.Z) - ARay.Start.Z;
  return f32(std::sqrt(dx * dx + dy * dy + dz * dz));
}

// One triangle during the build: its box, with its position in the geometry in the fourth lane
// of the maximum (never used in arithmetic).
struct alignas(16) TBVHRayTree::TPrimitive {
  float Min[4];
  float Max[3];
  int32_t Index;

  __m128 Low() const { return _mm_load_ps(Min); }
  __m128 High() const { return _mm_load_ps(Max); }
  // Twice the centre in lanes 0..2, 0 in lane 3.
  __m128 Centre2() const {
    return _mm_add_ps(Low(), _mm_and_ps(High(), _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1))));
  }
};

// A ray prepared for the slab tests of a node. Parameters are measured along the direction scaled
// so that its largest component is 1. The box margin widens every box by MarginLength along each
// axis, which is the same as measuring a box's near faces from the start moved MarginLength along
// each axis the ray travels (NearOrigin) and its far faces from the start moved back (FarOrigin).
// NearSide and FarSide are the offsets, in floats into TNode::Bounds, of each axis' near and far
// faces: the minima where the ray travels up the axis, the maxima where it travels down.
struct TBVHRayTree::TRay {
  float NearOrigin[3];
  float FarOrigin[3];
  float Inverse[3];
  int NearSide[3];
  int FarSide[3];
  // The scale from the caller's ray parameter to ours.
  float DirectionScale;
  float MarginLength;
};

// A node of the binary tree: its box; a leaf's primitives [Offset, Offset + Count), or an inner
// node's children Offset and Offset + 1 with Count 0.
struct TBVHRayTree::TBinaryNode {
  float Min[3], Max[3];
  int32_t Offset, Count;
};

// --- Build ---------------------------------------------------------------------------------------

std::unique_ptr<TBVHRayTree> TBVHRayTree::Build(const std::vector<TTriangle>& ATriangles,
                                                const std::vector<uint16_t>& ATags) {
  if (ATriangles.empty() || ATriangles.size() > size_t(std::numeric_limits<int32_t>::max() / 2) ||
      (!ATags.empty() && ATags.size() != ATriangles.size()))
    return nullptr;
  std::vector<TPrimitive> primitives(ATriangles.size());
  float scale = 0;
  for (size_t i = 0; i < ATriangles.size(); ++i) {
    const TTriangle& triangle = ATriangles[i];
    for (int corner = 0; corner < 3; ++corner) {
      const TPoint3D& point = triangle.Points(corner);
      // Written so that a NaN fails too.
      if (!Finite(point))
        return nullptr;
      scale = std::max(scale, AbsSum(point));
    }
    const TAABB box = triangle.ToAABB();
    primitives[i] = {{box.Min.X, box.Min.Y, box.Min.Z, 0}, {box.Max.X, box.Max.Y, box.Max.Z}, int32_t(i)};
  }
  std::unique_ptr<TBVHRayTree> tree(new TBVHRayTree);
  tree->FScale = scale;
  const std::vector<TBinaryNode> binary = BuildBinary(primitives);
  if (binary[0].Count > 0) {
    tree->FRootOffset = binary[0].Offset;
    tree->FRootCount = binary[0].Count;
  } else {
    tree->FNodes.reserve(binary.size() / 3 + 1);
    tree->FRootOffset = tree->Collapse(binary, 0);
    tree->FNodes.shrink_to_fit();
  }
  tree->FRecords.reserve(primitives.size());
  for (const TPrimitive& primitive : primitives)
    tree->FRecords.push_back({ATriangles[size_t(primitive.Index)], primitive.Index,
                              ATags.empty() ? uint16_t(0) : ATags[size_t(primitive.Index)]});
  return tree;
}

namespace {

// A node still to build: the primitives [Begin, End) for binary node Node.
struct TTask {
  int32_t Node, Begin, End, Depth;
};

struct TBin {
  TBox Box;
  int32_t Count = 0;
};

// The bin of a centre's scaled offset from the lowest centre: within the bins whatever the
// rounding, and a NaN goes to the first (converting it to an integer would be undefined).
int BinIndex(float ASlot) {
  return ASlot >= 1 ? int(std::min(ASlot, float(kBins - 1))) : 0;
}

} // namespace

std::vector<TBVHRayTree::TBinaryNode> TBVHRayTree::BuildBinary(std::vector<TPrimitive>& APrimitives) {
  std::vector<TBinaryNode> nodes(1);
  nodes.reserve(APrimitives.size() / 2 + 1);
  std::vector<TTask> tasks{{0, 0, int32_t(APrimitives.size()), 0}};
  while (!tasks.empty()) {
    const TTask task = tasks.back();
    tasks.pop_back();
    TBox bounds, centres;
    for (int32_t i = task.Begin; i < task.End; ++i) {
      const TPrimitive& primitive = APrimitives[size_t(i)];
      bounds.Grow(primitive.Low(), primitive.High());
      const __m128 centre = primitive.Centre2();
      centres.Grow(centre, centre);
    }
    for (int axis = 0; axis < 3; ++axis) {
      nodes[size_t(task.Node)].Min[axis] = Lane(bounds.Min, axis);
      nodes[size_t(task.Node)].Max[axis] = Lane(bounds.Max, axis);
    }
    const int32_t count = task.End - task.Begin;
    if (count <= kLeafSize) {
      nodes[size_t(task.Node)].Offset = task.Begin;
      nodes[size_t(task.Node)].Count = count;
      continue;
    }

    // Slightly under kBins / extent, so the largest centre lands in the last bin, not beyond. An
    // extent below about 5e-38 would make the factor infinite (and 0 * infinity a NaN bin): such
    // an axis is not binned, like a flat one, and the halving below splits it when no other can.
    alignas(16) float factor[4] = {};
    for (int axis = 0; axis < 3; ++axis) {
      const float extent = Lane(centres.Max, axis) - Lane(centres.Min, axis);
      const float binned = extent > 0 ? float(kBins) * (1 - 1e-5f) / extent : 0;
      factor[axis] = binned <= std::numeric_limits<float>::max() ? binned : 0;
    }
    const __m128 binMin = centres.Min, binFactor = _mm_load_ps(factor);
    const auto bin = [&](const TPrimitive& A, int AAxis) {
      return BinIndex(Lane(_mm_mul_ps(_mm_sub_ps(A.Centre2(), binMin), binFactor), AAxis));
    };
    int bestAxis = -1, bestSplit = 0;
    float bestCost = kInfinity;
    if (task.Depth < kSahDepth) {
      TBin bins[3][kBins];
      for (int32_t i = task.Begin; i < task.End; ++i) {
        const TPrimitive& primitive = APrimitives[size_t(i)];
        const __m128 low = primitive.Low(), high = primitive.High();
        alignas(16) float slots[4];
        _mm_store_ps(slots, _mm_mul_ps(_mm_sub_ps(primitive.Centre2(), binMin), binFactor));
        for (int axis = 0; axis < 3; ++axis) {
          TBin& target = bins[axis][BinIndex(slots[axis])];
          target.Box.Grow(low, high);
          ++target.Count;
        }
      }
      for (int axis = 0; axis < 3; ++axis) {
        if (factor[axis] == 0)
          continue;
        // Cost of the left side for each split 1..kBins-1, then the right side from the top.
        float leftCost[kBins];
        TBox left;
        int32_t leftCount = 0;
        for (int split = 1; split < kBins; ++split) {
          left.Grow(bins[axis][split - 1].Box);
          leftCount += bins[axis][split - 1].Count;
          leftCost[split] = leftCount == 0 ? 0 : left.HalfArea() * float(leftCount);
        }
        TBox right;
        int32_t rightCount = 0;
        for (int split = kBins - 1; split >= 1; --split) {
          right.Grow(bins[axis][split].Box);
          rightCount += bins[axis][split].Count;
          const float cost = leftCost[split] + (rightCount == 0 ? 0 : right.HalfArea() * float(rightCount));
          if (rightCount > 0 && rightCount < count && cost < bestCost) {
            bestCost = cost;
            bestAxis = axis;
            bestSplit = split;
          }
        }
      }
    }

    const auto begin = APrimitives.begin() + task.Begin, end = APrimitives.begin() + task.End;
    int32_t middle;
    if (bestAxis >= 0) {
      middle = int32_t(
          std::partition(begin, end, [&](const TPrimitive& A) { return bin(A, bestAxis) < bestSplit; }) -
          APrimitives.begin());
    } else {
      // Too deep, or every centre in one point: halve the node along its widest spread of centres.
      int axis = 0;
      for (int k = 1; k < 3; ++k)
        if (Lane(centres.Max, k) - Lane(centres.Min, k) > Lane(centres.Max, axis) - Lane(centres.Min, axis))
          axis = k;
      middle = task.Begin + count / 2;
      std::nth_element(begin, APrimitives.begin() + middle, end,
                       [axis](const TPrimitive& A, const TPrimitive& B) {
                         return Lane(A.Centre2(), axis) < Lane(B.Centre2(), axis);
                       });
    }

    const int32_t first = int32_t(nodes.size());
    nodes[size_t(task.Node)].Offset = first;
    nodes[size_t(task.Node)].Count = 0;
    nodes.resize(nodes.size() + 2);
    tasks.push_back({first + 1, middle, task.End, task.Depth + 1});
    tasks.push_back({first, task.Begin, middle, task.Depth + 1});
  }
  return nodes;
}

// Gathers up to eight descendants of inner binary node ANode, opening the largest inner one first,
// into one node. The recursion is as deep as the tree: under kSahDepth + 32 levels.
int32_t TBVHRayTree::Collapse(const std::vector<TBinaryNode>& ABinary, int32_t ANode) {
  int32_t children[kWidth] = {ABinary[size_t(ANode)].Offset, ABinary[size_t(ANode)].Offset + 1};
  int used = 2;
  while (used < kWidth) {
    int widest = -1;
    float widestArea = -1;
    for (int k = 0; k < used; ++k) {
      const TBinaryNode& child = ABinary[size_t(children[k])];
      const float area = vantrel::HalfArea(_mm_setr_ps(child.Min[0], child.Min[1], child.Min[2], 0),
                                           _mm_setr_ps(child.Max[0], child.Max[1], child.Max[2], 0));
      if (child.Count == 0 && area > widestArea) {
        widest = k;
        widestArea = area;
      }
    }
    if (widest < 0)
      break;
    const int32_t opened = ABinary[size_t(children[widest])].Offset;
    children[widest] = opened;
    children[used++] = opened + 1;
  }
  const int32_t index = int32_t(FNodes.size());
  FNodes.push_back({});
  for (int k = 0; k < kWidth; ++k) {
    if (k >= used) {
      TNode& node = FNodes[size_t(index)];
      for (int axis = 0; axis < 3; ++axis) {
        node.Bounds[axis][0][k] = kInfinity;
        node.Bounds[axis][1][k] = -kInfinity;
      }
      node.Count[k] = -1;
      continue;
    }
    const TBinaryNode& child = ABinary[size_t(children[k])];
    const int32_t offset = child.Count > 0 ? child.Offset : Collapse(ABinary, children[k]);
    TNode& node = FNodes[size_t(index)];
    for (int axis = 0; axis < 3; ++axis) {
      node.Bounds[axis][0][k] = child.Min[axis];
      node.Bounds[axis][1][k] = child.Max[axis];
    }
    node.Offset[k] = offset;
    node.Count[k] = child.Count;
  }
  return index;
}

void TBVHRayTree::Prefetch(int32_t AOffset, int32_t ACount) const {
  if (ACount == 0) {
    const char* node = reinterpret_cast<const char*>(&FNodes[size_t(AOffset)]);
    for (size_t line = 0; line < sizeof(TNode); line += 64)
      _mm_prefetch(node + line, _MM_HINT_T0);
    return;
  }
  // At most kLeafSize records.
  const char* first = reinterpret_cast<const char*>(&FRecords[size_t(AOffset)]);
  const size_t bytes = size_t(ACount) * sizeof(TRecord);
  for (size_t line = 0; line < bytes; line += 64)
    _mm_prefetch(first + line, _MM_HINT_T0);
  _mm_prefetch(first + bytes - 1, _MM_HINT_T0);
}

namespace {

constexpr size_t kHugePage = size_t(1) << 21;

} // namespace

void* TBVHRayTree::AllocateLarge(size_t ABytes) {
  if (ABytes < kHugePage)
    return ::operator new(ABytes, std::align_val_t(64));
  const size_t bytes = (ABytes + kHugePage - 1) & ~(kHugePage - 1);
  void* result = ::operator new(bytes, std::align_val_t(kHugePage));
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only advice: without huge pages the memory works the same.
  madvise(result, bytes, MADV_HUGEPAGE);
#endif
  return result;
}

void TBVHRayTree::FreeLarge(void* APointer, size_t ABytes) {
  ::operator delete(APointer, ABytes < kHugePage ? std::align_val_t(64) : std::align_val_t(kHugePage));
}

size_t TBVHRayTree::MemoryBytes() const {
  return sizeof(*this) + FNodes.capacity() * sizeof(TNode) + FRecords.capacity() * sizeof(TRecord);
}

// --- Cast ----------------------------------------------------------------------------------------

namespace {

// Four doubles, one triangle per lane: GCC's generic vectors, which each instruction set lowers
// to its own registers (two SSE2 halves, or one AVX register).
typedef double TRayTreeDoubles __attribute__((vector_size(32)));
// The same four values as read from the triangles.
typedef float TRayTreeFloats __attribute__((vector_size(16)));
// Per lane -1 or 0. Both pass by reference only: a vector passed by value would take a calling
// convention that depends on the instruction set.
typedef long long TRayTreeMask __attribute__((vector_size(32)));

// Möller and Trumbore's test in double on the exact float inputs, against tolerances that cover
// how far TTriangle::Raycast's rounding can move what it tests:
// - its plane (normal rounded to float, distance rounded) and its parameter put the point it
//   tests within r = 4e-7 * S of the triangle's plane, S = |start| + |A| + longest edge;
// - along the ray that is r / cos(incidence) away from the true crossing, so its barycentric
//   weights may be off by r / (cos * smallest altitude) = r * longest edge / (cos * |N|), N the
//   unnormalised normal. Multiplied by the determinant |dir| * |N| * cos, the allowance on the
//   unnormalised weights is r * longest edge * |dir|, whatever the angle;
// - its parameter may be off by r / (|dir| * cos), which on the unnormalised parameter is r * |N|;
// - it needs dir . normal < 0 with the normal rounded to float: det > -6e-8 * |dir| * |N|.
// Norms are taken as sums of absolute values (never smaller), the longest edge as |e1| + |e2|, and
// the tolerance is ten times the bound. A nearly parallel ray passes and is left to the cast.
//
// T is double for one triangle or TRayTreeDoubles for four; AV holds A, B and C, X, Y, Z each. The
// operations and their order are the same for both, so a lane decides exactly as one triangle
// does. AMay gets a bool, or per lane -1 (may hit) or 0.
template <class T, class TMay> void RayTreeMayHit(const T (&AV)[9], const TRaycastData& ARay, TMay& AMay) {
  const T ax = AV[0], ay = AV[1], az = AV[2];
  const T e[6] = {AV[3] - ax, AV[4] - ay, AV[5] - az, AV[6] - ax, AV[7] - ay, AV[8] - az};
  const T &e1x = e[0], &e1y = e[1], &e1z = e[2], &e2x = e[3], &e2y = e[4], &e2z = e[5];
  // |x|, but -0 for -0, which changes no comparison below.
  T magnitude[9];
  for (int k = 0; k < 6; ++k)
    magnitude[k] = e[k] < 0 ? -e[k] : e[k];
  for (int k = 0; k < 3; ++k)
    magnitude[6 + k] = AV[k] < 0 ? -AV[k] : AV[k];
  const double dx = ARay.Dir.X, dy = ARay.Dir.Y, dz = ARay.Dir.Z;
  const T px = dy * e2z - dz * e2y, py = dz * e2x - dx * e2z, pz = dx * e2y - dy * e2x;
  const T det = e1x * px + e1y * py + e1z * pz;
  const T edges = magnitude[0] + magnitude[1] + magnitude[2] + magnitude[3] + magnitude[4] + magnitude[5];
  const double direction = std::fabs(dx) + std::fabs(dy) + std::fabs(dz);
  const T parallel = kPreTestTolerance * edges * edges * direction;
  const T sx = ARay.Start.X - ax, sy = ARay.Start.Y - ay, sz = ARay.Start.Z - az;
  const T scale = kPreTestTolerance *
                      (std::fabs(double(ARay.Start.X)) + std::fabs(double(ARay.Start.Y)) +
                       std::fabs(double(ARay.Start.Z)) + magnitude[6] + magnitude[7] + magnitude[8] + edges) +
                  double(kLeastRounding);
  const T weights = -scale * edges * direction;
  const T u = sx * px + sy * py + sz * pz;
  const T qx = sy * e1z - sz * e1y, qy = sz * e1x - sx * e1z, qz = sx * e1y - sy * e1x;
  const T v = dx * qx + dy * qy + dz * qz;
  // Clearly facing away: a miss. Nearly parallel: left to the cast. Otherwise the weights and the
  // parameter decide; written so that a NaN passes where the checks read "not below".
  AMay = !(det < -parallel) &&
         (det <= parallel || (!(u < weights) && !(v < weights) && !(det - u - v < weights) &&
                              e2x * qx + e2y * qy + e2z * qz >= -scale * edges * edges));
}

} // namespace

bool TBVHRayTree::MayHit(const TTriangle& ATriangle, const TRaycastData& ARay) {
  const double v[9] = {ATriangle.A.X, ATriangle.A.Y, ATriangle.A.Z, ATriangle.B.X, ATriangle.B.Y,
                       ATriangle.B.Z, ATriangle.C.X, ATriangle.C.Y, ATriangle.C.Z};
  bool may = false;
  RayTreeMayHit(v, ARay, may);
  return may;
}

// The slab tests of a node's eight children on the baseline instruction set: two halves of four.
// The leaf pre-test runs one triangle at a time: four doubles in SSE2 would take two registers
// per value and scalar code for the 64-bit lane masks.
struct TBVHRayTree::TBaselineLanes {
  static constexpr bool kLanePreTest = false;
  struct TPrepared {
    __m128 NearOrigin[3], FarOrigin[3], Inverse[3];
    int NearSide[3], FarSide[3];
  };

  static TPrepared Prepare(const TRay& ARay) {
    TPrepared result;
    for (int axis = 0; axis < 3; ++axis) {
      result.NearOrigin[axis] = _mm_set1_ps(ARay.NearOrigin[axis]);
      result.FarOrigin[axis] = _mm_set1_ps(ARay.FarOrigin[axis]);
      result.Inverse[axis] = _mm_set1_ps(ARay.Inverse[axis]);
      result.NearSide[axis] = ARay.NearSide[axis];
      result.FarSide[axis] = ARay.FarSide[axis];
    }
    return result;
  }

  // A mask of the children the ray enters at a parameter from 0 to ALimit; ANear gets each child's
  // entry, at least 0.
  static unsigned Enter(const TNode& ANode, const TPrepared& ARay, float ALimit, float* ANear) {
    const float* bounds = &ANode.Bounds[0][0][0];
    unsigned mask = 0;
    for (int half = 0; half < kWidth; half += 4) {
      __m128 near = _mm_setzero_ps(), far = _mm_set1_ps(ALimit);
      for (int axis = 0; axis < 3; ++axis) {
        const __m128 low = _mm_load_ps(bounds + ARay.NearSide[axis] + half);
        const __m128 high = _mm_load_ps(bounds + ARay.FarSide[axis] + half);
        near = _mm_max_ps(near, _mm_mul_ps(_mm_sub_ps(low, ARay.NearOrigin[axis]), ARay.Inverse[axis]));
        far = _mm_min_ps(far, _mm_mul_ps(_mm_sub_ps(high, ARay.FarOrigin[axis]), ARay.Inverse[axis]));
      }
      _mm_store_ps(ANear + half, near);
      mask |= unsigned(_mm_movemask_ps(_mm_cmple_ps(near, far))) << half;
    }
    return mask;
  }
};

// The same on AVX2: all eight children at once, and a leaf's triangles four at a time.
struct TBVHRayTree::TWideLanes {
  static constexpr bool kLanePreTest = true;
  struct TPrepared {
    __m256 NearOrigin[3], FarOrigin[3], Inverse[3];
    int NearSide[3], FarSide[3];
  };

  [[gnu::target("avx2")]] static TPrepared Prepare(const TRay& ARay) {
    TPrepared result;
    for (int axis = 0; axis < 3; ++axis) {
      result.NearOrigin[axis] = _mm256_set1_ps(ARay.NearOrigin[axis]);
      result.FarOrigin[axis] = _mm256_set1_ps(ARay.FarOrigin[axis]);
      result.Inverse[axis] = _mm256_set1_ps(ARay.Inverse[axis]);
      result.NearSide[axis] = ARay.NearSide[axis];
      result.FarSide[axis] = ARay.FarSide[axis];
    }
    return result;
  }

  [[gnu::target("avx2")]] static unsigned Enter(const TNode& ANode, const TPrepared& ARay, float ALimit,
                                                float* ANear) {
    const float* bounds = &ANode.Bounds[0][0][0];
    __m256 near = _mm256_setzero_ps(), far = _mm256_set1_ps(ALimit);
    for (int axis = 0; axis < 3; ++axis) {
      const __m256 low = _mm256_load_ps(bounds + ARay.NearSide[axis]);
      const __m256 high = _mm256_load_ps(bounds + ARay.FarSide[axis]);
      near =
          _mm256_max_ps(near, _mm256_mul_ps(_mm256_sub_ps(low, ARay.NearOrigin[axis]), ARay.Inverse[axis]));
      far = _mm256_min_ps(far, _mm256_mul_ps(_mm256_sub_ps(high, ARay.FarOrigin[axis]), ARay.Inverse[axis]));
    }
    _mm256_store_ps(ANear, near);
    // A child met at a single point (near == far) is entered, as the baseline lanes do. With the
    // box margin at least kLeastRounding such a point lies a margin away from every triangle, so
    // skipping it would change no hit: only a count of visited nodes would show it.
    return unsigned(_mm256_movemask_ps(_mm256_cmp_ps(near, far, _CMP_LE_OQ)));
  }
};

bool TBVHRayTree::WideLanesAvailable() {
  return rtl::ProcessorHasAVX2();
}

TBVHRayTree::ECast TBVHRayTree::Raycast(const std::vector<TTriangle>& ATriangles, const TRaycastData& ARay,
                                        TRaycastResult& ARes, int32_t& ATriangle, uint16_t* ATag,
                                        ELanes ALanes) const {
  if (ATriangles.size() != FRecords.size())
    return ECast::Declined;
  if (ALanes == ELanes::Wide || (ALanes == ELanes::Best && WideLanesAvailable()))
    return WideLanesAvailable() ? CastWide(ARay, ARes, ATriangle, ATag) : ECast::Declined;
  return Cast<TBaselineLanes>(ARay, ARes, ATriangle, ATag);
}

// The whole cast compiled for AVX2: flatten puts the traversal and its helpers in this one function.
[[gnu::target("avx2"), gnu::flatten]] TBVHRayTree::ECast TBVHRayTree::CastWide(const TRaycastData& ARay,
                                                                               TRaycastResult& ARes,
                                                                               int32_t& ATriangle,
                                                                               uint16_t* ATag) const {
  return Cast<TWideLanes>(ARay, ARes, ATriangle, ATag);
}

template <class TLanes>
TBVHRayTree::ECast TBVHRayTree::Cast(const TRaycastData& ARay, TRaycastResult& ARes, int32_t& ATriangle,
                                     uint16_t* ATag) const {
  const float direction[3] = {ARay.Dir.X, ARay.Dir.Y, ARay.Dir.Z};
  const float start[3] = {ARay.Start.X, ARay.Start.Y, ARay.Start.Z};
  const float largest =
      std::max(std::max(std::fabs(direction[0]), std::fabs(direction[1])), std::fabs(direction[2]));
  if (!Finite(ARay.Start) || !Finite(ARay.Dir) || !(largest > 0))
    return ECast::Declined;

  TRay ray;
  ray.DirectionScale = largest;
  ray.MarginLength = std::max(kBoxMargin * (AbsSum(ARay.Start) + 3 * FScale), kLeastRounding);
  for (int axis = 0; axis < 3; ++axis) {
    float scaled = direction[axis] / largest;
    if (std::fabs(scaled) < kSmallestDirection)
      scaled = std::copysign(kSmallestDirection, scaled);
    const bool up = scaled > 0;
    ray.Inverse[axis] = 1 / scaled;
    ray.NearOrigin[axis] = up ? start[axis] + ray.MarginLength : start[axis] - ray.MarginLength;
    ray.FarOrigin[axis] = up ? start[axis] - ray.MarginLength : start[axis] + ray.MarginLength;
    ray.NearSide[axis] = (2 * axis + (up ? 0 : 1)) * kWidth;
    ray.FarSide[axis] = (2 * axis + (up ? 1 : 0)) * kWidth;
  }
  const typename TLanes::TPrepared lanes = TLanes::Prepare(ray);

  struct TEntry {
    int32_t Offset, Count;
    float Near;
  };
  TEntry stack[kStackSize];
  int depth = 0;
  float limit = kInfinity;
  float best = kInfinity;
  bool tie = false;
  TRaycastResult candidate;
  // The root's own box is the octree root's; a ray that misses it finds nothing the octree cast
  // would report, which the caller's check of that box settles.
  int32_t offset = FRootOffset, count = FRootCount;
  for (;;) {
    if (count > 0) {
      // A triangle the pre-test lets through: the exact cast, and the nearest hit kept.
      const auto cast = [&](const TRecord& ARecord) {
        // The copy holds the very values of the geometry's triangle, so its cast is that one's.
        if (!ARecord.Triangle.Raycast(ARay, &candidate))
          return;
        const float distance = BVHHitDistance(candidate, ARay);
        if (distance < best) {
          best = distance;
          ARes = candidate;
          ATriangle = ARecord.Index;
          if (ATag)
            *ATag = ARecord.Tag;
          tie = false;
          limit = candidate.T * ray.DirectionScale * kPruneFactor + ray.MarginLength;
        } else if (distance == best) {
          tie = true;
        }
      };
      const TRecord* records = &FRecords[size_t(offset)];
      if constexpr (TLanes::kLanePreTest) {
        // Four triangles at a time in the lanes of the pre-test; lanes beyond the leaf repeat the
        // group's first.
        for (int32_t group = 0; group < count; group += 4) {
          const TRecord* first = records + group;
          const int32_t lanes = std::min(count - group, 4);
          const TTriangle& t0 = first[0].Triangle;
          const TTriangle& t1 = first[lanes > 1 ? 1 : 0].Triangle;
          const TTriangle& t2 = first[lanes > 2 ? 2 : 0].Triangle;
          const TTriangle& t3 = first[lanes > 3 ? 3 : 0].Triangle;
          const TRayTreeFloats floats[9] = {
              {t0.A.X, t1.A.X, t2.A.X, t3.A.X}, {t0.A.Y, t1.A.Y, t2.A.Y, t3.A.Y},
              {t0.A.Z, t1.A.Z, t2.A.Z, t3.A.Z}, {t0.B.X, t1.B.X, t2.B.X, t3.B.X},
              {t0.B.Y, t1.B.Y, t2.B.Y, t3.B.Y}, {t0.B.Z, t1.B.Z, t2.B.Z, t3.B.Z},
              {t0.C.X, t1.C.X, t2.C.X, t3.C.X}, {t0.C.Y, t1.C.Y, t2.C.Y, t3.C.Y},
              {t0.C.Z, t1.C.Z, t2.C.Z, t3.C.Z}};
          TRayTreeDoubles v[9];
          for (int k = 0; k < 9; ++k)
            v[k] = __builtin_convertvector(floats[k], TRayTreeDoubles);
          TRayTreeMask may;
          RayTreeMayHit(v, ARay, may);
          for (int lane = 0; lane < lanes; ++lane)
            if (may[lane] != 0)
              cast(first[lane]);
        }
      } else {
        for (int32_t k = 0; k < count; ++k)
          if (MayHit(records[k].Triangle, ARay))
            cast(records[k]);
      }
    } else {
      const TNode& node = FNodes[size_t(offset)];
      alignas(32) float near[kWidth];
      unsigned enters = TLanes::Enter(node, lanes, limit, near);
      if (enters != 0) {
        const int first = __builtin_ctz(enters);
        enters &= enters - 1;
        if (enters != 0) {
          // Several children entered: they go on the stack sorted, the farthest lowest, and the
          // nearest comes straight off it.
          if (depth + kWidth > kStackSize)
            return ECast::Declined;
          const int base = depth;
          Prefetch(node.Offset[first], node.Count[first]);
          stack[depth++] = {node.Offset[first], node.Count[first], near[first]};
          do {
            const int k = __builtin_ctz(enters);
            enters &= enters - 1;
            Prefetch(node.Offset[k], node.Count[k]);
            const TEntry entry{node.Offset[k], node.Count[k], near[k]};
            int at = depth++;
            for (; at > base && stack[at - 1].Near < entry.Near; --at)
              stack[at] = stack[at - 1];
            stack[at] = entry;
          } while (enters != 0);
          --depth;
          offset = stack[depth].Offset;
          count = stack[depth].Count;
          continue;
        }
        offset = node.Offset[first];
        count = node.Count[first];
        // A leaf's records span several lines: ask for all of them before the first is read.
        if (count > 0)
          Prefetch(offset, count);
        continue;
      }
    }
    do {
      if (depth == 0)
        return best == kInfinity ? ECast::Miss : tie ? ECast::Tie : ECast::Hit;
      --depth;
    } while (stack[depth].Near > limit);
    offset = stack[depth].Offset;
    count = stack[depth].Count;
  }
}

} // namespace vantrel
