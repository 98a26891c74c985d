#include "rtl/net_encoding.h"

#include <gtest/gtest.h>

#include "rtl/exceptions.h"

namespace rtl {
namespace {

TEST(NetEncoding, Base64Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {{"", ""},
                                                         {"f", "Zg=="},
                                                         {"fo", "Zm8="},
                                                         {"foo", "Zm9v"},
                                                         {"foob", "Zm9vYg=="},
                                                         {"fooba", "Zm9vYmE="},
                                                         {"foobar", "Zm9vYmFy"}};
  const TNetEncoding& base64 = TNetEncoding::Base64();
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64.Encode(plain), encoded);
    EXPECT_EQ(base64.Decode(encoded), plain);
  }
  EXPECT_EQ(base64.Decode(" Zm9v\r\nYmFy\t"), "foobar");
  const std::vector<uint8_t> bytes{0x00, 0xFF, 0xFE, 0x80};
  EXPECT_EQ(base64.EncodeBytesToString(bytes), "AP/+gA==");
  EXPECT_EQ(base64.DecodeStringToBytes("AP/+gA=="), bytes);
}

TEST(NetEncoding, Base64RejectsStrayCharactersAndBadPadding) {
  for (const char* bad :
       {"Zm9v!", "Zg=", "Zg", "Z===", "====", "Zg==Zg==", "Zm9=v", "Zg===", "Zm-v", "Zm9vY"})
    EXPECT_THROW(TNetEncoding::Base64().Decode(bad), EConvertError) << bad;
}

TEST(NetEncoding, Url) {
  const TNetEncoding& url = TNetEncoding::URL();
  EXPECT_EQ(url.Encode("a b+c/\xC3\xBC"), "a%20b%2Bc%2F%C3%BC");
  EXPECT_EQ(url.Encode("AZaz09-._~"), "AZaz09-._~");
  const std::pair<const char*, const char*> decodes[] = {
      {"a+b%20c", "a b c"},
      {"%c3%BC", "\xC3\xBC"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"%FFx", "\xEF\xBF\xBDx"},
      {"a%2Bb", "a+b"},
      // Characters whose bytes come partly escaped and partly as they are, or cut short: each
      // ill-formed part is one U+FFFD, as when the bytes are decoded first and checked after.
      {"%E2%82%AC+\xE2\x82\xAC", "\xE2\x82\xAC \xE2\x82\xAC"},
      {"%E2\x82%ACok", "\xE2\x82\xACok"},
      {"%E2%82x%F0%9F%98%80", "\xEF\xBF\xBDx\xF0\x9F\x98\x80"},
      {"%ED%A0%80%C3", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [encoded, plain] : decodes)
    EXPECT_EQ(url.Decode(encoded), plain) << encoded;
  // Plain ASCII runs are scanned sixteen bytes a step: each kind of byte that ends a run is found
  // at every place within and after the first steps.
  for (const auto& [encoded, plain] : {decodes[0], decodes[1], decodes[4], decodes[5], decodes[7]})
    for (size_t at = 0; at <= 40; ++at) {
      const std::string head(at, 'h'), tail(20, 't');
      EXPECT_EQ(url.Decode(head + encoded + tail), head + plain + tail) << encoded << " after " << at << " bytes";
    }
  EXPECT_EQ(url.Decode(std::string(100, 'p')), std::string(100, 'p'));
}

} // namespace
} // namespace rtl
