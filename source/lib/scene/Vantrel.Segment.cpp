/*
 * Builds segment controls from segment definitions: LoadFromDefinition binds the definition and
 * names the control, then BuildChildControls creates one owned, parented, unstored control per
 * child by its definition kind and loads it, so nested segments recurse through the same path.
 * Class registration is counted.
 */
#include "scene/Vantrel.Segment.h"

#include "definitions/Vantrel.DefTypes.h"
#include "rtl/sysutils.h"
#include "scene/Vantrel.Group.h"
#include "scene/Vantrel.Mesh.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelSegment, "Vantrel.Segment")

void TVantrelSegment::LoadFromDefinition(TCustomDef* ADef) {
  // Runs before the cast, so a definition of another kind raises only after the transform has
  // loaded it.
  inherited::LoadFromDefinition(ADef);
  auto* def = CheckedCast<TSegmentDef>(ADef);
  SetDef(def);
  if (QualifiedName().empty())
    SetQualifiedName(def->GetId());
  SetName(def->GetQualifiedComponentName());
  BuildHierarchy(def);
}

void TVantrelSegment::BuildHierarchy(TTransformDef* ADef) {
  BuildChildControls(*this, ADef, false);
}

void BuildChildControls(TVantrelTransform& AParent, TTransformDef* ADef, bool AGroups) {
  const TObjectList<TTransformDef>* children = ADef ? ADef->GetChildren() : nullptr;
  if (!children)
    return;
  for (TTransformDef* child : *children) {
    TVantrelTransform* control = nullptr;
    // The kinds are checked in this order, and the first one that matches decides the control.
    if (dynamic_cast<TVertexGroupDef*>(child))
      control = New<TVantrelVertexGroup>(&AParent);
    else if (dynamic_cast<TMeshDef*>(child))
      control = New<TVantrelMesh>(&AParent);
    else if (dynamic_cast<TSegmentDef*>(child))
      control = New<TVantrelSegment>(&AParent);
    else if (AGroups && dynamic_cast<TGroupDef*>(child))
      control = New<TVantrelGroup>(&AParent);
    else
      throw Exception(Format(SHierarchyTypeNotSupported, child->ClassName()));
    control->SetStored(false);
    // A mesh parented to a mesh joins its Meshes there.
    control->SetParent(&AParent);
    control->LoadFromDefinition(child);
  }
}

namespace {

int SegmentInitCount = 0;

} // namespace

void InitializeSegment() {
  // Only the first call registers; a second call leaves the count at 2 and registers nothing.
  if (SegmentInitCount++ > 0)
    return;
  RegisterClass(TVantrelSegment::StaticClass());
}

void FinalizeSegment() {
  // A call while the count is 0 does nothing; only the call that brings the count back to 0
  // unregisters.
  if (SegmentInitCount == 0 || --SegmentInitCount > 0)
    return;
  UnRegisterClass(TVantrelSegment::StaticClass());
}

} // namespace vantrel
