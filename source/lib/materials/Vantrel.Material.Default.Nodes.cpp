/*
 * Implements the node graph's behaviour. Weak links register with their target's builder, which
 * keeps a multimap from node to link so that freeing a node clears every link to it. Composite
 * nodes own their children and append text to one buffer, skipping any child whose define gates
 * fail, while operation and statement nodes write their operands without gating. The builder makes
 * its tree lazily through EnsureTree and layers its own defines over an optional shared table plus
 * a set of hidden names. Each define change takes a new stamp from one process-wide counter, and
 * uniform block bindings are handed out as the lowest free slot.
 */
#include "materials/Vantrel.Material.Default.Nodes.h"

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstring>

#include "materials/Vantrel.Material.Default.TextCache.h"
#include "rtl/exceptions.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace vantrel {

namespace {

// Shared by every builder: fetch_add gives each construction and each define change a distinct
// value, so a stamp identifies one builder in one define state.
std::atomic<uint64_t> NextDefinesStamp{1};

// [[noreturn]] lets callers fall through after the bounds check without a return.
[[noreturn]] void RaiseIndex(int AIndex) {
  throw EListError(Format("List index out of bounds (%d)", {AIndex}));
}

// True when the ordering of the supplied value against the stored one satisfies AOp; AOp outside
// the six raises AMessage.
bool Compare(std::partial_ordering AOrder, TVantrelDefOp AOp, std::string_view AMessage) {
  switch (AOp) {
  case TVantrelDefOp::doEqual:
    return AOrder == 0;
  case TVantrelDefOp::doUnequal:
    return AOrder != 0;
  case TVantrelDefOp::doGreater:
    return AOrder > 0;
  case TVantrelDefOp::doGreaterEqual:
    return AOrder >= 0;
  case TVantrelDefOp::doLess:
    return AOrder < 0;
  case TVantrelDefOp::doLessEqual:
    return AOrder <= 0;
  }
  // Reached only for an AOp outside the six enumerators. An unordered result, as from a NaN
  // double, makes every case false except doUnequal.
  throw Exception(std::string(AMessage));
}

// Kinds must match exactly: Integer 3 supplied against Int64 3 stored raises SDefineKindsDiffer
// instead of comparing.
bool CompareValues(const TValue& ASupplied, const TValue& AStored, TVantrelDefOp AOp) {
  if (ASupplied.Kind() != AStored.Kind())
    throw Exception(std::string(SDefineKindsDiffer));
  switch (ASupplied.Kind()) {
  case TTypeKind::tkInteger:
    return Compare(ASupplied.AsInt64() <=> AStored.AsInt64(), AOp, SInvalidIntegerOperator);
  case TTypeKind::tkBoolean:
    // Booleans order false before true, so supplied True against stored False with doGreater gives
    // true.
    return Compare(ASupplied.AsBoolean() <=> AStored.AsBoolean(), AOp, SInvalidBooleanOperator);
  case TTypeKind::tkFloat:
    return Compare(ASupplied.AsDouble() <=> AStored.AsDouble(), AOp, SInvalidFloatOperator);
  case TTypeKind::tkInt64:
    return Compare(ASupplied.AsInt64() <=> AStored.AsInt64(), AOp, SInvalidInt64Operator);
  default:
    throw Exception(std::string(SDefineKindUnsupported));
  }
}

} // namespace

// ---- Weak links ---------------------------------------------------------------------------------

void TVantrelNodeLinkBase::Assign(TVantrelNodeEntity* ATarget) {
  // Setting the same target again returns early, so the link is never registered twice in the
  // builder's multimap.
  if (ATarget == FTarget)
    return;
  // The old target is unregistered first, keeping its link count in step with the multimap.
  Reset();
  FTarget = ATarget;
  // Only a target with a builder is registered; a link to a builderless node is held but not
  // tracked.
  if (FTarget && FTarget->Builder())
    FTarget->Builder()->Link(this);
}

void TVantrelNodeLinkBase::Reset() {
  if (!FTarget)
    return;
  // The target's builder, not the link's owner, holds the registration, so it is the one asked to
  // drop it.
  if (FTarget->Builder())
    FTarget->Builder()->Unlink(this);
  FTarget = nullptr;
}

// ---- Entity -------------------------------------------------------------------------------------

TVantrelNodeEntity::~TVantrelNodeEntity() {
  // A node with no links skips the lookup; otherwise the builder nulls and forgets every link to
  // it.
  if (FBuilder && FLinkCount > 0)
    FBuilder->NodeFreed(this);
}

bool TVantrelNodeEntity::Defined() const {
  // A node with no defines passes.
  return std::all_of(FDefines.begin(), FDefines.end(), [this](const std::string& name) { return Has(name); });
}

bool TVantrelNodeEntity::NotDefined() const {
  // A define present with value False still counts as defined here and so blocks the node.
  return std::none_of(FNotDefines.begin(), FNotDefines.end(),
                      [this](const std::string& name) { return Has(name); });
}

bool TVantrelNodeEntity::Has(std::string_view ADefine) const {
  // Without a builder nothing is defined: any define gates the node out, and not-defines never do.
  return FBuilder && FBuilder->Defined(ADefine);
}

void TVantrelNodeEntity::WriteText(std::string&) const {}

// Writes through WriteText, which does not apply this node's own Passes gate.
std::string TVantrelNodeEntity::ToString() const {
  std::string result;
  WriteText(result);
  return result;
}

// ---- Composite ----------------------------------------------------------------------------------

// Children go first, one by one in reverse order, each leaving the list before it is freed, so
// links cleared during their destruction never see a half-destroyed list.
TVantrelCompositeNode::~TVantrelCompositeNode() {
  while (!FNodes.empty()) {
    // Moving the child into a local frees it at the end of the iteration, after pop_back has
    // already shrunk the list.
    TVantrelNodePtr last = std::move(FNodes.back());
    FNodes.pop_back();
  }
}

int TVantrelCompositeNode::Add(TVantrelNodePtr ANode) {
  FNodes.push_back(std::move(ANode));
  // The index after the push, e.g. a third child returns 2.
  return Count() - 1;
}

void TVantrelCompositeNode::Remove(const TVantrelNodeEntity* ANode) {
  // Matched by pointer identity; only the first match is removed.
  const auto it = std::find_if(FNodes.begin(), FNodes.end(),
                               [ANode](const TVantrelNodePtr& child) { return child.get() == ANode; });
  if (it != FNodes.end())
    Delete(static_cast<int>(it - FNodes.begin()));
}

void TVantrelCompositeNode::Delete(int AIndex) {
  if (AIndex < 0 || AIndex >= Count())
    RaiseIndex(AIndex);
  // The child leaves the vector before erase and is freed when node goes out of scope, once the
  // list is consistent.
  TVantrelNodePtr node = std::move(FNodes[AIndex]);
  FNodes.erase(FNodes.begin() + AIndex);
}

void TVantrelCompositeNode::Insert(int AIndex, TVantrelNodePtr ANode) {
  // AIndex equal to Count is allowed and appends.
  if (AIndex < 0 || AIndex > Count())
    RaiseIndex(AIndex);
  FNodes.insert(FNodes.begin() + AIndex, std::move(ANode));
}

TVantrelNodeEntity* TVantrelCompositeNode::Nodes(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    RaiseIndex(AIndex);
  return FNodes[AIndex].get();
}

void TVantrelCompositeNode::Clear() {
  std::vector<TVantrelNodePtr> nodes;
  // Swapping empties FNodes before any child is freed, so destructors running then see an empty
  // list.
  nodes.swap(FNodes);
}

void TVantrelCompositeNode::WriteChildren(std::string& AOut) const {
  // Null children are skipped, and each child is tested against the builder's current defines at
  // write time.
  for (const TVantrelNodePtr& child : FNodes)
    if (child && child->Passes())
      child->WriteText(AOut);
}

void TVantrelCompositeNode::WriteText(std::string& AOut) const {
  WriteChildren(AOut);
}

// ---- Declarations -------------------------------------------------------------------------------

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TVantrelShaderNodeVariableType AType) {
  // Defaults: no custom type name, not an array, count 0, empty value.
  return AddDeclaration(AName, AType, {}, false, 0, TValue());
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TVantrelShaderNodeVariableType AType,
                                                              std::string_view ACustomTypeName) {
  return AddDeclaration(AName, AType, ACustomTypeName, false, 0, TValue());
}

TVantrelVariableNode* TVantrelDeclarationNode::AddDeclaration(std::string_view AName,
                                                              TVantrelShaderNodeVariableType AType,
                                                              std::string_view ACustomTypeName, bool AIsArray,
                                                              int32_t AArrayCount, const TValue& AValue) {
  // This duplicate check can also raise EInvalidCast when any existing child is not a variable.
  if (IndexOfDeclaration(AName) != -1)
    throw Exception(Format(SAttributeAlreadyExists, {AName}));
  // The variable is appended as the last child, and its Id doubles as the declared name.
  auto* node = AddNew<TVantrelVariableNode>();
  node->SetId(AName);
  node->SetDefinition(
      {std::string(AName), AType, std::string(ACustomTypeName), AValue, AIsArray, AArrayCount});
  return node;
}

void TVantrelDeclarationNode::RemoveDeclaration(std::string_view AName) {
  // An unknown name does nothing.
  const int index = IndexOfDeclaration(AName);
  if (index >= 0)
    Delete(index);
}

int TVantrelDeclarationNode::IndexOfDeclaration(std::string_view AName) const {
  for (int i = 0; i < Count(); ++i) {
    // A null child raises the cast error just as a non-variable child does.
    const TVantrelVariableNode* variable = Children()[i] ? Children()[i]->AsVariable() : nullptr;
    if (!variable)
      throw EInvalidCast("Invalid class typecast");
    if (variable->Definition().Name == AName)
      return i;
  }
  return -1;
}

const TVantrelDefines& TVantrelDeclarationNode::ConditionalValues() const {
  // A static empty table lets declarations without conditional values return a reference without
  // allocating.
  static const TVantrelDefines None;
  return FConditionalValues ? *FConditionalValues : None;
}

void TVantrelDeclarationNode::SetConditionalValue(std::string_view ADefine, const TValue& AValue) {
  if (!FConditionalValues)
    FConditionalValues = std::make_unique<TVantrelDefines>();
  FConditionalValues->AddOrSetValue(std::string(ADefine), AValue);
}

const TValue* TVantrelDeclarationNode::FindConditionalValue() const {
  if (!FConditionalValues)
    return nullptr;
  // The first entry in the table's iteration order whose define is present wins: with A→1 and B→2
  // and both defined, the result is 1.
  for (const auto& pair : *FConditionalValues)
    if (Has(pair.Key))
      return &pair.Value;
  return nullptr;
}

TValue TVantrelDeclarationNode::GetConditionalValue() const {
  const TValue* value = FindConditionalValue();
  // An empty TValue when no entry's define is present.
  return value ? *value : TValue();
}

std::unique_ptr<TVantrelVariableNode> TVantrelVariableNode::Build(TVantrelNodeBuilder*, std::string_view,
                                                                  TVantrelShaderNodeVariableType) {
  // The base class always raises; a concrete node class has to provide its own Build.
  throw Exception(std::string(SVariableBuildNotOverridden));
}

std::unique_ptr<TVantrelConstantNode> TVantrelConstantNode::Build(TVantrelNodeBuilder*, std::string_view,
                                                                  const TValue&) {
  throw Exception(std::string(SConstantBuildNotOverridden));
}

// ---- Operations and statements ------------------------------------------------------------------

std::unique_ptr<TVantrelOperationNode> TVantrelOperationNode::Build(TVantrelNodeBuilder* ABuilder,
                                                                    TVantrelShaderNodeOperator AOp,
                                                                    TVantrelNodePtr ALeft,
                                                                    TVantrelNodePtr ARight) {
  auto node = std::make_unique<TVantrelOperationNode>(ABuilder);
  node->SetOperator(AOp);
  // Null operands are skipped, so Build(op, nullptr, x) leaves x as operand 0.
  if (ALeft)
    node->Add(std::move(ALeft));
  if (ARight)
    node->Add(std::move(ARight));
  return node;
}

void TVantrelOperationNode::WriteOperand(std::string& AOut, int AIndex) const {
  // Callers keep AIndex below Count through require or their loop bounds.
  Children()[AIndex]->WriteText(AOut);
}

// With operands f, a, b and AFirst 1, this appends "a, b".
void TVantrelOperationNode::WriteList(std::string& AOut, int AFirst) const {
  for (int i = AFirst; i < Count(); ++i) {
    if (i > AFirst)
      AOut += ", ";
    WriteOperand(AOut, i);
  }
}

void TVantrelOperationNode::WriteText(std::string& AOut) const {
  using enum TVantrelShaderNodeOperator;
  // MinOperands 0 marks an operator with no form here.
  struct TForm {
    int MinOperands;
    std::string_view Prefix, Infix, Suffix;
  };
  // Unary and binary operators: prefix A infix B suffix.
  auto form = [this]() -> TForm {
    switch (FOperator) {
    case snopFieldSel:
      return {2, "", ".", ""};
    case snopPostInc:
      return {1, "", "", "++"};
    case snopPostDec:
      return {1, "", "", "--"};
    case snopPreInc:
      return {1, "++", "", ""};
    case snopPreDec:
      return {1, "--", "", ""};
    case snopADD:
      return {2, "", " + ", ""};
    case snopSUB:
      return {2, "", " - ", ""};
    case snopMUL:
      return {2, "", " * ", ""};
    case snopDIV:
      return {2, "", " / ", ""};
    case snopSignPos:
      return {1, "+", "", ""};
    case snopSignNeg:
      return {1, "-", "", ""};
    case snopNOT:
      return {1, "!", "", ""};
    case snopEQ:
      return {2, "", " == ", ""};
    case snopUNEQ:
      return {2, "", " != ", ""};
    case snopGT:
      return {2, "", " > ", ""};
    case snopGEQ:
      return {2, "", " >= ", ""};
    case snopLT:
      return {2, "", " < ", ""};
    case snopLEQ:
      return {2, "", " <= ", ""};
    case snopLogAND:
      return {2, "", " && ", ""};
    case snopLogOR:
      return {2, "", " || ", ""};
    case snopLogXOR:
      return {2, "", " ^^ ", ""};
    case snopAssign:
      return {2, "", " = ", ""};
    case snopAddAssign:
      return {2, "", " += ", ""};
    case snopSubAssign:
      return {2, "", " -= ", ""};
    case snopMulAssign:
      return {2, "", " *= ", ""};
    case snopDivAssign:
      return {2, "", " /= ", ""};
    default:
      return {0, "", "", ""};
    }
  };
  // Checks only the lower bound; operands beyond those a form uses are not written.
  auto require = [this](int AMin) {
    if (Count() < AMin)
      throw Exception(std::string(SInvalidNodesListSize));
  };

  // These five have layouts of their own and return before the table is consulted.
  switch (FOperator) {
  case snopUndefined:
    require(1);
    // Operands are concatenated with no separator.
    for (int i = 0; i < Count(); ++i)
      WriteOperand(AOut, i);
    return;
  case snopGrouping:
    require(1);
    AOut += '(';
    WriteList(AOut, 0);
    AOut += ')';
    return;
  case snopArraySubscript:
    require(2);
    WriteOperand(AOut, 0);
    AOut += '[';
    WriteList(AOut, 1);
    AOut += ']';
    return;
  case snopFuncCall:
    // Only the callee is required: children f, x, y give "f(x, y)", and f alone gives "f()".
    require(1);
    WriteOperand(AOut, 0);
    AOut += '(';
    WriteList(AOut, 1);
    AOut += ')';
    return;
  case snopSelection:
    require(3);
    WriteOperand(AOut, 0);
    AOut += " ? ";
    WriteOperand(AOut, 1);
    AOut += " : ";
    WriteOperand(AOut, 2);
    return;
  default:
    break;
  }
  const TForm f = form();
  // The special five have returned already, so 0 here means an operator value outside the table.
  if (f.MinOperands == 0)
    throw Exception(std::string(SInvalidOperatorFound));
  require(f.MinOperands);
  AOut += f.Prefix;
  WriteOperand(AOut, 0);
  // For snopADD with operands a and b this writes "a + b"; for snopPostInc with i it writes prefix
  // "", i, then suffix "++".
  if (f.MinOperands == 2) {
    AOut += f.Infix;
    WriteOperand(AOut, 1);
  }
  AOut += f.Suffix;
}

void TVantrelStatementNode::WriteText(std::string& AOut) const {
  // Every child is written, with no null check and no gating, before the terminator.
  for (const TVantrelNodePtr& child : Children())
    child->WriteText(AOut);
  AOut += ";\r\n";
}

// ---- References ---------------------------------------------------------------------------------

void TVantrelReferenceNode::SetOwner(TVantrelNodeEntity* AValue) {
  // A null owner raises before the link changes, so an existing owner is kept.
  if (!AValue)
    throw Exception(std::string(SReferenceOwnerMissing));
  FOwner.Set(AValue);
}

std::unique_ptr<TVantrelReferenceNode> TVantrelReferenceNode::Build(TVantrelNodeBuilder* ABuilder,
                                                                    TVantrelNodeEntity* AOwner) {
  auto node = std::make_unique<TVantrelReferenceNode>(ABuilder);
  node->SetOwner(AOwner);
  return node;
}

void TVantrelReferenceNode::WriteText(std::string& AOut) const {
  // The link reads nullptr once the owner is freed, so the text degrades instead of dangling.
  if (const TVantrelNodeEntity* owner = FOwner.Get())
    AOut += owner->Id();
  else
    AOut += "<undefined>";
}

// ---- Globals, uniforms, user functions ----------------------------------------------------------

TVantrelUniformsNode::TVantrelUniformsNode(TVantrelNodeBuilder* ABuilder) : TVantrelCompositeNode(ABuilder) {
  // Made first, so texture uniforms precede every uniform added afterwards.
  FTextures.Set(AddNew<TVantrelCompositeNode>());
}

void TVantrelUniformsNode::ClearTextures() {
  // Frees the texture nodes but keeps the composite and the link to it.
  if (TVantrelCompositeNode* textures = FTextures.Get())
    textures->Clear();
}

TVantrelGlobalsNode::TVantrelGlobalsNode(TVantrelNodeBuilder* ABuilder) : TVantrelCompositeNode(ABuilder) {
  // The order of these AddNew calls is the order the sections are written in.
  FConstants.Set(AddNew<TVantrelCompositeNode>());
  FTypes.Set(AddNew<TVantrelCompositeNode>());
  FAttributes.Set(AddNew<TVantrelCompositeNode>());
  FUniforms.Set(AddNew<TVantrelUniformsNode>());
  FVarying.Set(AddNew<TVantrelCompositeNode>());
  FFunctions.Set(AddNew<TVantrelCompositeNode>());
  FVariables.Set(AddNew<TVantrelCompositeNode>());
}

TVantrelUserFunctionNode::TVantrelUserFunctionNode(TVantrelNodeBuilder* ABuilder, std::string_view AHeader,
                                                   TShaderTextSource ATextSource)
    : TVantrelNodeEntity(ABuilder), FHeader(AHeader), FTextSource(ATextSource) {
  // Starts as the empty function: header, blank line, closing brace.
  FSourceCode.Add(AHeader);
  FSourceCode.Add("");
  FSourceCode.Add("}");
}

// A function the user wrote is numbered apart, so that a compiler message names its line as the
// user counts it (the empty function the node starts with is generated text, written as it is).
void TVantrelUserFunctionNode::WriteText(std::string& AOut) const {
  // Exactly those three lines count as generated; any change, such as inserting a body line to
  // make four, marks the text as the user's.
  const bool own = !(FSourceCode.GetCount() == 3 && FSourceCode[0] == FHeader && FSourceCode[1].empty() &&
                     FSourceCode[2] == "}");
  if (own)
    BeginUserShaderText(AOut, FTextSource);
  for (int i = 0; i < FSourceCode.GetCount(); ++i) {
    AOut += FSourceCode[i];
    AOut += "\r\n";
  }
  if (own)
    EndUserShaderText(AOut);
}

void TVantrelGLSLVertexShaderExec::WriteText(std::string& AOut) const {
  AOut += "  VertexShader(LOCALS);\r\n";
}

void TVantrelGLSLSurfaceShaderExec::WriteText(std::string& AOut) const {
  AOut += "  SurfaceShader(LOCALS);\r\n";
}

// ---- Builder ------------------------------------------------------------------------------------

TVantrelNodeBuilder::TVantrelNodeBuilder(ui::TCustomMaterial* AMaterial)
    : FMaterial(AMaterial), FDefinesStamp(NextDefinesStamp.fetch_add(1, std::memory_order_relaxed)),
      FSourceCode(std::make_unique<TVantrelCompositeNode>(this)) {}

// The tree goes first, while the link registry still exists for its nodes to report to.
TVantrelNodeBuilder::~TVantrelNodeBuilder() {
  FSourceCode.reset();
}

void TVantrelNodeBuilder::AfterConstruction() {
  // The base construction runs first, then the final class's default defines.
  TObject::AfterConstruction();
  AddDefaultDefines();
}

void TVantrelNodeBuilder::EnsureTree() const {
  if (FTreeBuilt)
    return;
  // The tree is logically part of the builder from the start; it is only made late.
  auto& self = const_cast<TVantrelNodeBuilder&>(*this);
  // Set before building so accessors called from inside BuildNodeTree see a built tree and do not
  // recurse.
  FTreeBuilt = true;
  try {
    FBuildingTree = true;
    // Resets the flag on both normal exit and exception.
    rtl::TScopeExit building([this] { FBuildingTree = false; });
    self.BuildNodeTree();
  } catch (...) {
    // A failed build leaves an empty tree and an unbuilt state, so the next call retries from
    // scratch.
    self.FSourceCode->Clear();
    FTreeBuilt = false;
    throw;
  }
  // Runs after every successful first build, whichever call caused it.
  if (FOnTreeBuilt)
    FOnTreeBuilt();
}

const TVantrelNodeBuilder& TVantrelNodeBuilder::HandOutTree() const {
  EnsureTree();
  // The tree's own making reaches its nodes through the same accessors.
  if (!FBuildingTree)
    FStandardTree = false;
  return *this;
}

TVantrelCompositeNode* TVantrelNodeBuilder::TextureUniforms() const {
  EnsureTree();
  TVantrelGlobalsNode* globals = FGlobals.Get();
  // nullptr when the globals or uniforms link has been cleared, or the tree has neither.
  return globals && globals->Uniforms() ? globals->Uniforms()->Textures() : nullptr;
}

bool TVantrelNodeBuilder::AppendDefinesSignature(std::string& AOut) const {
  // The shared table's address stands for its identity: builders sharing one table write the same
  // part.
  AppendKeyPart(AOut, std::to_string(reinterpret_cast<uintptr_t>(FShared.get())));
  AppendKeyPart(AOut, std::to_string(FDefines.Count()));
  for (const auto& pair : FDefines) {
    const TValue& value = pair.Value;
    // A record value has no exact text form, so the signature gives up.
    if (value.Kind() == TTypeKind::tkRecord)
      return false;
    AppendKeyPart(AOut, pair.Key);
    AppendKeyPart(AOut, value.TypeName());
    if (value.Kind() == TTypeKind::tkFloat) {
      // Every bit, so that values that print alike stay apart.
      const double number = value.AsDouble();
      uint64_t bits = 0;
      // memcpy copies the double's bit pattern without breaking aliasing rules.
      std::memcpy(&bits, &number, sizeof(bits));
      AppendKeyPart(AOut, std::to_string(bits));
    } else {
      AppendKeyPart(AOut, value.ToString());
    }
  }
  // The hidden set's iteration order is unspecified; sorting makes equal sets give equal
  // signatures.
  std::vector<std::string_view> hidden(FHiddenShared.begin(), FHiddenShared.end());
  std::sort(hidden.begin(), hidden.end());
  AppendKeyPart(AOut, std::to_string(hidden.size()));
  for (std::string_view name : hidden)
    AppendKeyPart(AOut, name);
  return true;
}

int TVantrelNodeBuilder::NumberOfUBOs() const {
  // The tree's own blocks take the first bindings, as they did when the tree came first.
  EnsureTree();
  // The first slot not held, or the size when all are: held {true, false, true} gives 1.
  const auto it = std::find(FHeldBindings.begin(), FHeldBindings.end(), false);
  return static_cast<int>(it - FHeldBindings.begin());
}

int TVantrelNodeBuilder::IncNumberOfUBOs() {
  const int binding = NumberOfUBOs();
  // A new slot is appended at the end, while a released slot in the middle is reused.
  if (binding == static_cast<int>(FHeldBindings.size()))
    FHeldBindings.push_back(true);
  else
    FHeldBindings[binding] = true;
  return binding;
}

void TVantrelNodeBuilder::ReleaseUBO(int ABinding) {
  // Out-of-range bindings are ignored.
  if (ABinding >= 0 && ABinding < static_cast<int>(FHeldBindings.size()))
    FHeldBindings[ABinding] = false;
}

void TVantrelNodeBuilder::AddDefine(std::string_view AName) {
  // A plain define holds Boolean true.
  AddDefine(AName, TValue::From(true));
}

void TVantrelNodeBuilder::AddDefine(std::string_view AName, const TValue& AValue) {
  // Restamps even when the value is unchanged.
  Restamp();
  // A shared name set here keeps its place; one removed and added again goes last.
  if (TValue* existing = FDefines.Find(AName))
    *existing = AValue;
  else
    FDefines.Add(std::string(AName), AValue);
}

void TVantrelNodeBuilder::AddDefines(std::shared_ptr<const TVantrelDefines> ATable) {
  if (!ATable)
    return;
  // A builder with nothing of its own shares the table outright; otherwise each entry is copied
  // through AddDefine, each copy restamping.
  if (!FShared && FDefines.IsEmpty() && FHiddenShared.empty()) {
    Restamp();
    FShared = std::move(ATable);
    return;
  }
  for (const auto& pair : *ATable)
    AddDefine(pair.Key, pair.Value);
}

void TVantrelNodeBuilder::RemoveDefine(std::string_view AName) {
  Restamp();
  // A name can be both an own define and a visible shared one; removal drops the own value and
  // hides the shared one. Re-adding goes into FDefines, which FindDefine checks first, so the
  // hidden mark is never cleared.
  const bool shared = SharedVisible(AName);
  FDefines.Remove(AName);
  if (shared)
    FHiddenShared.emplace(AName);
}

void TVantrelNodeBuilder::Restamp() {
  FDefinesStamp = NextDefinesStamp.fetch_add(1, std::memory_order_relaxed);
}

bool TVantrelNodeBuilder::SharedVisible(std::string_view AName) const {
  return FShared && FShared->ContainsKey(AName) && !FHiddenShared.contains(AName);
}

const TValue* TVantrelNodeBuilder::FindDefine(std::string_view AName) const {
  // An own value overrides the shared one of the same name.
  if (const TValue* own = FDefines.Find(AName))
    return own;
  if (!FShared)
    return nullptr;
  const TValue* shared = FShared->Find(AName);
  return shared && !FHiddenShared.contains(AName) ? shared : nullptr;
}

TVantrelDefines TVantrelNodeBuilder::Defines() const {
  TVantrelDefines result;
  // Shared names come first with any own override, then own names not visible in the table. Shared
  // {A, B} with own {B=5, C} gives A, B=5, C; removing and re-adding A gives B=5, C, A.
  if (FShared)
    for (const auto& pair : *FShared) {
      if (FHiddenShared.contains(pair.Key))
        continue;
      const TValue* own = FDefines.Find(pair.Key);
      result.Add(pair.Key, own ? *own : pair.Value);
    }
  for (const auto& pair : FDefines)
    if (!SharedVisible(pair.Key))
      result.Add(pair.Key, pair.Value);
  return result;
}

bool TVantrelNodeBuilder::Defined(std::string_view AName, const TValue& AValue, TVantrelDefOp AOp) const {
  const TValue* stored = FindDefine(AName);
  // Absence answers false before any kind check, so a missing define never raises.
  if (!stored)
    return false;
  try {
    return CompareValues(AValue, *stored, AOp);
  } catch (const Exception& E) {
    // Kind and operator errors are rethrown with the define's name prefixed.
    throw Exception(Format(SFailedToCheckDefine, {AName, E.Message()}));
  }
}

void TVantrelNodeBuilder::SetSurfaceShader(std::unique_ptr<TVantrelSurfaceShaderNode> ASurfaceShader) {
  if (!ASurfaceShader)
    return;
  // Handing the tree out marks it non-standard and builds it if needed.
  HandOutTree();
  TVantrelEntryPointNode* entry = FEntryPoint.Get();
  // Returning here frees ASurfaceShader along with its unique_ptr.
  if (!entry)
    return;
  // The old surface shader is freed by Remove, which clears FSurfaceShader through its link.
  if (TVantrelSurfaceShaderNode* current = FSurfaceShader.Get())
    entry->Remove(current);
  // The raw pointer is taken before the move empties ASurfaceShader.
  TVantrelSurfaceShaderNode* node = ASurfaceShader.get();
  entry->Add(std::move(ASurfaceShader));
  FSurfaceShader.Set(node);
}

std::string TVantrelNodeBuilder::ToString() const {
  std::string text;
  // Reserving the last text's size usually avoids regrowth for an unchanged tree.
  text.reserve(FLastTextSize);
  EnsureTree();
  // The root applies gating to its own children; its own defines are not tested.
  FSourceCode->WriteText(text);
  FLastTextSize = text.size();
  return text;
}

void TVantrelNodeBuilder::Link(TVantrelNodeLinkBase* ALink) {
  // Keyed by the target, so NodeFreed finds every link to a node with one range lookup.
  FLinks.emplace(ALink->FTarget, ALink);
  ++ALink->FTarget->FLinkCount;
}

void TVantrelNodeBuilder::Unlink(TVantrelNodeLinkBase* ALink) {
  // Erases only the first entry for this link and returns at once.
  auto [first, last] = FLinks.equal_range(ALink->FTarget);
  for (auto it = first; it != last; ++it)
    if (it->second == ALink) {
      FLinks.erase(it);
      --ALink->FTarget->FLinkCount;
      return;
    }
}

void TVantrelNodeBuilder::NodeFreed(TVantrelNodeEntity* ANode) {
  auto [first, last] = FLinks.equal_range(ANode);
  for (auto it = first; it != last; ++it)
    it->second->FTarget = nullptr;
  FLinks.erase(first, last);
  // The count goes to zero to match the erased entries.
  ANode->FLinkCount = 0;
}

} // namespace vantrel
