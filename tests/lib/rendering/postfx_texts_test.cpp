/*
 * Checks the post-FX shader text builders without a GL context: the vertex text, the pixel text
 * joined from fixed pieces around the surface function, the conversion of user lines to ASCII with
 * CR LF ends and line directives, and the shader names built from an address.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>

#include "rendering/Vantrel.Controller.Passes.PostFX.h"
#include "rtl/stringlist.h"

namespace {

using namespace vantrel;

// compare returns 0 only when the first APrefix.size() characters match; a text shorter than the
// prefix compares unequal.
bool StartsWith(const std::string& AText, const std::string& APrefix) {
  return AText.compare(0, APrefix.size(), APrefix) == 0;
}

TEST(PostFXTexts, VertexAndPixelStagesAreJoinedFromTheFixedTexts) {
  const std::string vertex = PostFXVertexText();
  EXPECT_TRUE(StartsWith(vertex, "#version 430\r\n\r\n\r\nin vec3 a_Position;\r\n"));
  EXPECT_EQ(vertex.back(), '}');

  // A null line list stands for the default surface function.
  const std::string pixel = PostFXPixelText(nullptr);
  EXPECT_TRUE(StartsWith(pixel, "#version 430\r\n\r\n\r\nvec4 tex2D(in sampler2D p_Texture, in vec2 p_TexCoord)"));
  // Declarations, default surface and main follow each other with nothing between, and main ends
  // the text.
  const size_t declarations = pixel.find(SPostFXDeclarations);
  const size_t surface = pixel.find(SPostFXDefaultSurfaceShader);
  const size_t main = pixel.find(SPostFXMain);
  ASSERT_NE(declarations, std::string::npos);
  EXPECT_EQ(surface, declarations + std::string(SPostFXDeclarations).size());
  EXPECT_EQ(main, surface + std::string(SPostFXDefaultSurfaceShader).size());
  EXPECT_EQ(main + std::string(SPostFXMain).size(), pixel.size());
  // Every line ends with CR LF.
  EXPECT_EQ(std::regex_search(pixel, std::regex("[^\r]\n")), false);
}

TEST(PostFXTexts, SurfaceLinesGetLineBreaksAndNonAsciiBecomesOneQuestionMark) {
  TStringList lines;
  // A two-byte and a three-byte non-ASCII sequence, each of which must become a single '?': "caf?
  // ?".
  lines.Add("// caf\xC3\xA9 \xE2\x82\xAC");
  lines.Add("vec3 SurfaceShader(inout TLocals DATA){ return vec3(1.0); }");
  const std::string pixel = PostFXPixelText(&lines);
  // Set apart by line directives, so that the compiler counts the user's lines apart.
  const size_t user = pixel.find(
      "#line 100001\r\n// caf? ?\r\nvec3 SurfaceShader(inout TLocals DATA){ return vec3(1.0); }\r\n#line ");
  ASSERT_NE(user, std::string::npos) << pixel;
  // The generated text after it goes on with its own line numbers.
  const size_t back = pixel.find("#line ", user + 12);
  // The directive's own line number is the count of newlines before it plus one; "#line N" numbers
  // the following line N, so directiveLine + 1 gives the following lines their real positions in
  // the text.
  const auto directiveLine = std::count(pixel.begin(), pixel.begin() + ptrdiff_t(back), '\n') + 1;
  // 14 characters after the CR LF start covers it ("\r\n", 2) and "void main(){" (12).
  EXPECT_EQ(pixel.substr(back, pixel.find("\r\n", back) - back + 14),
            "#line " + std::to_string(directiveLine + 1) + "\r\nvoid main(){");
  // Every byte of the generated text is 7-bit ASCII.
  for (unsigned char c : pixel)
    EXPECT_LT(c, 0x80);
}

// Names are "postfx-", 16 uppercase hex digits and the extension; the digits parsed back give the
// object's address.
TEST(PostFXTexts, NamesCarryTheAddress) {
  const int object = 0;
  const std::string vertex = PostFXShaderName(&object, ".fvs");
  const std::string pixel = PostFXShaderName(&object, ".fps");
  EXPECT_TRUE(std::regex_match(vertex, std::regex("postfx-[0-9A-F]{16}\\.fvs")));
  EXPECT_TRUE(std::regex_match(pixel, std::regex("postfx-[0-9A-F]{16}\\.fps")));
  // substr(7, 16) skips the 7 characters of "postfx-".
  EXPECT_EQ(std::stoull(vertex.substr(7, 16), nullptr, 16), reinterpret_cast<uintptr_t>(&object));
}

} // namespace
