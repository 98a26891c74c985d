// The default material source: part of the unit Vantrel.Material.Default.

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "materials/Vantrel.Material.Default.GLSL.h"
#include "materials/Vantrel.Material.Default.h"
#include "materials/Vantrel.Material.PassLink.h"
#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "ui/messages.h"
#include "ui/texture_bitmap.h"

namespace vantrel {

namespace {

// Counts nested InitializeMaterialDefault calls: the class is registered on the first call and
// unregistered only when the matching last FinalizeMaterialDefault brings the count back to zero.
int MaterialDefaultInitCount = 0;

// One standard entry: its name, the allowance flag that keeps it and its settings.
struct TStandardEntry {
  const char* Name;
  // Member function of the material that UpdateBitmapEntries calls on each refresh: true adds this
  // row's bitmap entry to the pool, false removes it.
  bool (TVantrelDefaultMaterial::*Allowed)() const;
  // Passed to AddBitmap as AFormat; the components argument is always RGBA8 for every row.
  TPixelFormatEx Format;
  // Passed to AddBitmap as AIsDynamic, and the two flags after it as AIgnoreInArray and
  // AProtectFormatSettings, in that order.
  bool Dynamic;
  bool IgnoreInArray;
  bool Protect;
  // Shader stage the texture is bound to; in the table below only the displacement map uses the
  // vertex shader.
  TContextShaderKind Stage;
  TVantrelTextureKind Kind;
};

// Written out rather than formatted: the entries are refreshed on every change of what the
// material allows.
constexpr std::array<const char*, 8> ShadowMapNames = {"ShadowMapTexture0", "ShadowMapTexture1", "ShadowMapTexture2",
                                                       "ShadowMapTexture3", "ShadowMapTexture4", "ShadowMapTexture5",
                                                       "ShadowMapTexture6", "ShadowMapTexture7"};

// Shorthands shared by the table rows and by the shadow-map rows in UpdateBitmapEntries.
constexpr auto PS = TContextShaderKind::PixelShader;
constexpr auto T2D = TVantrelTextureKind::Texture2D;

// Seven rows, walked in this order on each refresh; EnvironmentTexture is the only cube map, and
// only Texture0 uses BGRA without protected format settings.
const std::array<TStandardEntry, 7> StandardEntries = {{
    {"Texture0", &TVantrelDefaultMaterial::AllowTexture0, TPixelFormatEx::BGRA, false, true, false, PS, T2D},
    {"NormalMapTexture", &TVantrelDefaultMaterial::AllowNormalMapTexture, TPixelFormatEx::RGBA, false, true, true,
     PS, T2D},
    {"DisplacementMapTexture", &TVantrelDefaultMaterial::AllowDisplacementMapTexture, TPixelFormatEx::RGBA, false,
     true, true, TContextShaderKind::VertexShader, T2D},
    {"DepthTexture", &TVantrelDefaultMaterial::AllowDepthTexture, TPixelFormatEx::BGRA, true, false, true, PS, T2D},
    {"ReflectionTexture", &TVantrelDefaultMaterial::AllowReflectionTexture, TPixelFormatEx::RGBA, true, false, true,
     PS, T2D},
    {"RefractionTexture", &TVantrelDefaultMaterial::AllowRefractionTexture, TPixelFormatEx::RGBA, true, false, true,
     PS, T2D},
    {"EnvironmentTexture", &TVantrelDefaultMaterial::AllowEnvironmentTexture, TPixelFormatEx::RGBA, true, false,
     true, PS, TVantrelTextureKind::CubeMap},
}};

// Returns null when the builder, its globals or their function list is missing; otherwise looks in
// the function list for a node of the vertex or surface function type, chosen by AVertex.
TVantrelUserFunctionNode* UserFunction(TVantrelNodeBuilder* ABuilder, bool AVertex) {
  if (!ABuilder || !ABuilder->Globals() || !ABuilder->Globals()->Functions())
    return nullptr;
  TVantrelCompositeNode* functions = ABuilder->Globals()->Functions();
  if (AVertex)
    return functions->FindNode<TVantrelVertexShaderFuncNode>("", true);
  return functions->FindNode<TVantrelSurfaceShaderFuncNode>("", true);
}

} // namespace

TVantrelDefaultMaterialSource::TVantrelDefaultMaterialSource(TComponent* AOwner) : TMaterialSource(AOwner) {}

TVantrelDefaultMaterialSource::~TVantrelDefaultMaterialSource() = default;

void TVantrelDefaultMaterialSource::AfterConstruction() {
  // The material is made inside a build, so its own set-up and the standard entries below make
  // its texts once, when the build ends (here, or at the builder's EndBuild).
  BeginBuild();
  inherited::AfterConstruction();
  // The link map exists from here on, so GetInput and SetInput do nothing only before this point
  // or after BeforeDestruction has reset it.
  FInputs = std::make_unique<TVantrelPassInputs>();
  // The pool is created before the default bitmaps are refreshed, because that refresh adds
  // entries to it.
  CreateBitmapPool();
  // While streaming, the refresh is skipped and Loaded runs it once after the properties are read.
  if (!ComponentState().Contains(TComponentStateItem::csLoading))
    DoUpdateDefaultBitmaps();
  // The subscription id is kept so BeforeDestruction can unsubscribe; the handler captures this,
  // so it must not outlive the source.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
      [this](TObject* ASender, TMessageBase* AMessage) { DoOnContextReset(ASender, AMessage); });
  // Closes the bracket opened by BeginBuild above, letting the material make its texts once.
  EndBuild();
}

// FBuilds counts open BeginBuild calls; an EndBuild with no open build does nothing, and only the
// outermost one closes the material's rebuild bracket. Example: two BeginBuild calls, then
// EndBuild drops the count to 1 and returns, and the next EndBuild drops it to 0 and closes the
// bracket.
void TVantrelDefaultMaterialSource::EndBuild() {
  if (FBuilds == 0 || --FBuilds > 0)
    return;
  if (TVantrelDefaultMaterial* material = DefaultMaterial())
    material->CloseRebuildBracket();
}

void TVantrelDefaultMaterialSource::BeforeDestruction() {
  // std::exchange zeroes the id, so a second pass through here does not unsubscribe again.
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(std::exchange(FContextResetOvrId, 0));
  inherited::BeforeDestruction();
  // Each linked pass is told to stop sending free notifications to this source, so none reaches it
  // after its end.
  if (FInputs)
    for (const auto& pair : *FInputs)
      if (pair.Value)
        pair.Value->RemoveFreeNotification(this);
  // The pool is released before the link map; both pointers are null afterwards, which the guards
  // elsewhere check.
  FBitmaps.reset();
  FInputs.reset();
}

void TVantrelDefaultMaterialSource::Loaded() {
  inherited::Loaded();
  // Runs the refresh that AfterConstruction skipped during loading, inside one batch so the
  // material is updated once.
  DefaultMaterial()->Batched([&] { DoUpdateDefaultBitmaps(); });
}

TOwned<TMaterial> TVantrelDefaultMaterialSource::CreateMaterial() {
  // The material is made with this source as its owner; DefaultMaterial relies on it being this
  // type.
  return MakeOwned<TVantrelDefaultMaterial>(this);
}

TVantrelDefaultMaterial* TVantrelDefaultMaterialSource::DefaultMaterial() const {
  // Static cast: valid only while GetMaterial returns the material made by CreateMaterial, and may
  // be null when there is none.
  return static_cast<TVantrelDefaultMaterial*>(GetMaterial());
}

void TVantrelDefaultMaterialSource::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Only removals matter; inserts and other operations end here.
  if (AOperation != TOperation::opRemove)
    return;
  // A pass freed by the owner this source shares with it, while both are being destroyed, must
  // still leave the links: the source's own destruction tells every linked pass to forget it, and
  // a pass freed before would be touched after its end. Nothing else is updated then.
  const bool destroying = ComponentState().Contains(TComponentStateItem::csDestroying);
  // Behaviours are not told during destruction; GetBehaviours would return null then anyway.
  if (!destroying)
    if (TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours())
      behaviours->Notification(AComponent, AOperation);
  // Removals still clear links during destruction, so the map never holds a pointer to a freed
  // pass.
  if (!FInputs || !AComponent)
    return;
  // Every link to the removed pass is cleared, whatever its key; the keys stay.
  const bool depth = GetDepthPass() == AComponent;
  // Keys are collected first and set afterwards, so the map is not changed while it is being
  // iterated.
  std::vector<std::string> cleared;
  for (const auto& pair : *FInputs)
    if (pair.Value == AComponent)
      cleared.push_back(pair.Key);
  for (const std::string& key : cleared)
    FInputs->AddOrSetValue(key, nullptr);
  // Depth mapping is turned off when the removed pass was the depth pass, except while the source
  // is being destroyed.
  if (depth && !destroying)
    DefaultMaterial()->SetDepthMapping(false);
}

void TVantrelDefaultMaterialSource::DoOnContextReset(TObject*, const TMessageBase*) {
  // A context reset is handled like a pool update: the material receives the pool again.
  DoOnBitmapPoolUpdate(this);
}

// ---- colours ----

TAlphaColor TVantrelDefaultMaterialSource::ToColor(const TAlphaColorF& AValue) const {
  // Scales a channel to 0..255, rounds and clamps. Example: A=1, R=1.2, G=0.2, B=-0.2 gives 255,
  // 306 clamped to 255, 51, and -51 clamped to 0, so the packed value is 0xFFFF3300.
  auto channel = [](float AChannel) {
    return static_cast<uint32_t>(std::clamp<int64_t>(Round(static_cast<double>(AChannel) * 255.0), 0, 255));
  };
  // Packs as ARGB, with alpha in the highest byte.
  return (channel(AValue.A) << 24) | (channel(AValue.R) << 16) | (channel(AValue.G) << 8) | channel(AValue.B);
}

// Each byte colour is read and written through its float version, so the float value is the stored
// one and the byte colour is derived again on every read.
TAlphaColor TVantrelDefaultMaterialSource::GetDiffuse() const { return ToColor(GetDiffuseF()); }
void TVantrelDefaultMaterialSource::SetDiffuse(TAlphaColor AValue) { SetDiffuseF(TAlphaColorF::Create(AValue)); }
TAlphaColor TVantrelDefaultMaterialSource::GetEmissive() const { return ToColor(GetEmissiveF()); }
void TVantrelDefaultMaterialSource::SetEmissive(TAlphaColor AValue) { SetEmissiveF(TAlphaColorF::Create(AValue)); }
TAlphaColor TVantrelDefaultMaterialSource::GetAmbient() const { return ToColor(GetAmbientF()); }
void TVantrelDefaultMaterialSource::SetAmbient(TAlphaColor AValue) { SetAmbientF(TAlphaColorF::Create(AValue)); }
TAlphaColor TVantrelDefaultMaterialSource::GetSpecular() const { return ToColor(GetSpecularF()); }
void TVantrelDefaultMaterialSource::SetSpecular(TAlphaColor AValue) { SetSpecularF(TAlphaColorF::Create(AValue)); }
TAlphaColor TVantrelDefaultMaterialSource::GetClippingColor() const { return ToColor(GetClippingColorF()); }
void TVantrelDefaultMaterialSource::SetClippingColor(TAlphaColor AValue) {
  SetClippingColorF(TAlphaColorF::Create(AValue));
}

// ---- switches that keep the standard entries ----

void TVantrelDefaultMaterialSource::SetUseTexture0(bool AValue) {
  // The material change and the bitmap refresh share one batch; the refresh runs after the setter
  // so the allowance it reads already reflects the new value.
  DefaultMaterial()->Batched([&] {
    DefaultMaterial()->SetUseTexture0(AValue);
    UpdateDefaultBitmaps();
  });
}

void TVantrelDefaultMaterialSource::SetShadows(bool AValue) {
  DefaultMaterial()->Batched([&] {
    DefaultMaterial()->SetShadows(AValue);
    UpdateDefaultBitmaps();
  });
}

void TVantrelDefaultMaterialSource::SetShadowMethod(TVantrelShadowMethod AValue) {
  DefaultMaterial()->Batched([&] {
    DefaultMaterial()->SetShadowMethod(AValue);
    UpdateDefaultBitmaps();
  });
}

// ---- pass links ----

TVantrelPassLink* TVantrelDefaultMaterialSource::GetInput(const std::string& AKey) const {
  // Returns null with no map, for an unknown key, and for a key whose link was cleared; pass
  // starts as null for the case where TryGetValue finds nothing.
  if (!FInputs)
    return nullptr;
  TVantrelPassLink* pass = nullptr;
  FInputs->TryGetValue(AKey, pass);
  return pass;
}

void TVantrelDefaultMaterialSource::SetInput(const std::string& AKey, TVantrelPassLink* AValue) {
  if (!FInputs)
    return;
  // The old link is read before it is overwritten, so its notification can be released below.
  TVantrelPassLink* old = GetInput(AKey);
  FInputs->AddOrSetValue(AKey, AValue);
  // A pass of any owner tells the source of its end, so no link outlives its pass.
  if (AValue)
    AValue->FreeNotification(this);
  // Setting the same pass again keeps its notification; a different old pass is released only when
  // no other key still holds it.
  if (old && old != AValue)
    ReleasePassNotification(old);
}

void TVantrelDefaultMaterialSource::ReleasePassNotification(TVantrelPassLink* APass) {
  // Keeps the notification while any key still points to the pass. Example: one pass set as both
  // DepthTexture and ShadowMapTexture0 stays notified when only one of those links is replaced.
  // Callers must ensure FInputs exists.
  for (const auto& pair : *FInputs)
    if (pair.Value == APass)
      return;
  APass->RemoveFreeNotification(this);
}

void TVantrelDefaultMaterialSource::SetDepthPass(TVantrelPassLink* AValue) {
  SetInput("DepthTexture", AValue);
  // Depth mapping follows whether a pass is set: null turns it off.
  DefaultMaterial()->SetDepthMapping(AValue != nullptr);
}

TVantrelPassLink* TVantrelDefaultMaterialSource::GetShadowMapPass(int AIndex) const {
  // The index is formatted into the key unchecked, so 3 gives ShadowMapTexture3; only 0 to 7 match
  // a name in ShadowMapNames.
  return GetInput(Format("ShadowMapTexture%d", {AIndex}));
}

void TVantrelDefaultMaterialSource::SetShadowMapPass(int AIndex, TVantrelPassLink* AValue) {
  SetInput(Format("ShadowMapTexture%d", {AIndex}), AValue);
}

// ---- user functions ----

TStrings* TVantrelDefaultMaterialSource::GetVertexShader() const {
  // Null when the material's vertex node has no vertex function; otherwise this is the node's own
  // list, and edits made through it skip the Changed call that SetVertexShader makes.
  TVantrelUserFunctionNode* node = UserFunction(DefaultMaterial()->GetVertexShaderNode(), true);
  return node ? &node->SourceCode() : nullptr;
}

void TVantrelDefaultMaterialSource::SetVertexShader(TStrings* AValue) {
  // Does nothing without a function node; a null value clears the code, and Changed runs only when
  // a node was written.
  if (TVantrelUserFunctionNode* node = UserFunction(DefaultMaterial()->GetVertexShaderNode(), true)) {
    if (AValue)
      node->SourceCode().Assign(*AValue);
    else
      node->SourceCode().Clear();
    DefaultMaterial()->Changed();
  }
}

TStrings* TVantrelDefaultMaterialSource::GetSurfaceShader() const {
  TVantrelUserFunctionNode* node = UserFunction(DefaultMaterial()->GetFragmentShaderNode(), false);
  return node ? &node->SourceCode() : nullptr;
}

void TVantrelDefaultMaterialSource::SetSurfaceShader(TStrings* AValue) {
  // Same rules as SetVertexShader, applied to the surface function of the fragment node.
  if (TVantrelUserFunctionNode* node = UserFunction(DefaultMaterial()->GetFragmentShaderNode(), false)) {
    if (AValue)
      node->SourceCode().Assign(*AValue);
    else
      node->SourceCode().Clear();
    DefaultMaterial()->Changed();
  }
}

// ---- behaviours ----

TVantrelMaterialBehaviourCollection* TVantrelDefaultMaterialSource::GetBehaviours() const {
  // Returns null during destruction, so every behaviour method below stops touching the material
  // then.
  if (ComponentState().Contains(TComponentStateItem::csDestroying))
    return nullptr;
  return DefaultMaterial()->GetBehaviours();
}

void TVantrelDefaultMaterialSource::SetBehaviours(TVantrelMaterialBehaviourCollection* AValue) {
  // Ignored during destruction, as in GetBehaviours.
  if (!ComponentState().Contains(TComponentStateItem::csDestroying))
    DefaultMaterial()->SetBehaviours(AValue);
}

int TVantrelDefaultMaterialSource::IndexOfMaterialBehaviour(const TVantrelMaterialBehaviour* ABehaviour) const {
  TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours();
  if (!behaviours)
    return -1;
  // Linear search by behaviour pointer; returns -1 when the behaviour is absent or the collection
  // is unavailable.
  for (int i = 0; i < behaviours->Count(); ++i)
    if (behaviours->GetItem(i)->GetBehaviour() == ABehaviour)
      return i;
  return -1;
}

bool TVantrelDefaultMaterialSource::MaterialBehaviourAttached(const TVantrelMaterialBehaviour* ABehaviour) const {
  return IndexOfMaterialBehaviour(ABehaviour) >= 0;
}

void TVantrelDefaultMaterialSource::AttachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour) {
  TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours();
  // Adding the same behaviour twice is ignored, so each behaviour occupies at most one item.
  if (!behaviours || MaterialBehaviourAttached(ABehaviour))
    return;
  auto* item = static_cast<TVantrelMaterialBehaviourItem*>(behaviours->Add());
  // Display name is the source name, an underscore and the behaviour name: source Mat1 with
  // behaviour Glow gives Mat1_Glow, and a null behaviour gives Mat1_.
  item->SetDisplayName(Format("%s_%s", {Name(), ABehaviour ? ABehaviour->Name() : std::string()}));
  item->SetBehaviour(ABehaviour);
}

void TVantrelDefaultMaterialSource::DetachMaterialBehaviour(TVantrelMaterialBehaviour* ABehaviour) {
  const int index = IndexOfMaterialBehaviour(ABehaviour);
  if (index < 0)
    return;
  // Not null here, because a non-negative index above could only come from an existing collection.
  TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours();
  // Clearing first removes the behaviour's nodes, fires OnDetached and rebuilds the program; the
  // item's block leaves the program before it is freed.
  behaviours->GetItem(index)->SetBehaviour(nullptr);
  behaviours->Delete(index);
}

void TVantrelDefaultMaterialSource::ClearMaterialsBehaviours() {
  // Does nothing during destruction, when GetBehaviours returns null.
  if (TVantrelMaterialBehaviourCollection* behaviours = GetBehaviours())
    behaviours->Clear();
}

// ---- bitmaps ----

TBitmap* TVantrelDefaultMaterialSource::NamedBitmap(const std::string& AName, std::string_view AMessage) const {
  // Found entries return their bitmap; a missing entry gives null at design time and otherwise
  // throws with AMessage, which happens when the material does not allow that texture.
  if (TBitmap* bitmap = FindBitmapByName(AName))
    return bitmap;
  if (ComponentState().Contains(TComponentStateItem::csDesigning))
    return nullptr;
  throw Exception(std::string(AMessage));
}

TBitmap* TVantrelDefaultMaterialSource::GetTexture() const { return NamedBitmap("Texture0", STexture0NotActivated); }

void TVantrelDefaultMaterialSource::SetTexture(TBitmap* AValue) {
  DefaultMaterial()->Batched([&] {
    // Outside design time GetTexture throws when Texture0 is missing, so the steps after this
    // block run only while designing.
    if (TBitmap* bitmap = GetTexture()) {
      bitmap->Assign(AValue);
      return;
    }
    // A null bitmap never forces the Texture0 entry into existence.
    if (!AValue)
      return;
    // Allowance is refreshed before the entries, so UpdateBitmapEntries sees whether Texture0 is
    // now allowed; the second lookup handles an entry that is still not allowed.
    DefaultMaterial()->UpdateTextureAllowance();
    UpdateBitmapEntries();
    if (TBitmap* bitmap = FindBitmapByName("Texture0"))
      bitmap->Assign(AValue);
  });
}

TBitmap* TVantrelDefaultMaterialSource::GetNormalMap() const {
  return NamedBitmap("NormalMapTexture", SNormalMapNotActivated);
}

void TVantrelDefaultMaterialSource::SetNormalMap(TBitmap* AValue) {
  // Goes through NamedBitmap, so at run time setting a map whose entry is missing throws, while at
  // design time it is ignored.
  SetNamedBitmap("NormalMapTexture", SNormalMapNotActivated, AValue);
}

TBitmap* TVantrelDefaultMaterialSource::GetDisplacementMap() const {
  return NamedBitmap("DisplacementMapTexture", SDisplacementMapNotActivated);
}

void TVantrelDefaultMaterialSource::SetDisplacementMap(TBitmap* AValue) {
  SetNamedBitmap("DisplacementMapTexture", SDisplacementMapNotActivated, AValue);
}

TVector3D TVantrelDefaultMaterialSource::GetDisplacement() const {
  // Reads the first material slot of the shader data; the setter writes through
  // ShaderDataForPresets.
  return DefaultMaterial()->GetShaderData().Material[0].Displacement;
}

void TVantrelDefaultMaterialSource::SetDisplacement(const TVector3D& AValue) {
  DefaultMaterial()->ShaderDataForPresets().Material[0].Displacement = AValue;
}

float TVantrelDefaultMaterialSource::GetDisplacementComponent(int AIndex) const {
  const TVector3D value = GetDisplacement();
  const float components[4] = {value.X, value.Y, value.Z, value.W};
  // The index is clamped, so 5 reads W and -1 reads X.
  return components[std::clamp(AIndex, 0, 3)];
}

void TVantrelDefaultMaterialSource::SetDisplacementComponent(int AIndex, float AValue) {
  // The whole vector is read, one component changed, and the vector written back through
  // SetDisplacement.
  TVector3D value = GetDisplacement();
  float* components[4] = {&value.X, &value.Y, &value.Z, &value.W};
  *components[std::clamp(AIndex, 0, 3)] = AValue;
  SetDisplacement(value);
}

void TVantrelDefaultMaterialSource::SetNamedBitmap(const std::string& AName, std::string_view AMessage,
                                                   TBitmap* ABitmap) {
  if (TBitmap* bitmap = NamedBitmap(AName, AMessage))
    bitmap->Assign(ABitmap);
}

TPointF TVantrelDefaultMaterialSource::GetTextureTiling(int AIndex) const {
  // Without a pool the tiling is (0, 0); an item that is not a pool entry throws outside design
  // time and yields (0, 0) while designing.
  if (!FBitmaps)
    return {0, 0};
  auto* entry = dynamic_cast<TVantrelBitmapPoolEntry*>(FBitmaps->Items(AIndex));
  if (!entry) {
    if (!ComponentState().Contains(TComponentStateItem::csDesigning))
      throw Exception(std::string(SInvalidTextureIndex));
    return {0, 0};
  }
  return entry->GetTiling();
}

void TVantrelDefaultMaterialSource::SetTextureTiling(int AIndex, const TPointF& AValue) {
  if (!FBitmaps)
    return;
  DefaultMaterial()->Batched([&] {
    auto* entry = dynamic_cast<TVantrelBitmapPoolEntry*>(FBitmaps->Items(AIndex));
    if (!entry) {
      if (!ComponentState().Contains(TComponentStateItem::csDesigning))
        throw Exception(std::string(SInvalidTextureIndex));
      return;
    }
    entry->SetTiling(AValue);
    // The material receives the pool again inside the same batch, so the new tiling reaches it
    // with a single update.
    DoOnBitmapPoolUpdate(this);
  });
}

void TVantrelDefaultMaterialSource::CreateBitmapPool() {
  // Creates the pool only once, but sets the update handler on every call.
  if (!FBitmaps)
    FBitmaps = MakeOwned<TVantrelBitmapPool>(this);
  FBitmaps->SetOnUpdate(TNotifyEvent(this, &TVantrelDefaultMaterialSource::DoOnBitmapPoolUpdate));
}

void TVantrelDefaultMaterialSource::SetBitmaps(TVantrelBitmapPool* AValue) {
  DefaultMaterial()->Batched([&] {
    CreateBitmapPool();
    // The given pool's contents are copied into the source's own pool, which stays owned by the
    // source.
    FBitmaps->Assign(AValue);
  });
}

TVantrelBitmapPoolEntry* TVantrelDefaultMaterialSource::AddBitmap(std::string_view AName, TPixelFormatEx AComps,
                                                                  TPixelFormatEx AFormat,
                                                                  TVantrelTextureDataType ADataType, bool AIsDynamic,
                                                                  bool AIgnoreInArray, bool AProtectFormatSettings,
                                                                  TContextShaderKind AShaderKind,
                                                                  TVantrelTextureKind ATextureKind) {
  TVantrelBitmapPoolEntry* result = nullptr;
  DefaultMaterial()->Batched([&] {
    CreateBitmapPool();
    // The material's texture list is passed along so the pool can change it together with its
    // entries.
    result = FBitmaps->AddBitmap(AName, AComps, AFormat, ADataType, AIsDynamic, AIgnoreInArray,
                                 AProtectFormatSettings, AShaderKind, ATextureKind, DefaultMaterial()->GetTextures());
  });
  return result;
}

void TVantrelDefaultMaterialSource::RemoveBitmap(std::string_view AName) {
  // Does nothing without a pool.
  if (FBitmaps)
    FBitmaps->RemoveBitmap(AName, DefaultMaterial()->GetTextures());
}

TVantrelBitmapPoolEntry* TVantrelDefaultMaterialSource::FindBitmapEntryByName(std::string_view AName) const {
  return FBitmaps ? FBitmaps->FindEntryByName(AName) : nullptr;
}

TBitmap* TVantrelDefaultMaterialSource::FindBitmapByName(std::string_view AName) const {
  TVantrelBitmapPoolEntry* entry = FindBitmapEntryByName(AName);
  return entry ? entry->GetBitmap() : nullptr;
}

void TVantrelDefaultMaterialSource::DoOnBitmapPoolUpdate(TObject*) {
  // Makes sure the pool exists before handing it to the material, since a context reset can arrive
  // at any time.
  CreateBitmapPool();
  DefaultMaterial()->BitmapPoolChanged(FBitmaps.get());
}

void TVantrelDefaultMaterialSource::UpdateDefaultBitmaps() {
  DoUpdateDefaultBitmaps();
}

void TVantrelDefaultMaterialSource::DoUpdateDefaultBitmaps() {
  TVantrelDefaultMaterial* material = DefaultMaterial();
  // Allowance first: UpdateBitmapEntries decides from the Allow flags that this call refreshes.
  material->UpdateTextureAllowance();
  UpdateBitmapEntries();
}

void TVantrelDefaultMaterialSource::UpdateBitmapEntries() {
  TVantrelDefaultMaterial* material = DefaultMaterial();
  if (!material)
    return;
  // All additions and removals share one batch, so the material is updated once for the whole
  // refresh.
  material->Batched([&] {
    for (const TStandardEntry& row : StandardEntries) {
      // Calls the row's allowance method on the material through the member pointer.
      if ((material->*row.Allowed)())
        AddBitmap(row.Name, TPixelFormatEx::RGBA8, row.Format, TVantrelTextureDataType::dtUnsignedByte, row.Dynamic,
                  row.IgnoreInArray, row.Protect, row.Stage, row.Kind);
      else
        RemoveBitmap(row.Name);
    }
    // One allowance flag decides all eight shadow maps, so they are added or removed together.
    for (const char* name : ShadowMapNames) {
      if (material->AllowShadowMapTexture())
        AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, true,
                  false, true, PS, T2D);
      else
        RemoveBitmap(name);
    }
    // Runs after both loops, so the material receives the pool with every change already made.
    DoOnBitmapPoolUpdate(this);
  });
}

// ---- streaming ----

void TVantrelDefaultMaterialSource::RegisterProperties(TPropertyList& AList) {
  using T = TVantrelDefaultMaterialSource;
  // Properties with a Stored predicate decide for themselves whether they are written; the others
  // compare against the default given.
  AList.Add("ShadingModel", &T::GetShadingModel, &T::SetShadingModel).WithDefault(TVantrelShadingModel::smBlinnPhong)
      .Stored(&T::IsShadingModelStored);
  AList.Add("ShadingIntensity", &T::GetShadingIntensity, &T::SetShadingIntensity).WithDefault(1.0f);
  AList.Add("Brightness", &T::GetBrightness, &T::SetBrightness).WithDefault(1.0f);
  AList.Add("MeasureTime", &T::GetMeasureTime, &T::SetMeasureTime).WithDefault(false);
  // Color and Diffuse use the same getter and setter with the same white default, so both read and
  // write the one diffuse colour.
  AList.Add("Color", &T::GetDiffuse, &T::SetDiffuse)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFFFFFFFF), TypeInfoAlphaColor()));
  AList.Add("Diffuse", &T::GetDiffuse, &T::SetDiffuse)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFFFFFFFF), TypeInfoAlphaColor()));
  AList.Add("Emissive", &T::GetEmissive, &T::SetEmissive)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFF000000), TypeInfoAlphaColor()));
  AList.Add("Ambient", &T::GetAmbient, &T::SetAmbient)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFF808080), TypeInfoAlphaColor()))
      .Stored(&T::IsAmbientStored);
  AList.Add("Specular", &T::GetSpecular, &T::SetSpecular)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0xFFBFBFBF), TypeInfoAlphaColor()));
  AList.Add("Shininess", &T::GetShininess, &T::SetShininess).WithDefault(32.0f).Stored(&T::IsShininessStored);
  AList.Add("ClippingColor", &T::GetClippingColor, &T::SetClippingColor)
      .AsType(TypeInfoAlphaColor())
      .WithDefault(TValue::From(TAlphaColor(0), TypeInfoAlphaColor()));
  AList.Add("NormalIntensity", &T::GetNormalIntensity, &T::SetNormalIntensity)
      .WithDefault(1.0f)
      .Stored(&T::IsNormalIntensityStored);
  AList.Add("InverseNormalMapping", &T::GetInverseNormalMapping, &T::SetInverseNormalMapping).WithDefault(false);
  AList.Add("ParallaxLevels", &T::GetParallaxLevels, &T::SetParallaxLevels).WithDefault(int32_t(16));
  AList.Add("MetallicBias", &T::GetMetallicBias, &T::SetMetallicBias).WithDefault(0.25f);
  AList.Add("RoughnessBias", &T::GetRoughnessBias, &T::SetRoughnessBias).WithDefault(0.75f);
  AList.Add("AOBias", &T::GetAOBias, &T::SetAOBias).WithDefault(1.0f);
  AList.Add("NearLimit", &T::GetNearLimit, &T::SetNearLimit).WithDefault(1.0f);
  AList.Add("FarLimit", &T::GetFarLimit, &T::SetFarLimit).WithDefault(1000.0f);
  AList.Add("Shadows", &T::GetShadows, &T::SetShadows).WithDefault(false);
  AList.Add("ShadowMethod", &T::GetShadowMethod, &T::SetShadowMethod)
      .WithDefault(TVantrelShadowMethod::ShadowMapping);
  // Pass links are streamed as references to other components rather than as values.
  AList.Add("MainShadowMapPass", &T::GetMainShadowMapPass, &T::SetMainShadowMapPass).AsReference();
  AList.Add("DepthPass", &T::GetDepthPass, &T::SetDepthPass).AsReference();
  AList.Add("Reflections", &T::GetReflections, &T::SetReflections).WithDefault(false);
  AList.Add("ReflectionPass", &T::GetReflectionPass, &T::SetReflectionPass).AsReference();
  AList.Add("ReflectionPower", &T::GetReflectionPower, &T::SetReflectionPower).WithDefault(0.0f);
  AList.Add("Refractions", &T::GetRefractions, &T::SetRefractions).WithDefault(false);
  AList.Add("RefractionPass", &T::GetRefractionPass, &T::SetRefractionPass).AsReference();
  AList.Add("RefractionPower", &T::GetRefractionPower, &T::SetRefractionPower).WithDefault(0.0f);
  AList.Add("Environment", &T::GetEnvironment, &T::SetEnvironment).WithDefault(false);
  AList.Add("EnvironmentPass", &T::GetEnvironmentPass, &T::SetEnvironmentPass).AsReference();
  AList.Add("VertexShader", &T::GetVertexShader, &T::SetVertexShader);
  AList.Add("SurfaceShader", &T::GetSurfaceShader, &T::SetSurfaceShader);
  AList.Add("Behaviours", &T::GetBehaviours, &T::SetBehaviours);
  AList.Add("Bitmaps", &T::GetBitmaps, &T::SetBitmaps);
}

void InitializeMaterialDefault() {
  // Only the first call registers the class; later calls just raise the count.
  if (MaterialDefaultInitCount++ > 0)
    return;
  RegisterClass(TVantrelDefaultMaterialSource::StaticClass());
}

void FinalizeMaterialDefault() {
  // A call made with no matching initialise does nothing; the class is unregistered only when the
  // count returns to zero.
  if (MaterialDefaultInitCount == 0 || --MaterialDefaultInitCount > 0)
    return;
  UnRegisterClass(TVantrelDefaultMaterialSource::StaticClass());
}

} // namespace vantrel
