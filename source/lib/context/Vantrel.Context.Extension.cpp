/*
 * Defines the base extension list and the process-wide slot recording which TExtensions class is
 * installed. The constructor creates a case-insensitive string list, and AfterConstruction fills
 * it through LoadExtensions. The base LoadExtensions raises EAbstractError, so only a subclass
 * that overrides it can finish construction. GetExtension reports whether a name is in the list.
 */
#include "context/Vantrel.Context.Extension.h"

#include "rtl/exceptions.h"

namespace vantrel {

RTL_DEFINE_CLASS(TExtensions, "Vantrel.Context.Extension")

namespace {
TClass* InstalledExtensionClass = nullptr;
} // namespace

TExtensions::TExtensions() : FExtensions(New<TStringList>()) {
  FExtensions->SetCaseSensitive(false);
}

void TExtensions::AfterConstruction() {
  inherited::AfterConstruction();
  // The list is filled here rather than in the constructor, so the subclass's LoadExtensions
  // override is the one that runs.
  LoadExtensions();
}

void TExtensions::LoadExtensions() {
  throw EAbstractError(rtl::messages::AbstractError);
}

bool TExtensions::GetExtension(std::string_view AName) const {
  int index = 0;
  return FExtensions->Find(AName, index);
}

TClass* ExtensionClass() {
  return InstalledExtensionClass;
}

// Passing nullptr clears the slot. A class outside the TExtensions hierarchy raises EInvalidCast
// before the slot changes. The previous class is returned, so a caller can restore it later.
TClass* SetExtensionClass(TClass* AClass) {
  if (AClass && !AClass->InheritsFrom(TExtensions::StaticClass()))
    throw EInvalidCast(rtl::messages::InvalidCast);
  TClass* previous = InstalledExtensionClass;
  InstalledExtensionClass = AClass;
  return previous;
}

} // namespace vantrel
