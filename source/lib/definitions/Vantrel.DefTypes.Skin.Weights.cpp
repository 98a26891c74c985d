// The skin's per-vertex weights: the list of joints per vertex, the transfer of the per-joint
// weights into it, their normalisation and check, and weight maps for inspection.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/ioutils.h"
#include "rtl/log.h"
#include "rtl/sysutils.h"
#include "ui/bitmap.h"

namespace vantrel {

namespace {

constexpr const char* MissingTarget = "missing target definition in skin `%s`";
constexpr const char* TargetNotSet =
    "TSkinDef.ApplyVertexJointsRelation - target not set for reference-joint %s";
constexpr const char* InvalidListIndex =
    "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (%d / %d";
constexpr const char* NormalizeFailed =
    "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex %d";
constexpr const char* CheckException =
    "TSkinDef.CheckMeshVerticesToBeAttachedCorrectly(): unexpected exception for vertex - %s";
constexpr const char* NotAttached = "vertex #%d - not attached to any joint (error = %d)";
constexpr const char* InvalidWeight = "vertex #%d - invalid weight = %n (error = %d)";
constexpr const char* UnknownError = "vertex #%d - unknown error (error = %d)";
constexpr int MaxWeightsPerVertex = 16;

// A sum of weights is valid when its magnitude is 1 within the tolerance; a tolerance of 0 means
// 1e-12 times the smaller magnitude, at least 1e-12.
bool IsValidWeightSum(float ASum, float ATolerance) {
  const double magnitude = std::fabs(static_cast<double>(ASum));
  const double tolerance = ATolerance == 0 ? std::max(1e-12 * std::min(magnitude, 1.0), 1e-12) : ATolerance;
  return std::fabs(magnitude - 1.0) <= tolerance;
}

const TVertexIndexMap* UsedMap(const TMeshDef* AMesh) {
  const TVertexIndexMap* map = AMesh->GetVertexIndexMap();
  return map && map->Count() > 0 ? map : nullptr;
}

int32_t VertexCountOf(const TMeshDef* AMesh) {
  const ui::TVertexBuffer* vertices = AMesh->GetVertexSource();
  return vertices ? vertices->Length() : 0;
}

// The vertices a walk over a mesh treats, by the index the references use: the map's keys in
// their order, or 0 .. count - 1. Position() gives a vertex's place in that order, or -1.
class TTreatedVertices {
public:
  TTreatedVertices(const TVertexIndexMap* AMap, int32_t ACount) : FCount(ACount) {
    if (!AMap)
      return;
    FKeys.reserve(static_cast<size_t>(AMap->Count()));
    for (const auto& pair : *AMap) {
      FPositions.emplace(static_cast<int64_t>(pair.Key), static_cast<int32_t>(FKeys.size()));
      FKeys.push_back(static_cast<int64_t>(pair.Key));
    }
    FMapped = true;
  }
  int32_t Size() const { return FMapped ? static_cast<int32_t>(FKeys.size()) : FCount; }
  int64_t Vertex(int32_t APosition) const {
    return FMapped ? FKeys[static_cast<size_t>(APosition)] : APosition;
  }
  int32_t Position(int64_t AVertex) const {
    if (!FMapped)
      return AVertex >= 0 && AVertex < FCount ? static_cast<int32_t>(AVertex) : -1;
    const auto found = FPositions.find(AVertex);
    return found == FPositions.end() ? -1 : found->second;
  }

private:
  int32_t FCount;
  bool FMapped = false;
  std::vector<int64_t> FKeys;
  std::unordered_map<int64_t, int32_t> FPositions;
};

// The (reference, slot) pairs of every treated vertex, in reference order then slot order: one
// inverted index built in a single walk, so that each vertex finds its pairs directly.
struct TVertexPairs {
  std::vector<uint32_t> Starts; // Size() + 1 offsets into Pairs
  std::vector<std::pair<int32_t, int32_t>> Pairs;

  TVertexPairs(const rtl::TObjectList<TJointRefDef>& ALinked, const TTreatedVertices& AVertices) {
    Starts.assign(static_cast<size_t>(AVertices.Size()) + 1, 0);
    ForEach(ALinked, AVertices, [&](int32_t APosition, int32_t, int32_t) { ++Starts[APosition + 1]; });
    for (size_t i = 1; i < Starts.size(); ++i)
      Starts[i] += Starts[i - 1];
    Pairs.resize(Starts.back());
    std::vector<uint32_t> next(Starts.begin(), Starts.end() - 1);
    ForEach(ALinked, AVertices, [&](int32_t APosition, int32_t ARef, int32_t ASlot) {
      Pairs[next[APosition]++] = {ARef, ASlot};
    });
  }

  template <class TProc>
  static void ForEach(const rtl::TObjectList<TJointRefDef>& ALinked, const TTreatedVertices& AVertices,
                      TProc&& AProc) {
    for (int32_t r = 0; r < ALinked.Count(); ++r) {
      const TJointRefDef* jointRef = ALinked.Items(r);
      const size_t count = std::min(jointRef->GetIndices().size(), jointRef->GetWeights().size());
      for (size_t k = 0; k < count; ++k) {
        const int32_t position = AVertices.Position(jointRef->GetIndices()[k]);
        if (position >= 0)
          AProc(position, r, static_cast<int32_t>(k));
      }
    }
  }
};

// "_" for "/", "\", ":" and control characters, so that a reference Id names a file inside the
// folder; "_" for an empty Id.
std::string WeightMapFileName(const std::string& AId) {
  if (AId.empty())
    return "_";
  std::string name = AId;
  for (char& c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32 || c == 127)
      c = '_';
  return name;
}

int32_t WeightMapSize(int32_t ASize) {
  for (int32_t size : {16, 32, 128, 256, 512, 1024, 2048, 4096})
    if (ASize == size)
      return size;
  return 256;
}

// Normalisation where vertex v is the list's item v (no index map): the references are walked in
// the order in which pairs take part, with sums per vertex, so that no per-vertex index of the
// pairs is built; the weights are written as the pair-by-pair loop writes them, up to the vertex
// that raises. At most 16 pairs per vertex take part.
void NormalizeUnmapped(const rtl::TObjectList<TJointRefDef>& ALinked, int32_t ACount, float ATolerance) {
  const size_t count = static_cast<size_t>(ACount);
  std::vector<uint8_t> taken(count);
  const auto walk = [&](auto&& AVisit) {
    std::fill(taken.begin(), taken.end(), uint8_t{0});
    for (TJointRefDef* jointRef : ALinked) {
      const std::vector<int32_t>& indices = jointRef->GetIndices();
      std::vector<float>& weights = jointRef->GetWeights();
      const size_t pairs = std::min(indices.size(), weights.size());
      for (size_t k = 0; k < pairs; ++k) {
        const int32_t v = indices[k];
        if (v < 0 || v >= ACount || taken[static_cast<size_t>(v)] == MaxWeightsPerVertex)
          continue;
        ++taken[static_cast<size_t>(v)];
        AVisit(static_cast<size_t>(v), weights[k]);
      }
    }
  };
  std::vector<float> sums(count, 0.0f);
  walk([&](size_t AVertex, float& AWeight) { sums[AVertex] += AWeight; });
  // The first vertex whose sum cannot be divided by raises; the invalid ones before it are scaled.
  size_t limit = count;
  std::optional<size_t> failed;
  std::vector<float> magnitudes(count, 0.0f);
  for (size_t v = 0; v < limit; ++v) {
    if (IsValidWeightSum(sums[v], ATolerance))
      continue;
    // Dividing by 0 or by a non-finite sum would write infinities or NaN into the weights.
    if (sums[v] == 0 || !std::isfinite(sums[v])) {
      limit = v;
      failed = v;
      break;
    }
    magnitudes[v] = std::fabs(sums[v]);
  }
  // A vertex still invalid after scaling raises once it is written.
  std::fill(sums.begin(), sums.end(), 0.0f);
  walk([&](size_t AVertex, float& AWeight) {
    if (magnitudes[AVertex] != 0)
      sums[AVertex] += AWeight / magnitudes[AVertex];
  });
  for (size_t v = 0; v < limit; ++v)
    if (magnitudes[v] != 0 && !IsValidWeightSum(sums[v], ATolerance)) {
      limit = v + 1;
      failed = v;
      break;
    }
  walk([&](size_t AVertex, float& AWeight) {
    if (AVertex < limit && magnitudes[AVertex] != 0)
      AWeight /= magnitudes[AVertex];
  });
  if (failed)
    throw Exception(Format(NormalizeFailed, {static_cast<int64_t>(*failed)}));
}

// Whether some item may be asked for a 17th joint: the joints it holds and the pairs headed for it
// (AStarts: the counting sort's offsets, one run of pairs per item) come to more than 16.
bool MayExceedJoints(const TVertexJointsList& AVertices, const std::vector<uint32_t>& AStarts) {
  // The list's bound first: when no item can hold so many joints that its pairs overflow it, the
  // records (a cache line or more each) need not be read.
  uint32_t mostPairs = 0;
  for (size_t index = 0; index + 1 < AStarts.size(); ++index)
    mostPairs = std::max(mostPairs, AStarts[index + 1] - AStarts[index]);
  if (mostPairs + AVertices.JointsBound() <= static_cast<uint32_t>(MaxWeightsPerVertex))
    return false;
  const TVertexJoints* items = AVertices.Data();
  for (size_t index = 0; index + 1 < AStarts.size(); ++index) {
    const uint32_t pairs = AStarts[index + 1] - AStarts[index];
    if (pairs != 0 && pairs + items[index].JointsCount > static_cast<uint32_t>(MaxWeightsPerVertex))
      return true;
  }
  return false;
}

// Fills each item in one visit from its run of (reference, weight) pairs, in reference order.
void FillVertexJoints(TVertexJointsList& AVertices, const std::vector<uint32_t>& AStarts,
                      const std::vector<std::pair<int32_t, float>>& APairs, const std::vector<TJointDef*>& AJoints) {
  for (size_t index = 0; index + 1 < AStarts.size(); ++index) {
    const uint32_t first = AStarts[index], last = AStarts[index + 1];
    if (first == last)
      continue;
    TVertexJoints& item = AVertices.GetItemPtr(static_cast<int32_t>(index));
    for (uint32_t p = first; p < last; ++p) {
      const auto [ref, weight] = APairs[p];
      item.Add(AJoints[static_cast<size_t>(ref)], weight);
    }
  }
}

} // namespace

// ---- TVertexJointsList ----

TVertexJointsList::TVertexJointsList(TControllerDef* AController, int32_t ACapacity)
    : FController(AController),
      FItems(static_cast<size_t>(std::max(ACapacity, 0)), TVertexJoints::Create(0)) {}

TVertexJointsList::~TVertexJointsList() {
  Clear();
}

int32_t TVertexJointsList::Count() const {
  return static_cast<int32_t>(FItems.size());
}

size_t TVertexJointsList::CheckedIndex(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw ERangeError(rtl::messages::RangeError);
  return static_cast<size_t>(AIndex);
}

TVertexJoints TVertexJointsList::GetItem(int32_t AIndex) const {
  return FItems[CheckedIndex(AIndex)];
}

TVertexJoints& TVertexJointsList::GetItemPtr(int32_t AIndex) {
  TVertexJoints& item = FItems[CheckedIndex(AIndex)];
  FRevision = 0;
  FJointsBound = static_cast<uint8_t>(MaxWeightsPerVertex);
  return item;
}

void TVertexJointsList::SetItem(int32_t AIndex, const TVertexJoints& AValue) {
  TVertexJoints& item = FItems[CheckedIndex(AIndex)];
  FRevision = 0;
  FJointsBound = std::max(FJointsBound, AValue.JointsCount);
  item.Free();
  item = AValue;
}

void TVertexJointsList::Clear() {
  FRevision = 0;
  FJointsBound = 0;
  for (TVertexJoints& item : FItems)
    item.Free();
  FItems.clear();
}

uint64_t TVertexJointsList::Revision() const {
  // Shared by every list, so that no two lists ever hold the same number.
  static std::atomic<uint64_t> LastRevision{0};
  if (FRevision == 0)
    FRevision = ++LastRevision;
  return FRevision;
}

// ---- TSkinDef: per-vertex weights ----

TMeshDef* TSkinDef::TargetMesh() const {
  return dynamic_cast<TMeshDef*>(GetTarget());
}

TVertexJointsList* TSkinDef::GenerateVertexJoints(const TMatrix3D& ABindShapeMatrix,
                                                  TMeshDef* AMeshDef) const {
  TMeshDef* mesh = AMeshDef;
  if (!mesh) {
    TTransformDef* target = GetTarget();
    if (!target)
      throw Exception(Format(MissingTarget, {GetId()}));
    mesh = dynamic_cast<TMeshDef*>(target);
    if (!mesh)
      return nullptr;
  }
  const ui::TVertexBuffer* vertices = mesh->GetVertexSource();
  if (!vertices || !mesh->GetIndexSource())
    return nullptr;
  auto* list = New<TVertexJointsList>(GetController(), vertices->Length());
  for (int32_t i = 0; i < vertices->Length(); ++i) {
    TVertexJoints item = TVertexJoints::Create(i);
    item.Position = vertices->GetVertices(i) * ABindShapeMatrix;
    list->SetItem(i, item);
  }
  return list;
}

void TSkinDef::ApplyVertexJointsRelation(TVertexJointsList* AVertices) const {
  if (!GetController() || !AVertices)
    return;
  const int32_t count = AVertices->Count();
  // The walk stops at the first reference without a target (logged, the pairs before it are
  // applied) or at the first index outside the list (raised, the pairs before it are applied).
  std::optional<std::string> missingTarget;
  std::optional<int32_t> invalidIndex;
  const auto walk = [&](auto&& AVisit) {
    for (int32_t r = 0; r < FLinkedJoints->Count(); ++r) {
      const TJointRefDef* jointRef = FLinkedJoints->Items(r);
      TTransformDef* target = jointRef->GetTarget();
      if (!target) {
        missingTarget = jointRef->GetJoint() ? jointRef->GetJoint()->GetId() : std::string();
        return false;
      }
      const auto* mesh = dynamic_cast<const TMeshDef*>(target);
      if (!mesh)
        continue;
      const TVertexIndexMap* map = UsedMap(mesh);
      const std::vector<int32_t>& indices = jointRef->GetIndices();
      const size_t pairs = std::min(indices.size(), jointRef->GetWeights().size());
      for (size_t k = 0; k < pairs; ++k) {
        const int32_t v = indices[k];
        if (!map) {
          // Negative indices are refused as well: they would write before the list.
          if (v < 0 || v >= count) {
            invalidIndex = v;
            return false;
          }
          AVisit(static_cast<uint32_t>(v), r, static_cast<int32_t>(k));
          continue;
        }
        if (v < 0)
          continue;
        if (const std::vector<uint32_t>* mapped = map->Find(static_cast<uint32_t>(v)))
          for (const uint32_t index : *mapped)
            if (index < static_cast<uint32_t>(count))
              AVisit(index, r, static_cast<int32_t>(k));
      }
    }
    return true;
  };
  // The pairs are grouped by list item first (a counting sort that keeps reference order within an
  // item), so that each item is filled in one visit: the list has a record of 16 joints and
  // weights per vertex, and walking it once per reference touches the whole list each time,
  // which stops fitting the caches as meshes grow.
  std::vector<uint32_t> starts(static_cast<size_t>(count) + 1, 0);
  walk([&](uint32_t AIndex, int32_t, int32_t) { ++starts[AIndex + 1]; });
  for (size_t i = 1; i < starts.size(); ++i)
    starts[i] += starts[i - 1];
  std::vector<TJointDef*> joints;
  std::vector<const float*> weights;
  joints.reserve(static_cast<size_t>(FLinkedJoints->Count()));
  weights.reserve(static_cast<size_t>(FLinkedJoints->Count()));
  for (const TJointRefDef* jointRef : *FLinkedJoints) {
    joints.push_back(jointRef->GetJoint());
    weights.push_back(jointRef->GetWeights().data());
  }
  missingTarget.reset();
  invalidIndex.reset();
  // An item that may reach a 17th joint makes TVertexJoints::Add raise midway, and what stays
  // applied then is every pair before the failing one in reference order. Filling item by item
  // would leave a different set (the items before the failing one complete, none after it), so
  // then the pairs are applied in reference order, as they come.
  if (MayExceedJoints(*AVertices, starts)) {
    walk([&](uint32_t AIndex, int32_t ARef, int32_t ASlot) {
      AVertices->GetItemPtr(static_cast<int32_t>(AIndex))
          .Add(joints[static_cast<size_t>(ARef)], weights[static_cast<size_t>(ARef)][ASlot]);
    });
  } else {
    // The weight goes with its pair: read here in reference order, where each reference's
    // weights come one after the other, rather than item by item from 64 places at once.
    std::vector<std::pair<int32_t, float>> pairs(starts.back());
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    walk([&](uint32_t AIndex, int32_t ARef, int32_t ASlot) {
      pairs[next[AIndex]++] = {ARef, weights[static_cast<size_t>(ARef)][ASlot]};
    });
    FillVertexJoints(*AVertices, starts, pairs, joints);
  }
  if (invalidIndex)
    throw Exception(Format(InvalidListIndex, {*invalidIndex, count}));
  if (missingTarget)
    Log::d(Format(TargetNotSet, {*missingTarget}));
}

void TSkinDef::NormalizeJointVertexWeights(float AWeightTolerance) {
  TMeshDef* mesh = TargetMesh();
  if (!mesh || VertexCountOf(mesh) == 0 || FSkeletons->Count() == 0 || FLinkedJoints->Count() == 0)
    return;
  if (!UsedMap(mesh)) {
    NormalizeUnmapped(*FLinkedJoints, VertexCountOf(mesh), AWeightTolerance);
    return;
  }
  const TTreatedVertices vertices(UsedMap(mesh), VertexCountOf(mesh));
  const TVertexPairs pairs(*FLinkedJoints, vertices);
  std::vector<float*> weights;
  weights.reserve(MaxWeightsPerVertex);
  for (int32_t position = 0; position < vertices.Size(); ++position) {
    // At most 16 pairs per vertex take part; later ones are left as they are.
    weights.clear();
    const uint32_t end = std::min(pairs.Starts[position + 1], pairs.Starts[position] + MaxWeightsPerVertex);
    for (uint32_t p = pairs.Starts[position]; p < end; ++p) {
      const auto [ref, slot] = pairs.Pairs[p];
      weights.push_back(&FLinkedJoints->Items(ref)->GetWeights()[static_cast<size_t>(slot)]);
    }
    float sum = 0;
    for (const float* weight : weights)
      sum += *weight;
    if (IsValidWeightSum(sum, AWeightTolerance))
      continue;
    const int64_t vertex = vertices.Vertex(position);
    // Dividing by 0 or by a non-finite sum would write infinities or NaN into the weights.
    if (sum == 0 || !std::isfinite(sum))
      throw Exception(Format(NormalizeFailed, {vertex}));
    const float magnitude = std::fabs(sum);
    sum = 0;
    for (float* weight : weights) {
      *weight /= magnitude;
      sum += *weight;
    }
    if (!IsValidWeightSum(sum, AWeightTolerance))
      throw Exception(Format(NormalizeFailed, {vertex}));
  }
}

int32_t TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float AWeightTolerance) const {
  TTransformDef* target = GetTarget();
  if (!target)
    return 0;
  const auto* mesh = dynamic_cast<const TMeshDef*>(target);
  if (!mesh || VertexCountOf(mesh) == 0)
    return 4;
  if (FSkeletons->Count() == 0)
    return 5;
  if (FLinkedJoints->Count() == 0)
    return 6;
  try {
    const int32_t count = VertexCountOf(mesh);
    const TVertexIndexMap* map = UsedMap(mesh);
    const TTreatedVertices vertices(map, count);
    // Every pair of every reference counts towards its vertex's sum.
    std::vector<float> sums(static_cast<size_t>(vertices.Size()), 0.0f);
    TVertexPairs::ForEach(*FLinkedJoints, vertices, [&](int32_t APosition, int32_t ARef, int32_t ASlot) {
      sums[static_cast<size_t>(APosition)] +=
          FLinkedJoints->Items(ARef)->GetWeights()[static_cast<size_t>(ASlot)];
    });
    bool invalid = false, unattached = false;
    const auto report = [&](int64_t AVertex, int32_t ACode, float ASum) {
      if (ACode == 1)
        Log::d(Format(NotAttached, {AVertex, ACode}));
      else if (ACode == 2)
        Log::d(Format(InvalidWeight, {AVertex, static_cast<double>(ASum), ACode}));
      else if (ACode != 0)
        Log::d(Format(UnknownError, {AVertex, ACode}));
    };
    std::vector<bool> attached(map ? static_cast<size_t>(count) : 0, false);
    for (int32_t position = 0; position < vertices.Size(); ++position) {
      if (map)
        for (const uint32_t index : map->Items(static_cast<uint32_t>(vertices.Vertex(position))))
          if (index < static_cast<uint32_t>(count)) // a mapped index beyond the mesh is skipped
            attached[index] = true;
      const float sum = sums[static_cast<size_t>(position)];
      const int32_t code = IsValidWeightSum(sum, AWeightTolerance) ? 0 : 2;
      invalid = invalid || code == 2;
      report(vertices.Vertex(position), code, sum);
    }
    for (size_t v = 0; v < attached.size(); ++v)
      if (!attached[v]) {
        unattached = true;
        report(static_cast<int64_t>(v), 1, 0);
      }
    // The worst code seen, not the last vertex's: one invalid vertex fails the whole mesh.
    return invalid ? 2 : unattached ? 1 : 0;
  } catch (const std::exception& error) {
    const auto* rtlError = dynamic_cast<const Exception*>(&error);
    Log::d(Format(CheckException, {rtlError ? rtlError->Message() : std::string(error.what())}));
    return -1;
  }
}

void TSkinDef::DrawJointWeights(const TJointRefDef* AJointRef, ui::TBitmap* ABitmap) const {
  const TMeshDef* mesh = TargetMesh();
  if (!AJointRef || !ABitmap || !mesh)
    return;
  ABitmap->Clear(0xFF000000);
  const ui::TVertexBuffer* vertices = mesh->GetVertexSource();
  if (!vertices || !vertices->Format().Contains(ui::TVertexFormat::TexCoord0))
    return;
  ui::TBitmapData data;
  if (!ABitmap->Map(ui::TMapAccess::Write, data))
    return;
  const int32_t width = ABitmap->Width(), height = ABitmap->Height();
  const size_t pairs = std::min(AJointRef->GetIndices().size(), AJointRef->GetWeights().size());
  for (size_t k = 0; k < pairs; ++k) {
    const int32_t v = AJointRef->GetIndices()[k];
    if (v < 0 || v >= vertices->Length())
      continue;
    const TPointF uv = vertices->GetTexCoord(0, v);
    const auto x = static_cast<int32_t>(std::clamp<int64_t>(Round(double(uv.X) * width), 0, width - 1));
    const auto y = static_cast<int32_t>(std::clamp<int64_t>(Round(double(uv.Y) * height), 0, height - 1));
    const TAlphaColor pixel = data.GetPixel(x, y);
    const double added = std::floor(double(AJointRef->GetWeights()[k]) * 255);
    // Saturates: overlapping heavy weights stay bright instead of wrapping to dark.
    const auto red = static_cast<uint32_t>(std::clamp(double((pixel >> 16) & 0xFF) + added, 0.0, 255.0));
    data.SetPixel(x, y, (pixel & 0xFF00FFFFu) | (red << 16));
  }
  ABitmap->Unmap(data);
}

void TSkinDef::SaveJointWeightMaps(const std::string& APath, int32_t ASize) const {
  if (!FLinkedJoints)
    return;
  const int32_t size = WeightMapSize(ASize);
  const std::string folder = IncludeTrailingPathDelimiter(APath);
  for (const TJointRefDef* jointRef : *FLinkedJoints) {
    TOwned<ui::TBitmap> bitmap(New<ui::TBitmap>(size, size));
    DrawJointWeights(jointRef, bitmap.get());
    bitmap->SaveToFile(folder + WeightMapFileName(jointRef->GetId()) + ".jpg");
  }
}

} // namespace vantrel
