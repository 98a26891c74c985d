// The model definition's size, its JSON form, and reading a whole model with the late-resolve
// list that links the parts once everything is read.

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "definitions/Vantrel.DefTypes.PictureNames.h"
#include "definitions/Vantrel.DefTypes.h"
#include "rtl/exceptions.h"
#include "rtl/json.h"
#include "rtl/net_encoding.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace vantrel {

namespace {

constexpr const char* DefaultBehaviourClass = "TMaterialBehaviourDef";

// Calls AProc with each element of the section, which must be an object (else EInvalidCast).
void ForEachObject(const TJSONArray* ASection, const std::function<void(const TJSONObject&)>& AProc) {
  if (!ASection)
    return;
  for (const TJSONValue* element : *ASection) {
    const auto* object = dynamic_cast<const TJSONObject*>(element);
    if (!object)
      throw EInvalidCast(rtl::messages::InvalidCast);
    AProc(*object);
  }
}

template <class TItems> std::unique_ptr<TJSONArray> ArrayOf(const TItems& AItems) {
  auto array = TJSONArray::Create();
  for (const auto* item : AItems)
    array->Add(item->ToJSON());
  return array;
}

// A tag's name as the metadata reader makes it from a member name (trimmed, one pair of quotes
// taken off).
std::string MetaTagName(std::string_view AName) {
  std::string name = Trim(AName);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"')
    name = Trim(std::string_view(name).substr(1, name.size() - 2));
  return name;
}

// The metadata reader turns every member into a tag, its own "Type" and "Id" included, so each
// load and save would add those two. A tag that only the object's own member gave is dropped; one
// that a later member of the same name gave (a file saved that way before) stays.
void DropBaseMemberTags(TModelMetaDef& AMeta, const TJSONObject& AValue) {
  int typeCount = 0;
  int idCount = 0;
  for (const TJSONPair* pair : AValue) {
    const std::string name = MetaTagName(pair->Name());
    typeCount += name == "Type";
    idCount += name == "Id";
  }
  if (typeCount != 1 && idCount != 1)
    return;
  std::vector<std::pair<std::string, TValue>> kept;
  for (const auto& tag : AMeta.GetTags())
    if (!(tag.Key == "Type" && typeCount == 1) && !(tag.Key == "Id" && idCount == 1))
      kept.emplace_back(tag.Key, tag.Value);
  AMeta.Clear();
  for (const auto& [name, value] : kept)
    AMeta.SetTag(name, value);
}

// Every node below ANode (the children, a joint's table, an armature's root), ANode included.
void CollectNodes(const TTransformDef* ANode, std::unordered_set<const TCustomDef*>& ALive) {
  if (!ANode || !ALive.insert(ANode).second)
    return;
  if (const auto* mesh = dynamic_cast<const TCustomMeshDef*>(ANode); mesh && mesh->GetMaterial())
    ALive.insert(mesh->GetMaterial());
  if (const auto* children = ANode->GetChildren())
    for (const TTransformDef* child : *children)
      CollectNodes(child, ALive);
  if (const auto* joint = dynamic_cast<const TJointDef*>(ANode); joint && joint->GetJoints())
    for (const auto& pair : *joint->GetJoints())
      CollectNodes(pair.Value, ALive);
  if (const auto* armature = dynamic_cast<const TArmatureDef*>(ANode))
    CollectNodes(armature->GetRoot(), ALive);
}

// An element of the model's "Lights" or "Cameras" list, and whether a definition of its kind and
// Id is made in the subtree of another element of either list.
struct TListedElement {
  const TJSONObject* Value;
  bool Light;
  std::string Id;
  bool Waits = false;
};

// The Ids of the lights and of the cameras that reading AElement makes below it, as the reader
// finds them: in "Children" lists (each child of the class its "Type" names) and in the "Joints"
// tables of joints, at any depth. Each Id once.
struct TIdsBelow {
  std::unordered_set<std::string> Lights, Cameras;
};

TIdsBelow IdsBelow(const TJSONObject& AElement) {
  TIdsBelow ids;
  // Objects still to visit, and whether each is a joint (whose table holds more nodes).
  std::vector<std::pair<const TJSONObject*, bool>> pending{{&AElement, false}};
  while (!pending.empty()) {
    const auto [object, joint] = pending.back();
    pending.pop_back();
    if (const auto* children = dynamic_cast<const TJSONArray*>(object->GetValue("Children")))
      for (const TJSONValue* item : *children)
        if (const auto* child = dynamic_cast<const TJSONObject*>(item)) {
          const TCustomDefClass& childClass = FindChildDefClass(TCustomDef::GetJSONString(*child, "Type"));
          if (childClass.InheritsFrom(TLightDef::StaticClass()))
            ids.Lights.insert(TCustomDef::GetJSONString(*child, "Id"));
          else if (childClass.InheritsFrom(TCameraDef::StaticClass()))
            ids.Cameras.insert(TCustomDef::GetJSONString(*child, "Id"));
          pending.emplace_back(child, childClass.InheritsFrom(TJointDef::StaticClass()));
        }
    if (const TJSONArray* joints = joint ? TCustomDef::GetJSONOptionalArray(*object, "Joints") : nullptr)
      for (const TJSONValue* item : *joints)
        if (const auto* entry = dynamic_cast<const TJSONObject*>(item))
          pending.emplace_back(entry, true);
  }
  return ids;
}

// The elements of "Lights", then those of "Cameras" (each must be an object, else EInvalidCast),
// with Waits set where the reading of another element makes a definition of the element's kind
// and Id.
std::vector<TListedElement> ListedElements(const TJSONObject& AValue) {
  std::vector<TListedElement> elements;
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Lights"), [&](const TJSONObject& AElement) {
    elements.push_back({&AElement, true, TCustomDef::GetJSONString(AElement, "Id")});
  });
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Cameras"), [&](const TJSONObject& AElement) {
    elements.push_back({&AElement, false, TCustomDef::GetJSONString(AElement, "Id")});
  });
  // Per kind and Id, how many elements make such a definition below them.
  std::unordered_map<std::string, size_t> lightsBelow, camerasBelow;
  std::vector<bool> ownBelow(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const TIdsBelow ids = IdsBelow(*elements[i].Value);
    for (const std::string& id : ids.Lights)
      ++lightsBelow[id];
    for (const std::string& id : ids.Cameras)
      ++camerasBelow[id];
    ownBelow[i] = (elements[i].Light ? ids.Lights : ids.Cameras).contains(elements[i].Id);
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const auto& below = elements[i].Light ? lightsBelow : camerasBelow;
    const auto found = below.find(elements[i].Id);
    elements[i].Waits = found != below.end() && found->second > (ownBelow[i] ? 1u : 0u);
  }
  return elements;
}

} // namespace

// ---- size ----

int64_t TModelDef::GetSize() const {
  int64_t size = inherited::GetSize() + StringByteSize(FFilename);
  size += int64_t(sizeof(FMaterials));
  for (const auto& pair : FMaterials)
    size += StringByteSize(pair.Key) + (pair.Value.Material ? pair.Value.Material->GetSize() : 0);
  const auto addList = [&size](const auto& AList) {
    if (!AList)
      return;
    size += int64_t(sizeof(*AList));
    for (const auto* item : *AList)
      size += item->GetSize();
  };
  addList(FArmatures);
  addList(FControllers);
  addList(FAnimations);
  return size;
}

// ---- writing ----

std::unique_ptr<TJSONObject> TModelDef::ToJSON() const {
  auto result = inherited::ToJSON();
  result->AddPair("Filename", TNetEncoding::URL().Encode(FFilename));
  if (FBehaviours)
    result->AddPair("Behaviours", ArrayOf(*FBehaviours));
  auto materials = TJSONArray::Create();
  // A layered material's sub-materials are in the table too, but their parent writes them: written
  // here as well, they were read twice and the load refused the repeated ids.
  for (const auto& pair : FMaterials)
    if (pair.Value.Material && !pair.Value.Material->GetParentMaterial())
      materials->Add(pair.Value.Material->ToJSON());
  result->AddPair("Materials", std::move(materials));
  if (FLights)
    result->AddPair("Lights", ArrayOf(*FLights));
  if (FCameras)
    result->AddPair("Cameras", ArrayOf(*FCameras));
  if (FArmatures)
    result->AddPair("Armatures", ArrayOf(*FArmatures));
  if (FControllers)
    result->AddPair("Controllers", ArrayOf(*FControllers));
  if (FAnimations)
    result->AddPair("Animations", ArrayOf(*FAnimations));
  if (FMetaData)
    result->AddPair("MetaData", FMetaData->ToJSON());
  return result;
}

// ---- reading ----

bool TModelDef::RegisterLateResolve(TCustomDef* ADef, const TJSONObject& AValue) {
  if (!FLateResolveList || !ADef)
    return false;
  FLateResolveList->TryAdd(ADef, &AValue);
  return true;
}

namespace {

// Counts beyond their data read as zeros (see the mesh reader), up to 1 MiB per count; this bounds
// their sum over a model's file. Legitimate files hold little zero fill: what a mesh declares, its
// data normally holds.
constexpr int64_t DefaultMaxZeroFillBytes = int64_t(64) << 20;
std::atomic<int64_t> gMaxModelZeroFill{DefaultMaxZeroFillBytes};

std::string ZeroFillLimitText(int64_t ALimit) {
  return ALimit % (int64_t(1) << 20) == 0 ? std::to_string(ALimit >> 20) + " MiB" : std::to_string(ALimit) + " bytes";
}

} // namespace

int64_t TModelDef::GetMaxZeroFillBytes() {
  return gMaxModelZeroFill.load();
}

void TModelDef::SetMaxZeroFillBytes(int64_t AValue) {
  gMaxModelZeroFill.store(std::max<int64_t>(AValue, 0));
}

void TModelDef::AddZeroFill(int64_t ABytes, std::string_view ACount) {
  if (!FLateResolveList || ABytes <= 0)
    return;
  const int64_t limit = gMaxModelZeroFill.load();
  if (ABytes > limit - FZeroFilled)
    throw EArgumentOutOfRangeException(
        Format("%s fills %d bytes with zeros beyond its data, which with the %d bytes filled before it "
               "exceeds the %s limit for a model's zero-filled data; raise it with "
               "TModelDef::SetMaxZeroFillBytes",
               {ACount, ABytes, FZeroFilled, ZeroFillLimitText(limit)}));
  FZeroFilled += ABytes;
}

void TModelDef::FromJSON(TModelDef* /*AModel*/, const TJSONObject& AValue) {
  // The list and the zero-fill count live for this call only, also when reading raises.
  std::unique_ptr<TLateResolveList> previous =
      std::exchange(FLateResolveList, std::make_unique<TLateResolveList>());
  const int64_t previousZeroFilled = std::exchange(FZeroFilled, 0);
  rtl::TScopeExit scope([this, &previous, previousZeroFilled] {
    FLateResolveList = std::move(previous);
    FZeroFilled = previousZeroFilled;
  });

  // The pictures are looked for beside the file the caller named, taken before the file's own
  // "Filename" replaces the model's name: the text of a file never chooses where the library reads.
  std::optional<std::string> pictureFolder = FolderOfTheModelFileRead(FFilename);
  FFilename = TNetEncoding::URL().Decode(GetJSONStringView(AValue, "Filename"));
  ReadBehaviours(AValue);
  {
    const TModelFileScope modelFile(std::move(pictureFolder), AValue.GetValue("Materials"));
    ReadMaterials(AValue);
  }
  inherited::FromJSON(this, AValue);
  // The armatures first: a light or camera under a joint is read there, and its copy in the
  // model's list is then known as held.
  ReadArmatures(AValue);
  ReadLightsAndCameras(AValue);
  ReadControllers(AValue);
  ReadAnimations(AValue);
  ReadMetaData(AValue);
  LateResolve();
}

void TModelDef::ReadBehaviours(const TJSONObject& AValue) {
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Behaviours"), [this](const TJSONObject& AElement) {
    // The first "Type" holds the qualified class name, the last one the plain name.
    std::string className = DefaultBehaviourClass;
    if (const TJSONValue* type = AElement.GetLastValue("Type")) {
      const auto* text = dynamic_cast<const TJSONString*>(type);
      className = text ? std::string(text->Value()) : std::string();
    }
    if (className != DefaultBehaviourClass)
      throw Exception(
          Format("reading model data failed - unsupported behaviour class \"%s\" found", {className}));
    TMaterialBehaviourDef* behaviour = AddNewMaterialBehaviour();
    behaviour->FromJSON(this, AElement);
    RegisterLateResolve(behaviour, AElement);
  });
}

void TModelDef::ReadMaterials(const TJSONObject& AValue) {
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Materials"), [this](const TJSONObject& AElement) {
    // The table owns a material once it registers under its Id; until then this holder does, so a
    // material refused for a taken id is freed.
    const auto held = [this](const TMaterialDef* AMaterial) {
      for (const auto& pair : FMaterials)
        if (pair.Value.Material == AMaterial)
          return true;
      return false;
    };
    auto material = MakeOwned<TMaterialDef>(this);
    try {
      material->FromJSON(this, AElement);
    } catch (...) {
      if (held(material.get()))
        static_cast<void>(material.release());
      throw;
    }
    // A material without Id does not register itself; the table keeps it under the empty id.
    if (!held(material.get()))
      AddMaterial(material->GetId(), material.get());
    RegisterLateResolve(material.release(), AElement);
  });
}

void TModelDef::ReadLightsAndCameras(const TJSONObject& AValue) {
  // A definition read in the tree is also written in its list; that element is not read again.
  // Tree membership is what a "Children" list or a joint table holds (the model's tree, its
  // armatures and the subtrees of listed nodes), not the owner: a tree light whose "Owner" text
  // names another node has dropped its owner but is still held. Each held definition stands for
  // one element of its list, so a list-only definition that shares its Id is still read.
  //
  // The held set and the unmatched held entries by Id are kept up to date as the lists grow (a
  // light read from the list lists the lights and cameras of its subtree after it), so every
  // element costs a lookup: rebuilding the set for each candidate made lists whose Ids repeat
  // cubic in their length.
  std::unordered_set<const TCustomDef*> held;
  const auto below = [&held](const TTransformDef* AParent) {
    if (const auto* children = AParent->GetChildren())
      for (const TTransformDef* child : *children)
        CollectNodes(child, held);
  };
  below(this);
  if (FArmatures)
    for (const TArmatureDef* armature : *FArmatures)
      CollectNodes(armature, held);
  using TUnmatched = std::unordered_map<std::string, std::deque<const TTransformDef*>>;
  TUnmatched unmatchedLights, unmatchedCameras;
  size_t lightsSeen = 0, camerasSeen = 0;
  // Takes in the entries listed since the last call: first their subtrees into the held set,
  // then the held ones among them, in list order, as candidates for their Id.
  const auto takeNewEntries = [&] {
    const size_t lights = FLights ? FLights->size() : 0, cameras = FCameras ? FCameras->size() : 0;
    for (size_t i = lightsSeen; i < lights; ++i)
      below((*FLights)[i]);
    for (size_t i = camerasSeen; i < cameras; ++i)
      below((*FCameras)[i]);
    const auto enqueue = [&held](const TTransformDef* AEntry, TUnmatched& AUnmatched) {
      if (held.contains(AEntry))
        AUnmatched[AEntry->GetId()].push_back(AEntry);
    };
    for (; lightsSeen < lights; ++lightsSeen)
      enqueue((*FLights)[lightsSeen], unmatchedLights);
    for (; camerasSeen < cameras; ++camerasSeen)
      enqueue((*FCameras)[camerasSeen], unmatchedCameras);
  };
  // Whether the element is the list's copy of a held definition not matched before.
  const auto readInTree = [&](TUnmatched& AUnmatched, const std::string& AId) {
    takeNewEntries();
    const auto found = AUnmatched.find(AId);
    if (found == AUnmatched.end() || found->second.empty())
      return false;
    found->second.pop_front();
    return true;
  };
  // A list element may stand for a definition in the subtree of an element listed after it (a
  // light under a camera: "Lights" comes first), which is held only once that element is read.
  // An element whose Id appears below another element therefore waits until every element that
  // does not has been read; it is then matched, or read if nothing holds it. Reading it at once
  // added a copy on every load and save.
  const std::vector<TListedElement> elements = ListedElements(AValue);
  const auto read = [&](const TListedElement& AElement) {
    if (readInTree(AElement.Light ? unmatchedLights : unmatchedCameras, AElement.Id))
      return;
    // Made under the model, the definition lists itself and the list owns it.
    TTransformDef* definition = AElement.Light ? static_cast<TTransformDef*>(New<TLightDef>(this))
                                               : static_cast<TTransformDef*>(New<TCameraDef>(this));
    definition->FromJSON(this, *AElement.Value);
    RegisterLateResolve(definition, *AElement.Value);
  };
  for (const TListedElement& element : elements)
    if (!element.Waits)
      read(element);
  for (const TListedElement& element : elements)
    if (element.Waits)
      read(element);
}

void TModelDef::ReadArmatures(const TJSONObject& AValue) {
  // "Humanoids" is the older name of the section, read only when "Armatures" is no array.
  const auto* armatures = dynamic_cast<const TJSONArray*>(AValue.GetValue("Armatures"));
  if (!armatures)
    armatures = dynamic_cast<const TJSONArray*>(AValue.GetValue("Humanoids"));
  ForEachObject(armatures, [this](const TJSONObject& AElement) {
    // Listed before it reads, so that what a failing read made stays owned; held until listed.
    TOwned<TArmatureDef> owned(New<TArmatureDef>(this));
    AddArmature(owned.get());
    TArmatureDef* armature = owned.release();
    armature->FromJSON(this, AElement);
    RegisterLateResolve(armature, AElement);
  });
}

TTransformDef* TModelDef::ControllerTarget(const std::string& AId) const {
  // A controller of the model itself is written with the model's Id, which no child carries.
  if (SameText(GetId(), AId) || SameText("#" + GetId(), AId))
    return const_cast<TModelDef*>(this);
  return FindChildById(AId, true);
}

void TModelDef::ReadControllers(const TJSONObject& AValue) {
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Controllers"), [this](const TJSONObject& AElement) {
    std::string targetId = GetJSONString(AElement, "Target");
    if (targetId.empty())
      targetId = GetJSONString(AElement, "Mesh");
    if (targetId.empty())
      throw Exception(
          Format("failed to load controller %s - mesh id not set", {GetJSONString(AElement, "Id")}));
    TOwned<TControllerDef> owned(New<TControllerDef>(ControllerTarget(targetId)));
    AddController(owned.get());
    TControllerDef* controller = owned.release();
    controller->FromJSON(this, AElement);
    RegisterLateResolve(controller, AElement);
  });
}

void TModelDef::ReadAnimations(const TJSONObject& AValue) {
  ForEachObject(TCustomDef::GetJSONOptionalArray(AValue, "Animations"), [this](const TJSONObject& AElement) {
    TOwned<TAnimationDef> owned(New<TAnimationDef>(this));
    AddAnimation(owned.get());
    TAnimationDef* animation = owned.release();
    animation->FromJSON(this, AElement);
    RegisterLateResolve(animation, AElement);
  });
}

void TModelDef::ReadMetaData(const TJSONObject& AValue) {
  if (!FMetaData)
    FMetaData = std::make_unique<TModelMetaDef>();
  const TJSONValue* member = AValue.GetValue("MetaData");
  if (!member)
    return;
  const auto* object = dynamic_cast<const TJSONObject*>(member);
  if (!object)
    throw EInvalidCast(rtl::messages::InvalidCast);
  FMetaData->FromJSON(this, *object);
  DropBaseMemberTags(*FMetaData, *object);
}

void TModelDef::CollectLiveDefs(std::unordered_set<const TCustomDef*>& ALive) const {
  CollectNodes(this, ALive);
  for (const TBehaviourDef* behaviour : *FBehaviours)
    ALive.insert(behaviour);
  for (const auto& pair : FMaterials)
    ALive.insert(pair.Value.Material);
  if (FLights)
    for (const TLightDef* light : *FLights)
      CollectNodes(light, ALive);
  if (FCameras)
    for (const TCameraDef* camera : *FCameras)
      CollectNodes(camera, ALive);
  if (FArmatures)
    for (const TArmatureDef* armature : *FArmatures)
      CollectNodes(armature, ALive);
  if (FControllers)
    for (const TControllerDef* controller : *FControllers) {
      ALive.insert(controller);
      CollectNodes(controller->GetSkin(), ALive);
    }
  if (FAnimations)
    for (const TAnimationDef* animation : *FAnimations)
      ALive.insert(animation);
}

void TModelDef::LateResolve() {
  // A definition registered while reading may have been freed since (a mesh below a joint that its
  // parent refused): only those the model still holds are visited.
  std::unordered_set<const TCustomDef*> live;
  CollectLiveDefs(live);
  for (const auto& entry : FLateResolveList->ToArray()) {
    if (!live.contains(entry.Key) || entry.Key->LateResolveFromJSON(this, *entry.Value))
      FLateResolveList->Remove(entry.Key);
  }
}

} // namespace vantrel
