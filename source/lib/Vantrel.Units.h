#pragma once
// The library's one start-up spine. Units register their classes, child-type rows, loaders and
// codecs explicitly: the layers are static libraries, whose unreferenced self-registering objects
// the linker would drop.

namespace rtl {
class TClass;
}

namespace vantrel {

// Starts the OpenGL context unit first, then every other unit in unit order. Counted: only the
// first call does the work; each call must be paired with FinalizeUnits.
void InitializeUnits();
// Runs the units' finalisers in reverse order once the last InitializeUnits is paired. The
// context's own shutdown stays with its exit routine, so it runs last.
void FinalizeUnits();

// The count behind a unit's Initialize…/Finalize… pair: the calls nest, and only the outermost pair
// does the work. A Finalize without its Initialize does nothing.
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
