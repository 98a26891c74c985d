#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rtl/streams.h"
#include "rtl/types2d.h"
#include "support/scratch_folder.h"
#include "xml/Vantrel.Xml.Document.h"
#include "xml/Vantrel.Xml.Parser.h"

using namespace vantrel;

namespace {

const std::string D = "<?xml version=\"1.0\"?>";

std::string ParseError(const std::string& AInput) {
  TMz_XmlDocument document;
  try {
    document.loadFromString(AInput);
  } catch (const EMz_XmlParseError& error) {
    EXPECT_EQ(document.root(), nullptr);
    return error.Message();
  }
  return "(loaded)";
}

TMz_XmlElement* Element(TMz_XmlNode* ANode) {
  return dynamic_cast<TMz_XmlElement*>(ANode);
}

TMz_XmlElement* Child(const TMz_XmlNode* ANode, size_t AIndex) {
  const TMz_XmlElement* element = dynamic_cast<const TMz_XmlElement*>(ANode);
  return element && element->nodes() && AIndex < element->nodes()->size() ? (*element->nodes())[AIndex]
                                                                          : nullptr;
}

} // namespace

TEST(XmlParse, FailuresReportTheirMessageAndPosition) {
  const std::string deep = D + [] {
    std::string text;
    for (int i = 0; i < 4097; ++i)
      text += "<a>";
    return text;
  }();
  struct TCase {
    std::string Input;
    std::string Message;
    int Position; // -1: not pinned
  } cases[] = {
      {D + "<a></b>", "failed to close tag \"a\" - closing tag \"b\" found instead", 27},
      {D + "<a></ab>", "failed to close tag \"a\" - closing tag \"ab\" found instead", -1},
      {D + "<ab></a>", "failed to close tag \"ab\" - closing tag \"a\" found instead", -1},
      {D + "<a>x > y</a>", "invalid character \">\" found", 27},
      {D + "<a></a >", "invalid character in closing tag a", 28},
      {D + "<a", "unexpected end of data (#$FFFF)", 24},
      {D + "<a b c=\"1\">", "invalid character while parsing attribute \"b\"", -1},
      {D + "<p:a/>", "namespace \"p\" not defined for tag \"a\"", -1},
      {D + "<a p:b=\"1\"/>", "namespace \"p\" not defined for attribute \"b\"", -1},
      {D + "<a xmlns:p x>", "invalid character while parsing namespace \"p\"", -1},
      {D + "<a>", "tag \"a\" not closed", -1},
      {D + "<p:a xmlns:p=\"u\">", "tag \"p:a\" not closed", -1},
      {D + "<>", "invalid character for token", -1},
      {D + "<a x=1/>", "invalid character", -1},
      {D + "<a x=\"1", "unexpected end of data (#$FFFF)", -1},
      {D + "<a" + std::string(1, '\0'), "unexpected end of data (#0)", -1},
      {D + "<a/ >", "\">\" expected behind \"/\"", -1},
      {D + "<a ?>", "invalid charater \"?\" - only allowed for xml header tag", -1},
      {"<?xml version=\"1.0\"?x", "invalid charater - \">\" expected behind \"?\"", -1},
      {"<?xml:a?>", "namespace declaration not allowed for xml core node", -1},
      {"<?foo?>", "xml header expected", -1},
      {D + "<?xml?>", "xml header already exist", -1},
      {D + "<!-x-->", "\"<!--\" expected for valid comment, but \"<!-\" found", -1},
      {D + "<a><!--c", "invalid character found - \"-\" expected", -1},
      {D + "<a><![CDAT[x]]></a>", "invalid character - \"CDATA[\" expected behind \"<![\"", -1},
      {D + "<a><![CDATA x]]></a>", "invalid character - \"[\" expected behind \"<![CDATA\"", -1},
      {D + "<a><![CDATA[x", "invalid character found - \"]\" expected", -1},
      {D + "<!DOCTYP x>", "\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found", -1},
      {D + "<!DOCTYPE x", "invalid character found - \">\" expected", -1},
      {D + "<!DOCTYPE x [<!ELEMENT x ANY>", "invalid character found - \">\" expected", -1},
      {D + "<!DOCTYPE x [<!ENTITY e \"]>\">]", "invalid character found - \">\" expected", -1},
      {"</a>", "parent node is not a xml element", -1},
      {"x", "node values only allowed for element nodes", -1},
      {D + "<a>< " + std::string(1, '\0'), "invalid char in tag name", -1},
      {D + "<p:" + std::string(1, '\0'), "incomplete namespace declaration \"p\" for tag name", -1},
      {D + "<a p:" + std::string(1, '\0'), "incomplete namespace declaration \"p\" for attribute name", -1},
      {D + "<a>t</a>x</b>", "failed to close tag \"xml\" - closing tag \"b\" found instead", -1},
      {deep, "maximum nesting depth exceeded", -1},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Input.substr(0, 60));
    const std::string message = ParseError(test.Input);
    const std::string prefix = test.Message + " [\"\" at ";
    ASSERT_EQ(message.substr(0, prefix.size()), prefix) << message;
    if (test.Position >= 0) {
      EXPECT_EQ(message, prefix + std::to_string(test.Position) + "]");
    }
  }
}

TEST(XmlParse, FileNamesStayAsTheyAreInMessages) {
  const vtest::TScratchFolder scratch("xml");
  const std::string path = scratch.File("100%.xml");
  {
    TFileStream file(path, fmCreate);
    const std::string text = D + "<a>";
    file.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
  }
  TMz_XmlDocument document;
  try {
    document.loadFromFile(path);
    FAIL() << "loaded";
  } catch (const EMz_XmlParseError& error) {
    EXPECT_EQ(error.Message(), "tag \"a\" not closed [\"" + path + "\" at 25]");
    EXPECT_STREQ(error.ClassName(), "EMz_XmlParseError");
  }
}

TEST(XmlParse, BuildsTheTree) {
  TMz_XmlDocument document;
  document.loadFromString("<?xml version=\"1.0\"?><a x=\"1\" y='2'>t</a>");
  TMz_XmlNode* root = document.root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->name(), "xml");
  EXPECT_EQ(root->kind(), TMz_XmlNodeKind::mzDocument);
  EXPECT_EQ(Element(root)->getAttributeRaw("version"), "1.0");
  TMz_XmlElement* a = Child(root, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name(), "a");
  EXPECT_EQ(a->getRawValue(), "t");
  ASSERT_EQ(a->attributes().size(), 2u);
  EXPECT_EQ(a->attributes().begin()->Key, "x");
  EXPECT_EQ((a->attributes().begin() + 1)->Key, "y");
  EXPECT_EQ(a->getAttributeRaw("y"), "2");
}

// The parser hands an element its attributes at the end of the tag and its children at its end,
// each list at its final size: the lists keep document order (a repeated attribute replaces the
// earlier one under its key, a declaration or prefixed attribute between plain ones keeps its
// place), take further nodes afterwards, and a failure with nodes still waiting frees them.
TEST(XmlParse, ListsMadeAtTheEndKeepDocumentOrder) {
  TMz_XmlDocument document;
  document.loadFromString(
      D + "<a x=\"1\" xmlns:p=\"u\" p:y=\"2\" x=\"3\" z=\"4\"><b/><c/>text<!--k--><d q=\"5\"/></a>");
  TMz_XmlElement* a = Child(document.root(), 0);
  ASSERT_NE(a, nullptr);
  std::vector<std::string> keys;
  for (const auto& entry : a->attributes())
    keys.emplace_back(entry.Key);
  EXPECT_EQ(keys, (std::vector<std::string>{"x", "xmlns:p", "p:y", "z"}));
  EXPECT_EQ(a->getAttributeRaw("x"), "3");
  EXPECT_EQ(a->getAttributeRaw("p:y"), "2");
  ASSERT_NE(a->getNamespace("p"), nullptr);
  std::vector<std::string> children;
  for (const TMz_XmlElement* child : *a->nodes())
    children.emplace_back(child->name());
  EXPECT_EQ(children, (std::vector<std::string>{"b", "c", "COMMENT", "d"}));
  EXPECT_EQ(a->getRawValue(), "text");
  EXPECT_EQ(Child(a, 3)->getAttributeRaw("q"), "5");
  EXPECT_EQ(Child(a, 3)->parent(), a);

  a->setAttributeRaw("w", "6");
  TMz_XmlElement::Create(&document, a, "", "e");
  EXPECT_EQ((a->attributes().end() - 1)->Key, "w");
  EXPECT_EQ(Child(a, 4)->name(), "e");
  const std::string text = document.saveToString(false);
  EXPECT_EQ(
      text.substr(text.find("<a ")),
      "<a x=\"3\" xmlns:p=\"u\" p:y=\"2\" z=\"4\" w=\"6\">text<b /><c /><!--k--><d q=\"5\" /><e /></a>");

  EXPECT_NE(ParseError(D + "<a x=\"1\"><b y=\"2\"><c/><d z=\"3\" v=>"), "(loaded)");

  // Blanks around "=", quotes of either kind, a value holding the other quote, and a closing tag
  // with a blank before its name.
  TMz_XmlDocument spaced;
  spaced.loadFromString(D + "<a x = \"1\" y='say \"2\"' z=\"\"></ a>");
  TMz_XmlElement* first = Child(spaced.root(), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getAttributeRaw("x"), "1");
  EXPECT_EQ(first->getAttributeRaw("y"), "say \"2\"");
  EXPECT_TRUE(first->attributes().find("z"));
  EXPECT_EQ(first->attributes().size(), 3u);
}

TEST(XmlParse, AcceptsTheSubsetAsSpecified) {
  struct TCase {
    std::string Input;
    std::string Value;      // raw value of the declaration's first child
    std::string ChildValue; // raw value of that child's first child ("-" for none)
  } cases[] = {
      {D + "<a>a <!--c--> b</a>", "ab", "c"},
      {D + "<a><b/>x<c/>y</a>", "xy", ""},
      {D + "< a ></a>", "", "-"},
      {D + "<a xmlns:p=\"u\"><p:b/></a>", "", ""},
      {D + "<a><![CDATA[ <b> ]]></a>", "", " <b> "},
      {D + "<!DOCTYPE note SYSTEM \"n.dtd\">", " note SYSTEM \"n.dtd\"", "-"},
      {D + "<a><!xy</a>", "y", "-"},
      {D + "<a>\xEF\xBF\xBF</a>", "\xEF\xBF\xBF", "-"},
      // Attributes on lines of their own, as a CRLF file indents them.
      {D + "<a\r\n                x=\"1\"\r\n                y=\"2\">v<b\r\n                  z=\"3\"/></a>", "v", ""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Input);
    TMz_XmlDocument document;
    document.loadFromString(test.Input);
    TMz_XmlElement* first = Child(document.root(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getRawValue(), test.Value);
    TMz_XmlElement* inner = Child(first, 0);
    EXPECT_EQ(inner ? inner->getRawValue() : "-", test.ChildValue);
  }

  TMz_XmlDocument document;
  document.loadFromString(D + "<a b/><c x=\"&amp;\"/>tail");
  EXPECT_TRUE(Child(document.root(), 0)->attributes().find("b"));
  EXPECT_EQ(Child(document.root(), 0)->getAttributeRaw("b"), "");
  EXPECT_EQ(Child(document.root(), 1)->getAttributeRaw("x"), "&amp;");
  EXPECT_EQ(document.root()->getRawValue(), "tail");
}

// An internal subset ends at its own bracket: a '>' or ']' inside its declarations' quoted
// literals, comments and processing instructions does not end it. The subset stays the DOCTYPE's
// text and nothing of it is processed: an entity it declares is not expanded.
TEST(XmlParse, DocTypeSkipsItsInternalSubsetByItsBrackets) {
  struct TCase {
    std::string DocType; // the declaration's text between "<!DOCTYPE" and its closing '>'
  } cases[] = {
      {" doc [<!ELEMENT doc (#PCDATA)>]"},
      {" doc [\n  <!ENTITY e \"a>]b\">\n  <!ATTLIST doc x CDATA 'y>'>\n]"},
      {" doc [<!-- ]> don't --><!ELEMENT doc ANY>]"},
      {" doc [<?pi it's > here ?><!ELEMENT doc ANY>]"},
      {" doc SYSTEM \"a>[b.dtd\" [<!ENTITY % p \"[\">]"},
      {" doc PUBLIC \"-//x//y\" 'z.dtd' []"},
      {" doc [<!ENTITY e \"\xC3\xA4>\xF0\x9F\x98\x80\"><!-- ' ]> --><?p \xC3\xA4 ?>]"},
  };
  for (const TCase& test : cases) {
    // As UTF-8 bytes in memory and as UTF-16 text, which the parser reads apart.
    const std::string input = D + "<!DOCTYPE" + test.DocType + "><doc>&e;</doc>";
    TBytes utf16{0xFF, 0xFE};
    const std::vector<uint8_t> units =
        TEncoding::Unicode().GetBytes(TEncoding::UTF8().GetString(TBytes(input.begin(), input.end())));
    utf16.insert(utf16.end(), units.begin(), units.end());
    for (const TBytes& bytes : {TBytes(input.begin(), input.end()), utf16}) {
      SCOPED_TRACE(test.DocType + (bytes == utf16 ? " (UTF-16)" : ""));
      TMz_XmlDocument document;
      document.loadFromBytes(bytes);
      TMz_XmlElement* docType = Child(document.root(), 0);
      ASSERT_NE(docType, nullptr);
      EXPECT_EQ(docType->kind(), TMz_XmlNodeKind::mzDocType);
      EXPECT_EQ(docType->getRawValue(), test.DocType);
      TMz_XmlElement* element = Child(document.root(), 1);
      ASSERT_NE(element, nullptr);
      EXPECT_EQ(element->name(), "doc");
      EXPECT_EQ(element->getRawValue(), "&e;");
    }
  }
}

TEST(XmlParse, CountsNodesAndKeepsTheFirstTreeOnASecondLoad) {
  TMz_XmlDocument none;
  none.loadFromString("<a>t</a><!--c-->");
  EXPECT_EQ(none.root(), nullptr);

  TMz_XmlDocument document;
  document.loadFromString(D + "<a><b/><!--c--></a>");
  EXPECT_EQ(document.node_count(), 5);
  TMz_XmlNode* root = document.root();
  EXPECT_EQ(ParseError(D), "(loaded)");
  try {
    document.loadFromString(D + "<x/>");
    FAIL() << "loaded twice";
  } catch (const EMz_XmlParseError& error) {
    EXPECT_EQ(error.Message(), "xml header already exist [\"\" at 5]");
  }
  EXPECT_EQ(document.root(), root);
  EXPECT_EQ(Child(root, 0)->name(), "a");
}

TEST(XmlParse, DeepTreesLoadSaveAndFreeWithoutRecursion) {
  std::string text = D;
  for (int i = 0; i < 4096; ++i)
    text += "<a>";
  for (int i = 0; i < 4096; ++i)
    text += "</a>";
  TMz_XmlDocument document;
  document.loadFromString(text);
  EXPECT_EQ(document.saveToString(false), "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>" +
                                              text.substr(D.size()).replace(4095 * 3, 7, "<a />"));

  // One level more, built in code, is refused before anything is written.
  TMz_XmlElement* node = Child(document.root(), 0);
  while (Child(node, 0))
    node = Child(node, 0);
  TMz_XmlElement::Create(&document, node, "", "b");
  TStringStream target;
  try {
    document.saveToStream(&target, true);
    FAIL() << "saved";
  } catch (const EMz_XmlStoringError& error) {
    EXPECT_EQ(error.Message(), "maximum nesting depth exceeded [\"\" at 0]");
  }
  EXPECT_EQ(target.GetSize(), 0);

  // A far deeper tree, built in code, is freed without recursion.
  auto* top = TMz_XmlElement::Create(&document, nullptr, "", "top");
  TMz_XmlElement* parent = top;
  for (int i = 0; i < 200000; ++i)
    parent = TMz_XmlElement::Create(&document, parent, "", "n");
  top->Free();
}

namespace {

// A callback that hands back a node of the wrong class for one kind.
struct TWrongNode {
  TMz_XmlNodeKind Kind;
  TMz_XmlNode* operator()(TMz_XmlDocument* ADocument, TMz_StreamReader*, TMz_XmlNode* ACurrent,
                          const std::string& ANamespace, const std::string& AName,
                          TMz_XmlNodeKind AKind) const {
    if (AKind != Kind)
      return nullptr;
    if (AKind == TMz_XmlNodeKind::mzDefault)
      return TMz_XmlAttribute::Create(ADocument, ACurrent, ANamespace, AName);
    if (AKind == TMz_XmlNodeKind::mzNamespace)
      return TMz_XmlAttribute::Create(ADocument, ACurrent, ANamespace, AName);
    return TMz_XmlElement::Create(ADocument, ACurrent, ANamespace, AName);
  }
};

} // namespace

TEST(XmlParse, CallbackNodesOfTheWrongClassTakeTheirErrors) {
  struct TCase {
    TMz_XmlNodeKind Kind;
    std::string Input;
    std::string Message;
  } cases[] = {
      {TMz_XmlNodeKind::mzAttribute, D + "<a x=\"1\"/>",
       "invalid character for assigning value to attribute \"version\""},
      {TMz_XmlNodeKind::mzNamespace, D + "<a xmlns:p=\"u\"/>",
       "invalid character for assigning value to namespace \"p\""},
      {TMz_XmlNodeKind::mzDefault, D + "<r><a xmlns:p=\"u\"/></r>",
       "failed to define namespace in none element node \"a\""},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Message);
    TMz_XmlDocument document;
    document.setOnCreateNode(TWrongNode{test.Kind});
    try {
      document.loadFromString(test.Input);
      FAIL() << "loaded";
    } catch (const EMz_XmlParseError& error) {
      EXPECT_EQ(error.Message().substr(0, test.Message.size()), test.Message);
    }
    EXPECT_EQ(document.root(), nullptr);
  }

  // A well-behaved callback's nodes are used as the parser's own.
  TMz_XmlDocument document;
  int asked = 0;
  document.setOnCreateNode([&](TMz_XmlDocument* ADocument, TMz_StreamReader*, TMz_XmlNode* ACurrent,
                               const std::string& ANamespace, const std::string& AName,
                               TMz_XmlNodeKind AKind) -> TMz_XmlNode* {
    ++asked;
    if (AKind != TMz_XmlNodeKind::mzDefault)
      return nullptr;
    TMz_XmlElement* node = TMz_XmlElement::Create(ADocument, ACurrent, ANamespace, AName);
    node->setRawValue("from callback ");
    return node;
  });
  document.loadFromString(D + "<a x=\"1\">t</a>");
  EXPECT_EQ(Child(document.root(), 0)->getRawValue(), "from callback t");
  EXPECT_EQ(asked, 4);
}

// UTF-8 bytes in memory are parsed as they are; the same text as UTF-16 goes through the decoded
// text. Both must give the same tree, or the same message at the same position, whatever the
// non-ASCII characters, ill-formed bytes and characters above U+FFFF around the grammar.
TEST(XmlParse, Utf8InMemoryReadsAsTheDecodedText) {
  // The saved text and the raw value of every element and attribute as the tree holds it: the
  // saved text alone does not show an ill-formed byte that a value kept where decoding gives
  // U+FFFD.
  const std::function<void(const TMz_XmlNode*, std::string&)> values = [&](const TMz_XmlNode* ANode,
                                                                           std::string& AValues) {
    AValues += '[' + std::string(ANode->getRawValue()) + ']';
    const auto* element = dynamic_cast<const TMz_XmlElement*>(ANode);
    if (!element)
      return;
    for (const auto& entry : element->attributes())
      values(entry.Node, AValues);
    if (element->nodes())
      for (const TMz_XmlElement* child : *element->nodes())
        values(child, AValues);
  };
  const auto outcome = [&](const TBytes& ABytes) {
    TMz_XmlDocument document;
    try {
      document.loadFromBytes(ABytes);
    } catch (const EMz_XmlParseError& error) {
      return "error: " + error.Message();
    }
    std::string text = document.saveToString(false);
    if (document.root())
      values(document.root(), text);
    return text;
  };
  const std::string emoji = "\xF0\x9F\x98\x80";
  std::vector<std::string> inputs = {
      D + "<a x=\"\xC3\xA4" + emoji + "\">t\xC3\xA4" + emoji + " x</a>",
      D + "<a><![CDATA[" + emoji + "\xC3]]><!--\xE2\x82-->\xE2\x82 y\xC0\x80</a>",
      D + "<a><!" + emoji + "b<!\xC3\xA4" + "c</a>",
      D + "<a>\xC3\xA4</b>",
      D + "<a x=" + emoji + "/>",
      D + "<a>" + emoji + "<!-" + emoji,
      D + "<a>\xC0\x80</a >",
      D + "<\xC3\xA4/>",
      "\xEF\xBB\xBF" + D + "<a>" + emoji + "</b>",
      D + "<a x=\"\xC3\xA4",
  };
  // In-memory text is checked in blocks of sixteen bytes: characters, well-formed or not, that
  // straddle a block's end, ill-formed bytes in the short tail behind the last block, and a stray
  // continuation byte right behind a whole character (the check jumps from one byte above 0x7F to
  // the next and must not take it for part of that character).
  for (size_t shift = 0; shift < 17; ++shift) {
    const std::string pad(shift, 'x');
    inputs.push_back(D + "<a x=\"" + pad + "\xC3\xA4" + emoji + "\xE2\x82\xAC\">" + pad + emoji + "</a>");
    inputs.push_back(D + "<a>" + pad + "\xC3\xA4\xF0\x9F\x98" + "</a>");
    inputs.push_back(D + "<a>" + pad + "\xE2\x82</a>");
    inputs.push_back(D + "<a>" + pad + "\xC3\xA4\x80" + emoji + "\x80</a>");
  }
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const TBytes utf8(input.begin(), input.end());
    const bool bom = input.starts_with("\xEF\xBB\xBF");
    TBytes utf16{0xFF, 0xFE};
    const std::vector<uint8_t> units = TEncoding::Unicode().GetBytes(
        TEncoding::UTF8().GetString(TBytes(utf8.begin() + (bom ? 3 : 0), utf8.end())));
    utf16.insert(utf16.end(), units.begin(), units.end());
    EXPECT_EQ(outcome(utf8), outcome(utf16));
  }
}

// A node of the document's own tree, parsed or built, would be freed with the old root: it is
// refused and the tree stays whole.
TEST(XmlDocument, SetRootRefusesANodeOfItsOwnTree) {
  for (const bool built : {false, true}) {
    SCOPED_TRACE(built ? "built tree" : "parsed tree");
    TMz_XmlDocument document;
    document.loadFromString(D + "<a k=\"1\"><b/></a>");
    if (built)
      TMz_XmlElement::Create(&document, document.root(), "", "c");
    TMz_XmlNode* root = document.root();
    TMz_XmlElement* a = Child(root, 0);
    const std::string before = document.saveToString(false);
    for (TMz_XmlNode* node : {static_cast<TMz_XmlNode*>(a), static_cast<TMz_XmlNode*>(Child(a, 0)),
                              static_cast<TMz_XmlNode*>(a->attributes().find("k"))}) {
      EXPECT_THROW(document.setRoot(node), EArgumentException);
      EXPECT_EQ(document.root(), root);
    }
    EXPECT_EQ(document.saveToString(false), before);
  }
  // A node of no tree still becomes the root, and the old tree goes.
  TMz_XmlDocument document;
  document.loadFromString(D + "<a/>");
  TMz_XmlElement* fresh = TMz_XmlElement::Create(&document, nullptr, "", "xml");
  document.setRoot(fresh);
  EXPECT_EQ(document.root(), fresh);
}
