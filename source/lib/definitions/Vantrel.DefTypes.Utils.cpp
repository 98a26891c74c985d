/*
 * Turns points, vectors, quaternions, matrices, integer, float and byte arrays and enumeration
 * sets into the text forms the definitions' JSON stores, and reads them back. It also builds
 * valid, unique component names and splits or joins file names written on another OS. Writers put
 * fixed decimals between separators: 4 for TVector3D, 7 for everything else. Readers split text
 * into trimmed pieces and read each one through three tiers: a short plain decimal read in place,
 * then from_chars, then the runtime's float reader. Name making first maps the text to letters,
 * digits and underscores, then appends suffixes until no global component and no owner scope holds
 * the name.
 */
#include "definitions/Vantrel.DefTypes.Utils.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "rtl/exceptions.h"
#include "rtl/sysutils.h"
#include "rtl/utf8.h"
#include "ui/fmx_object.h"

namespace vantrel {

namespace {

// Appends AValue in the fixed pattern with ADecimals decimals.
void AppendFixed(std::string& AOut, float AValue, int ADecimals) {
  // NAN and INF are written as words because to_chars would give lower-case forms. PieceToSingle
  // reads these words back through its last tier.
  if (std::isnan(AValue)) {
    AOut += "NAN";
    return;
  }
  if (std::isinf(AValue)) {
    AOut += AValue > 0 ? "INF" : "-INF";
    return;
  }
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(AValue),
                                    std::chars_format::fixed, ADecimals);
  std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
  // A negative value that rounds to zero drops its sign. For example, -0.00000001 with 7 decimals
  // gives "-0.0000000", and only '-', '0' and '.' occur in it, so "0.0000000" is written.
  if (text.front() == '-' && text.find_first_not_of("-0.") == std::string_view::npos)
    text.remove_prefix(1);
  AOut += text;
}

void AppendSeparated(std::string& AOut, float AValue, int ADecimals, char ASeparator, bool AFirst) {
  if (!AFirst)
    AOut += ASeparator;
  AppendFixed(AOut, AValue, ADecimals);
}

// A double as the nearest float; magnitudes beyond the float range become infinities rather than
// an undefined conversion.
float ToSingle(double AValue) {
  constexpr double max = std::numeric_limits<float>::max();
  // Doubles above the float range become infinities. For example, "1e39" read by from_chars gives
  // 1e39, which is stored as +INF.
  if (AValue > max)
    return std::numeric_limits<float>::infinity();
  if (AValue < -max)
    return -std::numeric_limits<float>::infinity();
  return static_cast<float>(AValue);
}

bool IsPlainNumberCharacter(char AChar) {
  return (AChar >= '0' && AChar <= '9') || AChar == '.' || AChar == '-' || AChar == 'e' || AChar == 'E' ||
         AChar == '+';
}

// Plain decimal text of at most 15 digits, with an optional "-" and point ("-12.345678"), read from
// AFirst up to ALast or the first blank, as an integer over a power of ten: both are exact doubles,
// so their quotient is the correctly rounded value that from_chars gives, at a fraction of its cost.
// Returns where the number ended (ALast or the blank); nullptr, AValue untouched, for text of any
// other form.
const char* ReadShortDecimal(const char* AFirst, const char* ALast, double& AValue) {
  // Up to 1e15, so that 15 digits give a mantissa below 2^53 that the double holds exactly.
  static constexpr double PowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                           1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const char* p = AFirst;
  // Only '-' is taken as a sign. A leading '+' makes the digit count zero, so the text is refused.
  const bool negative = p != ALast && *p == '-';
  if (negative)
    ++p;
  // The digits before and after the point as one integer; the count after it is the power of ten.
  // A longer run of digits wraps the integer, but the count then refuses the text.
  uint64_t mantissa = 0;
  const auto digitsUpTo = [&](const char* AFrom) {
    while (p != ALast && static_cast<unsigned char>(*p - '0') <= 9)
      mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
    return static_cast<size_t>(p - AFrom);
  };
  const size_t whole = digitsUpTo(p);
  size_t decimals = 0;
  if (p != ALast && *p == '.') {
    ++p;
    decimals = digitsUpTo(p);
  }
  // The text is refused when there are no digits at all ("." or "-"), more than 15 digits, or any
  // character other than a blank after the number. "5." is accepted: whole is 1 and decimals is 0.
  if (whole + decimals == 0 || whole + decimals > 15 || (p != ALast && *p != ' '))
    return nullptr;
  // For example, "-12.345678" gives mantissa 12345678, 6 decimals, and 12345678 / 1e6 = 12.345678,
  // which is then negated.
  const double value = static_cast<double>(mantissa) / PowersOfTen[decimals];
  AValue = negative ? -value : value;
  return p;
}

// Numbers as the writers put them, plain short decimals (see ReadShortDecimal) each followed by one
// blank but the last, up to N of them, read in one pass into AValues (the others stay 0). False for
// any other text: more numbers, other separators or blanks, other number forms, which the general
// rule then reads. Where this reads, the general rule gives the same values.
template <size_t N> bool TryReadWrittenNumbers(std::string_view AText, std::array<float, N>& AValues) {
  const char* p = AText.data();
  const char* const last = p + AText.size();
  // Each number must be followed by exactly one blank, except the last. Two blanks, a trailing
  // blank, or more than N numbers make a ReadShortDecimal call fail or the loop run out, so the
  // result is false.
  for (size_t count = 0; count < N; ++count) {
    double value = 0;
    p = ReadShortDecimal(p, last, value);
    if (!p)
      return false;
    AValues[count] = ToSingle(value);
    if (p == last)
      return true;
    ++p;
  }
  return false;
}

// A piece as the en-US reader reads it. Plain decimal text, the bulk of every array, is read in
// place; anything else (a leading "+", "NAN", "INF") goes through the general reader.
float PieceToSingle(std::string_view APiece) {
  double value = 0;
  // Tier one is a plain short decimal that spans the whole piece.
  if (TryReadShortDecimal(APiece, value))
    return ToSingle(value);
  // Tier two is from_chars, tried only on digits, signs, points and exponents, and only when it
  // consumes the whole piece. A leading '+', which from_chars refuses, or an out-of-range value
  // falls through to tier three. Text no tier reads gives 0.
  if (std::all_of(APiece.begin(), APiece.end(), IsPlainNumberCharacter)) {
    const auto [end, error] = std::from_chars(APiece.data(), APiece.data() + APiece.size(), value);
    if (error == std::errc() && end == APiece.data() + APiece.size())
      return ToSingle(value);
  }
  return rtl::TryStrToFloat(APiece, value) ? ToSingle(value) : 0.0f;
}

bool IsSpace(char AChar) {
  // Every byte up to 0x20 counts as blank, control characters included.
  return static_cast<unsigned char>(AChar) <= ' ';
}

// The trimmed, non-empty pieces of AText between ADelimiter characters.
template <class TVisit> void ForEachPiece(std::string_view AText, char ADelimiter, TVisit&& AVisit) {
  size_t start = 0;
  // The test is <= rather than < so that the piece after the last delimiter is also visited. Empty
  // text ends after one empty piece. Empty pieces are skipped, so "1,,2" yields two numbers, not
  // three.
  while (start <= AText.size()) {
    size_t end = AText.find(ADelimiter, start);
    if (end == std::string_view::npos)
      end = AText.size();
    std::string_view piece = AText.substr(start, end - start);
    while (!piece.empty() && IsSpace(piece.front()))
      piece.remove_prefix(1);
    while (!piece.empty() && IsSpace(piece.back()))
      piece.remove_suffix(1);
    if (!piece.empty())
      AVisit(piece);
    start = end + 1;
  }
}

char RuleADelimiter(std::string_view AText) {
  // Any comma in the text makes the comma the delimiter, and blanks are then only trimmed. So "1,
  // 2, 3" and "1 2 3" both give three pieces.
  return AText.find(',') != std::string_view::npos ? ',' : ' ';
}

// The first ACount numbers of AText by rule A into AValues; the others stay 0.
template <size_t N> std::array<float, N> ReadNumbersRuleA(std::string_view AText) {
  std::array<float, N> values{};
  if (TryReadWrittenNumbers(AText, values))
    return values;
  // A failed fast read may have filled some slots already, so they are cleared before the pieces
  // are read.
  values = {};
  size_t count = 0;
  ForEachPiece(AText, RuleADelimiter(AText), [&](std::string_view APiece) {
    if (count < N)
      values[count++] = PieceToSingle(APiece);
  });
  return values;
}

template <class TSetType, class E>
std::string SetToString(const TSetType& ASet, const rtl::TTypeInfo& AType) {
  std::string result;
  // The names are joined in ordinal order with bare commas, for example "Vertical" or
  // "Horizontal,Vertical".
  for (size_t i = 0; i < AType.Names->size(); ++i) {
    if (!ASet.Contains(static_cast<E>(i)))
      continue;
    if (!result.empty())
      result += ',';
    result += (*AType.Names)[i];
  }
  return result;
}

template <class TSetType, class E> TSetType StringToSet(std::string_view AText, const rtl::TTypeInfo& AType) {
  TSetType result;
  if (AText.empty())
    return result;
  // The pieces are passed to IndexOfName untrimmed. Names it does not match are skipped, not
  // raised.
  for (const std::string& piece : rtl::SplitString(AText, ","))
    if (const int ordinal = AType.IndexOfName(piece); ordinal >= 0)
      result.Include(static_cast<E>(ordinal));
  return result;
}

bool IsNameCharacter(char32_t ACodePoint) {
  return (ACodePoint >= 'A' && ACodePoint <= 'Z') || (ACodePoint >= 'a' && ACodePoint <= 'z') ||
         (ACodePoint >= '0' && ACodePoint <= '9') || ACodePoint == '_';
}

constexpr int MaxUniqueNameTries = 1000;

} // namespace

// The whole text must be the number: a number followed by a blank returns false and leaves AValue
// untouched.
bool TryReadShortDecimal(std::string_view AText, double& AValue) {
  const char* const last = AText.data() + AText.size();
  double value = 0;
  if (ReadShortDecimal(AText.data(), last, value) != last)
    return false;
  AValue = value;
  return true;
}

std::string Point3DToString(const TPoint3D& APoint, char ASeparator) {
  std::string result;
  AppendSeparated(result, APoint.X, 7, ASeparator, true);
  AppendSeparated(result, APoint.Y, 7, ASeparator, false);
  AppendSeparated(result, APoint.Z, 7, ASeparator, false);
  return result;
}

TPoint3D StringToPoint3D(std::string_view AText) {
  const auto values = ReadNumbersRuleA<3>(AText);
  return {values[0], values[1], values[2]};
}

std::string Vector3DToString(const TVector3D& AVector, bool AIncludeW, char ASeparator) {
  std::string result;
  AppendSeparated(result, AVector.X, 4, ASeparator, true);
  AppendSeparated(result, AVector.Y, 4, ASeparator, false);
  AppendSeparated(result, AVector.Z, 4, ASeparator, false);
  if (AIncludeW)
    AppendSeparated(result, AVector.W, 4, ASeparator, false);
  return result;
}

TVector3D StringToVector3D(std::string_view AText) {
  // Reads up to four numbers, so W is filled when the text holds it and stays 0 otherwise.
  const auto values = ReadNumbersRuleA<4>(AText);
  return {values[0], values[1], values[2], values[3]};
}

std::string PointFToString(const TPointF& APoint, char ASeparator) {
  std::string result;
  AppendSeparated(result, APoint.X, 7, ASeparator, true);
  AppendSeparated(result, APoint.Y, 7, ASeparator, false);
  return result;
}

TPointF StringToPointF(std::string_view AText) {
  const auto values = ReadNumbersRuleA<2>(AText);
  return {values[0], values[1]};
}

std::string Vector4ToString(float AX, float AY, float AZ, float AW, char ASeparator) {
  std::string result;
  AppendSeparated(result, AX, 7, ASeparator, true);
  AppendSeparated(result, AY, 7, ASeparator, false);
  AppendSeparated(result, AZ, 7, ASeparator, false);
  AppendSeparated(result, AW, 7, ASeparator, false);
  return result;
}

void StringToVector4(std::string_view AText, float& AX, float& AY, float& AZ, float& AW) {
  const auto values = ReadNumbersRuleA<4>(AText);
  AX = values[0];
  AY = values[1];
  AZ = values[2];
  AW = values[3];
}

std::string QuaternionToString(const TQuaternion3D& AQuaternion, char ASeparator) {
  const TPoint3D& imag = AQuaternion.ImagPart;
  return Vector4ToString(imag.X, imag.Y, imag.Z, AQuaternion.RealPart, ASeparator);
}

TQuaternion3D StringToQuaternion(std::string_view AText) {
  TQuaternion3D result;
  // The order is the imaginary X, Y, Z, then the real part, as QuaternionToString writes them.
  StringToVector4(AText, result.ImagPart.X, result.ImagPart.Y, result.ImagPart.Z, result.RealPart);
  return result;
}

std::string IntegerArrayToString(std::span<const int32_t> AValues, char ASeparator) {
  std::string result;
  for (size_t i = 0; i < AValues.size(); ++i) {
    if (i > 0)
      result += ASeparator;
    result += rtl::IntToStr(AValues[i]);
  }
  return result;
}

std::vector<int32_t> StringToIntegerArray(std::string_view AText) {
  std::vector<int32_t> result;
  ForEachPiece(AText, ' ', [&](std::string_view APiece) {
    int value = 0;
    // A piece that does not parse still takes a slot, reading 0, so positions stay aligned.
    result.push_back(rtl::TryStrToInt(APiece, value) ? value : 0);
  });
  return result;
}

std::string SingleArrayToString(std::span<const float> AValues, char ASeparator) {
  std::string result;
  result.reserve(AValues.size() * 11);
  for (size_t i = 0; i < AValues.size(); ++i)
    AppendSeparated(result, AValues[i], 7, ASeparator, i == 0);
  return result;
}

std::vector<float> StringToSingleArray(std::string_view AText) {
  std::vector<float> result;
  result.reserve(AText.size() / 10);
  ForEachPiece(AText, ' ', [&](std::string_view APiece) { result.push_back(PieceToSingle(APiece)); });
  return result;
}

std::string Matrix3DToString(const TMatrix3D& AMatrix, std::string* ABuilder, char ASeparator) {
  std::string own;
  std::string& out = ABuilder ? *ABuilder : own;
  // Row-major: i / 4 is the row and i % 4 the column. With ABuilder, the numbers are appended to
  // its existing text, and the whole builder text is returned as a copy.
  for (int i = 0; i < 16; ++i)
    AppendSeparated(out, AMatrix(i / 4, i % 4), 7, ASeparator, i == 0);
  return out;
}

TMatrix3D StringToMatrix3D(std::string_view AText) {
  const std::vector<float> values = StringToSingleArray(AText);
  // Text with no numbers reads as the identity. Otherwise the first 16 values fill the matrix row
  // by row, and any cells beyond the values given keep what the default constructor put there.
  if (values.empty())
    return TMatrix3D::Identity();
  TMatrix3D result;
  for (size_t i = 0; i < values.size() && i < 16; ++i)
    result(static_cast<int>(i / 4), static_cast<int>(i % 4)) = values[i];
  return result;
}

std::string Point3DArrayToString(std::span<const TPoint3D> APoints, char ASeparator) {
  std::string result;
  for (size_t i = 0; i < APoints.size(); ++i) {
    if (i > 0)
      result += ASeparator;
    result += Point3DToString(APoints[i]);
  }
  return result;
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText) {
  const std::vector<float> values = StringToSingleArray(AText);
  std::vector<TPoint3D> result;
  result.reserve(values.size() / 3);
  // Values that do not make a whole point are dropped. For example, 7 values give 2 points.
  for (size_t i = 0; i + 2 < values.size(); i += 3)
    result.push_back({values[i], values[i + 1], values[i + 2]});
  return result;
}

std::string BytesToString(std::span<const uint8_t> ABytes) {
  std::string result;
  result.reserve(ABytes.size() * 4);
  for (const uint8_t byte : ABytes) {
    result += rtl::IntToStr(byte);
    // Every byte, the last included, is followed by a blank. StringToBytes skips the empty piece
    // this leaves at the end.
    result += ' ';
  }
  return result;
}

std::vector<uint8_t> StringToBytes(std::string_view AText) {
  std::vector<uint8_t> result;
  ForEachPiece(AText, ' ', [&](std::string_view APiece) {
    int value = 0;
    // Only the low byte of a parsed integer is kept, so 256 reads as 0 and -1 as 255.
    result.push_back(rtl::TryStrToInt(APiece, value) ? static_cast<uint8_t>(value & 0xFF) : 0);
  });
  return result;
}

std::string TextureFlippingsToString(TTextureFlippings AFlippings) {
  return SetToString<TTextureFlippings, TTextureFlipping>(AFlippings, rtl::TypeInfoOf<TTextureFlipping>());
}

TTextureFlippings StringToTextureFlippings(std::string_view AText) {
  return StringToSet<TTextureFlippings, TTextureFlipping>(AText, rtl::TypeInfoOf<TTextureFlipping>());
}

std::string VertexFormatsToString(ui::TVertexFormats AFormats) {
  return SetToString<ui::TVertexFormats, ui::TVertexFormat>(AFormats, rtl::TypeInfoOf<ui::TVertexFormat>());
}

ui::TVertexFormats StringToVertexFormats(std::string_view AText) {
  return StringToSet<ui::TVertexFormats, ui::TVertexFormat>(AText, rtl::TypeInfoOf<ui::TVertexFormat>());
}

std::string ToValidComponentName(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  const char* cursor = AText.data();
  const char* const end = cursor + AText.size();
  while (cursor < end) {
    // One character is written per code point, not per byte, so a two-byte letter such as "é"
    // becomes a single '_'.
    const char32_t codePoint = rtl::NextUtf8(cursor, end);
    result += IsNameCharacter(codePoint) ? static_cast<char>(codePoint) : '_';
  }
  // A leading digit gets an underscore in front. For example, "3d mesh" becomes "_3d_mesh". Empty
  // text stays empty.
  if (!result.empty() && result.front() >= '0' && result.front() <= '9')
    result.insert(result.begin(), '_');
  return result;
}

namespace {

// The next component whose owned names a name must not clash with: the owner, or, for a UI object
// without owner (one built at run time and only parented), its parent.
const TComponent* NextNameScope(const TComponent* AComponent) {
  if (const TComponent* owner = AComponent->Owner())
    return owner;
  if (const auto* object = dynamic_cast<const ui::TFmxObject*>(AComponent))
    return object->Parent();
  return nullptr;
}

} // namespace

bool IsUniqueComponentName(const TComponent* AOwner, const std::string& AName) {
  // When the runtime has a global uniqueness hook, its answer alone decides, and the global and
  // scope checks below are not made.
  if (const auto& hook = rtl::IsUniqueGlobalComponentNameProc())
    return hook(AName);
  if (rtl::FindGlobalComponent(AName))
    return false;
  // Walks each owner, or a parent for an ownerless UI object, up to the top. A clash at any level
  // refuses the name.
  for (const TComponent* owner = AOwner; owner; owner = NextNameScope(owner))
    if (owner->FindComponent(AName))
      return false;
  return true;
}

std::string GetUniqueComponentName(const TComponent* AOwner, std::string_view AText) {
  std::string name = ToValidComponentName(AText);
  // Suffixes accumulate: "Cube" becomes "Cube_1", then "Cube_1_1". Once 1000 suffixes have been
  // appended and the name still clashes, EComponentError is raised.
  for (int tries = 0; !IsUniqueComponentName(AOwner, name); ++tries) {
    if (tries == MaxUniqueNameTries)
      throw rtl::EComponentError(rtl::Format(rtl::messages::DuplicateName, {name}));
    name += "_1";
  }
  return name;
}

void DirtyHackApplyMeshDataBuffers(TMeshData* AMeshData, const TVertexBuffer* AVertices,
                                   const TIndexBuffer* AIndices) {
  // No mesh data means nothing is done. Vertices are copied together with their layout. Indices
  // are assigned only when the index buffer has storage.
  if (!AMeshData)
    return;
  try {
    if (AVertices)
      AMeshData->VertexBuffer().AdoptLayoutAndCopy(*AVertices);
    if (AIndices && AIndices->Buffer())
      AMeshData->IndexBuffer().Assign(*AIndices);
  } catch (const Exception& e) {
    // Any Exception is rethrown as a plain Exception whose message names this function, so its
    // original type is not kept.
    throw Exception("DirtyHackApplyMeshDataBuffers() : " + e.Message());
  }
}

// ---- File names written on another OS --------------------------------------------------------------

namespace {
bool IsForeignSeparator(char AChar) {
  // All three separators count on every host, so a name written on Windows splits the same way on
  // any system.
  return AChar == '\\' || AChar == '/' || AChar == ':';
}
size_t AfterLastForeignSeparator(std::string_view AFileName) {
  // Returns the position just after the last separator, or 0 when there is none. For
  // "C:\tex\a.png" that is 7, giving the path "C:\tex\" and the name "a.png".
  for (size_t i = AFileName.size(); i > 0; --i)
    if (IsForeignSeparator(AFileName[i - 1]))
      return i;
  return 0;
}
} // namespace

std::string ForeignExtractFileName(std::string_view AFileName) {
  return std::string(AFileName.substr(AfterLastForeignSeparator(AFileName)));
}

std::string ForeignExtractFilePath(std::string_view AFileName) {
  return std::string(AFileName.substr(0, AfterLastForeignSeparator(AFileName)));
}

bool IsForeignAbsolutePath(std::string_view AFileName) {
  // A name counts as absolute when it starts with a slash or backslash, or when it starts with a
  // drive letter followed by ':', as in "C:" or "d:\x". "C" alone is not absolute.
  if (!AFileName.empty() && (AFileName[0] == '/' || AFileName[0] == '\\'))
    return true;
  const bool driveLetter = AFileName.size() >= 2 && ((AFileName[0] >= 'A' && AFileName[0] <= 'Z') ||
                                                     (AFileName[0] >= 'a' && AFileName[0] <= 'z'));
  return driveLetter && AFileName[1] == ':';
}

std::string ForeignCombinePath(std::string_view AFolder, std::string_view AName) {
  if (AFolder.empty())
    return std::string(AName);
  std::string result(AFolder);
  if (!IsForeignSeparator(result.back()))
    result += AFolder.find('\\') != std::string_view::npos && AFolder.find('/') == std::string_view::npos ? '\\' : '/';
  result += AName;
  return result;
}

} // namespace vantrel
