/*
 * Gives each object class a metaclass (TClass) that holds its name, unit and parent and makes
 * instances through a factory. It also keeps a process-wide registry, guarded by a mutex, that
 * finds a metaclass by its plain or unit-qualified name, ignoring case. InheritsFrom walks parent
 * links up from a class. Creation runs the factory and then Construct; destruction runs Free,
 * which calls BeforeDestruction before delete, and TFreeDeleter lets smart pointers take that
 * path. Registering stores two keys per class, and unregistering removes only the keys that still
 * point at that class.
 */
#include "rtl/object.h"

#include <map>
#include <mutex>

#include "rtl/methods.h"
#include "rtl/properties.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"

namespace rtl {

// Built on first call as a function-local static, so it is initialized once even under concurrent
// calls. It has no parent, so every InheritsFrom walk that reaches it stops here.
TClass& TObject::StaticClass() {
  static TClass metaclass("TObject", "System", nullptr, nullptr);
  return metaclass;
}

TClass& TObject::ClassType() const {
  return StaticClass();
}

TObject::~TObject() {
  // The acquire load pairs with the thread that published the monitor slot, so that thread's
  // writes to the slot are seen before it is freed.
  detail::FreeMonitorSlot(FMonitor.load(std::memory_order_acquire));
}

const std::string& TObject::ClassName() const {
  return ClassType().Name();
}

bool TObject::InheritsFrom(const TClass& AClass) const {
  return ClassType().InheritsFrom(AClass);
}

void TObject::Free() {
  // BeforeDestruction runs while the object is still whole, before any destructor in the chain has
  // run.
  BeforeDestruction();
  delete this;
}

void TFreeDeleter::operator()(TObject* AObject) const {
  if (AObject)
    AObject->Free();
}

TClass::TClass(std::string AName, std::string AUnitName, TClass* AParent, TObjectFactory AFactory,
               TRegisterProperties ARegisterProperties, TRegisterMethods ARegisterMethods)
    : FName(std::move(AName)), FUnitName(std::move(AUnitName)),
      FQualifiedName(FUnitName.empty() ? FName : FUnitName + "." + FName), FParent(AParent),
      FFactory(AFactory), FRegisterProperties(ARegisterProperties), FRegisterMethods(ARegisterMethods) {}

TClass::~TClass() = default;

bool TClass::InheritsFrom(const TClass& AClass) const {
  // The walk starts at this class itself, so X.InheritsFrom(X) is true on the first step.
  for (const TClass* c = this; c; c = c->FParent)
    if (c == &AClass)
      return true;
  return false;
}

TObject* TClass::NewInstance(TComponent* AOwner) const {
  // A class registered without a factory is abstract and raises here rather than returning null.
  if (!FFactory)
    throw EAbstractError(messages::AbstractError);
  return FFactory(AOwner);
}

TObject* TClass::Create(TComponent* AOwner) const {
  return Construct(NewInstance(AOwner));
}

namespace {
struct TClassRegistry {
  std::mutex Lock;
  // Keyed by lower-case name so lookups ignore case, as the runtime's do.
  std::map<std::string, TClass*> ByName;
};
TClassRegistry& ClassRegistry() {
  static TClassRegistry registry;
  return registry;
}
} // namespace

void RegisterClass(TClass& AClass) {
  auto& registry = ClassRegistry();
  std::lock_guard guard(registry.Lock);
  // Gives two keys per class: TButton in unit Controls gives "tbutton" and "controls.tbutton". A
  // later class with the same plain name takes over that key. With an empty unit, both keys are
  // the same string.
  registry.ByName[LowerCase(AClass.Name())] = &AClass;
  registry.ByName[LowerCase(AClass.QualifiedName())] = &AClass;
}

void UnRegisterClass(TClass& AClass) {
  auto& registry = ClassRegistry();
  std::lock_guard guard(registry.Lock);
  for (const auto& key : {LowerCase(AClass.Name()), LowerCase(AClass.QualifiedName())}) {
    auto it = registry.ByName.find(key);
    // Only erases a key that still maps to this class, so a same-named class registered later
    // keeps its entry.
    if (it != registry.ByName.end() && it->second == &AClass)
      registry.ByName.erase(it);
  }
}

TClass* GetClass(std::string_view AName) {
  auto& registry = ClassRegistry();
  std::lock_guard guard(registry.Lock);
  auto it = registry.ByName.find(LowerCase(AName));
  return it == registry.ByName.end() ? nullptr : it->second;
}

std::vector<TClass*> GetRegisteredClasses() {
  auto& registry = ClassRegistry();
  std::lock_guard guard(registry.Lock);
  // Each class sits under up to two keys, so collecting by qualified name leaves one entry per
  // class, ordered by qualified name.
  std::map<std::string, TClass*> unique;
  for (const auto& [name, metaclass] : registry.ByName)
    unique.emplace(metaclass->QualifiedName(), metaclass);
  std::vector<TClass*> result;
  for (const auto& [name, metaclass] : unique)
    result.push_back(metaclass);
  return result;
}

TClass& FindClass(std::string_view AName) {
  // Unlike GetClass, an unknown name raises EClassNotFound instead of returning nullptr.
  if (TClass* result = GetClass(AName))
    return *result;
  throw EClassNotFound("Class " + std::string(AName) + " not found");
}

} // namespace rtl
