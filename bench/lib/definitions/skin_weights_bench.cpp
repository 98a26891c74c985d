// The skin's weight pipeline on 50k and 200k vertices with 64 joint references and 4 weights per
// vertex: ApplyVertexJointsRelation into a fresh per-vertex list, NormalizeJointVertexWeights (the
// weights start at 0.2 each, so every vertex is scaled) and CheckMeshVerticesToBeAttachedCorrectly.
// The peer runs the same arithmetic as a raw loop over plain arrays. The list is made and the
// weights reset outside the timed region each iteration; every buffer both sides use is touched
// before timing. Growth from 50k to 200k: every step of our path is linear (counting sorts and
// per-vertex arrays, no maps or sorts), and what is left above 4x is the memory hierarchy, which
// the raw loop meets as well (200k records of 16 joints and weights no longer fit the caches that
// 50k fit; the raw loop itself grows 6-9x). So the goal is our growth at most 1.2 times the raw
// loop's growth measured in the same run; a step that turned worse than linear would break it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "definitions/Vantrel.DefTypes.h"
#include "support/bench_setup.h"
#include "support/ratio_reporter.h"

namespace {

using namespace vantrel;

constexpr int RefCount = 64;
constexpr int WeightsPerVertex = 4;

// The skin of one mesh: vertex v takes references (v + j * 17) % 64, j = 0..3, weight 0.2 each.
struct TSkinFixture {
  TOwned<TMeshDef> Mesh;
  TOwned<TArmatureDef> Armature;
  TOwned<TControllerDef> Controller;
  std::vector<TJointDef*> Joints;

  explicit TSkinFixture(int32_t AVertexCount) : Mesh(New<TMeshDef>()), Armature(New<TArmatureDef>()) {
    Mesh->CreateVertexSource({ui::TVertexFormat::Vertex});
    Mesh->GetVertexSource()->SetLength(AVertexCount);
    Mesh->CreateIndexSource(ui::TIndexFormat::UInt32);
    Mesh->GetIndexSource()->SetLength(3);
    Controller.reset(New<TControllerDef>(Mesh.get()));
    Controller->SetSkin(New<TSkinDef>(Controller.get()));
    for (int r = 0; r < RefCount; ++r) {
      auto* joint = New<TJointDef>(Armature.get());
      std::string id = "J";
      id += std::to_string(r);
      joint->SetId(id);
      if (r == 0)
        Armature->SetRoot(joint);
      else
        Armature->GetRoot()->AddJoint(joint);
      Joints.push_back(joint);
      Controller->GetSkin()->LinkJoint(joint);
    }
    Controller->GetSkin()->AddSkeleton(New<TJointRefDef>(Joints[0], Controller.get(), true));
    for (int32_t v = 0; v < AVertexCount; ++v)
      for (int j = 0; j < WeightsPerVertex; ++j) {
        TJointRefDef* jointRef = Controller->GetSkin()->GetLinkedJoints().Items((v + j * 17) % RefCount);
        jointRef->GetIndices().push_back(v);
        jointRef->GetWeights().push_back(0.2f);
      }
  }

  void ResetWeights() {
    for (TJointRefDef* jointRef : Controller->GetSkin()->GetLinkedJoints())
      std::fill(jointRef->GetWeights().begin(), jointRef->GetWeights().end(), 0.2f);
  }
};

// The peer's plain arrays: the same pairs as the references hold them, and 16-slot records.
struct TRawFixture {
  std::vector<std::vector<int32_t>> Indices;
  std::vector<std::vector<float>> Weights;
  struct TRecord {
    uint8_t Count = 0;
    std::array<int32_t, 16> Joints{};
    std::array<float, 16> Weights{};
  };
  std::vector<TRecord> Records;

  explicit TRawFixture(const TSkinFixture& ASkin) {
    for (const TJointRefDef* jointRef : ASkin.Controller->GetSkin()->GetLinkedJoints()) {
      Indices.push_back(jointRef->GetIndices());
      Weights.push_back(jointRef->GetWeights());
    }
  }
};

bool Valid(float ASum) {
  const double magnitude = std::fabs(double(ASum));
  return std::fabs(magnitude - 1.0) <= std::max(1e-12 * std::min(magnitude, 1.0), 1e-12);
}

std::map<int32_t, std::unique_ptr<TSkinFixture>> Skins;

void BM_SkinWeights(benchmark::State& AState) {
  TSkinFixture& fixture = *Skins.at(int32_t(AState.range(0)));
  TSkinDef* skin = fixture.Controller->GetSkin();
  int32_t code = -2;
  for (auto _ : AState) {
    AState.PauseTiming();
    fixture.ResetWeights();
    TOwned<TVertexJointsList> list(skin->GenerateVertexJoints(TMatrix3D::Identity()));
    AState.ResumeTiming();
    skin->ApplyVertexJointsRelation(list.get());
    skin->NormalizeJointVertexWeights(0);
    code = skin->CheckMeshVerticesToBeAttachedCorrectly(0);
    AState.PauseTiming();
    if (list->GetItem(list->Count() - 1).JointsCount != WeightsPerVertex)
      AState.SkipWithError("the weights did not reach the list");
    list.reset();
    AState.ResumeTiming();
  }
  if (code != 0 || skin->GetLinkedJoints().Items(0)->GetWeights()[0] != 0.25f)
    AState.SkipWithError("the weights were not normalised");
}

void BM_RawWeights(benchmark::State& AState) {
  const int32_t count = int32_t(AState.range(0));
  TRawFixture raw(*Skins.at(count));
  int32_t code = -2;
  for (auto _ : AState) {
    AState.PauseTiming();
    for (auto& weights : raw.Weights)
      std::fill(weights.begin(), weights.end(), 0.2f);
    raw.Records.assign(size_t(count), {});
    AState.ResumeTiming();
    // Transfer: each pair into its vertex's record unless the joint is there.
    for (int32_t r = 0; r < RefCount; ++r)
      for (size_t k = 0; k < raw.Indices[r].size(); ++k) {
        const int32_t v = raw.Indices[r][k];
        if (v < 0 || v >= count)
          std::abort();
        TRawFixture::TRecord& record = raw.Records[size_t(v)];
        if (std::find(record.Joints.begin(), record.Joints.begin() + record.Count, r) !=
            record.Joints.begin() + record.Count)
          continue;
        record.Joints[record.Count] = r;
        record.Weights[record.Count++] = raw.Weights[r][k];
      }
    // Normalisation through a vertex -> (reference, slot) index.
    std::vector<uint32_t> starts(size_t(count) + 1, 0);
    for (int32_t r = 0; r < RefCount; ++r)
      for (int32_t v : raw.Indices[r])
        ++starts[size_t(v) + 1];
    for (size_t i = 1; i < starts.size(); ++i)
      starts[i] += starts[i - 1];
    std::vector<std::pair<int32_t, int32_t>> pairs(starts.back());
    std::vector<uint32_t> next(starts.begin(), starts.end() - 1);
    for (int32_t r = 0; r < RefCount; ++r)
      for (size_t k = 0; k < raw.Indices[r].size(); ++k)
        pairs[next[size_t(raw.Indices[r][k])]++] = {r, int32_t(k)};
    for (int32_t v = 0; v < count; ++v) {
      float sum = 0;
      for (uint32_t p = starts[v]; p < starts[v + 1]; ++p)
        sum += raw.Weights[pairs[p].first][size_t(pairs[p].second)];
      if (Valid(sum))
        continue;
      const float magnitude = std::fabs(sum);
      for (uint32_t p = starts[v]; p < starts[v + 1]; ++p)
        raw.Weights[pairs[p].first][size_t(pairs[p].second)] /= magnitude;
    }
    // Check: every vertex's sum.
    std::vector<float> sums(size_t(count), 0.0f);
    for (int32_t r = 0; r < RefCount; ++r)
      for (size_t k = 0; k < raw.Indices[r].size(); ++k)
        sums[size_t(raw.Indices[r][k])] += raw.Weights[r][k];
    code = 0;
    for (float sum : sums)
      if (!Valid(sum))
        code = 2;
    benchmark::DoNotOptimize(code);
  }
  if (code != 0 || raw.Records.back().Count != WeightsPerVertex)
    AState.SkipWithError("the raw loop did not do the work");
}

} // namespace

int main(int argc, char** argv) {
  InitializeDefTypes();
  // Interleaved repetitions: each side's block of runs caught its own load of the machine, and the
  // ratio moved by a fifth between runs of the same build (see bench_setup.h).
  vbench::Initialize(&argc, argv, true);
  for (int32_t count : {50'000, 200'000})
    Skins[count] = std::make_unique<TSkinFixture>(count);
  for (auto* bench : {benchmark::RegisterBenchmark("BM_SkinWeights", BM_SkinWeights),
                      benchmark::RegisterBenchmark("BM_RawWeights", BM_RawWeights)})
    bench->Arg(50'000)->Arg(200'000)->Unit(benchmark::kMillisecond)->UseRealTime();
  vbench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  bool met = true;
  // Ours <= 2x the peer, that is peer / ours >= 0.5.
  met = reporter.PrintRatio("BM_SkinWeights/50000/real_time", "BM_RawWeights/50000/real_time",
                            "skin weights, 50k vertices, against the raw loop", 0.5) &&
        met;
  met = reporter.PrintRatio("BM_SkinWeights/200000/real_time", "BM_RawWeights/200000/real_time",
                            "skin weights, 200k vertices, against the raw loop", 0.5) &&
        met;
  const auto small = reporter.MedianTime("BM_SkinWeights/50000/real_time");
  const auto large = reporter.MedianTime("BM_SkinWeights/200000/real_time");
  const auto rawSmall = reporter.MedianTime("BM_RawWeights/50000/real_time");
  const auto rawLarge = reporter.MedianTime("BM_RawWeights/200000/real_time");
  if (small && large && rawSmall && rawLarge) {
    const double growth = *large / *small, rawGrowth = *rawLarge / *rawSmall;
    const double relative = growth / rawGrowth;
    std::printf(
        "skin weights, 200k vs 50k vertices: ours %.2fx the time, raw loop %.2fx; ours / raw loop's growth "
        "%.2f (target <= 1.20)%s\n",
        growth, rawGrowth, relative, relative <= 1.2 ? "" : "  ABOVE TARGET");
    met = met && relative <= 1.2;
  } else {
    met = false;
  }
  Skins.clear();
  FinalizeDefTypes();
  return met ? 0 : 1;
}
