#include "rtl/json_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace rtl::json_pool {

namespace {

// While a thread still fills a slab, its count carries this bias, so frees from other threads
// cannot bring it to zero; retiring the slab trades the bias for the number of blocks handed out.
constexpr int64_t OwnerBias = int64_t(1) << 50;
// Slabs kept for reuse, so repeated parsing does not touch fresh pages.
constexpr size_t CachedSlabs = 1024;

constexpr size_t FirstBlock = sizeof(TSlab);

TSlab* SlabOf(const void* ABlock) {
  return reinterpret_cast<TSlab*>(reinterpret_cast<uintptr_t>(ABlock) & ~(uintptr_t(SlabSize) - 1));
}

// Large buffers carry a head too, naming their intact document (whose end frees them) or null,
// and whether the buffer was released while that document was intact.
struct alignas(16) TLargeHead {
  TDocument* Document;
  bool Released;
};

class TSlabCache {
public:
  ~TSlabCache() {
    for (void* slab : FFree)
      std::free(slab);
  }
  void* Take() {
    {
      std::lock_guard guard(FLock);
      if (!FFree.empty()) {
        void* slab = FFree.back();
        FFree.pop_back();
        return slab;
      }
    }
    void* slab = std::aligned_alloc(SlabSize, SlabSize);
    if (!slab)
      throw std::bad_alloc();
    return slab;
  }
  void Give(void* ASlab) noexcept {
    {
      std::lock_guard guard(FLock);
      if (FFree.size() < CachedSlabs) {
        try {
          FFree.push_back(ASlab);
          return;
        } catch (...) {
        }
      }
    }
    std::free(ASlab);
  }

private:
  std::mutex FLock;
  std::vector<void*> FFree;
};

TSlabCache& Cache() {
  // Never destroyed: slabs may be released by thread-exit handlers that run after static
  // destructors.
  static TSlabCache* cache = new TSlabCache;
  return *cache;
}

void Drop(TSlab* ASlab, int64_t ACount) noexcept {
  if (ASlab->Live.fetch_sub(ACount, std::memory_order_acq_rel) == ACount) {
    ASlab->~TSlab();
    Cache().Give(ASlab);
  }
}

void Retire(TCursor& ACursor) noexcept {
  if (!ACursor.Next)
    return;
  TSlab* slab = SlabOf(ACursor.Next - 1);
  Drop(slab, OwnerBias - ACursor.Allocated);
  ACursor = TCursor{};
}

// Retires the thread's slab when the thread ends.
struct TCursorGuard {
  bool Armed = false;
  ~TCursorGuard() {
    Flush();
    Retire(tCursor);
  }
};
thread_local TCursorGuard tGuard;

} // namespace

thread_local constinit TCursor tCursor;
thread_local constinit TPending tPending;

thread_local constinit TDocument* tDocument = nullptr;

namespace {

// A built tree costs far more than its text (about 18 bytes per byte for a text of empty arrays,
// 32 per number). The largest documents the project writes itself, a model with a 1M-triangle mesh
// written as values (7 million numbers) and a 4,000,000-vertex mesh (12 million numbers), take some
// 260 MB and 384 MB as a tree; the limit leaves a sixth more than the larger, so everything the
// project saves reads back, and refuses a hostile text once its tree outgrows that.
constexpr int64_t DefaultMaxDocumentBytes = int64_t(448) << 20;
std::atomic<int64_t> gMaxDocumentBytes{DefaultMaxDocumentBytes};

std::string MebibytesText(int64_t ABytes) {
  if (ABytes % (int64_t(1) << 20) == 0)
    return std::to_string(ABytes >> 20) + " MiB";
  return std::to_string(ABytes) + " bytes";
}

// The input bytes that documents started on this thread count beside their own (TInputHeldScope).
thread_local int64_t tInputHeld = 0;

// Counts ABytes more for ADocument, or raises when that would take it past its limit.
void Charge(TDocument& ADocument, size_t ABytes) {
  const int64_t bytes = ADocument.Bytes + int64_t(ABytes);
  if (ADocument.Limit > 0 && bytes > ADocument.Limit) {
    const std::string what =
        ADocument.Held > 0 ? "JSON tree and the " + std::to_string(ADocument.Held) + " bytes it is built from exceed"
                           : std::string("JSON tree exceeds");
    throw EJSONTreeLimitError(what + " the " + MebibytesText(ADocument.Limit) +
                              " limit for a JSON tree; raise it with TJSONValue::SetMaxTreeBytes");
  }
  ADocument.Bytes = bytes;
}

// Makes room for one more entry before anything is taken, so recording it cannot fail.
template <class T> void ReserveOne(std::vector<T>& AList) {
  if (AList.size() == AList.capacity())
    AList.reserve(std::max<size_t>(16, AList.capacity() * 2));
}

} // namespace

void Flush() noexcept {
  TPending& pending = tPending;
  if (pending.Slab)
    Drop(static_cast<TSlab*>(pending.Slab), pending.Count);
  pending.Slab = nullptr;
  pending.Count = 0;
}

void* AllocateSlow(size_t ASize) {
  tGuard.Armed = true;
  TDocument* document = tDocument;
  TCursor& cursor = document ? document->Cursor : tCursor;
  if (document) {
    ReserveOne(document->Slabs);
    Charge(*document, SlabSize);
  }
  // A slab handed out with its first block keeps the ownership bias until it is retired; a
  // document's slabs keep it until the document ends.
  void* memory = Cache().Take();
  if (document) {
    if (!document->Slabs.empty())
      document->Slabs.back().Allocated = cursor.Allocated;
    document->Slabs.push_back({static_cast<TSlab*>(memory), 0});
  } else {
    Retire(cursor);
  }
  auto* slab = new (memory) TSlab{};
  slab->Document = document;
  slab->Live.store(OwnerBias, std::memory_order_relaxed);
  cursor.Next = static_cast<char*>(memory) + FirstBlock;
  cursor.End = static_cast<char*>(memory) + SlabSize;
  void* block = cursor.Next;
  cursor.Next += ASize;
  cursor.Allocated = 1;
  return block;
}

void* AllocateLarge(size_t ASize) {
  TDocument* document = tDocument;
  if (document) {
    ReserveOne(document->Large);
    Charge(*document, sizeof(TLargeHead) + ASize);
  }
  auto* head = static_cast<TLargeHead*>(std::malloc(sizeof(TLargeHead) + ASize));
  if (!head)
    throw std::bad_alloc();
  head->Document = document;
  head->Released = false;
  if (document)
    document->Large.push_back(head);
  return head + 1;
}

void ReleaseLarge(void* ABuffer) noexcept {
  TLargeHead* head = static_cast<TLargeHead*>(ABuffer) - 1;
  // An intact document frees its buffers when it ends, or when it dissolves (see Dissolve).
  if (head->Document)
    head->Released = true;
  else
    std::free(head);
}

void ChargeBuilding(size_t ABytes) {
  if (TDocument* document = tDocument)
    Charge(*document, ABytes);
}

int64_t GetMaxDocumentBytes() noexcept {
  return gMaxDocumentBytes.load();
}

void SetMaxDocumentBytes(int64_t AValue) noexcept {
  gMaxDocumentBytes.store(std::max<int64_t>(AValue, 0));
}

TInputHeldScope::TInputHeldScope(int64_t AHeldBytes) noexcept : FOuter(tInputHeld) {
  tInputHeld = std::max<int64_t>(AHeldBytes, 0);
}

TInputHeldScope::~TInputHeldScope() {
  tInputHeld = FOuter;
}

TDocument* NewDocument() {
  auto* document = new TDocument;
  document->Limit = gMaxDocumentBytes.load();
  document->Held = tInputHeld;
  document->Bytes = tInputHeld;
  return document;
}

void SetRoot(TDocument* ADocument, const void* ARoot) noexcept {
  ADocument->Root = ARoot;
}

void Dissolve(TDocument* ADocument) noexcept {
  for (size_t i = 0; i < ADocument->Slabs.size(); ++i) {
    const TDocument::TEntry& entry = ADocument->Slabs[i];
    const bool current = i + 1 == ADocument->Slabs.size();
    entry.Slab->Document = nullptr;
    Drop(entry.Slab, OwnerBias - (current ? ADocument->Cursor.Allocated : entry.Allocated));
  }
  // A buffer released while the document was intact (a table that grew, say) has no owner left.
  for (void* head : ADocument->Large) {
    auto* large = static_cast<TLargeHead*>(head);
    if (large->Released)
      std::free(large);
    else
      large->Document = nullptr;
  }
  delete ADocument;
}

bool IsDocumentRoot(const void* ANode) noexcept {
  const TDocument* document = DocumentOf(ANode);
  return document && document->Root == ANode;
}

void FreeDocument(const void* ARoot) noexcept {
  // Counts this thread still holds back may name the document's slabs.
  Flush();
  TDocument* document = DocumentOf(ARoot);
  for (const TDocument::TEntry& entry : document->Slabs) {
    entry.Slab->~TSlab();
    Cache().Give(entry.Slab);
  }
  for (void* head : document->Large)
    std::free(head);
  delete document;
}

} // namespace rtl::json_pool
