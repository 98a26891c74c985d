#pragma once
// The count behind a unit's Initialize…/Finalize… pair. It stands at the bottom of the framework so
// that every unit can use it; the spine that calls the units in order is Vantrel.Units.

namespace rtl {
class TClass;
}

namespace vantrel {

// The calls nest, and only the outermost pair does the work. A Finalize without its Initialize
// does nothing.
class TUnitInitCount {
public:
  // True at the first Initialize of a nesting.
  bool Enter() { return FCount++ == 0; }
  // True at the Finalize that pairs the first Initialize.
  bool Leave() { return FCount != 0 && --FCount == 0; }

private:
  int FCount = 0;
};

// The counted Initialize…/Finalize… pair of a unit whose start is registering one class for
// streaming.
void InitializeClassUnit(TUnitInitCount& ACount, rtl::TClass& AClass);
void FinalizeClassUnit(TUnitInitCount& ACount, rtl::TClass& AClass);

} // namespace vantrel
