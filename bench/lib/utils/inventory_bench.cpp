// Inventory files: LoadFromStream and SaveToStream of generated inventories of 1,000 and 10,000
// templates (100 groups; per template a name in two languages, two parameters, one dependency and
// an upgrade link to a later template; as many collectables as templates; one manufacturer per
// ten templates with two ingredients and a result), written by our own SaveToStream with a fixed
// seed; the share of the bare XML parse in a load; and Collect calls into an inventory holding
// 1,000 collectables. Prints microseconds per entry; the larger load must cost at most 1.5 times
// per entry what the smaller one does. On a shared machine that wall-clock ratio also measures
// cache misses and the kernel clearing fresh pages, so `--templates=N` instead loads the
// inventory of N templates once in `LoadOnce`, which tools/bench-inventory-instructions counts
// under callgrind at both sizes: the instructions per template show whether the work per entry
// grows (a lookup that turned quadratic would).
// Memory: entries are heap objects made through their metaclass; names and values are
// std::string; the XML tree comes from the runtime's slabs (see the XML benchmark).

#include <benchmark/benchmark.h>

#include "support/bench_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "rtl/streams.h"
#include "utils/Vantrel.Utils.Inventory.h"
#include "xml/Vantrel.Xml.Document.h"

namespace {

using namespace vantrel;

std::string MakeInventory(int ATemplates) {
  std::mt19937 random(20241211u + static_cast<uint32_t>(ATemplates));
  TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
  // Built by appending to the literal's string, not as "group" + std::to_string(...): GCC 12 at -O3
  // reports a false -Wrestrict (a memcpy of 2^63 bytes) on a literal prepended to a temporary
  // string, and the release build stays free of warnings.
  for (int i = 0; i < 100; ++i)
    inventory->AddGroup(std::string("group").append(std::to_string(i)))->SetMaxQuantity(1000);
  std::vector<TVantrelInventoryItemTemplate*> templates;
  for (int i = 0; i < ATemplates; ++i) {
    // Appended, not concatenated: GCC 12's false -Wrestrict at -O3 (see above).
    TVantrelInventoryItemTemplate* item = inventory->AddItemTemplate(std::string("t").append(std::to_string(i)));
    // Appended, not concatenated: GCC 12's false -Wrestrict at -O3 (see above).
    item->SetGroup(inventory->FindGroup(std::string("group").append(std::to_string(i % 100))));
    item->SetMaxQuantity(0);
    item->Name()->Add("en-us", "Item " + std::to_string(i));
    item->Name()->Add("de-de", "Ding " + std::to_string(i));
    item->Parameters()->Add("damage", TValue::From(static_cast<int32_t>(random() % 100)));
    item->Parameters()->Add("rate", TValue::From(static_cast<double>(random() % 1000) / 8));
    templates.push_back(item);
  }
  for (int i = 0; i < ATemplates; ++i) {
    templates[static_cast<size_t>(i)]->AddDependency(templates[static_cast<size_t>(random() % ATemplates)],
                                                     1);
    if (i + 1 < ATemplates)
      templates[static_cast<size_t>(i)]->SetUpgradeItem(templates[static_cast<size_t>(i + 1)]);
  }
  for (int i = 0; i < ATemplates; ++i) {
    auto* item = static_cast<TVantrelInventoryCollectable*>(inventory->CollectedItems()->Add());
    item->SetTemplate(templates[static_cast<size_t>(random() % ATemplates)]);
    item->SetId(item->Template()->Id());
  }
  for (int i = 0; i < ATemplates / 10; ++i) {
    // Appended, not concatenated: GCC 12's false -Wrestrict at -O3 (see above).
    TVantrelInventoryManufacturer* man = inventory->AddManufacturer(std::string("m").append(std::to_string(i)));
    man->AddIngredient(templates[static_cast<size_t>(random() % ATemplates)], 2);
    man->AddIngredient(templates[static_cast<size_t>(random() % ATemplates)], 1);
    man->AddResultItem(templates[static_cast<size_t>(random() % ATemplates)], 1);
  }
  rtl::TStringStream stream;
  inventory->SaveToStream(&stream);
  return stream.DataString();
}

const std::string& Input(int ATemplates) {
  static std::map<int, std::string> inputs;
  auto& text = inputs[ATemplates];
  if (text.empty())
    text = MakeInventory(ATemplates);
  return text;
}

void BM_InventoryLoad(benchmark::State& AState) {
  const auto count = static_cast<int>(AState.range(0));
  const std::string& text = Input(count);
  for (auto _ : AState) {
    TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
    rtl::TStringStream stream(text);
    inventory->LoadFromStream(&stream);
    benchmark::DoNotOptimize(inventory.get());
  }
  AState.counters["us_per_template"] =
      benchmark::Counter(static_cast<double>(count),
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InventoryLoad)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InventoryParseOnly(benchmark::State& AState) {
  const std::string& text = Input(static_cast<int>(AState.range(0)));
  for (auto _ : AState) {
    TMz_XmlDocument document;
    document.loadFromString(text);
    benchmark::DoNotOptimize(document.root());
  }
}
BENCHMARK(BM_InventoryParseOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InventorySave(benchmark::State& AState) {
  const auto count = static_cast<int>(AState.range(0));
  TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
  rtl::TStringStream input(Input(count));
  inventory->LoadFromStream(&input);
  for (auto _ : AState) {
    rtl::TStringStream stream;
    inventory->SaveToStream(&stream);
    benchmark::DoNotOptimize(stream.GetSize());
  }
}
BENCHMARK(BM_InventorySave)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_InventoryCollect(benchmark::State& AState) {
  TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
  rtl::TStringStream input(Input(1000));
  inventory->LoadFromStream(&input);
  TVantrelInventoryItemTemplate* item = inventory->AddItemTemplate("extra");
  item->SetMaxQuantity(0);
  for (auto _ : AState) {
    TVantrelInventoryCollectState state = TVantrelInventoryCollectState::None;
    for (int i = 0; i < 10000; ++i)
      inventory->Collect(item, state);
  }
}
BENCHMARK(BM_InventoryCollect)->Unit(benchmark::kMillisecond)->Iterations(1);

// The best of five runs of AWork, in microseconds.
double BestMicroseconds(const std::function<void()>& AWork) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    AWork();
    best = std::min(
        best, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double LoadMicroseconds(int ATemplates) {
  const std::string& text = Input(ATemplates);
  return BestMicroseconds([&] {
    TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
    rtl::TStringStream stream(text);
    inventory->LoadFromStream(&stream);
  });
}

double ParseMicroseconds(int ATemplates) {
  const std::string& text = Input(ATemplates);
  return BestMicroseconds([&] {
    TMz_XmlDocument document;
    document.loadFromString(text);
  });
}

[[gnu::noinline]] void LoadOnce(TVantrelInventory& AInventory, const std::string& AText) {
  rtl::TStringStream stream(AText);
  AInventory.LoadFromStream(&stream);
}

// One load of the inventory of ATemplates templates; fails when it did not load them all.
int LoadForCount(int ATemplates) {
  const std::string& text = Input(ATemplates);
  TOwned<TVantrelInventory> inventory(rtl::New<TVantrelInventory>(nullptr));
  LoadOnce(*inventory, text);
  const int loaded = inventory->CollectedItems()->Count();
  if (loaded != ATemplates)
    std::fprintf(stderr, "loaded %d collectables of %d\n", loaded, ATemplates);
  return loaded == ATemplates ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--templates="))
      return LoadForCount(std::atoi(argv[i] + 12));
  vbench::SetAllocatorRegime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Each size has as many collectables as templates, so per template is also per collectable.
  const double small = LoadMicroseconds(1000) / 1000, large = LoadMicroseconds(10000) / 10000;
  // The limit of 1.5 is held on instructions (tools/bench-inventory-instructions); this wall-clock
  // ratio also measures memory, which a loaded machine slows.
  std::printf("load: %.2f us per template at 1,000, %.2f us at 10,000, wall-clock ratio %.2f (limit 1.5 checked on "
              "instructions by tools/bench-inventory-instructions)\n",
              small, large, large / small);
  std::printf("parse share of a load: %.0f%% at 1,000, %.0f%% at 10,000\n",
              100 * ParseMicroseconds(1000) / (small * 1000),
              100 * ParseMicroseconds(10000) / (large * 10000));
  benchmark::Shutdown();
  return 0;
}
