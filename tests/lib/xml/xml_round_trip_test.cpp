/*
 * Round-trips random trees through the XML writer and parser and compares the result against
 * pugixml. For each of 200 seeds, TTreeMaker builds a tree of nested elements with attributes,
 * texts and CDATA sections under an "xml" declaration. The tree is saved both beautified and not,
 * then reloaded. ExpectSameTree compares the reloaded tree node by node below the declaration.
 * ExpectPugiAgrees walks pugixml's reading of the same bytes, matching element names, attributes
 * in order and CDATA texts.
 */
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <random>
#include <string>
#include <vector>

#include "rtl/encoding.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

// Builds random trees the writer accepts: names from the token characters, attribute values
// without both quotes, CDATA texts with any Unicode (emoji, CR, LF) but no "]]>", trimmed
// element texts without "<" or ">".
class TTreeMaker {
public:
  // A fixed seed makes each tree reproducible; the test traces the seed so a failing tree can be
  // rebuilt.
  explicit TTreeMaker(uint32_t ASeed) : FRandom(ASeed) {}

  void Fill(TMz_XmlDocument& ADocument) {
    // The root is made a declaration node with a version attribute and set as the document's root
    // before the single random element goes under it at depth 1.
    auto* root = TMz_XmlElement::Create(&ADocument, nullptr, "", "xml");
    root->setKind(TMz_XmlNodeKind::mzDocument);
    root->setAttributeRaw("version", "1.0");
    ADocument.setRoot(root);
    AddElement(ADocument, root, 1);
  }

private:
  std::mt19937 FRandom;

  // Returns 0 to ACount - 1 by taking the generator's output modulo ACount.
  int Pick(int ACount) { return static_cast<int>(FRandom() % static_cast<uint32_t>(ACount)); }

  std::string Name() {
    static const std::string first = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_";
    static const std::string rest = first + "0123456789-.";
    // A letter or underscore first, then Pick(8), i.e. 0 to 7, further characters that may also be
    // digits, '-' or '.'.
    std::string name(1, first[static_cast<size_t>(Pick(static_cast<int>(first.size())))]);
    for (int i = Pick(8); i > 0; --i)
      name += rest[static_cast<size_t>(Pick(static_cast<int>(rest.size())))];
    return name;
  }

  std::string Text(bool AAnyUnicode) {
    static const char32_t pool[] = {U'a', U'Z', U'0',      U' ',      U'&',         U';',
                                    U'-', U']', U'\u00E4', U'\u20AC', U'\U0001F600'};
    static const char32_t control[] = {U'\r', U'\n', U'\t', U'<', U'>', U'"', U'\''};
    std::string text;
    for (int i = Pick(12); i > 0; --i) {
      // CR, LF, tab, angle brackets and quotes come in only for AAnyUnicode, about one character
      // in four.
      const bool odd = AAnyUnicode && Pick(4) == 0;
      const char32_t c = odd ? control[Pick(7)] : pool[Pick(11)];
      std::u16string unit;
      // Characters above U+FFFF become a surrogate pair before conversion: U+1F600 gives 0xF600,
      // hence 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
      if (c >= 0x10000) {
        unit += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit += static_cast<char16_t>(c);
      }
      text += Utf16ToUtf8(unit);
    }
    return text;
  }

  void AddElement(TMz_XmlDocument& ADocument, TMz_XmlElement* AParent, int ADepth) {
    TMz_XmlElement* element = TMz_XmlElement::Create(&ADocument, AParent, "", Name());
    for (int i = Pick(4); i > 0; --i) {
      std::string value = Text(true);
      // A value holding a double quote loses its single quotes, so no value holds both quote
      // kinds.
      if (value.find('"') != std::string::npos)
        std::erase(value, '\'');
      std::erase(value, '\r'); // pugixml normalises attribute line ends
      std::erase(value, '\n');
      std::erase(value, '\t');
      element->setAttributeRaw(Name(), value);
    }
    if (Pick(3) == 0) {
      std::string text = Text(false);
      // Text(false) brings no control characters, and its blanks are dropped so an element text
      // has nothing for trimming to change.
      std::erase(text, ' ');
      element->setRawValue(text);
    }
    // Elements below depth 6 get up to three children; deeper ones get none, which bounds the
    // tree.
    const int children = ADepth < 6 ? Pick(4) : 0;
    for (int i = 0; i < children; ++i) {
      if (Pick(3) == 0) {
        auto* data = TMz_XmlElement::Create(&ADocument, element, "", "CDATA");
        data->setKind(TMz_XmlNodeKind::mzData);
        std::string text = Text(true);
        // The search restarts after each cut because a cut can form a new "]]>": "]]]]>>" becomes
        // "]]>" and then "".
        while (text.find("]]>") != std::string::npos)
          text.erase(text.find("]]>"), 3);
        data->setRawValue(text);
      } else {
        AddElement(ADocument, element, ADepth + 1);
      }
    }
  }
};

void ExpectSameTree(const TMz_XmlNode* AExpected, const TMz_XmlNode* AActual) {
  ASSERT_NE(AActual, nullptr);
  EXPECT_EQ(AActual->kind(), AExpected->kind());
  EXPECT_EQ(AActual->name(), AExpected->name());
  EXPECT_EQ(AActual->getRawValue(), AExpected->getRawValue());
  const auto* expected = dynamic_cast<const TMz_XmlElement*>(AExpected);
  const auto* actual = dynamic_cast<const TMz_XmlElement*>(AActual);
  ASSERT_EQ(actual->attributes().size(), expected->attributes().size());
  for (auto e = expected->attributes().begin(), a = actual->attributes().begin();
       e != expected->attributes().end(); ++e, ++a) {
    EXPECT_EQ(a->Key, e->Key);
    EXPECT_EQ(a->Node->getRawValue(), e->Node->getRawValue());
  }
  // A null nodes() counts as no children on either side.
  const size_t count = expected->nodes() ? expected->nodes()->size() : 0;
  ASSERT_EQ(actual->nodes() ? actual->nodes()->size() : 0, count);
  for (size_t i = 0; i < count; ++i)
    ExpectSameTree((*expected->nodes())[i], (*actual->nodes())[i]);
}

// pugixml reads the same names, attribute values and CDATA texts.
void ExpectPugiAgrees(const TMz_XmlElement* AExpected, const pugi::xml_node& ANode) {
  EXPECT_EQ(ANode.name(), AExpected->name());
  auto attribute = ANode.first_attribute();
  // Attributes must come back in the same order, matched one by one against pugixml's attribute
  // chain.
  for (const auto& entry : AExpected->attributes()) {
    ASSERT_TRUE(attribute);
    EXPECT_EQ(attribute.name(), entry.Key);
    EXPECT_EQ(attribute.value(), entry.Node->getRawValue());
    attribute = attribute.next_attribute();
  }
  std::vector<const TMz_XmlElement*> elements;
  std::vector<std::string> data;
  if (AExpected->nodes()) {
    for (const TMz_XmlElement* child : *AExpected->nodes()) {
      // Children are split by kind so that pugixml's element and CDATA children can each be
      // matched in order; its other node kinds, such as an element's text, are not compared.
      if (child->kind() == TMz_XmlNodeKind::mzData)
        data.emplace_back(child->getRawValue());
      else
        elements.push_back(child);
    }
  }
  size_t element = 0, section = 0;
  for (pugi::xml_node child : ANode.children()) {
    if (child.type() == pugi::node_element) {
      ASSERT_LT(element, elements.size());
      ExpectPugiAgrees(elements[element++], child);
    } else if (child.type() == pugi::node_cdata) {
      ASSERT_LT(section, data.size());
      std::string expected = data[section++];
      // pugixml turns CR LF and lone CR into LF.
      for (size_t at = expected.find('\r'); at != std::string::npos; at = expected.find('\r', at))
        expected.replace(at, at + 1 < expected.size() && expected[at + 1] == '\n' ? 2 : 1, "\n");
      EXPECT_EQ(child.value(), expected);
    }
  }
  EXPECT_EQ(element, elements.size());
}

const TMz_XmlElement* FirstChild(const TMz_XmlNode* ARoot) {
  // Child 0 of the declaration is the generated element.
  return (*dynamic_cast<const TMz_XmlElement*>(ARoot)->nodes())[0];
}

} // namespace

TEST(XmlRoundTrip, RandomTreesReadBackEqualAndAsPugixmlReadsThem) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    TMz_XmlDocument document;
    TTreeMaker(seed).Fill(document);
    for (bool beautify : {true, false}) {
      const TBytes bytes = document.saveToBytes(beautify);
      TMz_XmlDocument reread;
      reread.loadFromBytes(bytes);
      // The declaration gains its default attributes; everything below it reads back equal.
      ASSERT_NE(reread.root(), nullptr);
      EXPECT_EQ(reread.root()->kind(), TMz_XmlNodeKind::mzDocument);
      // Comparison starts below the declaration, since the reread declaration gains default
      // attributes.
      ExpectSameTree(FirstChild(document.root()), FirstChild(reread.root()));

      pugi::xml_document oracle;
      const pugi::xml_parse_result result = oracle.load_buffer(
          bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
      ASSERT_TRUE(result) << result.description();
      ExpectPugiAgrees(FirstChild(document.root()), oracle.document_element());
    }
  }
}
