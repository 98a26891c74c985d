#include "definitions/Vantrel.Exporter.h"

#include <memory>

#include "rtl/generics.h"
#include "rtl/sysutils.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelExporter, "Vantrel.Exporter")

namespace {

using TExporterRegistry = rtl::TDictionary<std::string, TVantrelExporter*>;

int ExporterInitCount = 0;
std::unique_ptr<TExporterRegistry> Exporters;

// The registry, made on first use. It frees every exporter it removes, replaces or clears.
TExporterRegistry& ExporterRegistry() {
  if (!Exporters) {
    Exporters = std::make_unique<TExporterRegistry>();
    Exporters->SetOnValueNotify([](TVantrelExporter* const& AValue, rtl::TCollectionNotification AAction) {
      if (AAction == rtl::TCollectionNotification::cnRemoved)
        rtl::TFreeDeleter{}(AValue);
    });
  }
  return *Exporters;
}

} // namespace

void TVantrelExporter::SaveToFile(const TCustomDef*, const std::string&) {
  throw EAbstractError("Abstract Error");
}

void TVantrelExporter::SaveToStream(const TCustomDef*, TStream*) {
  throw EAbstractError("Abstract Error");
}

TVantrelExporter* TVantrelExporter::GetExporter(const std::string& AExtension) {
  TVantrelExporter* result = nullptr;
  if (Exporters)
    Exporters->TryGetValue(AExtension, result);
  return result;
}

void TVantrelExporter::RegisterExporter(const std::string& AExtension, TOwned<TVantrelExporter>&& AExporter) {
  TExporterRegistry& registry = ExporterRegistry();
  for (const auto& pair : registry) {
    if (pair.Value != AExporter.get())
      continue;
    if (pair.Key == AExtension) {
      // Already held here: the registry keeps its own pointer and must not free it.
      (void)AExporter.release();
      return;
    }
    throw EArgumentException(Format("exporter already registered under \"%s\"", {pair.Key}));
  }
  // The registry takes the exporter only once its entry is made: a failed add frees it here.
  registry.AddOrSetValue(AExtension, AExporter.get());
  (void)AExporter.release();
}

void TVantrelExporter::RegisterExporter(const std::string& AExtension, TVantrelExporterClass AClass) {
  if (!AClass.InheritsFrom(TVantrelExporter::StaticClass()))
    throw EInvalidCast(rtl::messages::InvalidCast);
  RegisterExporter(AExtension, TOwned<TVantrelExporter>(AClass.CreateAs<TVantrelExporter>()));
}

void TVantrelExporter::UnregisterExporter(const std::string& AExtension, TVantrelExporterClass) {
  if (Exporters)
    Exporters->Remove(AExtension);
}

void InitializeExporter() {
  ++ExporterInitCount;
}

void FinalizeExporter() {
  if (ExporterInitCount == 0 || --ExporterInitCount > 0)
    return;
  Exporters.reset();
}

} // namespace vantrel
