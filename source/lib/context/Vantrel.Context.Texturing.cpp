/*
 * Describes each extended pixel format in a compile-time table, indexed by its ordinal, with its
 * name, base format, data type, size, integer flag and whether a bitmap may use it, and adds
 * similar tables for texture data types. Conversions to platform values go through helper
 * metaclasses, which are reached via replaceable class references held in the shared
 * InstalledTextureClasses record. TVantrelTexture and TVantrelTextureBitmap copy their settings to
 * and from each other through Assign. The bitmap keeps an optional raw pixel block sized from its
 * format, data type and dimensions. Nested BeginSetup/EndSetup pairs put off allocating that block
 * until the outermost EndSetup.
 */
#include "context/Vantrel.Context.Texturing.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "rtl/exceptions.h"
#include "rtl/log.h"
#include "rtl/scope_exit.h"
#include "rtl/sync.h"
#include "rtl/sysutils.h"
#include "ui/context3d.h"

namespace vantrel {

// Each helper is registered with its metaclass type, and StaticClass on these types is the default
// that the class-reference functions below fall back to.
RTL_DEFINE_CLASS_META(TPixelFormatExHelper, "Vantrel.Context.Texturing", TPixelFormatExHelperClass)
RTL_DEFINE_CLASS_META(TVantrelTextureWrapHelper, "Vantrel.Context.Texturing", TVantrelTextureWrapHelperClass)
RTL_DEFINE_CLASS_META(TVantrelTextureDataTypeHelper, "Vantrel.Context.Texturing",
                      TVantrelTextureDataTypeHelperClass)
RTL_DEFINE_CLASS(TVantrelTexture, "Vantrel.Context.Texturing")
RTL_DEFINE_CLASS(TVantrelTextureBitmap, "Vantrel.Context.Texturing")

namespace {

using enum TPixelFormatEx;

// clang-format off
constexpr TPixelFormatExInfo PixelFormatExTable[] = {
    {TPixelFormatEx::None, "None", TPixelFormatEx::None, TVantrelTextureDataType::dtUnsignedByte, 0, false, false},
    {TPixelFormatEx::RGB, "RGB", TPixelFormatEx::RGB, TVantrelTextureDataType::dtUnsignedByte, 3, false, true},
    {TPixelFormatEx::RGBA, "RGBA", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, 4, false, true},
    {TPixelFormatEx::BGR, "BGR", TPixelFormatEx::BGR, TVantrelTextureDataType::dtUnsignedByte, 3, false, true},
    {TPixelFormatEx::BGRA, "BGRA", TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, 4, false, true},
    {TPixelFormatEx::RGBA16, "RGBA16", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedShort, 8, false, false},
    {TPixelFormatEx::BGR_565, "BGR_565", TPixelFormatEx::BGR, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::BGRA4, "BGRA4", TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::BGR4, "BGR4", TPixelFormatEx::BGR, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::BGR5_A1, "BGR5_A1", TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::BGR5, "BGR5", TPixelFormatEx::BGR, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::BGR10_A2, "BGR10_A2", TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedInt, 4, false, false},
    {TPixelFormatEx::RGB10_A2, "RGB10_A2", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedInt, 4, false, false},
    {TPixelFormatEx::L, "L", TPixelFormatEx::L, TVantrelTextureDataType::dtUnsignedByte, 1, false, true},
    {TPixelFormatEx::LA, "LA", TPixelFormatEx::LA, TVantrelTextureDataType::dtUnsignedByte, 2, false, true},
    {TPixelFormatEx::LA4, "LA4", TPixelFormatEx::LA4, TVantrelTextureDataType::dtUnsignedByte, 1, false, false},
    {TPixelFormatEx::L16, "L16", TPixelFormatEx::L16, TVantrelTextureDataType::dtUnsignedShort, 2, false, false},
    {TPixelFormatEx::Alpha, "Alpha", TPixelFormatEx::Alpha, TVantrelTextureDataType::dtUnsignedByte, 1, false, true},
    {TPixelFormatEx::R16F, "R16F", TPixelFormatEx::R, TVantrelTextureDataType::dtHalfFloat, 2, false, false},
    {TPixelFormatEx::RG16F, "RG16F", TPixelFormatEx::RG, TVantrelTextureDataType::dtHalfFloat, 4, false, false},
    {TPixelFormatEx::RGBA16F, "RGBA16F", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtHalfFloat, 8, false, false},
    {TPixelFormatEx::R32F, "R32F", TPixelFormatEx::R, TVantrelTextureDataType::dtFloat, 4, false, false},
    {TPixelFormatEx::RG32F, "RG32F", TPixelFormatEx::RG, TVantrelTextureDataType::dtFloat, 8, false, false},
    {TPixelFormatEx::RGBA32F, "RGBA32F", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtFloat, 16, false, false},
    {TPixelFormatEx::R, "R", TPixelFormatEx::R, TVantrelTextureDataType::dtUnsignedByte, 1, false, true},
    {TPixelFormatEx::R8, "R8", TPixelFormatEx::R, TVantrelTextureDataType::dtUnsignedByte, 1, false, false},
    {TPixelFormatEx::R8_SNORM, "R8_SNORM", TPixelFormatEx::R, TVantrelTextureDataType::dtByte, 1, false, false},
    {TPixelFormatEx::RedInteger, "RedInteger", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtInt, 1, true, true},
    {TPixelFormatEx::R8UI, "R8UI", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtUnsignedByte, 1, true, false},
    {TPixelFormatEx::R8I, "R8I", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtByte, 1, true, false},
    {TPixelFormatEx::R16UI, "R16UI", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtUnsignedShort, 2, true, false},
    {TPixelFormatEx::R16I, "R16I", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtShort, 2, true, false},
    {TPixelFormatEx::R32UI, "R32UI", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtUnsignedInt, 4, true, false},
    {TPixelFormatEx::R32I, "R32I", TPixelFormatEx::RedInteger, TVantrelTextureDataType::dtInt, 4, true, false},
    {TPixelFormatEx::RG, "RG", TPixelFormatEx::RG, TVantrelTextureDataType::dtUnsignedByte, 2, false, true},
    {TPixelFormatEx::RG8, "RG8", TPixelFormatEx::RG, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::RG8_SNORM, "RG8_SNORM", TPixelFormatEx::RG, TVantrelTextureDataType::dtByte, 2, false, false},
    {TPixelFormatEx::RGInteger, "RGInteger", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtInt, 2, true, true},
    {TPixelFormatEx::RG8UI, "RG8UI", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtUnsignedByte, 2, true, false},
    {TPixelFormatEx::RG8I, "RG8I", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtByte, 2, true, false},
    {TPixelFormatEx::RG16UI, "RG16UI", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtUnsignedShort, 4, true, false},
    {TPixelFormatEx::RG16I, "RG16I", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtShort, 4, true, false},
    {TPixelFormatEx::RG32UI, "RG32UI", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtUnsignedInt, 8, true, false},
    {TPixelFormatEx::RG32I, "RG32I", TPixelFormatEx::RGInteger, TVantrelTextureDataType::dtInt, 8, true, false},
    {TPixelFormatEx::RGB8, "RGB8", TPixelFormatEx::BGR, TVantrelTextureDataType::dtUnsignedByte, 3, false, false},
    {TPixelFormatEx::SRGB8, "SRGB8", TPixelFormatEx::RGB, TVantrelTextureDataType::dtUnsignedByte, 3, false, false},
    {TPixelFormatEx::RGB565, "RGB565", TPixelFormatEx::RGB, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::RGB8_SNORM, "RGB8_SNORM", TPixelFormatEx::RGB, TVantrelTextureDataType::dtByte, 3, false, false},
    {TPixelFormatEx::R11F_G11F_B10F, "R11F_G11F_B10F", TPixelFormatEx::RGB, TVantrelTextureDataType::dtHalfFloat, 4, false, false},
    {TPixelFormatEx::RGB9_E5, "RGB9_E5", TPixelFormatEx::RGB, TVantrelTextureDataType::dtFloat, 4, false, false},
    {TPixelFormatEx::RGB16F, "RGB16F", TPixelFormatEx::RGB, TVantrelTextureDataType::dtHalfFloat, 6, false, false},
    {TPixelFormatEx::RGB32F, "RGB32F", TPixelFormatEx::RGB, TVantrelTextureDataType::dtFloat, 12, false, false},
    {TPixelFormatEx::RGBInteger, "RGBInteger", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtInt, 3, true, true},
    {TPixelFormatEx::RGB8UI, "RGB8UI", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtUnsignedByte, 3, true, false},
    {TPixelFormatEx::RGB8I, "RGB8I", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtByte, 3, true, false},
    {TPixelFormatEx::RGB16UI, "RGB16UI", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtUnsignedShort, 6, true, false},
    {TPixelFormatEx::RGB16I, "RGB16I", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtShort, 6, true, false},
    {TPixelFormatEx::RGB32UI, "RGB32UI", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtUnsignedInt, 12, true, false},
    {TPixelFormatEx::RGB32I, "RGB32I", TPixelFormatEx::RGBInteger, TVantrelTextureDataType::dtInt, 12, true, false},
    {TPixelFormatEx::RGBA8, "RGBA8", TPixelFormatEx::BGRA, TVantrelTextureDataType::dtUnsignedByte, 4, false, false},
    {TPixelFormatEx::SRGB8_ALPHA8, "SRGB8_ALPHA8", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, 4, false, false},
    {TPixelFormatEx::RGBA8_SNORM, "RGBA8_SNORM", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtByte, 4, false, false},
    {TPixelFormatEx::RGB5_A1, "RGB5_A1", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::RGBA4, "RGBA4", TPixelFormatEx::RGBA, TVantrelTextureDataType::dtUnsignedByte, 2, false, false},
    {TPixelFormatEx::RGBAInteger, "RGBAInteger", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtInt, 4, true, true},
    {TPixelFormatEx::RGBA8UI, "RGBA8UI", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtUnsignedByte, 4, true, false},
    {TPixelFormatEx::RGBA8I, "RGBA8I", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtByte, 4, true, false},
    {TPixelFormatEx::RGB10_A2UI, "RGB10_A2UI", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtUnsignedInt, 4, true, false},
    {TPixelFormatEx::RGBA16UI, "RGBA16UI", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtUnsignedShort, 8, true, false},
    {TPixelFormatEx::RGBA16I, "RGBA16I", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtShort, 8, true, false},
    {TPixelFormatEx::RGBA32I, "RGBA32I", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtUnsignedInt, 16, true, false},
    {TPixelFormatEx::RGBA32UI, "RGBA32UI", TPixelFormatEx::RGBAInteger, TVantrelTextureDataType::dtInt, 16, true, false},
    {TPixelFormatEx::StencilIndex, "StencilIndex", TPixelFormatEx::StencilIndex, TVantrelTextureDataType::dtUnsignedByte, 4, false, true},
    {TPixelFormatEx::Depth, "Depth", TPixelFormatEx::Depth, TVantrelTextureDataType::dtUnsignedByte, 1, false, true},
    {TPixelFormatEx::Depth16, "Depth16", TPixelFormatEx::Depth, TVantrelTextureDataType::dtUnsignedShort, 2, false, false},
    {TPixelFormatEx::Depth24, "Depth24", TPixelFormatEx::Depth, TVantrelTextureDataType::dtUnsignedInt, 3, false, false},
    {TPixelFormatEx::Depth32, "Depth32", TPixelFormatEx::Depth, TVantrelTextureDataType::dtFloat, 4, false, false},
    {TPixelFormatEx::Depth24Stencil8, "Depth24Stencil8", TPixelFormatEx::DepthStencil, TVantrelTextureDataType::dtUnsignedInt, 4, false, false},
    {TPixelFormatEx::Depth32Stencil8, "Depth32Stencil8", TPixelFormatEx::DepthStencil, TVantrelTextureDataType::dtFloat, 5, false, false},
    {TPixelFormatEx::DepthStencil, "DepthStencil", TPixelFormatEx::DepthStencil, TVantrelTextureDataType::dtUnsignedInt, 1, false, true},
};
// clang-format on
static_assert(std::size(PixelFormatExTable) == PixelFormatExCount);

// PixelFormatExInfo indexes the table by enum ordinal, so row i must describe value i; together
// with the size check above, a missing or reordered row fails to compile instead of returning the
// wrong row's info.
constexpr bool TableIsInOrdinalOrder() {
  for (int i = 0; i < PixelFormatExCount; ++i)
    if (static_cast<int>(PixelFormatExTable[i].Value) != i)
      return false;
  return true;
}
static_assert(TableIsInOrdinalOrder());

// Returned for any ordinal past the table. Its size is 0 and both flags are false, so SetFormat
// rejects it and IsIntegerTexture reports false; its base format is BGRA and its text is "?".
constexpr TPixelFormatExInfo UnknownPixelFormat{
    TPixelFormatEx(PixelFormatExCount), "?", BGRA, TVantrelTextureDataType::dtUnsignedByte, 0, false, false};

// Both arrays are indexed by TVantrelTextureDataType ordinal in the same order; for example
// dtHalfFloat is entry 7, giving size 2 and name "HalfFloat", and dtDouble is entry 11, giving 8
// bytes.
constexpr int32_t DataTypeSizes[] = {1, 1, 2, 2, 4, 4, 4, 2, 2, 3, 4, 8};
constexpr std::string_view DataTypeNames[] = {"Byte",   "UnsignedByte", "Short",  "UnsignedShort",
                                              "Int",    "UnsignedInt",  "Float",  "HalfFloat",
                                              "2Bytes", "3Bytes",       "4Bytes", "Double"};
// Ties both arrays to dtDouble being the last data type, so adding an enumerator without extending
// them fails to compile.
static_assert(std::size(DataTypeSizes) == size_t(TVantrelTextureDataType::dtDouble) + 1);
static_assert(std::size(DataTypeNames) == std::size(DataTypeSizes));

// Stored formats whose components are in RGB order, so BGR-ordered data must be handed over in
// their own base format.
bool IsRGBOrderedComponents(TPixelFormatEx AComp) {
  // The two ranges depend on the table's ordinal order. RGB8..RGB32I covers the sized RGB formats
  // from RGB8 through RGB32I, including SRGB8, RGB565, the float and integer variants.
  // RGBA8..RGBA32UI covers RGBA8 through RGBA32UI. Inserting a new format between those bounds
  // silently includes it.
  switch (AComp) {
  case RGB:
  case RGBA:
  case RGBA16:
  case RGB10_A2:
  case RGBA16F:
  case RGBA32F:
    return true;
  default:
    return (AComp >= RGB8 && AComp <= RGB32I) || (AComp >= RGBA8 && AComp <= RGBA32UI);
  }
}

// A null member means "use the built-in class"; each class-reference function below tests its
// member and otherwise returns StaticClass.
struct TInstalledClasses {
  TPixelFormatExHelperClass* PixelFormatExHelper = nullptr;
  TVantrelTextureWrapHelperClass* TextureWrapHelper = nullptr;
  TVantrelTextureDataTypeHelperClass* TextureDataTypeHelper = nullptr;
  TClass* Texture = nullptr;
  TClass* TextureBitmap = nullptr;
};
// Shared by every class-reference lookup and replaced as a whole by SetTexturingClasses.
TInstalledClasses InstalledTextureClasses;

// A null class passes through unchanged and later selects the default; a non-null class that is
// not a descendant of ABase raises EInvalidCast.
TClass* CheckedDescendant(TClass* AClass, TClass& ABase) {
  if (AClass && !AClass->InheritsFrom(ABase))
    throw EInvalidCast(rtl::messages::InvalidCast);
  return AClass;
}

// Removes bsUpdating when the scope ends, also on an exception.
class TUpdatingScope {
public:
  // Used by TVantrelTextureBitmap::Assign so bsUpdating is set for the whole copy.
  explicit TUpdatingScope(TVantrelTextureBitmapStates& AStates) : FStates(AStates) {
    FStates.Include(TVantrelTextureBitmapState::bsUpdating);
  }
  // The flag is excluded whether or not it was already set before the scope began.
  ~TUpdatingScope() { FStates.Exclude(TVantrelTextureBitmapState::bsUpdating); }
  TUpdatingScope(const TUpdatingScope&) = delete;
  TUpdatingScope& operator=(const TUpdatingScope&) = delete;

private:
  // Held by reference, so the scope must not outlive the states set it was given.
  TVantrelTextureBitmapStates& FStates;
};

} // namespace

// ---- Format table --------------------------------------------------------------------------------

const TPixelFormatExInfo& PixelFormatExInfo(TPixelFormatEx AFormat) {
  // Any ordinal past the table maps to UnknownPixelFormat, so callers always get a valid reference
  // and never need a range check.
  const auto ordinal = static_cast<size_t>(AFormat);
  return ordinal < std::size(PixelFormatExTable) ? PixelFormatExTable[ordinal] : UnknownPixelFormat;
}

// Names are collected in table order, so name i belongs to ordinal i; the ordinal-order
// static_assert guarantees this. Both statics are built on first call, and info keeps a pointer to
// names, which has the same static lifetime.
const TTypeInfo& RtlTypeInfo(TPixelFormatEx*) {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> result;
    for (const TPixelFormatExInfo& row : PixelFormatExTable)
      result.emplace_back(row.Text);
    return result;
  }();
  static const TTypeInfo info{"TPixelFormatEx", TTypeKind::tkEnumeration, sizeof(TPixelFormatEx), false,
                              &names};
  return info;
}

// Unlike the name lookup, this throws for an out-of-range data type rather than returning a
// placeholder; dtFloat, for example, yields 4.
int32_t TextureDataTypeSize(TVantrelTextureDataType ADataType) {
  const auto ordinal = static_cast<size_t>(ADataType);
  if (ordinal >= std::size(DataTypeSizes))
    throw Exception(std::string(SUnknownDataType));
  return DataTypeSizes[ordinal];
}

// ---- Helpers -------------------------------------------------------------------------------------

intptr_t TPixelFormatExHelperClass::PlatformToValue(TPixelFormatEx) const {
  // The base metaclass only raises; a ToValue call succeeds only if the metaclass returned by
  // PixelFormatExHelperClass overrides this.
  rtl::RaiseAbstractError();
}
// Same as above for IsIntegerTexture(intptr_t): the call raises unless the installed metaclass
// overrides it.
bool TPixelFormatExHelperClass::PlatformIsIntegerTexture(intptr_t) const {
  rtl::RaiseAbstractError();
}
// Wrap conversion likewise depends on an overriding metaclass from TextureWrapHelperClass.
intptr_t TVantrelTextureWrapHelperClass::PlatformToValue(TVantrelTextureWrap) const {
  rtl::RaiseAbstractError();
}
// Data-type conversion likewise depends on an overriding metaclass from
// TextureDataTypeHelperClass.
intptr_t TVantrelTextureDataTypeHelperClass::PlatformToValue(TVantrelTextureDataType) const {
  rtl::RaiseAbstractError();
}

// Dispatches through the current class reference, so installing a helper class with
// SetTexturingClasses changes every later conversion.
intptr_t TPixelFormatExHelper::ToValue(TPixelFormatEx AFormat) {
  return PixelFormatExHelperClass().PlatformToValue(AFormat);
}

// Reuses the extended conversion by casting the ordinal, which relies on TPixelFormat and
// TPixelFormatEx sharing ordinals for TPixelFormat's values.
intptr_t TPixelFormatExHelper::ToValue(TPixelFormat AFormat) {
  return ToValue(static_cast<TPixelFormatEx>(AFormat));
}

// Formats up to RGBA32F in ordinal order are cast unchanged; later ones throw with their name. In
// table order, RGBA32F converts, while R, the next row, raises.
TPixelFormat TPixelFormatExHelper::ToPixelFormat(TPixelFormatEx AFormat) {
  if (static_cast<int>(AFormat) > static_cast<int>(TPixelFormat::RGBA32F))
    throw Exception(Format(SFailedToConvertToPixelFormat, ToString(AFormat)));
  return static_cast<TPixelFormat>(AFormat);
}

// For a value outside the table, this and the following lookups return the placeholder row: BGRA,
// dtUnsignedByte, "?" and false respectively.
TPixelFormatEx TPixelFormatExHelper::GetCorrespondingFormat(TPixelFormatEx AFormat) {
  return PixelFormatExInfo(AFormat).Format;
}

TVantrelTextureDataType TPixelFormatExHelper::GetCorrespondingDataType(TPixelFormatEx AFormat) {
  return PixelFormatExInfo(AFormat).DataType;
}

std::string_view TPixelFormatExHelper::ToString(TPixelFormatEx AFormat) {
  return PixelFormatExInfo(AFormat).Text;
}

bool TPixelFormatExHelper::IsIntegerTexture(TPixelFormatEx AFormat) {
  return PixelFormatExInfo(AFormat).Integer;
}

// Takes a platform value, not an enumerator, so it cannot use the table and goes to the installed
// metaclass.
bool TPixelFormatExHelper::IsIntegerTexture(intptr_t AValue) {
  return PixelFormatExHelperClass().PlatformIsIntegerTexture(AValue);
}

// Only BGR and BGRA transfer formats are adjusted. Example: AComp RGBA16F with AFormat BGRA is
// RGB-ordered, so the base format RGBA is returned. Example: AComp L with AFormat BGRA is not
// RGB-ordered; the base format L differs, so a debug line is logged and BGRA is returned
// unchanged. Any other AFormat, such as RGB, comes back as given.
TPixelFormatEx TPixelFormatExHelper::CompatibleFormat(TPixelFormatEx AComp, TPixelFormatEx AFormat) {
  if (AFormat != BGR && AFormat != BGRA)
    return AFormat;
  const TPixelFormatEx expected = GetCorrespondingFormat(AComp);
  if (IsRGBOrderedComponents(AComp))
    return expected;
  if (expected != AFormat)
    Log::d(Format(SCompatibleFormatIgnored, ToString(AFormat), ToString(expected)));
  return AFormat;
}

intptr_t TVantrelTextureWrapHelper::ToValue(TVantrelTextureWrap AType) {
  return TextureWrapHelperClass().PlatformToValue(AType);
}

intptr_t TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType AType) {
  return TextureDataTypeHelperClass().PlatformToValue(AType);
}

// Out-of-range data types give "?" rather than throwing, unlike TextureDataTypeSize.
std::string_view TVantrelTextureDataTypeHelper::ToString(TVantrelTextureDataType AType) {
  const auto ordinal = static_cast<size_t>(AType);
  return ordinal < std::size(DataTypeNames) ? DataTypeNames[ordinal] : "?";
}

// Leading and trailing bytes up to and including space are trimmed, then the text is lowercased,
// so " Repeat\n" gives Repeated. Empty or unrecognized text, including "clamp_to_edge", falls
// through to ClampToEdge.
TVantrelTextureWrap StringToTextureWrap(std::string_view AText) {
  const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!AText.empty() && isBlank(AText.front()))
    AText.remove_prefix(1);
  while (!AText.empty() && isBlank(AText.back()))
    AText.remove_suffix(1);
  const std::string text = LowerCase(AText);
  if (text == "clamp")
    return TVantrelTextureWrap::Clamp;
  if (text == "clamp_to_border")
    return TVantrelTextureWrap::ClampToBorder;
  if (text == "repeat")
    return TVantrelTextureWrap::Repeated;
  if (text == "mirrored_repeat")
    return TVantrelTextureWrap::MirroredRepeat;
  return TVantrelTextureWrap::ClampToEdge;
}

// ---- Class references ----------------------------------------------------------------------------

TPixelFormatExHelperClass& PixelFormatExHelperClass() {
  // Returns the installed metaclass when one was set, otherwise the built-in one.
  return InstalledTextureClasses.PixelFormatExHelper ? *InstalledTextureClasses.PixelFormatExHelper
                                                     : TPixelFormatExHelper::StaticClass();
}

TVantrelTextureWrapHelperClass& TextureWrapHelperClass() {
  return InstalledTextureClasses.TextureWrapHelper ? *InstalledTextureClasses.TextureWrapHelper
                                                   : TVantrelTextureWrapHelper::StaticClass();
}

TVantrelTextureDataTypeHelperClass& TextureDataTypeHelperClass() {
  return InstalledTextureClasses.TextureDataTypeHelper ? *InstalledTextureClasses.TextureDataTypeHelper
                                                       : TVantrelTextureDataTypeHelper::StaticClass();
}

// Returns the installed texture class when set; SetTexturingClasses has checked that it descends
// from TVantrelTexture.
TClass& VantrelTextureClass() {
  return InstalledTextureClasses.Texture ? *InstalledTextureClasses.Texture : TVantrelTexture::StaticClass();
}

TClass& VantrelTextureBitmapClass() {
  return InstalledTextureClasses.TextureBitmap ? *InstalledTextureClasses.TextureBitmap
                                               : TVantrelTextureBitmap::StaticClass();
}

// The new record is filled completely before it replaces the shared one, so if either descendant
// check throws, the previously installed classes stay in effect. Null members restore the
// defaults.
void SetTexturingClasses(const TTexturingClasses& AClasses) {
  TInstalledClasses next;
  next.Texture = CheckedDescendant(AClasses.Texture, TVantrelTexture::StaticClass());
  next.TextureBitmap = CheckedDescendant(AClasses.TextureBitmap, TVantrelTextureBitmap::StaticClass());
  // The helper members are typed as their metaclasses, so they are stored without a runtime
  // descendant check.
  next.PixelFormatExHelper = AClasses.PixelFormatExHelper;
  next.TextureWrapHelper = AClasses.TextureWrapHelper;
  next.TextureDataTypeHelper = AClasses.TextureDataTypeHelper;
  InstalledTextureClasses = next;
}

// ---- TVantrelTexture -----------------------------------------------------------------------------

TVantrelTexture* TVantrelTexture::Create() {
  // Created through the class reference, so an installed descendant class is instantiated in place
  // of TVantrelTexture.
  return VantrelTextureClass().CreateAs<TVantrelTexture>();
}

// A null block forces the size to 0 whatever ASize says, so FBufferSize is non-zero only while a
// block is held.
void TVantrelTexture::SetBuffer(TPixelBlock ABuffer, int64_t ASize) {
  FBuffer = std::move(ABuffer);
  FBufferSize = FBuffer ? ASize : 0;
}

// The components give the stored format. The transfer format first passes through
// CompatibleFormat, so BGR/BGRA data is handed over as the base format where the components are
// RGB-ordered.
void TVantrelTexture::GetFormatAndType(uint32_t& AComps, uint32_t& AFormat, uint32_t& ADataType) const {
  AComps = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(FComponents));
  AFormat = static_cast<uint32_t>(
      TPixelFormatExHelper::ToValue(TPixelFormatExHelper::CompatibleFormat(FComponents, FFormat)));
  ADataType = static_cast<uint32_t>(TVantrelTextureDataTypeHelper::ToValue(FDataType));
}

// Self-assignment returns early. Otherwise the source's dynamic type picks the copy routine, and
// inherited::Assign runs for every other source, including ones neither cast matches.
void TVantrelTexture::Assign(const TPersistent* ASource) {
  if (ASource == this)
    return;
  if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ASource))
    AssignTexture(*texture);
  else if (const auto* bitmap = dynamic_cast<const TVantrelTextureBitmap*>(ASource))
    AssignBitmap(*bitmap);
  inherited::Assign(ASource);
}

// Fields are copied directly. Style is stored in FStyleEx and also passed through SetStyle, and
// the filters and buffer go through their setters so that any work they do runs.
void TVantrelTexture::AssignTexture(const TVantrelTexture& ASource) {
  FKind = ASource.FKind;
  FTextureUnit = ASource.FTextureUnit;
  FComponents = ASource.FComponents;
  FFormat = ASource.FFormat;
  FWrapS = ASource.FWrapS;
  FWrapT = ASource.FWrapT;
  FWrapR = ASource.FWrapR;
  FDataType = ASource.FDataType;
  FBorderColor = ASource.FBorderColor;
  FDepth = ASource.FDepth;
  FAttachedCubeMapFace = ASource.FAttachedCubeMapFace;
  FMipMapLevels = ASource.FMipMapLevels;
  FStyleEx = ASource.Style();
  SetStyle(ASource.Style());
  SetMinFilter(ASource.MinFilter());
  SetMagFilter(ASource.MagFilter());
  SetBuffer(ASource.FBuffer, ASource.FBufferSize);
}

// Mirrors AssignTexture but reads through the bitmap's getters and takes its shared buffer and
// size. The texture unit is not copied here and keeps its current value.
void TVantrelTexture::AssignBitmap(const TVantrelTextureBitmap& ASource) {
  FKind = ASource.GetKind();
  FComponents = ASource.GetComponents();
  FFormat = ASource.GetFormat();
  FWrapS = ASource.GetWrapS();
  FWrapT = ASource.GetWrapT();
  FWrapR = ASource.GetWrapR();
  FDataType = ASource.GetDataType();
  FBorderColor = ASource.GetBorderColor();
  FDepth = ASource.GetDepth();
  FAttachedCubeMapFace = ASource.GetAttachedCubeMapFace();
  FMipMapLevels = ASource.GetMipMapLevels();
  FStyleEx = ASource.GetStyle();
  SetStyle(ASource.GetStyle());
  SetMinFilter(ASource.GetMinFilter());
  SetMagFilter(ASource.GetMagFilter());
  SetBuffer(ASource.GetSharedBuffer(), ASource.GetBufferSize());
}

// ---- TVantrelTextureBitmap -----------------------------------------------------------------------

TVantrelTextureBitmap* TVantrelTextureBitmap::Create() {
  // Goes through the class reference like TVantrelTexture::Create.
  return VantrelTextureBitmapClass().CreateAs<TVantrelTextureBitmap>();
}

// TOwned deletes the new bitmap if SetSize throws; release hands ownership to the caller only on
// success.
TVantrelTextureBitmap* TVantrelTextureBitmap::Create(int32_t AWidth, int32_t AHeight) {
  TOwned<TVantrelTextureBitmap> bitmap(Create());
  bitmap->SetSize(AWidth, AHeight);
  return bitmap.release();
}

void TVantrelTextureBitmap::SetComponents(TPixelFormatEx AValue) {
  // Setters take the object's monitor so they do not interleave with other locked members of this
  // bitmap.
  TMonitorLock lock(this);
  FComponents = AValue;
}

void TVantrelTextureBitmap::SetDataType(TVantrelTextureDataType AValue) {
  TMonitorLock lock(this);
  FDataType = AValue;
}

void TVantrelTextureBitmap::SetFormat(TPixelFormatEx AValue) {
  // Only rows flagged as bitmap formats pass: the unsized bases such as RGB, BGRA, L, Alpha, R,
  // RG, the Integer bases, StencilIndex, Depth and DepthStencil. A sized format such as RGBA8
  // throws. The handle is then rebuilt for the new format.
  if (!PixelFormatExInfo(AValue).BitmapFormat)
    throw Exception(std::string(SInvalidTextureFormat));
  FFormat = AValue;
  SetPixelFormat(AValue);
}

// The face is also pushed to the attached texture, but only when that texture is a
// TVantrelTexture.
void TVantrelTextureBitmap::SetAttachedCubeMapFace(TVantrelCubeMapFace AValue) {
  TMonitorLock lock(this);
  FAttachedCubeMapFace = AValue;
  if (TVantrelTexture* texture = VantrelTexture())
    texture->SetAttachedCubeMapFace(AValue);
}

void TVantrelTextureBitmap::Recompress() {
  TMonitorLock lock(this);
}

void TVantrelTextureBitmap::Decompress() {
  TMonitorLock lock(this);
}

// Null when no texture is held or the held texture is not a TVantrelTexture.
TVantrelTexture* TVantrelTextureBitmap::VantrelTexture() {
  return dynamic_cast<TVantrelTexture*>(Texture());
}

// A held texture whose handle is 0 is reported as null, so callers see only textures with a
// handle.
TTexture* TVantrelTextureBitmap::GetTextureReference() const {
  TTexture* texture = HeldTexture();
  return texture && texture->Handle() != 0 ? texture : nullptr;
}

// Current resources go through DestroyResources before the new texture is set. While the canvas is
// in a scene and the bitmap is not being destroyed, that call does nothing, as shown there.
void TVantrelTextureBitmap::SetTextureReference(TTexture* ATexture) {
  TMonitorLock lock(this);
  DestroyResources();
  SetTexture(ATexture);
}

// Calls nest through the counter; buffer allocation waits for the matching outermost EndSetup.
void TVantrelTextureBitmap::BeginSetup() {
  ++FSettingUp;
  FBitmapStates.Include(TVantrelTextureBitmapState::bsUpdating);
}

void TVantrelTextureBitmap::EndSetup() {
  // Read before the decrement, so only the call that takes the counter from 1 to 0 allocates. An
  // unmatched call at 0 neither goes negative nor allocates. bsUpdating is cleared on every call,
  // nested or not.
  const bool outermost = FSettingUp == 1;
  if (FSettingUp > 0)
    --FSettingUp;
  FBitmapStates.Exclude(TVantrelTextureBitmapState::bsUpdating);
  if (outermost)
    AllocateBuffer();
}

// Depth is set under the lock, but SetSize runs after the lock is released.
void TVantrelTextureBitmap::Set3DSize(int32_t AWidth, int32_t AHeight, int32_t ADepth) {
  {
    TMonitorLock lock(this);
    FDepth = ADepth;
  }
  SetSize(AWidth, AHeight);
}

// The old handle is finalized before a new one is made at the current width, height and scale with
// the new format.
void TVantrelTextureBitmap::SetPixelFormat(TPixelFormatEx AValue) {
  FinalizeHandle();
  InitializeHandle(AValue);
}

void TVantrelTextureBitmap::InitializeHandle(TPixelFormatEx APixelFormat) {
  InitializeBitmapHandle(Width(), Height(), BitmapScale(), static_cast<TPixelFormatTag>(APixelFormat));
}

void TVantrelTextureBitmap::FinalizeHandle() {
  FinalizeBitmapHandle();
}

void TVantrelTextureBitmap::GetFormatAndType(const TTexture* ATexture, uint32_t& AComps, uint32_t& AFormat,
                                             uint32_t& ADataType) const {
  // A Vantrel texture reports its own settings; any other texture, or null, gets RGBA8 components,
  // BGRA transfer format and unsigned bytes.
  if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ATexture)) {
    texture->GetFormatAndType(AComps, AFormat, ADataType);
    return;
  }
  AComps = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(RGBA8));
  AFormat = static_cast<uint32_t>(TPixelFormatExHelper::ToValue(BGRA));
  ADataType =
      static_cast<uint32_t>(TVantrelTextureDataTypeHelper::ToValue(TVantrelTextureDataType::dtUnsignedByte));
}

// Does nothing unless this bitmap is a cube map and the source is a texture bitmap. A Vantrel
// bitmap that holds its own pixel block is passed as its texture with no data pointer. Any other
// source is mapped for reading, and TScopeExit unmaps it even if the update throws.
void TVantrelTextureBitmap::UpdateCubeMapFace(TVantrelCubeMapFace ASide, TBitmap* ABitmap) {
  if (FKind != TVantrelTextureKind::CubeMap || !dynamic_cast<TTextureBitmap*>(ABitmap))
    return;
  auto* framework = dynamic_cast<TVantrelTextureBitmap*>(ABitmap);
  if (framework && framework->GetBuffer()) {
    UpdateCubeMapFace(ASide, framework->VantrelTexture(), nullptr, 0);
    return;
  }
  auto* source = static_cast<TTextureBitmap*>(ABitmap);
  TBitmapData data;
  source->Map(TMapAccess::Read, data);
  rtl::TScopeExit unmap([source, &data] { source->Unmap(data); });
  UpdateCubeMapFace(ASide, source->Texture(), data.Data, data.Pitch);
}

void TVantrelTextureBitmap::AllocateBuffer() {
  // Evaluated first, so an unknown data type throws before any buffer is touched.
  const int64_t componentSize = TextureDataTypeSize(FDataType);
  // 3D textures and 2D arrays keep no block here; any earlier one is dropped.
  if (FKind == TVantrelTextureKind::Texture3D || FKind == TVantrelTextureKind::Array2D) {
    ReleaseBuffer();
    return;
  }
  // Widened to 64 bits before multiplying, so large dimensions do not overflow 32-bit arithmetic.
  // Example: if the component size is 4 and PixelFormatExBytesPerPixel gives 4, a 256x256 bitmap
  // needs 4*4*65536 = 1048576 bytes. With a BytesPerPixel of 4 that is not 262144, so a separate
  // block is made.
  const int64_t pixels = int64_t(Width()) * Height();
  const int64_t needed = componentSize * PixelFormatExBytesPerPixel(FFormat) * pixels;
  // The bitmap's own 32-bit storage holds pixels of that size; a block from an earlier format
  // would be uploaded in their place.
  if (needed == pixels * BytesPerPixel) {
    ReleaseBuffer();
    return;
  }
  // A block of the same size is kept along with its contents; only a size change discards and
  // reallocates.
  if (needed == FBufferSize)
    return;
  ReleaseBuffer();
  // Zeroed: the block is uploaded as it is before any pixels are written into it.
  FBuffer = std::make_shared<uint8_t[]>(static_cast<size_t>(needed));
  FBufferSize = needed;
}

// Clears the size together with the block so the two never disagree.
void TVantrelTextureBitmap::ReleaseBuffer() {
  FBuffer.reset();
  FBufferSize = 0;
}

void TVantrelTextureBitmap::Assign(const TPersistent* ASource) {
  if (ASource == this)
    return;
  // bsUpdating stays set until Assign returns, including through an exception from
  // inherited::Assign.
  TUpdatingScope updating(FBitmapStates);
  // The checks run in order and the first match wins: full Vantrel settings, then a plain texture
  // bitmap, then a Vantrel texture, then any UI texture, which supplies only its style.
  if (const auto* bitmap = dynamic_cast<const TVantrelTextureBitmap*>(ASource)) {
    FKind = bitmap->FKind;
    AssignFormatSettings(bitmap->FComponents, bitmap->FFormat, bitmap->FDataType);
    FMinFilter = bitmap->FMinFilter;
    FMagFilter = bitmap->FMagFilter;
    FWrapS = bitmap->FWrapS;
    FWrapT = bitmap->FWrapT;
    FWrapR = bitmap->FWrapR;
    FBorderColor = bitmap->FBorderColor;
    FDepth = bitmap->FDepth;
    FAttachedCubeMapFace = bitmap->FAttachedCubeMapFace;
    FStyle = bitmap->FStyle;
    FMipMapLevels = bitmap->FMipMapLevels;
  } else if (dynamic_cast<const TTextureBitmap*>(ASource)) {
    // A plain texture bitmap carries no settings beyond its pixels.
  } else if (const auto* texture = dynamic_cast<const TVantrelTexture*>(ASource)) {
    FKind = texture->GetKind();
    AssignFormatSettings(texture->GetComponents(), texture->GetFormat(), texture->GetDataType());
    FMinFilter = texture->MinFilter();
    FMagFilter = texture->MagFilter();
    FWrapS = texture->GetWrapS();
    FWrapT = texture->GetWrapT();
    FWrapR = texture->GetWrapR();
    FBorderColor = texture->GetBorderColor();
    FDepth = texture->GetDepth();
    FAttachedCubeMapFace = texture->GetAttachedCubeMapFace();
    FStyle = texture->Style();
    FMipMapLevels = texture->GetMipMapLevels();
  } else if (const auto* uiTexture = dynamic_cast<const TTexture*>(ASource)) {
    FStyle = uiTexture->Style();
  }
  // Runs for every source after the settings above are taken.
  inherited::Assign(ASource);
}

void TVantrelTextureBitmap::AssignFormatSettings(TPixelFormatEx AComponents, TPixelFormatEx AFormat,
                                                 TVantrelTextureDataType AType) {
  // While format settings are protected, components, format and data type are left unchanged by
  // every Assign path.
  if (FProtectFormatSettings)
    return;
  FComponents = AComponents;
  FFormat = AFormat;
  FDataType = AType;
}

void TVantrelTextureBitmap::DestroyResources() {
  // Resources are released only while the bitmap is being destroyed or its canvas is not in a
  // scene; otherwise the call is ignored.
  if (FBitmapStates.Contains(TVantrelTextureBitmapState::bsDestroying) || !IsCanvasInScene())
    inherited::DestroyResources();
}

void TVantrelTextureBitmap::BeforeDestruction() {
  // bsDestroying is set first, so any DestroyResources call made during inherited teardown passes
  // the check above; the pixel block is dropped before that teardown.
  FBitmapStates.Include(TVantrelTextureBitmapState::bsDestroying);
  ReleaseBuffer();
  inherited::BeforeDestruction();
}

} // namespace vantrel
