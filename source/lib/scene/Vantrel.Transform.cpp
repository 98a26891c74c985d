/*
 * A scene node that keeps its local matrix, position, scale and rotation angles in step and copies
 * its settings to and from a transform definition. LoadFromDefinition records the definition,
 * splits its matrix into position, scale and rotation, and then lets any stored property keys
 * override those parts. StoreToDefinition writes the local matrix and the same keys back. The
 * Rotation property is a vector converted through quaternions to and from RotationAngle's Euler
 * angles. InitializeTransform and FinalizeTransform share a counter, so only the first call
 * registers the class and only the matching last call unregisters it.
 */
#include "scene/Vantrel.Transform.h"

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/properties.h"
#include "scene/Vantrel.Scene.Internal.h"
#include "utils/Vantrel.Utils.Math.h"
#include "utils/Vantrel.Utils.Quaternions.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelTransform, "Vantrel.Transform", &TVantrelTransform::RegisterProperties)

namespace {

// A key's value as an ordinal of an enumeration with ACount elements; other numbers raise
// EInvalidCast.
int32_t OrdinalOf(const TValue& AValue, int32_t ACount) {
  // With ACount 2, only 0 and 1 pass; -1 or 2 throw instead of becoming an out-of-range
  // enumeration value.
  const int32_t ordinal = AValue.AsInteger();
  if (ordinal < 0 || ordinal >= ACount)
    throw EInvalidCast(rtl::messages::InvalidCast);
  return ordinal;
}

using detail::ApplyKey;

} // namespace

TVantrelTransform::TVantrelTransform(TComponent* AOwner) : TVantrelControl(AOwner) {
  // Hit testing starts off; a definition's "HitTest" key can turn it back on in
  // ApplyDefinitionProperties.
  SetHitTest(false);
}

void TVantrelTransform::RegisterProperties(TPropertyList& AList) {
  // All three are computed from other state, such as Rotation from RotationAngle, so none of them
  // is stored on its own.
  AList.Add("Rotation", &TVantrelTransform::GetRotation, &TVantrelTransform::SetRotation).Stored(false);
  AList.Add("Angles", &TVantrelTransform::GetAngles, &TVantrelTransform::SetAngles).Stored(false);
  AList.Add("TransformMatrix", &TVantrelTransform::GetTransformMatrix, &TVantrelTransform::SetTransformMatrix)
      .Stored(false);
}

TVector3D TVantrelTransform::GetRotation() const {
  // The chain runs Euler angles to quaternion to vector. SetRotation inverts it with the same 0
  // argument, so the two conversions stay matched.
  return QuaternionToVector(Quaternion3DToQuaternion(EulerToQuaternion(RotationAngle()->Point(), 0)));
}

void TVantrelTransform::SetRotation(const TVector3D& AValue) {
  const TQuaternion3D rotation = QuaternionToQuaternion3D(VectorToQuaternion(AValue));
  // The angles go in through SetPointNoChange before the quaternion is set. The saved angle is
  // cleared, and only then is the local matrix rebuilt from the new values.
  RotationAngle()->SetPointNoChange(QuaternionToEuler(rotation, 0));
  SetQuaternionValue(rotation);
  SetSavedRotationAngle({});
  RecalcLocalMatrix(this);
}

void TVantrelTransform::BuildHierarchy(TTransformDef*) {
  throw EAbstractError(rtl::messages::AbstractError);
}

void TVantrelTransform::SetLocalTransformMatrix(const TMatrix3D& AMatrix) {
  SetLocalMatrixValue(AMatrix);
  // The matrix is split into translation, scale and rotation. The quaternion is set first, and the
  // Euler angles are derived from it.
  Position()->SetPointNoChange(MatrixGetTranslation(AMatrix));
  Scale()->SetPointNoChange(MatrixGetScale(AMatrix));
  const TQuaternion3D rotation = MatrixGetRotation(AMatrix);
  SetQuaternionValue(rotation);
  RotationAngle()->SetPointNoChange(QuaternionToEuler(rotation, 0));
  SetSavedRotationAngle({});
  // The rendering list is rebuilt and the node repainted, since its matrix has changed.
  RebuildRenderingList();
  Repaint();
}

void TVantrelTransform::LoadFromDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  // A definition of another type throws before SetDef, so the node keeps its current state.
  if (!def)
    throw Exception(SNoTransformDef);
  SetDef(ADef);
  // The matrix goes first, so any Position, Scale or RotationAngle keys applied afterwards
  // override the parts taken from it.
  SetLocalTransformMatrix(def->GetTransform());
  ApplyDefinitionProperties(def);
}

void TVantrelTransform::ApplyDefinitionProperties(TTransformDef* ADef) {
  const TProperties& props = ADef->GetProperties();
  ApplyKey(props, "FrustumCullingCheck", [&](const TValue& V) { SetFrustumCullingCheck(V.AsBoolean()); });
  ApplyKey(props, "HitTest", [&](const TValue& V) { SetHitTest(V.AsBoolean()); });
  ApplyKey(props, "Locked", [&](const TValue& V) { SetLocked(V.AsBoolean()); });
  ApplyKey(props, "Opaque", [&](const TValue& V) { SetOpaque(V.AsBoolean()); });
  ApplyKey(props, "Opacity", [&](const TValue& V) { SetOpacity(V.AsSingle()); });
  ApplyKey(props, "VisibleContextMenu", [&](const TValue& V) { SetVisibleContextMenu(V.AsBoolean()); });
  ApplyKey(props, "TwoSide", [&](const TValue& V) { SetTwoSide(V.AsBoolean()); });
  ApplyKey(props, "Visible", [&](const TValue& V) { SetVisible(V.AsBoolean()); });
  ApplyKey(props, "ZWrite", [&](const TValue& V) { SetZWrite(V.AsBoolean()); });
  // Projection and DragMode are range-checked against two ordinals, while Cursor is cast without a
  // check.
  ApplyKey(props, "Projection", [&](const TValue& V) { SetProjection(TProjection(OrdinalOf(V, 2))); });
  ApplyKey(props, "Cursor", [&](const TValue& V) { SetCursor(TCursor(V.AsInteger())); });
  ApplyKey(props, "DragMode", [&](const TValue& V) { SetDragMode(TDragMode(OrdinalOf(V, 2))); });
  ApplyKey(props, "Position", [&](const TValue& V) { Position()->SetPoint(V.AsType<TPoint3D>()); });
  ApplyKey(props, "Scale", [&](const TValue& V) { Scale()->SetPoint(V.AsType<TPoint3D>()); });
  // The stored angles alone build the rotation: the one decomposed from the matrix is dropped
  // first, or it would be turned a second time by the full angles.
  ApplyKey(props, "RotationAngle", [&](const TValue& V) {
    const TPoint3D angles = V.AsType<TPoint3D>();
    ResetRotationAngle();
    RotationAngle()->SetPoint(angles);
  });
  ApplyKey(props, "Width", [&](const TValue& V) { SetWidth(V.AsSingle()); });
  ApplyKey(props, "Height", [&](const TValue& V) { SetHeight(V.AsSingle()); });
  ApplyKey(props, "Depth", [&](const TValue& V) { SetDepth(V.AsSingle()); });
}

void TVantrelTransform::StoreToDefinition(TCustomDef* ADef) {
  auto* def = dynamic_cast<TTransformDef*>(ADef);
  // A definition of the wrong type is skipped here without an error, unlike in LoadFromDefinition.
  if (!def)
    return;
  def->SetTransform(LocalMatrix());
  TProperties& props = def->GetProperties();
  // ApplyDefinitionProperties does not read this key back.
  props.AddOrSetValue("ExtendedClassName", TValue::From(ClassType().QualifiedName()));
  props.AddOrSetValue("FrustumCullingCheck", TValue::From(FrustumCullingCheck()));
  props.AddOrSetValue("HitTest", TValue::From(HitTest()));
  props.AddOrSetValue("Locked", TValue::From(Locked()));
  props.AddOrSetValue("Opaque", TValue::From(Opaque()));
  props.AddOrSetValue("Opacity", TValue::From(Opacity()));
  props.AddOrSetValue("VisibleContextMenu", TValue::From(VisibleContextMenu()));
  props.AddOrSetValue("TwoSide", TValue::From(TwoSide()));
  props.AddOrSetValue("Visible", TValue::From(Visible()));
  props.AddOrSetValue("ZWrite", TValue::From(ZWrite()));
  // Enumerations are stored as int32 ordinals, which is the form OrdinalOf and the Cursor cast
  // expect on load.
  props.AddOrSetValue("Projection", TValue::From(int32_t(Projection())));
  props.AddOrSetValue("Cursor", TValue::From(int32_t(Cursor())));
  props.AddOrSetValue("DragMode", TValue::From(int32_t(DragMode())));
  props.AddOrSetValue("Position", TValue::From(Position()->Point()));
  props.AddOrSetValue("Scale", TValue::From(Scale()->Point()));
  props.AddOrSetValue("RotationAngle", TValue::From(RotationAngle()->Point()));
  props.AddOrSetValue("Width", TValue::From(Width()));
  props.AddOrSetValue("Height", TValue::From(Height()));
  props.AddOrSetValue("Depth", TValue::From(Depth()));
}

namespace {

// The count of initializations still open, shared by InitializeTransform and FinalizeTransform.
int TransformInitCount = 0;

} // namespace

void InitializeTransform() {
  // On the first call the count goes from 0 to 1 and the class is registered. A second call moves
  // it from 1 to 2 and returns.
  if (TransformInitCount++ > 0)
    return;
  RegisterClass(TVantrelTransform::StaticClass());
}

void FinalizeTransform() {
  // At a count of zero nothing happens, so an extra call cannot go negative. From 2, the first
  // call leaves 1, and the second reaches 0 and unregisters.
  if (TransformInitCount == 0 || --TransformInitCount > 0)
    return;
  UnRegisterClass(TVantrelTransform::StaticClass());
}

} // namespace vantrel
