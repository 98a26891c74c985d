// The mesh's instances: an instance item's position, rotation, scale and rotation centre and the
// matrix they make, and the instance collection with its cache of matrices (entry 0 is the mesh
// itself), handed on to the sub-meshes.

#include "scene/Vantrel.Mesh.h"

#include <cmath>
#include <numbers>

#include "rtl/exceptions.h"
#include "rtl/properties.h"
#include "rtl/scope_exit.h"
#include "utils/Vantrel.Utils.Math.h"

namespace vantrel {

// ---- TVantrelMeshInstance ----

namespace {

constexpr double DegToRad = std::numbers::pi / 180.0;

// An angle in degrees brought into [0, 360).
float Wrap360(double AAngle) {
  // std::fmod keeps the sign of the dividend, so -30 gives -30 here and becomes 330 below, while
  // 725 gives 5 and stays 5.
  double result = std::fmod(AAngle, 360.0);
  if (result < 0)
    result += 360.0;
  // A tiny negative remainder, such as -1e-14, plus 360 rounds to exactly 360.0; mapping that to 0
  // keeps the range half-open.
  return result >= 360.0 ? 0.0f : f32(result);
}

// Each axis is compared on its own against an inclusive absolute tolerance, so (1.00005, 1, 1)
// counts as near (1, 1, 1) at 0.0001.
bool Near(const TPoint3D& AValue, const TPoint3D& ATarget, float ATolerance) {
  return std::abs(AValue.X - ATarget.X) <= ATolerance && std::abs(AValue.Y - ATarget.Y) <= ATolerance &&
         std::abs(AValue.Z - ATarget.Z) <= ATolerance;
}

} // namespace

// Scale starts at (1, 1, 1) so that a new item leaves the mesh unscaled. Position, scale and
// rotation centre all rebuild the matrix. The rotation angles have a handler for the whole point
// and one for each axis.
TVantrelMeshInstance::TVantrelMeshInstance()
    : FPosition(MakeOwned<TPosition3D>()), FRotationAngle(MakeOwned<TPosition3D>()),
      FScale(MakeOwned<TPosition3D>(TPoint3D{1, 1, 1})), FRotationCenter(MakeOwned<TPosition3D>()) {
  FPosition->OnChange = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
  FScale->OnChange = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
  FRotationCenter->OnChange = TNotifyEvent(this, &TVantrelMeshInstance::MatrixChanged);
  FRotationAngle->OnChange = TNotifyEvent(this, &TVantrelMeshInstance::RotationChanged);
  FRotationAngle->OnChangeX = TNotifyEvent(this, &TVantrelMeshInstance::RotationXChanged);
  FRotationAngle->OnChangeY = TNotifyEvent(this, &TVantrelMeshInstance::RotationYChanged);
  FRotationAngle->OnChangeZ = TNotifyEvent(this, &TVantrelMeshInstance::RotationZChanged);
}

TVantrelMeshInstance::~TVantrelMeshInstance() = default;

// Tells the owning instances collection that it has changed once the item is fully built, so that
// the collection's cache takes the new item in.
void TVantrelMeshInstance::AfterConstruction() {
  TCollectionItem::AfterConstruction();
  NotifyCollection();
}

void TVantrelMeshInstance::BeforeDestruction() {
  // Leaving the collection rebuilds its cache (the collection's Update), so no stale matrix of
  // this item stays behind.
  TCollectionItem::BeforeDestruction();
}

void TVantrelMeshInstance::RegisterProperties(TPropertyList& AList) {
  AList.Add("DisplayName", &TVantrelMeshInstance::GetDisplayName, &TVantrelMeshInstance::SetDisplayName);
  AList.Add("Position", &TVantrelMeshInstance::Position, &TVantrelMeshInstance::SetPosition);
  AList.Add("RotationAngle", &TVantrelMeshInstance::RotationAngle, &TVantrelMeshInstance::SetRotationAngle);
  AList.Add("Scale", &TVantrelMeshInstance::Scale, &TVantrelMeshInstance::SetScale);
  AList.Add("RotationCenter", &TVantrelMeshInstance::RotationCenter,
            &TVantrelMeshInstance::SetRotationCenter);
}

// Does nothing when the item has no collection or belongs to a collection of another class.
void TVantrelMeshInstance::NotifyCollection() const {
  if (auto* instances = dynamic_cast<TVantrelMeshInstances*>(Collection()))
    instances->Changed();
}

// Splits the given matrix into translation, scale and rotation. SetPointNoChange keeps the
// handlers from rebuilding FTransform, so the stored matrix stays exactly the one given. The
// rotation centre is zeroed because a decomposed matrix has no separate centre.
void TVantrelMeshInstance::SetTransform(const TMatrix3D& ATransform) {
  FTransform = ATransform;
  FPosition->SetPointNoChange(MatrixGetTranslation(ATransform));
  FScale->SetPointNoChange(MatrixGetScale(ATransform));
  FRotationCenter->SetPointNoChange({0, 0, 0});
  FQuaternion = MatrixGetRotation(ATransform);
  FRotationAngle->SetPointNoChange(QuaternionToEuler(FQuaternion, 0));
  FSavedRotationAngle = {0, 0, 0};
  NotifyCollection();
}

void TVantrelMeshInstance::AssignTo(TPersistent* ADest) const {
  auto* dest = dynamic_cast<TVantrelMeshInstance*>(ADest);
  if (!dest) {
    TCollectionItem::AssignTo(ADest);
    return;
  }
  // Assigning is a state change of this item as the platform sees it (its updating counter
  // guards the copy and its matrix is rebuilt afterwards), so the const is cast away here.
  auto* self = const_cast<TVantrelMeshInstance*>(this);
  {
    ++self->FUpdating;
    rtl::TScopeExit updated([self] { --self->FUpdating; });
    dest->FTransform = FTransform;
    dest->FPosition->SetPointNoChange(FPosition->Point());
    dest->FQuaternion = FQuaternion;
    dest->FRotationAngle->SetPointNoChange(FRotationAngle->Point());
    dest->FSavedRotationAngle = FSavedRotationAngle;
    dest->FScale->SetPointNoChange(FScale->Point());
    dest->FRotationCenter->SetPointNoChange(FRotationCenter->Point());
  }
  self->MatrixChanged(self);
}

// Turns the quaternion only by the difference between the shown and the saved angle, brought into
// [0, 360). For example, saved 350 and shown 10 give Wrap360(-340) = 20 degrees. The turn is
// multiplied on the right. A difference that is a whole turn (0 to 360) yields 0, and the call
// returns false with nothing changed. The saved angle is left for the caller to update.
bool TVantrelMeshInstance::TurnAxis(float TPoint3D::*AAxis, const TPoint3D& AUnitAxis) {
  const float angle = FRotationAngle->Point().*AAxis;
  const float delta = Wrap360(double(angle) - FSavedRotationAngle.*AAxis);
  if (delta == 0)
    return false;
  FQuaternion = FQuaternion * TQuaternion3D::Create(AUnitAxis, f32(delta * DegToRad));
  return true;
}

namespace {

// The handler of one axis: turn, rebuild the matrix, remember the angle as set and rewrite it in
// [0, 360) without notification.
template <class TTurn, class TRebuild>
void ChangeAxis(float TPoint3D::*AAxis, TPosition3D& AAngles, TPoint3D& ASaved, TTurn ATurn,
                TRebuild ARebuild) {
  // Example: with X saved at 0, setting X to 370 turns by 10. The saved X becomes 370 and the
  // shown X becomes 10, so a later 20 turns by Wrap360(20 - 370) = 10.
  if (!ATurn())
    return;
  // The rebuild runs before the saved angle is written. MatrixChanged zeroes the saved angles and
  // the quaternion when all angles are near zero, and this axis's saved value is then set again
  // from the unwrapped angle.
  ARebuild();
  TPoint3D angles = AAngles.Point();
  ASaved.*AAxis = angles.*AAxis;
  angles.*AAxis = Wrap360(angles.*AAxis);
  AAngles.SetPointNoChange(angles);
}

} // namespace

void TVantrelMeshInstance::RotationXChanged(TObject*) {
  // The counter is raised while an item is being assigned, so the point writes made during a copy
  // do not turn the quaternion again.
  if (FUpdating > 0)
    return;
  ChangeAxis(
      &TPoint3D::X, *FRotationAngle, FSavedRotationAngle,
      [this] {
        return TurnAxis(&TPoint3D::X, {1, 0, 0});
      },
      [this] { MatrixChanged(this); });
}

void TVantrelMeshInstance::RotationYChanged(TObject*) {
  if (FUpdating > 0)
    return;
  ChangeAxis(
      &TPoint3D::Y, *FRotationAngle, FSavedRotationAngle,
      [this] {
        return TurnAxis(&TPoint3D::Y, {0, 1, 0});
      },
      [this] { MatrixChanged(this); });
}

void TVantrelMeshInstance::RotationZChanged(TObject*) {
  if (FUpdating > 0)
    return;
  ChangeAxis(
      &TPoint3D::Z, *FRotationAngle, FSavedRotationAngle,
      [this] {
        return TurnAxis(&TPoint3D::Z, {0, 0, 1});
      },
      [this] { MatrixChanged(this); });
}

void TVantrelMeshInstance::RotationChanged(TObject*) {
  if (FUpdating > 0)
    return;
  // The axes are turned in the order X, Y, Z, each multiplied on the right. This order decides the
  // result when several angles change at once.
  const bool x = TurnAxis(&TPoint3D::X, {1, 0, 0});
  const bool y = TurnAxis(&TPoint3D::Y, {0, 1, 0});
  const bool z = TurnAxis(&TPoint3D::Z, {0, 0, 1});
  if (!x && !y && !z)
    return;
  TPoint3D angles = FRotationAngle->Point();
  // All three saved values take the raw angles. Only the axes that actually turned are rewritten
  // in [0, 360).
  FSavedRotationAngle = angles;
  if (x)
    angles.X = Wrap360(angles.X);
  if (y)
    angles.Y = Wrap360(angles.Y);
  if (z)
    angles.Z = Wrap360(angles.Z);
  FRotationAngle->SetPointNoChange(angles);
  MatrixChanged(this);
}

void TVantrelMeshInstance::ResetRotationAngle() {
  if (FUpdating > 0)
    return;
  FQuaternion = TQuaternion3D::Identity();
  // The matrix is rebuilt before the angles are zeroed. With the identity quaternion the rotation
  // part adds nothing, and the centre's two translations cancel out.
  MatrixChanged(this);
  FRotationAngle->SetPointNoChange({0, 0, 0});
  FSavedRotationAngle = {0, 0, 0};
}

// Builds scale × rotation × translation. With the row-vector products used by the mesh draw, a
// point is scaled, then turned about the rotation centre, then moved. Example: scale (2, 2, 2),
// zero angles and position (0, 0, 5) give CreateScaling(2) × CreateTranslation(0, 0, 5). Parts
// within tolerance of their neutral value are skipped.
void TVantrelMeshInstance::MatrixChanged(TObject*) {
  if (FUpdating > 0)
    return;
  TMatrix3D matrix = TMatrix3D::Identity();
  const TPoint3D scale = FScale->Point();
  if (!Near(scale, {1, 1, 1}, 0.0001f))
    matrix = matrix * TMatrix3D::CreateScaling(scale);
  // When all angles are near zero, the quaternion is reset to identity, dropping any float drift
  // that accumulated over many turns.
  if (Near(FRotationAngle->Point(), {0, 0, 0}, 0.0001f)) {
    FSavedRotationAngle = {0, 0, 0};
    FQuaternion = TQuaternion3D::Identity();
  } else {
    TMatrix3D rotation = FQuaternion.ToMatrix();
    const TPoint3D center = FRotationCenter->Point();
    if (!Near(center, {0, 0, 0}, 0.001f))
      rotation = TMatrix3D::CreateTranslation(-center) * rotation * TMatrix3D::CreateTranslation(center);
    matrix = matrix * rotation;
  }
  const TPoint3D position = FPosition->Point();
  if (!Near(position, {0, 0, 0}, 0.001f))
    matrix = matrix * TMatrix3D::CreateTranslation(position);
  FTransform = matrix;
  NotifyCollection();
}

// ---- TVantrelMeshInstances ----

TVantrelMeshInstances::TVantrelMeshInstances(TVantrelMesh* AMesh)
    : TOwnedCollection(AMesh, TVantrelMeshInstance::StaticClass()), FMesh(AMesh) {}

// Writes straight into the cache with no collection item. An empty cache first gets entry 0 as
// identity, so the first call returns 1. FCacheUpdated keeps ToArray from rebuilding the cache
// over this entry while no items exist.
int32_t TVantrelMeshInstances::AddInstance(const TMatrix3D& ATransform) {
  if (FCache.empty())
    FCache.push_back(TMatrix3D::Identity());
  FInherited = false;
  FCache.push_back(ATransform);
  FCacheUpdated = true;
  Propagate();
  return int32_t(FCache.size()) - 1;
}

// Returns the item's index in the collection, which is one less than its entry in the cache
// because entry 0 is the mesh. The matrix overload returns a cache index instead.
int32_t TVantrelMeshInstances::AddInstance(const TMatrix3D& ATransform, const std::string& AName) {
  auto* item = static_cast<TVantrelMeshInstance*>(Add());
  item->SetTransform(ATransform);
  item->SetDisplayName(AName);
  return item->Index();
}

// With items present, AIndex is an item index. Without items, it is a cache index: entry 0 is
// reset to identity rather than erased, and a cache of one entry is left as it is, though the call
// still reports true.
bool TVantrelMeshInstances::DeleteInstance(int32_t AIndex) {
  if (Count() > 0) {
    if (AIndex < 0 || AIndex >= Count())
      return false;
    Delete(AIndex);
    Changed();
    return true;
  }
  if (AIndex < 0 || size_t(AIndex) >= FCache.size())
    return false;
  if (FCache.size() > 1) {
    if (AIndex == 0)
      FCache[0] = TMatrix3D::Identity();
    else
      FCache.erase(FCache.begin() + AIndex);
  }
  Propagate();
  return true;
}

void TVantrelMeshInstances::ClearInstances() {
  Clear();
  FCache.assign(1, TMatrix3D::Identity());
  FCacheUpdated = true;
  FInherited = false;
  Propagate();
}

TMatrix3D TVantrelMeshInstances::GetInstance(int32_t AIndex) const {
  if (AIndex < 0 || size_t(AIndex) >= FCache.size())
    throw Exception(SGetInstanceInvalid);
  return FCache[size_t(AIndex)];
}

// An empty cache first gets one default-constructed entry so that index 0 can be written. Neither
// this nor the write calls Propagate.
void TVantrelMeshInstances::SetInstance(int32_t AIndex, const TMatrix3D& AValue) {
  if (FCache.empty())
    FCache.push_back(TMatrix3D{});
  if (AIndex < 0 || size_t(AIndex) >= FCache.size())
    throw Exception(SSetInstanceInvalid);
  FCache[size_t(AIndex)] = AValue;
}

// Marks the cache stale first, so that UpdateInstanceCache does not return early.
void TVantrelMeshInstances::Update(TCollectionItem*) {
  FCacheUpdated = false;
  UpdateInstanceCache();
}

void TVantrelMeshInstances::UpdateInstanceCache() {
  if (FCacheUpdated)
    return;
  // The cache size is the item count plus one: item i goes to entry i + 1.
  FCache.resize(size_t(Count()) + 1);
  FCache[0] = TMatrix3D::Identity();
  for (int i = 0; i < Count(); ++i)
    FCache[size_t(i) + 1] = Item(i)->Transform();
  FCacheUpdated = true;
  FInherited = false;
  Propagate();
}

// Each entry is the handed-in instance times the base transform. No identity entry 0 is added, so
// the size equals the input's size. This overload does not call Propagate itself.
void TVantrelMeshInstances::UpdateInstanceCache(const TMatrix3D& ABaseTransform,
                                                const std::vector<TMatrix3D>& AInstances) {
  FCache.resize(AInstances.size());
  for (size_t i = 0; i < AInstances.size(); ++i)
    FCache[i] = AInstances[i] * ABaseTransform;
  FCacheUpdated = true;
  FInherited = true;
}

const std::vector<TMatrix3D>& TVantrelMeshInstances::ToArray() {
  // Rebuilds only a stale cache that has items. The returned list is never empty: at least the
  // identity for the mesh itself.
  if (!FCacheUpdated && Count() > 0)
    UpdateInstanceCache();
  if (FCache.empty())
    FCache.push_back(TMatrix3D::Identity());
  return FCache;
}

void TVantrelMeshInstances::Propagate() {
  // A mesh that is being destroyed pushes nothing to its sub-meshes.
  if (FMesh && !FMesh->ComponentState().Contains(TComponentStateItem::csDestroying))
    FMesh->UpdateSubMeshInstances(TMatrix3D::Identity(), FCache);
}

} // namespace vantrel
