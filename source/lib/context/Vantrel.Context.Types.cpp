/*
 * Builds the GPU-side light and material records and the default blend, smooth, orthographic and
 * plane values, and handles context errors. Report logs the prefixed text and passes it to
 * ContextErrorHook, and each raiser calls it before throwing. Shader compile logs get their
 * offending source lines quoted: SplitSourceLines breaks the source into lines, ThirdField takes
 * the line number from each log line, and UserTextLineIndex maps numbers above ShaderTextLineBase
 * back through the "#line" directives that BeginUserShaderText and EndUserShaderText write around
 * a user's text. FirstShaderCompileError reduces a log to one message that names whose text the
 * first error lies in. The GPU error functions forward to the OpenGL back end.
 */
#include "context/Vantrel.Context.Types.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "context/Vantrel.Context.Types.OpenGL.h"
#include "rtl/log.h"

namespace vantrel {

// Shared by every raiser through Report; while it holds no target, nothing is called.
TContextErrorHook ContextErrorHook;
// Only decides whether RaiseShaderCompileException throws; logging and the hook run either way.
bool RaiseShaderCompileErrors = true;

// ---- Records -------------------------------------------------------------------------------------

TVantrelShaderLight TVantrelShaderLight::Create(const TLightDescription& ALight) {
  TVantrelShaderLight result{};
  result.LightType = static_cast<int32_t>(ALight.LightType);
  // Position and Direction both get w = 1; LinearAttenuation and QuadraticAttenuation stay zero
  // from the value-initialisation above.
  result.Position = {ALight.Position.X, ALight.Position.Y, ALight.Position.Z, 1.0f};
  result.Direction = {ALight.Direction.X, ALight.Direction.Y, ALight.Direction.Z, 1.0f};
  result.Diffuse = TAlphaColorF::Create(ALight.Color);
  result.Ambient = {0, 0, 0, 1};
  result.Specular = {1, 1, 1, 1};
  result.Scattering = {0.1f, 0.0034f, 1.0f, 0.84f};
  result.SpotCutoff = ALight.SpotCutOff;
  // Degrees to radians, then cosine, computed in double and narrowed: a 60° cutoff gives cos(π/3)
  // = 0.5.
  result.SpotCosCutoff = f32(std::cos(double(ALight.SpotCutOff) * std::numbers::pi / 180));
  result.SpotExponent = ALight.SpotExponent;
  result.ConstantAttenuation = 1.0f;
  result.Intensity = 1.0f;
  result.Enabled = ALight.Enabled ? 1 : 0;
  return result;
}

TLightDescription TVantrelShaderLight::ToLightDescription() const {
  TLightDescription result;
  // IsEnabled tests Enabled > 0, so a negative value reads as off; Ambient, Specular, Scattering,
  // SpotCosCutoff, the attenuations and Intensity are not carried back.
  result.Enabled = IsEnabled();
  // Only the low byte can name a light type; a stray value stays a stray ordinal, never UB.
  result.LightType = static_cast<TLightType>(static_cast<uint8_t>(LightType));
  result.Color = Diffuse.ToAlphaColor();
  result.SpotCutOff = SpotCutoff;
  result.SpotExponent = SpotExponent;
  result.Position = Position.ToPoint3D();
  result.Direction = Direction.ToPoint3D();
  return result;
}

TVantrelShaderMaterial TVantrelShaderMaterial::Create() {
  TVantrelShaderMaterial result{};
  result.Emissive = {0, 0, 0, 1};
  result.Ambient = {0.5f, 0.5f, 0.5f, 1};
  result.Diffuse = {1, 1, 1, 1};
  result.Specular = {0.75f, 0.75f, 0.75f, 1};
  result.ToneMapExp = 1.0f;
  result.Displacement = {0.1f, 0.1f, 0.1f, 1};
  // Features.x = 1 leaves the output alpha unchanged.
  result.Features = {1, 0, 0, 0};
  result.Shininess = 32.0f;
  // Every one of the 16 entries gets tiling (1, 1), but only one is counted; Feature stays zero.
  result.Textures = 1;
  for (TVantrelShaderTexture& texture : result.Texture)
    texture.Tiling = {1, 1};
  return result;
}

TBlendSetting TBlendSetting::Create() {
  return Create(true);
}

TBlendSetting TBlendSetting::CreateForFMX() {
  return Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha,
                TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool AEnabled) {
  return Create(AEnabled, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcColor,
                TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha);
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest, TBlendFactor AAlphaSource,
                                    TBlendFactor AAlphaDest) {
  // One equation serves both colour and alpha; the braces follow the field order, Enabled first.
  return {AEnabled, AFunc, AFunc, AColorSource, AColorDest, AAlphaSource, AAlphaDest};
}

TBlendSetting TBlendSetting::Create(bool AEnabled, TBlendEquationFunc AFunc, TBlendFactor AColorSource,
                                    TBlendFactor AColorDest) {
  // Create(true, befAdd, bfSrcAlpha, bfOneMinusSrcAlpha) also blends alpha with SrcAlpha /
  // OneMinusSrcAlpha.
  return Create(AEnabled, AFunc, AColorSource, AColorDest, AColorSource, AColorDest);
}

TSmoothSetting TSmoothSetting::Create() {
  return {TSmoothTargets{TSmoothTarget::stPoints, TSmoothTarget::stLines, TSmoothTarget::stPolygons}};
}

TOrthographicData TOrthographicData::Create(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                            float AFar) {
  // The braces follow the field order Left, Top, Right, Bottom, Near, Far, so callers must pass
  // Top before Right.
  return {ALeft, ATop, ARight, ABottom, ANear, AFar};
}

TPlaneF TPlaneF::Create(const TPoint3D& ANormal, float ADistance) {
  return {ANormal.X, ANormal.Y, ANormal.Z, ADistance};
}

TPlaneF TPlaneF::Create(double ANX, double ANY, double ANZ, double ADistance) {
  // Each double is narrowed to float.
  return {f32(ANX), f32(ANY), f32(ANZ), f32(ADistance)};
}

// ---- Error reporting -----------------------------------------------------------------------------

namespace {

// Logs the prefixed text as data (shader sources and names may hold '%') and hands it to the hook.
void Report(TObject* ASender, TContextErrorKind AKind, std::string_view APrefix, const std::string& AText) {
  std::string logged;
  logged.reserve(APrefix.size() + AText.size());
  logged.append(APrefix).append(AText);
  Log::d(std::string_view(logged));
  // The hook sees the prefixed text, while the raisers throw the unprefixed one.
  if (ContextErrorHook)
    ContextErrorHook(ASender, AKind, logged);
}

// Lines ended by CR, LF or CRLF; a break at the very end opens no further line.
std::vector<std::string_view> SplitSourceLines(std::string_view AText) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Empty text gives no lines; "a\n\nb" gives "a", "", "b", so empty lines keep later indexes in
  // step with line numbers.
  while (start < AText.size()) {
    size_t end = AText.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = AText.size();
    lines.push_back(AText.substr(start, end - start));
    start = end + 1;
    // CRLF counts as one break: "a\r\nb\n" yields "a" and "b", with start moving from 2 to 3 past
    // the LF.
    if (end < AText.size() && AText[end] == '\r' && start < AText.size() && AText[start] == '\n')
      ++start;
  }
  return lines;
}

// The third colon-separated field of a log line ("ERROR: 0:3: ..." gives "3"), if there is one.
bool ThirdField(std::string_view ALine, std::string_view& AField) {
  const size_t first = ALine.find(':');
  if (first == std::string_view::npos)
    return false;
  const size_t second = ALine.find(':', first + 1);
  if (second == std::string_view::npos)
    return false;
  const size_t third = ALine.find(':', second + 1);
  // With no third colon the field runs to the end of the line; for "ERROR: 0:3: x" the colons sit
  // at 5, 7 and 9, giving "3".
  AField =
      ALine.substr(second + 1, third == std::string_view::npos ? std::string_view::npos : third - second - 1);
  return true;
}

} // namespace

void RaiseContextException(TObject* ASender, std::string_view AMessage, std::span<const TFormatArg> AArgs) {
  // Formatted once, so the log, the hook and the exception all carry the same text.
  const std::string text = Format(AMessage, AArgs);
  Report(ASender, TContextErrorKind::Context, SContextExceptionPrefix, text);
  throw EContext3DException(text);
}

void RaiseInitializationException(TObject* ASender, std::string_view AMessage,
                                  std::span<const TFormatArg> AArgs) {
  const std::string text = Format(AMessage, AArgs);
  Report(ASender, TContextErrorKind::Initialization, SInitializationExceptionPrefix, text);
  throw Exception(text);
}

void RaiseShaderCompileException(TObject* ASender, bool ARaise, std::string_view AMessage,
                                 std::string_view AName, std::string_view AInfoLog,
                                 std::string_view ASource) {
  const std::string text = Format(AMessage, AName, AnnotateShaderLog(AInfoLog, ASource));
  Report(ASender, TContextErrorKind::ShaderCompile, SShaderCompileExceptionPrefix, text);
  // Both flags must be set; otherwise this returns after reporting, and the caller goes on with a
  // shader that failed.
  if (ARaise && RaiseShaderCompileErrors)
    throw EContext3DException(text);
}

namespace {

// The index in ASource of the line the compiler numbers ANumber inside a user's text: the
// "#line <k x ShaderTextLineBase + 1>" directive before it numbers the line after it; none when
// the text holds no such directive or the numbered line lies beyond the text.
std::optional<size_t> UserTextLineIndex(const std::vector<std::string_view>& ASource, int ANumber) {
  const int first = ANumber / ShaderTextLineBase * ShaderTextLineBase + 1;
  const std::string directive = "#line " + IntToStr(first);
  // Whole lines must match exactly; SplitSourceLines has already removed CR and LF, so the "\r\n"
  // directives written here match, but trailing blanks would not.
  for (size_t i = 0; i < ASource.size(); ++i)
    if (ASource[i] == directive) {
      const size_t index = i + 1 + static_cast<size_t>(ANumber - first);
      return index < ASource.size() ? std::optional<size_t>(index) : std::nullopt;
    }
  return std::nullopt;
}

} // namespace

std::string AnnotateShaderLog(std::string_view AInfoLog, std::string_view ASource) {
  const std::vector<std::string_view> source = SplitSourceLines(ASource);
  std::string result;
  size_t start = 0;
  // The `<=` also visits the text after the last line feed; an empty remainder is skipped as an
  // empty line.
  while (start <= AInfoLog.size()) {
    // Only line feeds split the log, so a CR stays inside the line that is appended.
    size_t end = AInfoLog.find('\n', start);
    if (end == std::string_view::npos)
      end = AInfoLog.size();
    const std::string_view line = AInfoLog.substr(start, end - start);
    start = end + 1;
    if (line.empty())
      continue;
    result.append("\r\n").append(line).append("\r\n");
    std::string_view field;
    int number = 0;
    // A line without a readable number is appended unquoted.
    if (!ThirdField(line, field) || field.empty() || !TryStrToInt(field, number))
      continue;
    // A number equal to ShaderTextLineBase falls to the plain branch below.
    if (number > ShaderTextLineBase) {
      // A line of a user's own function, numbered by the directive that starts it.
      if (const std::optional<size_t> index = UserTextLineIndex(source, number))
        result.append("\t").append(source[*index]).append("\r\n");
    } else if (number < static_cast<int64_t>(source.size()))
      result.append("\t")
          .append(source[static_cast<size_t>(std::max<int64_t>(int64_t{number} - 1, 0))])
          .append("\r\n");
  }
  return result;
}

void BeginUserShaderText(std::string& AOut, TShaderTextSource ASource) {
  AOut.append("#line ").append(IntToStr(ShaderTextLineBase * static_cast<int>(ASource) + 1)).append("\r\n");
}

void EndUserShaderText(std::string& AOut) {
  // The directive is line count + 1 of AOut; the line after it is the next.
  const auto lines = std::count(AOut.begin(), AOut.end(), '\n');
  AOut.append("#line ").append(IntToStr(static_cast<int64_t>(lines) + 2)).append("\r\n");
}

namespace {

// The log line the message is made from: the first holding "error", else the first non-empty.
std::string_view FirstErrorLine(std::string_view AInfoLog) {
  std::string_view first;
  size_t start = 0;
  // Blank lines are skipped, CR and LF both split, and only "error" or "ERROR" count, not other
  // casings.
  while (start < AInfoLog.size()) {
    size_t end = AInfoLog.find_first_of("\r\n", start);
    if (end == std::string_view::npos)
      end = AInfoLog.size();
    const std::string_view line = AInfoLog.substr(start, end - start);
    start = end + 1;
    if (line.find_first_not_of(" \t") == std::string_view::npos)
      continue;
    if (line.find("error") != std::string_view::npos || line.find("ERROR") != std::string_view::npos)
      return line;
    if (first.empty())
      first = line;
  }
  return first;
}

// Reads the digits at APos of AText into AValue and moves APos past them; false without any.
bool ReadNumber(std::string_view AText, size_t& APos, int& AValue) {
  const size_t begin = APos;
  AValue = 0;
  // At most nine digits are read, so 999,999,999 is the largest value and the int cannot overflow;
  // a longer run leaves a digit where a ':' is expected, and the parse fails.
  while (APos < AText.size() && AText[APos] >= '0' && AText[APos] <= '9' && APos - begin < 9)
    AValue = AValue * 10 + (AText[APos++] - '0');
  return APos > begin;
}

// The line of the place "<source>:<line>(<column>): " or "<source>:<line>: " at the start of
// ALine (after an optional "ERROR: "), and the rest of the line after it.
bool ParseLogPlace(std::string_view ALine, int& ALineNumber, std::string_view& ARest) {
  // Seven is the length of "ERROR: ".
  size_t pos = ALine.starts_with("ERROR: ") ? 7 : 0;
  int source = 0;
  if (!ReadNumber(ALine, pos, source) || pos >= ALine.size() || ALine[pos++] != ':' ||
      !ReadNumber(ALine, pos, ALineNumber))
    return false;
  // The column is skipped up to ')' without being checked.
  if (pos < ALine.size() && ALine[pos] == '(') {
    pos = ALine.find(')', pos);
    if (pos == std::string_view::npos)
      return false;
    ++pos;
  }
  if (pos >= ALine.size() || ALine[pos++] != ':')
    return false;
  while (pos < ALine.size() && ALine[pos] == ' ')
    ++pos;
  ARest = ALine.substr(pos);
  return true;
}

} // namespace

std::string FirstShaderCompileError(std::string_view AStage, std::string_view AInfoLog) {
  std::string result = std::string(AStage) + " does not compile";
  const std::string_view line = FirstErrorLine(AInfoLog);
  if (line.empty())
    return result;
  result += ": ";
  int number = 0;
  std::string_view rest;
  if (!ParseLogPlace(line, number, rest))
    return result.append(line);
  // 100003 / 100000 = 1 names the surface function, 29 gives 0 and generated text; quotients of 3
  // or more also fall to generated text.
  switch (static_cast<TShaderTextSource>(number / ShaderTextLineBase)) {
  case TShaderTextSource::SurfaceFunction:
    result += "surface function";
    break;
  case TShaderTextSource::VertexFunction:
    result += "vertex function";
    break;
  default:
    result += "generated text";
    break;
  }
  number = number >= ShaderTextLineBase ? number % ShaderTextLineBase : number;
  return result.append(" line ").append(IntToStr(number)).append(": ").append(rest);
}

// ---- GPU error state -----------------------------------------------------------------------------

int32_t GetContextError() {
  return static_cast<int32_t>(DrainGLErrors());
}

// Both calls clear the queue, so calling this before GetContextError leaves nothing for it to
// report.
bool HasContextError() {
  return HasGLErrors();
}

} // namespace vantrel
