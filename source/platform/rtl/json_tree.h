#pragma once
// Builds JSON trees bottom-up, for the text parser and the token tree builder alike. Finished
// values wait on a stack (as slots, see json_detail::Tagged) until their container closes, which
// then takes them over with an exactly sized slot list. In an object the stack holds the pairs,
// each getting its value when that is complete.
//
// A container with many items (SpillCount and more) moves them off the stack into a slot block
// of its own, which grows in place by half and is trimmed and handed over whole when the container
// closes: a list of 12 million numbers then never stands twice in memory (on the stack and in its
// exact copy), which was a third of such a tree.

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "rtl/json.h"

namespace rtl {

class TJsonTreeStack {
public:
  TJsonTreeStack() { FStack.reserve(256); }
  TJsonTreeStack(const TJsonTreeStack&) = delete;
  TJsonTreeStack& operator=(const TJsonTreeStack&) = delete;
  ~TJsonTreeStack() { Clear(); }

  // The number of open containers.
  size_t Depth() const { return FFrames.size(); }
  // Whether the innermost open container is an object; there must be one.
  bool InObject() const { return FFrames.back().IsObject; }
  // The root, or null.
  TJSONValue* Root() const { return json_detail::Untagged<TJSONValue>(FRoot); }

  void Open(bool AIsObject) { FFrames.push_back({FStack.size(), AIsObject, nullptr}); }
  // In an object: the next member, whose value follows with Add.
  void AddName(std::string_view AName) { Push(new TJSONPair(AName, nullptr)); }
  // Hands a complete value (a slot the stack takes over) to the innermost open container; with
  // none open it becomes the root.
  void Add(void* ASlot) {
    if (FFrames.empty())
      FRoot = ASlot;
    else if (FFrames.back().IsObject)
      static_cast<TJSONPair*>(LastPending())->FValue = ASlot;
    else
      Push(ASlot);
  }
  void Add(TJSONValue* AValue, bool APlain) { Add(json_detail::Tagged(AValue, APlain)); }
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
    FStack.clear();
    FFrames.clear();
    FRoot = nullptr;
  }

  // Items from which a container keeps its own slot block.
  static constexpr size_t SpillCount = 4096;

private:
  struct TFrame {
    size_t Base;
    bool IsObject;
    // The container's items once they are SpillCount or more, else null.
    json_detail::TSlotBlock* Spilled;
  };
  std::vector<void*> FStack;
  std::vector<TFrame> FFrames;
  void* FRoot = nullptr;

  // The innermost container's last item.
  void* LastPending() const {
    const json_detail::TSlotBlock* spilled = FFrames.back().Spilled;
    return spilled ? const_cast<json_detail::TSlotBlock*>(spilled)->Slots()[spilled->Count - 1] : FStack.back();
  }
  void Push(void* ASlot) {
    TFrame& frame = FFrames.back();
    try {
      if (json_detail::TSlotBlock* block = frame.Spilled) {
        if (block->Count == block->Capacity)
          GrowSpilled(frame);
        frame.Spilled->Slots()[frame.Spilled->Count++] = ASlot;
        return;
      }
      // The stack counts against the same limit as the tree.
      if (FStack.size() == FStack.capacity())
        json_pool::ChargeBuilding(FStack.capacity() * sizeof(void*));
      FStack.push_back(ASlot);
    } catch (...) {
      json_detail::FreeSlot(ASlot);
      throw;
    }
    if (FStack.size() - frame.Base == SpillCount)
      Spill(frame);
  }
  // Moves the frame's items from the stack into a block of its own.
  void Spill(TFrame& AFrame);
  // Makes room for more items in the frame's own block.
  void GrowSpilled(TFrame& AFrame);
};

} // namespace rtl
