#pragma once
// Builds JSON trees bottom-up, for the text parser and the token tree builder alike. Finished
// values wait on a stack (as slots, see json_detail::Tagged) until their container closes, which
// then takes them over with an exactly sized slot list. In an object the stack holds the pairs,
// each getting its value when that is complete.
//
// A container with many items (SpillCount and more) moves them off the stack into a slot block
// of its own, which grows (by moving pages once it is large, see json_pool::ResizeLarge) and is
// trimmed and handed over whole when the container closes: a list of 12 million numbers then never
// stands twice in memory, on the stack and in its exact copy, which was a third of such a tree.
//
// Add and Push run once per value of a parse, so they are always inlined.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/json.h"

namespace rtl {

class TJsonTreeStack {
public:
  TJsonTreeStack() { FStack.resize(256); }
  TJsonTreeStack(const TJsonTreeStack&) = delete;
  TJsonTreeStack& operator=(const TJsonTreeStack&) = delete;
  ~TJsonTreeStack() { Clear(); }

  // The number of open containers.
  size_t Depth() const { return FFrames.size(); }
  // Whether the innermost open container is an object; there must be one.
  bool InObject() const { return FFrames.back().IsObject; }
  // The root, or null.
  TJSONValue* Root() const { return json_detail::Untagged<TJSONValue>(FRoot); }

  void Open(bool AIsObject) { FFrames.push_back({FCount, AIsObject, nullptr}); }
  // In an object: the next member, whose value follows with Add.
  void AddName(std::string_view AName) { Push(new TJSONPair(AName, nullptr)); }
  // The same for a name of ASize bytes that AWrite writes in place (see json_detail::TText).
  template <class TWrite> void AddName(size_t ASize, const TWrite& AWrite) {
    Push(new TJSONPair(ASize, AWrite, nullptr));
  }
  // Hands a complete value (a slot the stack takes over) to the innermost open container; with
  // none open it becomes the root.
  [[gnu::always_inline]] void Add(void* ASlot) {
    if (FFrames.empty())
      FRoot = ASlot;
    else if (FFrames.back().IsObject)
      static_cast<TJSONPair*>(LastPending())->FValue = ASlot;
    else
      Push(ASlot);
  }
  [[gnu::always_inline]] void Add(TJSONValue* AValue, bool APlain) { Add(json_detail::Tagged(AValue, APlain)); }
  // Makes the innermost container of its pending items and adds it as a value.
  void Close();
  // Hands the root over (null when there is none).
  std::unique_ptr<TJSONValue> TakeRoot() {
    std::unique_ptr<TJSONValue> root(json_detail::Untagged<TJSONValue>(FRoot));
    FRoot = nullptr;
    return root;
  }
  // Frees every pending value and the root.
  void Clear() noexcept;
  // Forgets every pending value and the root without freeing them: their document is freed whole.
  void Abandon() noexcept {
    FCount = 0;
    FFrames.clear();
    FRoot = nullptr;
  }

  // Items from which a container keeps its own slot block.
  static constexpr size_t SpillCount = size_t(1) << 16;
  // Slots from which that block grows by half rather than doubling.
  static constexpr size_t SpillHalfFrom = size_t(1) << 22;

private:
  struct TFrame {
    size_t Base;
    bool IsObject;
    // The container's items once they are SpillCount or more, else null.
    json_detail::TSlotBlock* Spilled;
  };
  // The pending values are FStack[0, FCount): the vector is all room, grown when full.
  std::vector<void*> FStack;
  size_t FCount = 0;
  std::vector<TFrame> FFrames;
  void* FRoot = nullptr;

  // The innermost container's last item.
  void* LastPending() const {
    const json_detail::TSlotBlock* spilled = FFrames.back().Spilled;
    return spilled ? spilled->Slots()[spilled->Count - 1] : FStack[FCount - 1];
  }
  [[gnu::always_inline]] void Push(void* ASlot) {
    TFrame& frame = FFrames.back();
    if (json_detail::TSlotBlock* block = frame.Spilled) {
      if (block->Count < block->Capacity) {
        block->Slots()[block->Count++] = ASlot;
        return;
      }
    } else if (FCount < FStack.size()) {
      FStack[FCount++] = ASlot;
      if (FCount - frame.Base == SpillCount)
        Spill(frame);
      return;
    }
    PushGrowing(ASlot);
  }
  // Push where the stack or the frame's block must grow first.
  void PushGrowing(void* ASlot);
  // Moves the frame's items from the stack into a block of its own.
  void Spill(TFrame& AFrame);
  // Makes room for more items in the frame's own block.
  void GrowSpilled(TFrame& AFrame);
};

} // namespace rtl
