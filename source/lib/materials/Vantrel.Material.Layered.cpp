/*
 * Implements the three parts of the layered material: items that each point at a material source,
 * a collection that forwards removal notices to them, and a material that draws with two fixed
 * GLSL shaders. When an item takes or drops a source, it reports this to the owning layered
 * source. That source keeps a free notification on every source that some layer holds, so a freed
 * source reaches each item through the layered source's Notification and the collection. The
 * material registers its shaders in DoInitialize and releases them in BeforeDestruction; between
 * DoApply and DoReset it is the context's current layered material.
 */
#include "materials/Vantrel.Material.Layered.h"

#include <cstdint>
#include <string>

#include "rtl/sysutils.h"
#include "ui/shaders.h"

namespace vantrel {

RTL_DEFINE_CLASS(TVantrelLayeredMaterialItem, "Vantrel.Material.Layered")
RTL_DEFINE_CLASS(TVantrelLayeredMaterialCollection, "Vantrel.Material.Layered")
RTL_DEFINE_CLASS(TVantrelLayeredMaterial, "Vantrel.Material.Layered")
RTL_DEFINE_CLASS(TVantrelLayeredMaterialSource, "Vantrel.Material.Layered")

namespace {

// The vertex shader dots the position with each of the four vec4 rows of _MVPMatrix and passes the
// clip-space result on as v_WorldProjViewVertPos.
constexpr const char* SLayeredVertex =
    "#version 430\r\n\r\n\r\n"
    "uniform vec4 _MVPMatrix[4];\r\n"
    "in vec3 a_Position;\r\n"
    "out vec4 v_WorldProjViewVertPos;\r\n"
    "void main(){\r\n"
    "  vec4 v = vec4(a_Position, 1.0);\r\n"
    "  vec4 r = vec4(dot(_MVPMatrix[0], v), dot(_MVPMatrix[1], v), dot(_MVPMatrix[2], v), dot(_MVPMatrix[3], v));\r\n"
    "  v_WorldProjViewVertPos = r;\r\n"
    "  gl_Position = r;\r\n"
    "}\r\n";

// The pixel shader fills five outputs at locations 0 to 4. All are zero except o_Position, which
// holds the interpolated xyz with the fragment depth in w.
constexpr const char* SLayeredPixel =
    "#version 430\r\n\r\n\r\n"
    "in vec4 v_WorldProjViewVertPos;\r\n"
    "layout(location = 0) out vec4 o_Albedo;\r\n"
    "layout(location = 1) out float o_Alpha;\r\n"
    "layout(location = 2) out vec4 o_Position;\r\n"
    "layout(location = 3) out vec3 o_Normals;\r\n"
    "layout(location = 4) out vec3 o_Emissive;\r\n"
    "void main(){\r\n"
    "  o_Albedo = vec4(0.0, 0.0, 0.0, 0.0);\r\n"
    "  o_Alpha = 0.0;\r\n"
    "  o_Position = vec4(v_WorldProjViewVertPos.xyz, gl_FragCoord.z);\r\n"
    "  o_Normals = vec3(0.0, 0.0, 0.0);\r\n"
    "  o_Emissive = vec3(0.0, 0.0, 0.0);\r\n"
    "}\r\n";

// Wraps a null-terminated GLSL text as a shader source: the text's bytes without the terminator,
// plus the variable list.
TContextShaderSource GLSLSource(const char* ACode, std::vector<TContextShaderVariable> AVariables) {
  const std::string code(ACode);
  return {TContextShaderArch::GLSL, std::vector<uint8_t>(code.begin(), code.end()), std::move(AVariables)};
}

} // namespace

// ---- items ------------------------------------------------------------------------------------------

TVantrelLayeredMaterialSource* TVantrelLayeredMaterialItem::LayeredSource() const {
  // Returns nullptr when the item is in no collection, or when the collection's owner is not a
  // layered source.
  return Collection() ? dynamic_cast<TVantrelLayeredMaterialSource*>(Collection()->GetOwner()) : nullptr;
}

void TVantrelLayeredMaterialItem::SetMaterial(TMaterialSource* AValue) {
  // Returning early on the same source keeps a repeated set from registering or dropping
  // notifications.
  if (AValue == FMaterial)
    return;
  TMaterialSource* old = FMaterial;
  // FMaterial changes before the source is told, so AnyLayerHolds no longer counts this item when
  // it decides whether to drop the old source's notification.
  FMaterial = AValue;
  if (TVantrelLayeredMaterialSource* source = LayeredSource())
    source->LayerMaterialChanged(old, AValue);
}

void TVantrelLayeredMaterialItem::BeforeDestruction() {
  // Clearing through the setter lets the source drop its notification on the old material when no
  // other layer holds it.
  SetMaterial(nullptr);
  inherited::BeforeDestruction();
}

void TVantrelLayeredMaterialItem::Notification(TComponent* AComponent, TOperation AOperation) {
  // The source is not told here, because the component itself is going away.
  if (AOperation == TOperation::opRemove && AComponent == FMaterial)
    FMaterial = nullptr;
}

void TVantrelLayeredMaterialItem::AssignTo(TPersistent* ADest) const {
  auto* item = dynamic_cast<TVantrelLayeredMaterialItem*>(ADest);
  if (!item) {
    inherited::AssignTo(ADest);
    return;
  }
  item->SetDisplayName(FName);
  // Setting through the setter makes the target's own layered source register for the material.
  item->SetMaterial(FMaterial);
}

TVantrelLayeredMaterialCollection::TVantrelLayeredMaterialCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, TVantrelLayeredMaterialItem::StaticClass()) {}

void TVantrelLayeredMaterialCollection::Notification(TComponent* AComponent, TOperation AOperation) {
  for (int i = 0; i < Count(); ++i)
    Item(i)->Notification(AComponent, AOperation);
}

// ---- the material ---------------------------------------------------------------------------------

const char* TVantrelLayeredMaterial::VertexText() {
  return SLayeredVertex;
}

const char* TVantrelLayeredMaterial::PixelText() {
  return SLayeredPixel;
}

void TVantrelLayeredMaterial::DoInitialize() {
  // The material's address names its shaders: unique among live materials, and a freed
  // material unregisters its shaders and removes its program before the address can return.
  const std::string serial = std::to_string(reinterpret_cast<uintptr_t>(this));
  // The variable list declares the MVPMatrix uniform as a matrix variable; the pixel shader
  // declares none.
  FVertexShader = TShaderManager::RegisterShaderFromData(
      "Layered-" + serial + ".fvs", TContextShaderKind::VertexShader, "",
      {GLSLSource(SLayeredVertex, {{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4}})});
  FPixelShader = TShaderManager::RegisterShaderFromData("Layered-" + serial + ".fps", TContextShaderKind::PixelShader,
                                                        "", {GLSLSource(SLayeredPixel, {})});
}

void TVantrelLayeredMaterial::BeforeDestruction() {
  // The program is removed only when both shaders were registered.
  if (FVertexShader && FPixelShader)
    TVantrelContext::RemoveProgram(FVertexShader, FPixelShader);
  for (TContextShader** shader : {&FVertexShader, &FPixelShader}) {
    TShaderManager::UnregisterShader(*shader);
    *shader = nullptr;
  }
  inherited::BeforeDestruction();
}

int32_t TVantrelLayeredMaterial::GetMaterialsCount() const {
  return FSource ? FSource->GetMaterials()->Count() : 0;
}

TVantrelLayeredMaterialItem* TVantrelLayeredMaterial::GetMaterialItem(TContext3D*, int32_t AIndex) const {
  // With three layers, index 3 or more returns nullptr; without a source, every index returns
  // nullptr.
  if (!FSource || AIndex >= GetMaterialsCount())
    return nullptr;
  // A negative index reaches the collection, which raises its index error.
  return FSource->GetMaterials()->Item(AIndex);
}

TMaterialSource* TVantrelLayeredMaterial::GetLayerMaterial(TContext3D* AContext, int32_t AIndex) const {
  const TVantrelLayeredMaterialItem* item = GetMaterialItem(AContext, AIndex);
  return item ? item->GetMaterial() : nullptr;
}

void TVantrelLayeredMaterial::DoApply(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  // The exception is raised before the inherited apply, so a foreign context gets no shaders set.
  if (!context)
    throw EInvalidCast(rtl::messages::InvalidCast);
  inherited::DoApply(AContext);
  context->SetCurrentLayeredMaterial(this);
}

void TVantrelLayeredMaterial::DoReset(TContext3D* AContext) {
  auto* context = dynamic_cast<TVantrelContext*>(AContext);
  // The comparison goes through the interface pointer, the type the context holds, so a different
  // layered material made current since is left in place.
  if (context && context->GetCurrentLayeredMaterial() == static_cast<ILayeredPassMaterial*>(this))
    context->SetCurrentLayeredMaterial(nullptr);
}

// ---- the source -----------------------------------------------------------------------------------

TVantrelLayeredMaterialSource::TVantrelLayeredMaterialSource(TComponent* AOwner)
    : TMaterialSource(AOwner), FMaterials(MakeOwned<TVantrelLayeredMaterialCollection>(this)) {}

TVantrelLayeredMaterialSource::~TVantrelLayeredMaterialSource() {
  // The flag is set before the collection goes, so the items' BeforeDestruction, which reaches
  // LayerMaterialChanged, skips the scan of the half-destroyed list.
  FDestroying = true;
  FMaterials.reset();
}

TOwned<TMaterial> TVantrelLayeredMaterialSource::CreateMaterial() {
  return TVantrelLayeredMaterial::Create(this);
}

void TVantrelLayeredMaterialSource::SetMaterials(const TVantrelLayeredMaterialCollection* AValue) {
  // Assign copies each item, and the copies take their materials through SetMaterial, so this
  // source registers for them.
  FMaterials->Assign(AValue);
}

TVantrelLayeredMaterialItem* TVantrelLayeredMaterialSource::AddLayer(const std::string& AName,
                                                                    TMaterialSource* AMaterial) {
  // The item joins the collection before its material is set, so LayeredSource finds this source
  // and the notification gets registered.
  auto* item = static_cast<TVantrelLayeredMaterialItem*>(FMaterials->Add());
  item->SetDisplayName(AName);
  item->SetMaterial(AMaterial);
  return item;
}

bool TVantrelLayeredMaterialSource::AnyLayerHolds(const TMaterialSource* AMaterial) const {
  // A linear scan; a source held by several layers stops at the first match.
  for (int i = 0; i < FMaterials->Count(); ++i)
    if (FMaterials->Item(i)->GetMaterial() == AMaterial)
      return true;
  return false;
}

void TVantrelLayeredMaterialSource::LayerMaterialChanged(TMaterialSource* AOld, TMaterialSource* ANew) {
  // A layer that names this layered source itself neither registers nor drops a notification.
  if (ANew && ANew != this)
    ANew->FreeNotification(this);
  // The items' lists may be half torn down while the source is destroyed; its own destruction
  // drops every registration anyway.
  if (AOld && AOld != this && !FDestroying && !AnyLayerHolds(AOld))
    AOld->RemoveFreeNotification(this);
}

void TVantrelLayeredMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // After the destructor's reset FMaterials is null, so a notification during the rest of
  // destruction is not forwarded.
  if (FMaterials)
    FMaterials->Notification(AComponent, AOperation);
}

} // namespace vantrel
