#pragma once
// The binary tree the triangle hierarchy's root casts rays on, private to the hierarchy.
//
// The eight-way tree splits at fixed centres and lists a triangle in every box it touches, so a
// ray visits hundreds of triangles. This tree splits by the surface-area heuristic (16 bins per
// axis, leaves of at most eight triangles) into a binary tree, then gathers up to eight descendants
// into one node (256 bytes, tested at once): a ray on 100k triangles visits about 6.4 nodes where
// nodes of four children took 10.3, each a load it waits on. It keeps a copy of each triangle's
// vertices in leaf order; a leaf's triangles are pre-tested together.
// Casts run on AVX2 where the processor has it (chosen at run time) and on SSE2 elsewhere, with
// the same results.
//
// It reproduces the hierarchy's own triangle cast exactly: a leaf first runs a pre-test in double
// precision that rejects only triangles TTriangle::Raycast certainly misses, with a tolerance that
// covers the rounding of that cast; every survivor then goes through TTriangle::Raycast itself.
// Node boxes are widened by the same kind of margin and a node is pruned only when the ray enters
// it clearly beyond the best hit so far, so no hit the cast would report is ever skipped.

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "utils/Vantrel.Utils.Geometry.h"

namespace vantrel {

// The distance from the ray start that picks the nearest hit: in double from the stored floats,
// rounded once. Equal values are ties.
float BVHHitDistance(const TRaycastResult& AHit, const TRaycastData& ARay);

class TBVHRayTree {
public:
  enum class ECast {
    // No triangle is hit.
    Miss,
    // One triangle is nearest; ARes, ATriangle and ATag hold it.
    Hit,
    // Two triangles share the nearest distance; which one wins depends on the caller's order.
    Tie,
    // The ray is outside what the tree's float arithmetic handles (a coordinate not finite or
    // beyond 1e18, or a zero direction).
    Declined
  };

  // Null for no triangles, or when a coordinate is not finite or beyond 1e18 in magnitude. ATags,
  // empty or one per triangle, are kept with the triangles and handed back with a hit.
  static std::unique_ptr<TBVHRayTree> Build(const std::vector<TTriangle>& ATriangles,
                                            const std::vector<uint16_t>& ATags = {});

  // Which instructions a cast runs on: the widest this processor has, the baseline SSE2 path, or
  // the AVX2 path (only where WideLanesAvailable). Every path gives the same results.
  enum class ELanes { Best, Baseline, Wide };
  static bool WideLanesAvailable();

  // The nearest hit of TTriangle::Raycast over ATriangles, which must hold the triangles the tree
  // was built on, by BVHHitDistance. Allocates nothing.
  ECast Raycast(const std::vector<TTriangle>& ATriangles, const TRaycastData& ARay, TRaycastResult& ARes,
                int32_t& ATriangle, uint16_t* ATag = nullptr, ELanes ALanes = ELanes::Best) const;

  // False only when TTriangle::Raycast of ATriangle certainly misses ARay (the leaf pre-test).
  static bool MayHit(const TTriangle& ATriangle, const TRaycastData& ARay);

  size_t NodeCount() const { return FNodes.size(); }
  size_t MemoryBytes() const;

private:
  // Memory for the node and record arrays: blocks of 2 MiB and more start on a 2 MiB boundary and
  // ask the kernel for huge pages, so a cast over a large mesh does not miss the address cache on
  // nearly every node and leaf it reads.
  template <class T> struct TLargeAllocator {
    using value_type = T;
    TLargeAllocator() = default;
    template <class U> TLargeAllocator(const TLargeAllocator<U>&) {}
    T* allocate(size_t ACount) { return static_cast<T*>(AllocateLarge(ACount * sizeof(T))); }
    void deallocate(T* APointer, size_t ACount) { FreeLarge(APointer, ACount * sizeof(T)); }
    template <class U> bool operator==(const TLargeAllocator<U>&) const { return true; }
  };
  static void* AllocateLarge(size_t ABytes);
  static void FreeLarge(void* APointer, size_t ABytes);

  // Eight children, tested together. Per axis: the minima of the eight, then their maxima; an
  // unused slot has the empty box (minima +infinity, maxima -infinity), which no ray enters. Offset
  // is a leaf child's first triangle record or an inner child's node; Count is a leaf child's
  // number of triangles, 0 for an inner child, -1 for an unused slot.
  static constexpr int kWidth = 8;
  struct alignas(64) TNode {
    float Bounds[3][2][kWidth];
    int32_t Offset[kWidth];
    int32_t Count[kWidth];
  };
  static_assert(sizeof(TNode) == 32 * kWidth);
  struct TPrimitive;
  struct TBinaryNode;
  struct TRay;
  struct TBaselineLanes;
  struct TWideLanes;

  TBVHRayTree() = default;
  static std::vector<TBinaryNode> BuildBinary(std::vector<TPrimitive>& APrimitives);
  int32_t Collapse(const std::vector<TBinaryNode>& ABinary, int32_t ANode);
  void Prefetch(int32_t AOffset, int32_t ACount) const;
  template <class TLanes>
  ECast Cast(const TRaycastData& ARay, TRaycastResult& ARes, int32_t& ATriangle, uint16_t* ATag) const;
  ECast CastWide(const TRaycastData& ARay, TRaycastResult& ARes, int32_t& ATriangle, uint16_t* ATag) const;

  std::vector<TNode, TLargeAllocator<TNode>> FNodes;
  // The root has no box of its own: the octree's root box is the same, and the caller tests the
  // ray against it before it trusts a hit.
  int32_t FRootOffset = 0;
  int32_t FRootCount = 0;
  // A triangle in leaf order and where it stands in the geometry.
  struct TRecord {
    TTriangle Triangle;
    int32_t Index;
    uint16_t Tag;
  };
  static_assert(sizeof(TRecord) == 44);
  std::vector<TRecord, TLargeAllocator<TRecord>> FRecords;
  // The largest sum of absolute coordinates over all vertices: the scale of the rounding margins.
  float FScale = 0;
};

} // namespace vantrel
