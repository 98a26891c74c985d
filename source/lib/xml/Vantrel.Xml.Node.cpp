/*
 * Implements the node model: pooled text buffers, nodes, the attribute and namespace index,
 * element structure, typed attribute access and writing. A parsed tree lives in json_pool slabs,
 * and a TMz_XmlText can view the parser's input instead of copying it while a TMz_XmlTextSource
 * scope names that input on the thread. Every mutating method calls touch() first, which dissolves
 * an intact parsed tree so it is afterwards freed node by node instead of with its slabs. Elements
 * own their child elements in one list and their attributes and namespaces in a table, where an
 * index maps keys (names viewed, or copies) to nodes. Writing goes through toStream into a
 * TMz_StreamWriter and raises EMz_XmlStoringError for anything the parser would read back
 * differently.
 */
#include "xml/Vantrel.Xml.Node.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rtl/date_time.h"
#include "rtl/json_pool.h"
#include "rtl/sysutils.h"
#include "xml/Vantrel.Xml.Document.h"
#include "xml/Vantrel.Xml.Writer.h"

namespace vantrel {

RTL_DEFINE_CLASS(TMz_XmlNode, "Vantrel.Xml.Node")
RTL_DEFINE_CLASS(TMz_XmlAttribute, "Vantrel.Xml.Node")
RTL_DEFINE_CLASS(TMz_XmlNamespace, "Vantrel.Xml.Node")
RTL_DEFINE_CLASS(TMz_XmlElement, "Vantrel.Xml.Node")

namespace {

// Element tables start with room for one entry (most elements have one attribute or one
// child), then grow to this many and double from there: each growth step is an allocation, and
// in a parsed tree the blocks a table outgrows stay in its slabs until the tree goes.
constexpr size_t SmallTable = 4;

// Grows capacity only when it is full: 0 → 1, then size 1 → 4, size 4 → 8, size 8 → 16. A vector
// that already has room is left alone, so the push_back that follows cannot reallocate.
template <class TVector> void ReserveOneMore(TVector& AVector) {
  if (AVector.size() < AVector.capacity())
    return;
  AVector.reserve(AVector.empty() ? 1 : AVector.size() < SmallTable ? SmallTable : AVector.size() * 2);
}

// Falls back to the en-US settings for a node without a document.
const TFormatSettings& FormatOf(const TMz_XmlDocument* ADocument) {
  return ADocument ? ADocument->format() : FormatSettingsEnUS();
}

// Types the raw text with the same rules either way: through the document when there is one, else
// with XmlStringToValue.
TValue TypedValue(const TMz_XmlNode& ANode) {
  const TMz_XmlDocument* document = ANode.document();
  return document ? document->StringToValue(ANode.getRawValue()) : XmlStringToValue(ANode.getRawValue());
}

// The standard text of a typed value, as typed writes store it.
std::string RenderValue(const TValue& AValue, const TFormatSettings& AFormat) {
  // An empty value stores empty text. A float that carries the DateTime type info is written as a
  // date text, other floats through FloatToStr with the given format, and every other kind through
  // its own ToString.
  if (AValue.IsEmpty())
    return {};
  if (AValue.Kind() == TTypeKind::tkFloat) {
    if (AValue.TypeInfo() == &TypeInfoDateTime())
      return DateTimeToStr(TDateTime{AValue.AsDouble()}, AFormat);
    return FloatToStr(AValue.AsDouble(), AFormat);
  }
  return AValue.ToString();
}

// Int64 counts as an integer for the typed getters as well as Integer.
bool IsIntegerKind(TTypeKind AKind) {
  return AKind == TTypeKind::tkInteger || AKind == TTypeKind::tkInt64;
}

// Frees nodes that a list could not take.
template <class T> void FreeUnlisted(T* const* ANodes, size_t ACount) noexcept {
  // Each node is freed whole, so this is used only for batches no list has taken yet.
  for (size_t i = 0; i < ACount; ++i)
    ANodes[i]->Free();
}

// Runs AfterConstruction once the constructor has finished and before the node is listed anywhere.
template <class T> T* Constructed(T* ANode) {
  ANode->AfterConstruction();
  return ANode;
}

// Nothing is escaped, since the reader decodes nothing. For example, the value say "hi" is written
// as  name='say "hi"', and a value holding both quote characters raises.
void WriteQuoted(TMz_StreamWriter& AStream, const TMz_XmlAttribute& ANode, std::string_view AName) {
  const std::string_view value = ANode.getRawValue();
  // The reader takes either quote; the one the value does not hold encloses it.
  char quote = '"';
  if (value.find('"') != std::string_view::npos) {
    if (value.find('\'') != std::string_view::npos)
      throw EMz_XmlStoringError(ANode.document(), &AStream, "attribute \"%s\" holds both quote characters",
                                AName);
    quote = '\'';
  }
  AStream.write(" ");
  AStream.write(AName);
  AStream.write("=");
  AStream.write(std::string_view(&quote, 1));
  AStream.write(value);
  AStream.write(std::string_view(&quote, 1));
}

// CRLF only in beautified output; compact output stays on one line.
void LineBreak(TMz_StreamWriter& AStream) {
  if (AStream.beautified())
    AStream.crlf();
}

} // namespace

// ---- TMz_XmlText ----------------------------------------------------------------------------------

namespace {

// The input the current parse views. It is thread_local so parses on different threads never
// borrow each other's text, and it is an empty view outside any TMz_XmlTextSource scope.
thread_local std::string_view tTextSource;

// True only for non-empty text lying wholly inside the current source, so empty text never becomes
// a view.
bool FromTextSource(std::string_view AText) {
  const std::string_view source = tTextSource;
  return !AText.empty() && AText.data() >= source.data() &&
         AText.data() + AText.size() <= source.data() + source.size();
}

} // namespace

// Saves the source it replaces and restores it on destruction, so nested scopes unwind in order.
TMz_XmlTextSource::TMz_XmlTextSource(std::string_view AInput) noexcept : FOuter(tTextSource) {
  tTextSource = AInput;
}

TMz_XmlTextSource::~TMz_XmlTextSource() {
  tTextSource = FOuter;
}

// Only grows, and caps capacity at the 32-bit range. The first AKeep bytes move into the new block
// before the old one goes, so a view held in fData (capacity 0) is dropped without being released.
void TMz_XmlText::reserve(size_t ACapacity, size_t AKeep) {
  if (ACapacity <= fCapacity)
    return;
  if (ACapacity > UINT32_MAX)
    throw ERangeError("an XML text cannot exceed 4 GiB");
  auto* block = static_cast<char*>(json_pool::AllocateBytes(ACapacity));
  if (AKeep > 0)
    std::memcpy(block, fData, AKeep);
  release();
  fData = block;
  fCapacity = static_cast<uint32_t>(ACapacity);
}

// A view has capacity 0 and so is forgotten rather than handed back to the pool.
void TMz_XmlText::release() noexcept {
  if (fCapacity > 0)
    json_pool::ReleaseBytes(fData, fCapacity);
  fData = nullptr;
  fCapacity = 0;
}

// Text from the current source is taken as a view only while this buffer owns no block. A buffer
// with a block copies, because turning it into a view would lose track of that block.
void TMz_XmlText::assign(std::string_view AText) {
  if (fCapacity == 0 && FromTextSource(AText)) {
    fData = const_cast<char*>(AText.data());
    fSize = static_cast<uint32_t>(AText.size());
    return;
  }
  if (AText.size() > fCapacity) {
    // A view of this text stays readable until the new block holds the copy.
    TMz_XmlText copy;
    copy.reserve(AText.size(), 0);
    std::memcpy(copy.fData, AText.data(), AText.size());
    std::swap(fData, copy.fData);
    std::swap(fCapacity, copy.fCapacity);
  } else if (!AText.empty()) {
    // memmove, because pValue may be a view of this buffer's own bytes.
    std::memmove(fData, AText.data(), AText.size());
  }
  fSize = static_cast<uint32_t>(AText.size());
}

// Appending to empty text goes through assign, so it can still become a view. Otherwise growth is
// at least doubling: size 10, capacity 10, plus 3 bytes reserves max(13, 20) = 20. A view
// (capacity 0) always takes this path and becomes an owned copy.
void TMz_XmlText::append(std::string_view AText) {
  if (AText.empty())
    return;
  if (fSize == 0) {
    assign(AText);
    return;
  }
  const size_t size = fSize + AText.size();
  if (size > fCapacity) {
    TMz_XmlText grown;
    grown.reserve(std::max(size, size_t(fCapacity) * 2), 0);
    if (fSize > 0)
      std::memcpy(grown.fData, fData, fSize);
    std::memcpy(grown.fData + fSize, AText.data(), AText.size());
    std::swap(fData, grown.fData);
    std::swap(fCapacity, grown.fCapacity);
  } else {
    std::memmove(fData + fSize, AText.data(), AText.size());
  }
  fSize = static_cast<uint32_t>(size);
}

// ---- TMz_XmlNode ----------------------------------------------------------------------------------

void TMz_XmlNode::operator delete(void* ABlock, size_t ASize) noexcept {
  // The root of an intact parsed tree takes all of the tree's slabs with it.
  if (json_pool::IsDocumentRoot(ABlock))
    json_pool::FreeDocument(ABlock);
  else
    json_pool::ReleaseBytes(ABlock, ASize);
}

// A prefix gets its own slab text only when it is non-empty. A null fNamespace therefore means no
// prefix, which getQualifiedName and the writers test.
TMz_XmlNode::TMz_XmlNode(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent, TMz_XmlNodeKind pKind,
                         std::string_view pNamespace, std::string_view pName)
    : fDocument(pDocument), fParent(pParent), fKind(pKind), fName(pName) {
  if (!pNamespace.empty())
    fNamespace.reset(NewInSlab<TMz_XmlText>(pNamespace));
}

// Any node of a tree other than the one json_pool::tDocument names breaks that tree up, so its
// slabs are no longer freed together with its root.
void TMz_XmlNode::touch() const noexcept {
  json_pool::TDocument* tree = json_pool::DocumentOf(this);
  if (tree && tree != json_pool::tDocument)
    json_pool::Dissolve(tree);
}

// An empty prefix drops the prefix text entirely rather than keeping an empty one.
void TMz_XmlNode::setNamespacePrefix(std::string_view pNamespace) {
  touch();
  if (pNamespace.empty())
    fNamespace.reset();
  else if (fNamespace)
    fNamespace->assign(pNamespace);
  else
    fNamespace.reset(NewInSlab<TMz_XmlText>(pNamespace));
}

void TMz_XmlNode::setRawValue(std::string_view pValue) {
  touch();
  fValue.assign(pValue);
}

void TMz_XmlNode::appendRawValue(std::string_view pValue) {
  touch();
  fValue.append(pValue);
}

// Converted to UTF-8 first, since the node stores UTF-8 only.
void TMz_XmlNode::appendRawValue(std::u16string_view pValue) {
  std::string text;
  AppendUtf16AsUtf8(text, pValue);
  appendRawValue(std::string_view(text));
}

TValue TMz_XmlNode::getValue() const {
  return TypedValue(*this);
}

// Rendered with the document's format, or en-US without a document, so getValue types the text
// back the same way.
void TMz_XmlNode::setValue(const TValue& pValue) {
  setRawValue(RenderValue(pValue, FormatOf(fDocument)));
}

// Index entries that view this node's name get their own copy before the rename. Otherwise their
// key would change with the name and a sorted index would fall out of order.
void TMz_XmlNode::setName(std::string_view pName) {
  touch();
  if (TMz_XmlElement* element = parentElement(); element && element->fTable)
    element->fTable->Attributes.ownKeysOf(this);
  fName.assign(pName);
}

// "prefix:name", or just the name without a prefix.
std::string TMz_XmlNode::getQualifiedName() const {
  std::string text;
  if (fNamespace) {
    text = fNamespace->view();
    text += ':';
  }
  text += fName.view();
  return text;
}

// A plain node declares no prefix itself and asks its ancestors; the answer at the top is false.
bool TMz_XmlNode::defined(std::string_view pNamespace) const {
  return fParent && fParent->defined(pNamespace);
}

// ---- Attributes and namespaces --------------------------------------------------------------------

TMz_XmlAttribute* TMz_XmlAttribute::Create(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName) {
  // Listed with its parent right away when the parent is an element. CreateUnlisted leaves the
  // listing to the caller, for example a batch passed to addNewAttributes.
  auto* node =
      Constructed(new TMz_XmlAttribute(pDocument, pParent, TMz_XmlNodeKind::mzAttribute, pNamespace, pName));
  if (auto* element = node->parentElement())
    element->addAttributeNew(node);
  return node;
}

TMz_XmlAttribute* TMz_XmlAttribute::CreateUnlisted(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                                   std::string_view pNamespace, std::string_view pName) {
  return Constructed(
      new TMz_XmlAttribute(pDocument, pParent, TMz_XmlNodeKind::mzAttribute, pNamespace, pName));
}

bool TMz_XmlAttribute::defined(std::string_view pNamespace) const {
  return TMz_XmlNode::defined(pNamespace);
}

// Without a prefix the name view is passed as it is, with no string built.
void TMz_XmlAttribute::toStream(TMz_StreamWriter& pStream) const {
  if (!fNamespace)
    WriteQuoted(pStream, *this, fName.view());
  else
    WriteQuoted(pStream, *this, getQualifiedName());
}

// Listed twice on the parent element: as an attribute, so writeAttributes writes it, and as a
// namespace, so defined() and getNamespace find it.
TMz_XmlNamespace* TMz_XmlNamespace::Create(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                           std::string_view pNamespace, std::string_view pName) {
  auto* node =
      Constructed(new TMz_XmlNamespace(pDocument, pParent, TMz_XmlNodeKind::mzNamespace, pNamespace, pName));
  if (auto* element = node->parentElement()) {
    element->addAttributeNew(node);
    element->addNamespace(node);
  }
  return node;
}

// Always written as "xmlns:" plus the name, whatever prefix the node holds.
void TMz_XmlNamespace::toStream(TMz_StreamWriter& pStream) const {
  WriteQuoted(pStream, *this, "xmlns:" + std::string(fName.view()));
}

// ---- TMz_XmlNodeIndex -----------------------------------------------------------------------------

int TMz_XmlNodeIndex::indexOf(std::string_view pKey) const {
  // With a sorted view, lower_bound over (key, index) pairs finds the key in O(log n); smaller
  // tables are scanned in order. Either way the result is a position in fEntries, or -1.
  if (fSorted) {
    const auto it =
        std::lower_bound(fSorted->begin(), fSorted->end(), pKey,
                         [](const auto& AEntry, std::string_view AKey) { return AEntry.first < AKey; });
    return it != fSorted->end() && it->first == pKey ? static_cast<int>(it->second) : -1;
  }
  for (size_t i = 0; i < fEntries.size(); ++i)
    if (fEntries[i].Key == pKey)
      return static_cast<int>(i);
  return -1;
}

// Below SortedFrom entries there is no sorted view. From there the pairs are rebuilt from scratch,
// which is needed after every removal because the positions behind it shift.
void TMz_XmlNodeIndex::rebuild() {
  if (fEntries.size() < SortedFrom) {
    fSorted.reset();
    return;
  }
  if (!fSorted)
    fSorted.reset(NewInSlab<TMz_XmlVector<std::pair<std::string_view, size_t>>>());
  fSorted->clear();
  for (size_t i = 0; i < fEntries.size(); ++i)
    fSorted->emplace_back(fEntries[i].Key, i);
  std::sort(fSorted->begin(), fSorted->end());
}

// Null for an unknown key.
TMz_XmlAttribute* TMz_XmlNodeIndex::find(std::string_view pKey) const {
  const int index = indexOf(pKey);
  return index < 0 ? nullptr : fEntries[static_cast<size_t>(index)].Node;
}

// Copies go into the pool, not the heap, so they share the tree's slabs.
std::string_view TMz_XmlNodeIndex::copyKey(std::string_view pKey) {
  // At least one byte, so an empty key still owns a block inside its slab.
  auto* text = static_cast<char*>(json_pool::AllocateBytes(std::max<size_t>(pKey.size(), 1)));
  std::copy(pKey.begin(), pKey.end(), text);
  return {text, pKey.size()};
}

// The size must match copyKey's, including the one byte an empty key took.
void TMz_XmlNodeIndex::releaseKey(std::string_view pKey) noexcept {
  json_pool::ReleaseBytes(const_cast<char*>(pKey.data()), std::max<size_t>(pKey.size(), 1));
}

bool TMz_XmlNodeIndex::isCopy(const TEntry& pEntry) {
  // A copy is a block of its own (never empty, see copyKey), so it never lies where the node's
  // name does; a view of the name starts where the name does, even an empty one.
  return pEntry.Key.data() != pEntry.Node->name().data();
}

// Makes an entry own its key; an entry that already holds a copy is left as it is.
void TMz_XmlNodeIndex::own(TEntry& pEntry) {
  if (!isCopy(pEntry)) {
    pEntry.Key = copyKey(pEntry.Key);
    ++fCopies;
  }
}

// The caller ensures pKey is not present yet. The sorted view appears when the table first reaches
// SortedFrom entries, and later keys are inserted at upper_bound, so the order holds without a
// full rebuild.
void TMz_XmlNodeIndex::add(std::string_view pKey, TMz_XmlAttribute* pNode, bool pCopy) {
  ReserveOneMore(fEntries);
  fEntries.push_back({pKey, pNode});
  if (pCopy)
    ++fCopies;
  if (fEntries.size() < SortedFrom)
    return;
  if (!fSorted) {
    rebuild();
    return;
  }
  const std::pair<std::string_view, size_t> entry(fEntries.back().Key, fEntries.size() - 1);
  fSorted->insert(std::upper_bound(fSorted->begin(), fSorted->end(), entry), entry);
}

// A new entry always gets a copied key. An existing entry keeps its key text but points at pNode.
void TMz_XmlNodeIndex::put(std::string_view pKey, TMz_XmlAttribute* pNode) {
  const int index = indexOf(pKey);
  if (index < 0) {
    // Room for the entry first: a key copied before a failure to make that room would be owned
    // by nobody, and its block would keep its slab from ever being freed.
    ReserveOneMore(fEntries);
    // add's own ReserveOneMore now finds room, so the copied key reaches the entry without another
    // allocation in between.
    add(copyKey(pKey), pNode, true);
    return;
  }
  // A key that viewed the replaced node's name must not follow that node any more.
  TEntry& entry = fEntries[static_cast<size_t>(index)];
  own(entry);
  entry.Node = pNode;
  if (fSorted)
    rebuild();
}

// Keys by a view of the node's own name, with no copy. An existing entry already holding a copy
// keeps it; a view is re-aimed at the new node's name because the old one lies in the replaced
// node.
void TMz_XmlNodeIndex::putName(TMz_XmlAttribute* pNode) {
  const std::string_view name = pNode->name();
  const int index = indexOf(name);
  if (index < 0) {
    add(name, pNode, false);
    return;
  }
  TEntry& entry = fEntries[static_cast<size_t>(index)];
  if (!isCopy(entry))
    entry.Key = name;
  entry.Node = pNode;
  if (fSorted)
    rebuild();
}

// A batch reserves once. An entry is pushed directly only while the table stays below SortedFrom
// and no key matches; anything else goes through putName, which handles duplicates and the sorted
// view.
void TMz_XmlNodeIndex::putNames(TMz_XmlAttribute* const* pNodes, size_t pCount) {
  fEntries.reserve(fEntries.size() + pCount);
  for (size_t i = 0; i < pCount; ++i) {
    TMz_XmlAttribute* node = pNodes[i];
    const std::string_view name = node->name();
    // A small table without that key takes the entry as it is: most tags hold a few attributes,
    // each once.
    bool fresh = fEntries.size() + 1 < SortedFrom;
    for (size_t j = 0; fresh && j < fEntries.size(); ++j) {
      const std::string_view key = fEntries[j].Key;
      fresh = key.size() != name.size() || std::memcmp(key.data(), name.data(), name.size()) != 0;
    }
    if (fresh)
      fEntries.push_back({name, node});
    else
      putName(node);
  }
}

// Used before pNode's name changes; a rebuild is needed only when a key really moved to another
// block.
void TMz_XmlNodeIndex::ownKeysOf(const TMz_XmlNode* pNode) {
  bool changed = false;
  for (TEntry& entry : fEntries)
    if (entry.Node == pNode && !isCopy(entry)) {
      own(entry);
      changed = true;
    }
  if (changed && fSorted)
    rebuild();
}

// Unknown keys are ignored. A removed copy is released, and the sorted view is rebuilt because the
// later positions moved down by one.
void TMz_XmlNodeIndex::remove(std::string_view pKey) {
  const int index = indexOf(pKey);
  if (index < 0)
    return;
  const TEntry entry = fEntries[static_cast<size_t>(index)];
  fEntries.erase(fEntries.begin() + index);
  if (isCopy(entry)) {
    releaseKey(entry.Key);
    --fCopies;
  }
  rebuild();
}

// stable_partition keeps the other entries in their order, which is the order attributes are
// written in, and moves every entry of pNode to the end, where its copies are released.
void TMz_XmlNodeIndex::removeNode(const TMz_XmlAttribute* pNode) {
  const auto from = std::stable_partition(fEntries.begin(), fEntries.end(),
                                          [&](const TEntry& AEntry) { return AEntry.Node != pNode; });
  if (from == fEntries.end())
    return;
  for (auto it = from; it != fEntries.end(); ++it)
    if (isCopy(*it)) {
      releaseKey(it->Key);
      --fCopies;
    }
  fEntries.erase(from, fEntries.end());
  rebuild();
}

// Releases are grouped under one TReleaseScope. Swapping with an empty vector gives back the
// entries' block too, which clear() would keep.
void TMz_XmlNodeIndex::clear() {
  if (fEntries.empty())
    return;
  json_pool::TReleaseScope batch;
  if (fCopies > 0)
    for (const TEntry& entry : fEntries)
      if (isCopy(entry))
        releaseKey(entry.Key);
  fCopies = 0;
  TMz_XmlVector<TEntry>().swap(fEntries);
  fSorted.reset();
}

// ---- TMz_XmlElement: structure --------------------------------------------------------------------

TMz_XmlElement* TMz_XmlElement::Create(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                       std::string_view pNamespace, std::string_view pName) {
  // Appended to the parent's child list at once when the parent is an element.
  auto* node =
      Constructed(new TMz_XmlElement(pDocument, pParent, TMz_XmlNodeKind::mzDefault, pNamespace, pName));
  if (auto* element = node->parentElement())
    element->appendNew(node);
  return node;
}

TMz_XmlElement* TMz_XmlElement::CreateUnlisted(TMz_XmlDocument* pDocument, TMz_XmlNode* pParent,
                                               std::string_view pNamespace, std::string_view pName) {
  return Constructed(new TMz_XmlElement(pDocument, pParent, TMz_XmlNodeKind::mzDefault, pNamespace, pName));
}

// Children are freed without recursion, whatever the depth. The attribute table goes last: its
// index is emptied before the nodes whose names it views are freed.
TMz_XmlElement::~TMz_XmlElement() {
  // An intact parsed tree goes with its slabs as a whole (see operator delete).
  if (json_pool::IsDocumentRoot(this))
    return;
  json_pool::TReleaseScope batch;
  // Depth first with a stack of the child lists being emptied, each from its front (the order the
  // parser allocated them in, which the memory prefetcher follows): a node hands its own list to
  // the stack before it is freed, so no destructor recurses and the stack only grows with the
  // depth.
  struct TLevel {
    // The child list moved out of its element; it goes when its level is popped.
    TNodesPtr List;
    // Position of the next child to free in List.
    size_t Next;
  };
  std::vector<TLevel> levels;
  if (fNodes)
    levels.push_back({std::move(fNodes), 0});
  while (!levels.empty()) {
    TLevel& level = levels.back();
    if (level.Next == level.List->size()) {
      levels.pop_back();
      continue;
    }
    TMz_XmlElement* node = (*level.List)[level.Next++];
    if (node->fNodes)
      levels.push_back({std::move(node->fNodes), 0});
    // This node's child list is already on the stack, so its own destructor finds no children.
    node->Free();
  }
  if (fTable) {
    // Unindexed first: the tables read their nodes' names.
    fTable->Attributes.clear();
    fTable->Namespaces.reset();
    for (TMz_XmlAttribute* node : fTable->Owned)
      node->Free();
    fTable.reset();
  }
}

// A null node is ignored.
void FreeXmlTree(TMz_XmlNode* pNode) noexcept {
  if (pNode)
    pNode->Free();
}

// The list was built with placement new in a pool block, so it is destroyed explicitly and its
// bytes go back to the pool.
void TMz_XmlElement::TNodesDelete::operator()(TMz_XmlNodes* ANodes) const noexcept {
  ANodes->~TMz_XmlNodes();
  json_pool::ReleaseBytes(ANodes, sizeof(TMz_XmlNodes));
}

// The list block is allocated in the pool with the first child.
void TMz_XmlElement::appendNew(TMz_XmlElement* pNode) {
  touch();
  if (!fNodes)
    fNodes = TNodesPtr(new (json_pool::AllocateBytes(sizeof(TMz_XmlNodes))) TMz_XmlNodes());
  ReserveOneMore(*fNodes);
  fNodes->push_back(pNode);
}

// The element takes the batch even when it fails: nodes it cannot make room for are freed. After
// the reserve, the insert below cannot reallocate.
void TMz_XmlElement::appendNewNodes(TMz_XmlElement* const* pNodes, size_t pCount) {
  if (pCount == 0)
    return;
  touch();
  try {
    if (!fNodes) {
      // A fresh list: one block of the final size.
      fNodes = TNodesPtr(new (json_pool::AllocateBytes(sizeof(TMz_XmlNodes)))
                             TMz_XmlNodes(pNodes, pNodes + pCount));
      return;
    }
    fNodes->reserve(fNodes->size() + pCount);
  } catch (...) {
    FreeUnlisted(pNodes, pCount);
    throw;
  }
  fNodes->insert(fNodes->end(), pNodes, pNodes + pCount);
}

// All nodes join Owned in one step. Runs of unprefixed attributes are indexed by name in batches,
// and each prefixed one under its copied qualified name. For example a, x:b, c gives
// putNames([a]), put("x:b"), putNames([c]).
void TMz_XmlElement::addNewAttributes(TMz_XmlAttribute* const* pAttrs, size_t pCount) {
  if (pCount == 0)
    return;
  touch();
  TAttributeTable* attributes;
  try {
    attributes = &table();
    attributes->Attributes.reserve(attributes->Attributes.size() + pCount);
    if (attributes->Owned.empty())
      attributes->Owned.assign(pAttrs, pAttrs + pCount);
    else
      attributes->Owned.insert(attributes->Owned.end(), pAttrs, pAttrs + pCount);
  } catch (...) {
    FreeUnlisted(pAttrs, pCount);
    throw;
  }
  // Plain attributes: the key is the qualified name, the name itself without a prefix.
  size_t from = 0;
  for (size_t i = 0; i <= pCount; ++i)
    if (i == pCount || pAttrs[i]->fNamespace) {
      attributes->Attributes.putNames(pAttrs + from, i - from);
      if (i < pCount)
        attributes->Attributes.put(pAttrs[i]->getQualifiedName(), pAttrs[i]);
      from = i + 1;
    }
}

// Replaces fTable with a new, empty table in a slab.
TMz_XmlElement::TAttributeTable& TMz_XmlElement::makeTable() {
  fTable.reset(NewInSlab<TAttributeTable>());
  return *fTable;
}

void TMz_XmlElement::addAttributeNew(TMz_XmlAttribute* pAttr) {
  touch();
  // The element takes the node even when it raises, as addNewAttributes does: a node it cannot
  // make room for is owned by nobody else, and is freed.
  TAttributeTable* attributes;
  try {
    attributes = &table();
    ReserveOneMore(attributes->Owned);
  } catch (...) {
    pAttr->Free();
    throw;
  }
  attributes->Owned.push_back(pAttr);
  indexAttribute(pAttr);
}

// A node whose key is its name is indexed by a view of that name; any other gets a copy of
// attributeKey().
void TMz_XmlElement::indexAttribute(TMz_XmlAttribute* pAttr) {
  TMz_XmlNodeIndex& index = table().Attributes;
  if (pAttr->keyIsName())
    index.putName(pAttr);
  else
    index.put(pAttr->attributeKey(), pAttr);
}

// Linear search of both the child list and the attribute list.
bool TMz_XmlElement::owns(const TMz_XmlNode* pNode) const {
  if (fNodes && std::find(fNodes->begin(), fNodes->end(), pNode) != fNodes->end())
    return true;
  return fTable && std::find(fTable->Owned.begin(), fTable->Owned.end(), pNode) != fTable->Owned.end();
}

// Refuses a node another element really lists, and any cycle. A node whose parent does not list
// it, such as an unlisted one, can be taken. Only the parent pointer changes; the caller lists the
// node.
void TMz_XmlElement::adopt(TMz_XmlNode* pNode) {
  if (TMz_XmlElement* owner = pNode->parentElement(); owner && owner != this && owner->owns(pNode))
    throw EArgumentException("the node belongs to another element");
  for (const TMz_XmlNode* up = this; up; up = up->parent())
    if (up == pNode)
      throw EArgumentException("an element cannot hold itself or an ancestor");
  pNode->fParent = this;
}

// Null, or a child this element already holds, changes nothing.
void TMz_XmlElement::add(TMz_XmlElement* pNode) {
  if (!pNode || (pNode->fParent == this && owns(pNode)))
    return;
  adopt(pNode);
  // A tree that joins another is no intact parsed tree any more.
  pNode->touch();
  appendNew(pNode);
}

// Frees the child. A node this element does not list is left alone.
void TMz_XmlElement::remove(TMz_XmlElement* pNode) {
  if (!fNodes)
    return;
  const auto it = std::find(fNodes->begin(), fNodes->end(), pNode);
  if (it == fNodes->end())
    return;
  touch();
  fNodes->erase(it);
  pNode->Free();
}

void TMz_XmlElement::clear() {
  if (!fNodes)
    return;
  touch();
  // The list is moved out first, so the element is already empty while its children are freed.
  TNodesPtr nodes = std::move(fNodes);
  json_pool::TReleaseScope batch;
  for (TMz_XmlElement* node : *nodes)
    node->Free();
}

// The first direct child whose name, without prefix, matches; deeper descendants are not searched.
TMz_XmlElement* TMz_XmlElement::find(std::string_view pTagname) const {
  if (fNodes)
    for (TMz_XmlElement* node : *fNodes)
      if (node->name() == pTagname)
        return node;
  return nullptr;
}

TMz_XmlElement* TMz_XmlElement::find(TMz_XmlNodeClass pClass) const {
  if (fNodes)
    for (TMz_XmlElement* node : *fNodes)
      if (node->InheritsFrom(pClass))
        return node;
  return nullptr;
}

// Walks the ancestors and returns the first one of pClass. The first ancestor that is not an
// element ends the walk with null.
TMz_XmlElement* TMz_XmlElement::searchUpwardsForNode(TMz_XmlNodeClass pClass) const {
  for (TMz_XmlNode* node = fParent; node; node = node->parent()) {
    TMz_XmlElement* element = node->asElement();
    if (node->InheritsFrom(pClass) || !element)
      return element;
  }
  return nullptr;
}

TMz_XmlElement* TMz_XmlElement::searchUpwardsForNode(std::string_view pTagName) const {
  for (TMz_XmlNode* node = fParent; node; node = node->parent()) {
    TMz_XmlElement* element = node->asElement();
    if (node->name() == pTagName || !element)
      return element;
  }
  return nullptr;
}

namespace {
// One shared empty index, so attributes() and namespaces() can return a reference when there is no
// table.
const TMz_XmlNodeIndex& NoEntries() {
  static const TMz_XmlNodeIndex none;
  return none;
}
} // namespace

const TMz_XmlNodeIndex& TMz_XmlElement::attributes() const {
  return fTable ? fTable->Attributes : NoEntries();
}

const TMz_XmlNodeIndex& TMz_XmlElement::namespaces() const {
  return fTable && fTable->Namespaces ? *fTable->Namespaces : NoEntries();
}

// This element's own declarations first, then its ancestors'.
bool TMz_XmlElement::defined(std::string_view pNamespace) const {
  return namespaces().find(pNamespace) || TMz_XmlNode::defined(pNamespace);
}

// ---- TMz_XmlElement: attribute tables -------------------------------------------------------------

void TMz_XmlElement::addAttribute(TMz_XmlAttribute* pAttr) {
  // A foreign or unlisted node is adopted and listed. One this element already owns is only
  // indexed again, for example after its name changed.
  if (!pAttr)
    return;
  touch();
  if (!(pAttr->fParent == this && owns(pAttr))) {
    adopt(pAttr);
    pAttr->touch();
    table().Owned.push_back(pAttr);
  }
  indexAttribute(pAttr);
}

// Reuses an existing node. A new node gets no prefix and takes the whole text as its name.
void TMz_XmlElement::addAttribute(std::string_view pAttr, const TValue& pValue) {
  TMz_XmlAttribute* node = attributeNode(pAttr);
  if (!node)
    node = TMz_XmlAttribute::Create(fDocument, this, "", pAttr);
  node->setValue(pValue);
}

void TMz_XmlElement::addAttribute(std::string_view pAttr, const std::string& pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

// A null C string is stored as empty text.
void TMz_XmlElement::addAttribute(std::string_view pAttr, const char* pValue) {
  addAttribute(pAttr, TValue::From(std::string(pValue ? pValue : "")));
}

void TMz_XmlElement::addAttribute(std::string_view pAttr, int32_t pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

void TMz_XmlElement::addAttribute(std::string_view pAttr, bool pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

void TMz_XmlElement::addAttribute(std::string_view pAttr, double pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

void TMz_XmlElement::addAttribute(std::string_view pAttr, float pValue) {
  addAttribute(pAttr, TValue::From(pValue));
}

// True when present; the value is empty when absent.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, TValue& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  pValue = node ? node->getValue() : TValue();
  return node != nullptr;
}

// The text is typed first and then converted to a string. getAttributeRaw returns the stored text
// exactly.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, std::string& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  pValue.clear();
  if (!node)
    return false;
  const TValue value = node->getValue();
  if (!value.IsEmpty())
    pValue = value.AsType<std::string>();
  return true;
}

// Any typed value other than Integer raises EInvalidCast, a Double such as 1.5 or an Int64
// included.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, int32_t& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  pValue = 0;
  if (!node)
    return false;
  const TValue value = node->getValue();
  if (!value.IsEmpty() && value.Kind() != TTypeKind::tkInteger)
    throw EInvalidCast(messages::InvalidCast);
  pValue = value.AsInteger();
  return true;
}

// A missing attribute gives false. Otherwise the conversion is TValue's AsBoolean.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, bool& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  pValue = false;
  if (!node)
    return false;
  pValue = node->getValue().AsBoolean();
  return true;
}

// Numbers convert directly. Strings are parsed with the format and, failing that, with commas
// replaced by points: "1,5" is no Integer, stays a string, and reads as 1.5. Other kinds, and
// strings that still do not parse, return false and leave pValue as it was.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, double& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  if (!node) {
    pValue = 0;
    return false;
  }
  const TValue value = node->getValue();
  if (IsIntegerKind(value.Kind()) || value.Kind() == TTypeKind::tkFloat) {
    pValue = value.AsDouble();
    return true;
  }
  if (value.Kind() != TTypeKind::tkString)
    return false;
  const std::string text = value.AsString();
  const TFormatSettings& format = FormatOf(fDocument);
  double parsed = 0;
  if (TryStrToFloat(text, parsed, format) ||
      TryStrToFloat(StringReplace(text, ",", ".", {TReplaceFlag::rfReplaceAll}), parsed, format)) {
    pValue = parsed;
    return true;
  }
  return false;
}

// Integers and floats convert; any other non-empty kind raises EInvalidCast.
bool TMz_XmlElement::getAttribute(std::string_view pAttr, float& pValue) const {
  const TMz_XmlAttribute* node = attributeNode(pAttr);
  pValue = 0;
  if (!node)
    return false;
  const TValue value = node->getValue();
  if (!value.IsEmpty() && value.Kind() != TTypeKind::tkFloat && !IsIntegerKind(value.Kind()))
    throw EInvalidCast(messages::InvalidCast);
  pValue = static_cast<float>(value.AsDouble());
  return true;
}

// Always rendered with the en-US settings, whatever the document's format; an absent attribute
// gives empty text.
std::string TMz_XmlElement::getAttribute(std::string_view pIndex) const {
  const TMz_XmlAttribute* node = attributeNode(pIndex);
  return node ? RenderValue(node->getValue(), FormatSettingsEnUS()) : std::string();
}

// "x:y" gives prefix x and name y. Empty pieces are dropped first, so ":y" raises, and in "a:b:c"
// only a and b are used.
TMz_XmlAttribute* TMz_XmlElement::createAttribute(std::string_view pIndex) {
  if (pIndex.find(':') == std::string_view::npos)
    return TMz_XmlAttribute::Create(fDocument, this, "", pIndex);
  std::vector<std::string> pieces = SplitString(pIndex, ":");
  std::erase_if(pieces, [](const std::string& APiece) { return APiece.empty(); });
  if (pieces.size() < 2)
    throw EMz_XmlParseError(fDocument, nullptr, "invalid attribute name - incomplete namespace declaration");
  return TMz_XmlAttribute::Create(fDocument, this, pieces[0], pieces[1]);
}

// The text is typed and then rendered again, so the stored text can differ from pValue.
// setAttributeRaw keeps it as given.
void TMz_XmlElement::setAttribute(std::string_view pIndex, std::string_view pValue) {
  TMz_XmlAttribute* node = attributeNode(pIndex);
  if (!node)
    node = createAttribute(pIndex);
  node->setValue(fDocument ? fDocument->StringToValue(pValue) : XmlStringToValue(pValue));
}

std::string TMz_XmlElement::getAttributeRaw(std::string_view pIndex) const {
  const TMz_XmlAttribute* node = attributeNode(pIndex);
  return node ? std::string(node->getRawValue()) : std::string();
}

void TMz_XmlElement::setAttributeRaw(std::string_view pIndex, std::string_view pValue) {
  TMz_XmlAttribute* node = attributeNode(pIndex);
  if (!node)
    node = createAttribute(pIndex);
  node->setRawValue(pValue);
}

// Only the index entry goes; the node stays in Owned until clearAttributes or the destructor frees
// it.
void TMz_XmlElement::removeAttribute(TMz_XmlAttribute* pAttr) {
  if (!pAttr)
    return;
  touch();
  if (fTable)
    fTable->Attributes.remove(pAttr->attributeKey());
}

void TMz_XmlElement::clearAttributes() {
  touch();
  if (!fTable)
    return;
  fTable->Attributes.clear();
  fTable->Namespaces.reset();
  // Owned is moved out before the table goes, so the nodes are freed after the table no longer
  // refers to them.
  TMz_XmlVector<TMz_XmlAttribute*> owned = std::move(fTable->Owned);
  fTable.reset();
  for (TMz_XmlAttribute* node : owned)
    node->Free();
}

// Keyed by the name without a prefix, else by the qualified name; a key already present is pointed
// at this node.
void TMz_XmlElement::addNamespace(TMz_XmlNamespace* pNamespace) {
  if (!pNamespace)
    return;
  touch();
  TAttributeTable& attributes = table();
  if (!(pNamespace->fParent == this && owns(pNamespace))) {
    adopt(pNamespace);
    pNamespace->touch();
    attributes.Owned.push_back(pNamespace);
  }
  if (!attributes.Namespaces)
    attributes.Namespaces.reset(NewInSlab<TMz_XmlNodeIndex>());
  if (pNamespace->namespacePrefix().empty())
    attributes.Namespaces->put(pNamespace->name(), pNamespace);
  else
    attributes.Namespaces->put(pNamespace->getQualifiedName(), pNamespace);
}

void TMz_XmlElement::removeNamespace(TMz_XmlNamespace* pNamespace) {
  if (!pNamespace || !fTable || !fTable->Namespaces)
    return;
  touch();
  fTable->Namespaces->remove(pNamespace->getQualifiedName());
}

// Namespace nodes leave both indexes before they are freed; all other attributes stay in their
// order.
void TMz_XmlElement::clearNamespaces() {
  touch();
  if (!fTable)
    return;
  TMz_XmlVector<TMz_XmlAttribute*> kept;
  for (TMz_XmlAttribute* node : fTable->Owned) {
    if (!dynamic_cast<TMz_XmlNamespace*>(node)) {
      kept.push_back(node);
      continue;
    }
    fTable->Attributes.removeNode(node);
    if (fTable->Namespaces)
      fTable->Namespaces->removeNode(node);
    node->Free();
  }
  fTable->Owned = std::move(kept);
}

// The namespace index only ever receives TMz_XmlNamespace nodes through addNamespace, which this
// cast relies on.
TMz_XmlNamespace* TMz_XmlElement::getNamespace(std::string_view pIndex) const {
  return static_cast<TMz_XmlNamespace*>(namespaces().find(pIndex));
}

// ---- TMz_XmlElement: writing ----------------------------------------------------------------------

void TMz_XmlElement::writeAttributes(TMz_StreamWriter& pStream) const {
  for (const auto& entry : attributes())
    entry.Node->toStream(pStream);
}

// Always writes version, encoding and standalone in that order, with the default text for any that
// is missing. A declaration holding version 1.1 gives  version="1.1" encoding="UTF-8"
// standalone="yes". Other attributes on the declaration are not written.
void TMz_XmlElement::writeDeclarationAttributes(TMz_StreamWriter& pStream) const {
  static constexpr std::pair<std::string_view, std::string_view> Defaults[] = {
      {"version", " version=\"1.0\""},
      {"encoding", " encoding=\"UTF-8\""},
      {"standalone", " standalone=\"yes\""}};
  for (const auto& [key, text] : Defaults) {
    if (const TMz_XmlAttribute* node = attributeNode(key))
      node->toStream(pStream);
    else
      pStream.write(text);
  }
  // Prefixes declared on the declaration stay declared for the elements below it.
  for (const auto& entry : namespaces())
    entry.Node->toStream(pStream);
}

// The stream's level counts nested writeChildren calls. At MaxDepth it raises before going one
// deeper, and it restores the level afterwards so siblings write at the same depth.
void TMz_XmlElement::writeChildren(TMz_StreamWriter& pStream) const {
  if (!fNodes || fNodes->empty())
    return;
  // The text is built before anything reaches a stream, so failing here writes nothing.
  const int32_t level = pStream.level();
  if (level >= TMz_XmlDocument::MaxDepth)
    throw EMz_XmlStoringError(pStream.document() ? pStream.document() : fDocument, &pStream,
                              "maximum nesting depth exceeded");
  pStream.setLevel(level + 1);
  for (const TMz_XmlElement* node : *fNodes)
    node->toStream(pStream);
  pStream.setLevel(level);
}

void TMz_XmlNode::writeQualifiedName(TMz_StreamWriter& pStream) const {
  if (fNamespace) {
    pStream.write(fNamespace->view());
    pStream.write(":");
  }
  pStream.write(fName.view());
}

// Writes one node by its kind and refuses any text the parser would read back differently, since
// nothing is escaped.
void TMz_XmlElement::toStream(TMz_StreamWriter& pStream) const {
  switch (fKind) {
  case TMz_XmlNodeKind::mzDefault: {
    pStream.write("<", true);
    writeQualifiedName(pStream);
    writeAttributes(pStream);
    const std::string_view value = fValue.view();
    // No children and no text give a self-closing tag. A child list that exists but is empty still
    // counts as no children here.
    if ((!fNodes || fNodes->empty()) && value.empty()) {
      pStream.write(" />");
      LineBreak(pStream);
      return;
    }
    if (value.find_first_of("<>") != std::string_view::npos)
      throw EMz_XmlStoringError(fDocument, &pStream, "text of element \"%s\" holds \"<\" or \">\"",
                                getQualifiedName());
    pStream.write(">");
    pStream.write(value);
    if (fNodes) {
      LineBreak(pStream);
      pStream.indent();
      writeChildren(pStream);
      pStream.outdent();
    }
    pStream.write("</", fNodes != nullptr);
    writeQualifiedName(pStream);
    pStream.write(">");
    LineBreak(pStream);
    return;
  }
  case TMz_XmlNodeKind::mzDocument:
  case TMz_XmlNodeKind::mzStylesheet:
    // The declaration and a stylesheet instruction hold their children after "?>", one level
    // deeper than themselves.
    pStream.write("<?", true);
    writeQualifiedName(pStream);
    if (fKind == TMz_XmlNodeKind::mzDocument)
      writeDeclarationAttributes(pStream);
    else
      writeAttributes(pStream);
    pStream.write("?>");
    LineBreak(pStream);
    writeChildren(pStream);
    return;
  case TMz_XmlNodeKind::mzData:
    // CDATA text is written verbatim, so only its terminator is refused.
    if (fValue.view().find("]]>") != std::string_view::npos)
      throw EMz_XmlStoringError(fDocument, &pStream, "CDATA section holds \"]]>\"");
    pStream.write("<![CDATA[", true);
    pStream.write(fValue.view());
    pStream.write("]]>");
    LineBreak(pStream);
    return;
  case TMz_XmlNodeKind::mzComment:
    // The same holds for comments and "-->".
    if (fValue.view().find("-->") != std::string_view::npos)
      throw EMz_XmlStoringError(fDocument, &pStream, "comment holds \"-->\"");
    pStream.write("<!--", true);
    pStream.write(fValue.view());
    pStream.write("-->");
    LineBreak(pStream);
    return;
  default:
    throw EMz_XmlStoringError(fDocument, &pStream, "invalid node kind");
  }
}

} // namespace vantrel
