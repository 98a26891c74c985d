// Shader variables: matrices and integers, and arrays of records uploaded field by field from
// their type information.

#include <cstring>

#include "context/Vantrel.Context.h"
#include "rtl/sysutils.h"
#include "rtl/typeinfo.h"

namespace vantrel {

namespace {

// Raised when the type information is missing or is not a record; a nested array field whose
// element type is not a record also ends up here.
constexpr std::string_view SStructTypeNotFound =
    "TVantrelContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!";
constexpr std::string_view SStructFieldsMissing =
    "TVantrelContext.DoSetShaderVariableArrayOfStruct - structure fields missing";
// Formatted with the element's full uniform name, such as "Lights[1].Name".
constexpr std::string_view SStructFieldNotSupported =
    "structure field \"%s\" - type not supported in shader language!";

// A field's value as an integer of the field's width and signedness.
int64_t ReadInteger(const TTypeInfo& AType, const uint8_t* AData) {
  // Sizes 1, 2 and 4 widen by the field's signedness, so the byte 0xFF reads as 255 when unsigned
  // and -1 when signed. Every other size reads eight bytes as they are. Copying through memcpy
  // lets the field sit at any alignment.
  switch (AType.Size) {
  case 1: {
    uint8_t value;
    std::memcpy(&value, AData, 1);
    return AType.IsUnsigned ? int64_t(value) : int64_t(int8_t(value));
  }
  case 2: {
    uint16_t value;
    std::memcpy(&value, AData, 2);
    return AType.IsUnsigned ? int64_t(value) : int64_t(int16_t(value));
  }
  case 4: {
    uint32_t value;
    std::memcpy(&value, AData, 4);
    return AType.IsUnsigned ? int64_t(value) : int64_t(int32_t(value));
  }
  default: {
    int64_t value;
    std::memcpy(&value, AData, 8);
    return value;
  }
  }
}

// A four-byte field reads as a float and anything else as an eight-byte double; either way the
// caller narrows the result to f32.
double ReadFloat(const TTypeInfo& AType, const uint8_t* AData) {
  if (AType.Size == sizeof(float)) {
    float value;
    std::memcpy(&value, AData, sizeof(value));
    return value;
  }
  double value;
  std::memcpy(&value, AData, sizeof(value));
  return value;
}

// Copies sizeof(R) bytes, so AData must hold a whole R, at any alignment.
template <class R> R ReadRecord(const uint8_t* AData) {
  R value;
  std::memcpy(&value, AData, sizeof(R));
  return value;
}

// The vector a point, vector or colour record uploads as; false for any other record.
bool RecordAsVector(const TTypeInfo& AType, const uint8_t* AData, TVector3D& AVector) {
  // Types are matched by the address of their type information, so only these exact record types
  // qualify, not other records with the same layout; missing components become 0.
  if (&AType == &TypeInfoOf<TPointF>()) {
    const auto point = ReadRecord<TPointF>(AData);
    AVector = {point.X, point.Y, 0, 0};
  } else if (&AType == &TypeInfoOf<TPoint3D>()) {
    const auto point = ReadRecord<TPoint3D>(AData);
    AVector = {point.X, point.Y, point.Z, 0};
  } else if (&AType == &TypeInfoOf<TVector3D>()) {
    AVector = ReadRecord<TVector3D>(AData);
  } else if (&AType == &TypeInfoOf<TAlphaColorF>()) {
    const auto color = ReadRecord<TAlphaColorF>(AData);
    AVector = {color.R, color.G, color.B, color.A};
  } else {
    return false;
  }
  return true;
}

} // namespace

// ---- Arrays of records ----------------------------------------------------------------------------------

void TVantrelContext::SetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType,
                                                     int32_t ACount, const void* AData) {
  // Forwards to the virtual body so a subclass can replace the upload.
  DoSetShaderVariableArrayOfStruct(AName, AType, ACount, AData);
}

void TVantrelContext::DoSetShaderVariableArrayOfStruct(const std::string& AName, const TTypeInfo* AType,
                                                       int32_t ACount, const void* AData) {
  // These cases return before the type checks, so a bad type with zero records or no current
  // program raises nothing.
  if (!IsContextAvailable() || !GetCurrentProgram() || ACount <= 0 || !AData)
    return;
  if (!AType || AType->Kind != TTypeKind::tkRecord)
    throw Exception(std::string(SStructTypeNotFound));
  if (!AType->Fields || AType->Fields->empty())
    throw Exception(std::string(SStructFieldsMissing));
  const auto* record = static_cast<const uint8_t*>(AData);
  // Each step moves on by one whole record: with Size 32, element 2 starts at byte 64. Each field
  // is read at its offset inside that record and sent as a uniform named like "Lights[2].Color".
  for (int32_t index = 0; index < ACount; ++index, record += AType->Size)
    for (const TRecordField& field : *AType->Fields)
      SetStructField(Format("%s[%d].%s", {AName, index, field.Name}), *field.Type, record + field.Offset);
  // Checked once, after every field has been sent, so a failing field is reported under the
  // array's name and not under the field's.
  if (HasAnyErrors())
    RaiseContextException(this, ui::messages::ShaderVariableNotFound, AName);
}

void TVantrelContext::SetStructField(const std::string& AName, const TTypeInfo& AType, const uint8_t* AData) {
  TVector3D vector;
  switch (AType.Kind) {
  case TTypeKind::tkInteger:
  case TTypeKind::tkInt64:
  case TTypeKind::tkEnumeration:
    // Int64 values keep only their low 32 bits.
    SetShaderVariableInt(AName, static_cast<int32_t>(ReadInteger(AType, AData)));
    return;
  case TTypeKind::tkBoolean:
    SetShaderVariableInt(AName, ReadInteger(AType, AData) != 0 ? 1 : 0);
    return;
  case TTypeKind::tkFloat:
    vector = {f32(ReadFloat(AType, AData)), 0, 0, 0};
    DoSetShaderVariable(AName, std::span<const TVector3D>(&vector, 1));
    return;
  case TTypeKind::tkArray:
    // AName already ends in the field name, so nested elements get names like
    // "Lights[0].Bones[2].Weight". The element type must itself be a record, or the struct-type
    // error is raised.
    DoSetShaderVariableArrayOfStruct(AName, AType.ElementType, static_cast<int32_t>(AType.ElementCount),
                                     AData);
    return;
  case TTypeKind::tkRecord:
    // The matrix test comes first because a matrix goes through the mat4 hook and not as one
    // vector.
    if (&AType == &TypeInfoOf<TMatrix3D>()) {
      DoSetShaderVariableMat4(AName, ReadRecord<TMatrix3D>(AData));
      return;
    }
    if (RecordAsVector(AType, AData, vector)) {
      DoSetShaderVariable(AName, std::span<const TVector3D>(&vector, 1));
      return;
    }
    break;
  default:
    break;
  }
  throw Exception(Format(SStructFieldNotSupported, {AName}));
}

// ---- Shader variables ------------------------------------------------------------------------------------

void TVantrelContext::SetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix, bool AAsMat4) {
  // Without AAsMat4 the call goes to the inherited two-argument overload.
  if (AAsMat4)
    DoSetShaderVariableMat4(AName, AMatrix);
  else
    SetShaderVariable(AName, AMatrix);
}

void TVantrelContext::SetShaderVariableInt(const std::string& AName, int32_t AValue) {
  // The span points at the parameter, so the hook must be done with the value before this returns.
  DoSetShaderVariableInt(AName, std::span<const int32_t>(&AValue, 1));
}

void TVantrelContext::SetShaderVariableInt(const std::string& AName, std::span<const int32_t> AValues) {
  DoSetShaderVariableInt(AName, AValues);
}

void TVantrelContext::DoSetShaderVariable(const std::string& AName, const TMatrix3D& AMatrix) {
  // Transposing first makes each uploaded vector one column of AMatrix: the first vector holds
  // m11, m21, m31 and m41 of the original.
  const TMatrix3D transposed = AMatrix.Transpose();
  const std::array<TVector3D, 4> rows{{
      {transposed.m11, transposed.m12, transposed.m13, transposed.m14},
      {transposed.m21, transposed.m22, transposed.m23, transposed.m24},
      {transposed.m31, transposed.m32, transposed.m33, transposed.m34},
      {transposed.m41, transposed.m42, transposed.m43, transposed.m44},
  }};
  DoSetShaderVariable(AName, std::span<const TVector3D>(rows));
}

} // namespace vantrel
