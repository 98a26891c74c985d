#include "rtl/json_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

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
// their place in its list, whether the buffer was released while that document was intact, and
// the bytes of its mapping when it has one of its own.
struct alignas(16) TLargeHead {
  TDocument* Document;
  size_t Mapped;
  uint32_t Index;
  bool Released;
};

// Buffers from this size on (head included) get pages of their own: they grow and shrink by
// moving pages, never by copying, so the slot list of a very long array or a large inflated body
// is never held twice while it grows, whatever the allocator's settings, and freeing one gives its
// pages back at once. Smaller ones stay on the heap, whose pages a process that parses again and
// again reuses warm (fresh pages for every slot list made parsing a 40 MB text 2.8 times slower).
constexpr size_t MapFrom = size_t(32) << 20;

size_t PageRound(size_t ABytes) {
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  return (ABytes + page - 1) / page * page;
}

// A head and ABytes after it: mapped from MapFrom on, else from the heap. Null when out of memory.
TLargeHead* NewLarge(size_t ABytes) {
  const size_t total = sizeof(TLargeHead) + ABytes;
  if (total < MapFrom) {
    auto* head = static_cast<TLargeHead*>(std::malloc(total));
    if (head)
      head->Mapped = 0;
    return head;
  }
  const size_t mapped = PageRound(total);
  void* memory = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED)
    return nullptr;
  auto* head = static_cast<TLargeHead*>(memory);
  head->Mapped = mapped;
  return head;
}

void FreeLarge(TLargeHead* AHead) noexcept {
  if (AHead->Mapped)
    ::munmap(AHead, AHead->Mapped);
  else
    std::free(AHead);
}

// AHead's buffer at ABytes, its first AKeep bytes kept; null (AHead untouched) when out of memory.
TLargeHead* ResizedLarge(TLargeHead* AHead, size_t AKeep, size_t ABytes) {
  const size_t total = sizeof(TLargeHead) + ABytes;
  if (AHead->Mapped && total >= MapFrom) {
    const size_t mapped = PageRound(total);
    void* memory = ::mremap(AHead, AHead->Mapped, mapped, MREMAP_MAYMOVE);
    if (memory == MAP_FAILED)
      return nullptr;
    auto* head = static_cast<TLargeHead*>(memory);
    head->Mapped = mapped;
    return head;
  }
  if (!AHead->Mapped && total < MapFrom)
    return static_cast<TLargeHead*>(std::realloc(AHead, total));
  // From the heap to a mapping of its own, or back.
  TLargeHead* head = NewLarge(ABytes);
  if (!head)
    return nullptr;
  const size_t mapped = head->Mapped;
  std::memcpy(head, AHead, sizeof(TLargeHead) + std::min(AKeep, ABytes));
  head->Mapped = mapped;
  FreeLarge(AHead);
  return head;
}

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

void Populate(void* AMemory, size_t ABytes) noexcept {
  if (ABytes == 0)
    return;
  const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(AMemory) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(AMemory) + ABytes;
  // Large blocks ask for huge pages first: the kernel then maps and clears them in 2 MiB steps,
  // a tenth less CPU time for a block of hundreds of MiB than page by page.
  constexpr uintptr_t HugePage = uintptr_t{2} << 20;
  const uintptr_t hugeFirst = (first + HugePage - 1) & ~(HugePage - 1);
  const uintptr_t hugeEnd = end & ~(HugePage - 1);
  if (hugeEnd > hugeFirst && hugeEnd - hugeFirst >= 2 * HugePage)
    ::madvise(reinterpret_cast<void*>(hugeFirst), hugeEnd - hugeFirst, MADV_HUGEPAGE);
  ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

thread_local constinit TCursor tCursor;
thread_local constinit TPending tPending;

thread_local constinit TDocument* tDocument = nullptr;

namespace {

// A built tree costs more than its text: 24 bytes per short number (up to 8 characters), 32 per
// longer one and 48 per double from a token stream, plus an 8-byte slot in its list; 32 bytes per
// empty list. A reader that holds its whole text counts it too (TInputHeldScope). The largest
// legitimate data, the benchmark's 1M-triangle grid saved as BSON, counts 509 MB with its 115 MB
// body; a 4,000,000-vertex mesh written as values (12 million numbers, a 24 MB text) 409 MB with
// its text. A hostile text and its refused tree stay near 560 MB.
constexpr int64_t DefaultMaxDocumentBytes = int64_t(512) << 20;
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
  TLargeHead* head = NewLarge(ASize);
  if (!head)
    throw std::bad_alloc();
  head->Document = document;
  head->Released = false;
  if (document) {
    head->Index = static_cast<uint32_t>(document->Large.size());
    document->Large.push_back(head);
  }
  return head + 1;
}

void* ResizeLarge(void* ABuffer, size_t AOldSize, size_t ANewSize) {
  TLargeHead* head = static_cast<TLargeHead*>(ABuffer) - 1;
  TDocument* document = head->Document;
  const bool grows = ANewSize > AOldSize;
  if (document && grows)
    Charge(*document, ANewSize - AOldSize);
  TLargeHead* moved = ResizedLarge(head, AOldSize, ANewSize);
  if (!moved) {
    if (document && grows)
      document->Bytes -= int64_t(ANewSize - AOldSize);
    throw std::bad_alloc();
  }
  if (document) {
    document->Large[moved->Index] = moved;
    if (!grows)
      document->Bytes -= int64_t(AOldSize - ANewSize);
  }
  return moved + 1;
}

void ReleaseLarge(void* ABuffer) noexcept {
  TLargeHead* head = static_cast<TLargeHead*>(ABuffer) - 1;
  // An intact document frees its buffers when it ends, or when it dissolves (see Dissolve).
  if (head->Document)
    head->Released = true;
  else
    FreeLarge(head);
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
      FreeLarge(large);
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
  DiscardDocument(DocumentOf(ARoot));
}

void DiscardDocument(TDocument* ADocument) noexcept {
  // Counts this thread still holds back may name the document's slabs.
  Flush();
  for (const TDocument::TEntry& entry : ADocument->Slabs) {
    entry.Slab->~TSlab();
    Cache().Give(entry.Slab);
  }
  for (void* head : ADocument->Large)
    FreeLarge(static_cast<TLargeHead*>(head));
  delete ADocument;
}

} // namespace rtl::json_pool
