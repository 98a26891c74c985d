/*
 * Gives type descriptors a case-insensitive lookup of their element names, and defines one
 * descriptor per built-in type. Each descriptor is a function-local static, built on the first
 * call. Later calls return the same object, so its address can tell types apart.
 */
#include "rtl/typeinfo.h"

#include "rtl/sysutils.h"

namespace rtl {

// Returns the index of the first name that equals AName, ignoring ASCII case, so with duplicate
// names the lower index wins. Returns -1 when the type has no name list or no name matches.
int TTypeInfo::IndexOfName(std::string_view AName) const {
  if (!Names)
    return -1;
  for (size_t i = 0; i < Names->size(); ++i)
    if (SameText((*Names)[i], AName))
      return static_cast<int>(i);
  return -1;
}

// Each expansion defines a function with its own static descriptor that has no name list, so
// IndexOfName gives -1 for all of these types.
#define RTL_FUNDAMENTAL(Fn, Name, Kind, Size, Unsigned)                                                      \
  const TTypeInfo& Fn() {                                                                                    \
    static const TTypeInfo info{Name, TTypeKind::Kind, Size, Unsigned, nullptr};                             \
    return info;                                                                                             \
  }

// Extended and TDateTime have the same kind and size as Double but are separate objects, so only
// their addresses tell them apart. Char takes 4 bytes because it holds a code point.
RTL_FUNDAMENTAL(TypeInfoInteger, "Integer", tkInteger, 4, false)
RTL_FUNDAMENTAL(TypeInfoCardinal, "Cardinal", tkInteger, 4, true)
RTL_FUNDAMENTAL(TypeInfoShortInt, "ShortInt", tkInteger, 1, false)
RTL_FUNDAMENTAL(TypeInfoByte, "Byte", tkInteger, 1, true)
RTL_FUNDAMENTAL(TypeInfoSmallInt, "SmallInt", tkInteger, 2, false)
RTL_FUNDAMENTAL(TypeInfoWord, "Word", tkInteger, 2, true)
RTL_FUNDAMENTAL(TypeInfoInt64, "Int64", tkInt64, 8, false)
RTL_FUNDAMENTAL(TypeInfoUInt64, "UInt64", tkInt64, 8, true)
RTL_FUNDAMENTAL(TypeInfoSingle, "Single", tkFloat, 4, false)
RTL_FUNDAMENTAL(TypeInfoDouble, "Double", tkFloat, 8, false)
RTL_FUNDAMENTAL(TypeInfoExtended, "Extended", tkFloat, 8, false)
RTL_FUNDAMENTAL(TypeInfoDateTime, "TDateTime", tkFloat, 8, false)
RTL_FUNDAMENTAL(TypeInfoString, "string", tkString, sizeof(std::string), false)
RTL_FUNDAMENTAL(TypeInfoChar, "Char", tkChar, 4, true)
RTL_FUNDAMENTAL(TypeInfoObject, "TObject", tkClass, sizeof(void*), false)
RTL_FUNDAMENTAL(TypeInfoAlphaColor, "TAlphaColor", tkInteger, 4, true)

const TTypeInfo& TypeInfoBytes() {
  // TBytes is described as a record whose operations are those of std::vector<uint8_t>. TValue
  // copies, moves, compares and destroys it through these operations rather than bytewise.
  static const TTypeInfo info{"TBytes",
                              TTypeKind::tkRecord,
                              sizeof(std::vector<uint8_t>),
                              false,
                              nullptr,
                              &RecordOpsOf<std::vector<uint8_t>>()};
  return info;
}

const TTypeInfo& TypeInfoBoolean() {
  // The names are in ordinal order, so IndexOfName("TRUE") gives 1, the value that a true Boolean
  // holds.
  static const std::vector<std::string_view> names{"False", "True"};
  static const TTypeInfo info{"Boolean", TTypeKind::tkBoolean, 1, true, &names};
  return info;
}

const TTypeInfo& TypeInfoLongBool() {
  static const std::vector<std::string_view> names{"False", "True"};
  static const TTypeInfo info{"LongBool", TTypeKind::tkBoolean, 4, true, &names};
  return info;
}

} // namespace rtl
