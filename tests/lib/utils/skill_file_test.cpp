/*
 * Tests the XML reading and writing of TVantrelSkillSystem. A golden file must load into the
 * expected group and skill tree and save back byte for byte, built trees must round-trip, and the
 * reader's handling of positions, tag case, bad values and missing nodes is pinned down. Pending
 * level-up processes in the processes section are written with their progress, reloaded started or
 * not, rejected when they name unknown skills, and kept in start order. SavedSkills and LoadSkills
 * pass a system through an rtl::TStringStream, SkillFile wraps a groups fragment in a minimal
 * document, and the fixture's TFakeClock is advanced by hand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "rtl/streams.h"
#include "rtl/threads.h"
#include "support/fake_clock.h"
#include "support/wait_until.h"
#include "utils/Vantrel.Utils.SkillSystem.h"
#include "xml/Vantrel.Xml.Document.h"

using namespace vantrel;

namespace {

using vtest::PumpUntil;

// Expected output of a system with one group and one skill: CRLF line ends, tab indentation,
// multilingual names in CDATA, and an empty processes element.
const char* const GoldenSkillFile =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<skillsystem id=\"SkillSystem_1\" position=\"10.5;20\">\r\n"
    "\t<language>0</language>\r\n"
    "\t<groups>\r\n"
    "\t\t<group guid=\"{00000000-0000-0000-0000-000000000001}\" id=\"Combat\" enabled=\"True\" icon=\"-1\" "
    "position=\"0;0\">\r\n"
    "\t\t\t<name type=\"multilingual\">\r\n"
    "\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t<![CDATA[Combat]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t\t<skills>\r\n"
    "\t\t\t\t<skill guid=\"{00000000-0000-0000-0000-000000000002}\" id=\"Sword\" enabled=\"True\" "
    "icon=\"-1\" "
    "position=\"0;0\">\r\n"
    "\t\t\t\t\t<name type=\"multilingual\">\r\n"
    "\t\t\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t\t\t<![CDATA[Sword]]>\r\n"
    "\t\t\t\t\t\t</lang>\r\n"
    "\t\t\t\t\t</name>\r\n"
    "\t\t\t\t\t<skills />\r\n"
    "\t\t\t\t\t<activated>False</activated>\r\n"
    "\t\t\t\t\t<value>1</value>\r\n"
    "\t\t\t\t\t<factor>1.5</factor>\r\n"
    "\t\t\t\t\t<interpolation>LinearInterpolation</interpolation>\r\n"
    "\t\t\t\t\t<level>0</level>\r\n"
    "\t\t\t\t\t<max-level>3</max-level>\r\n"
    "\t\t\t\t\t<leveling-time>1000</leveling-time>\r\n"
    "\t\t\t\t\t<data>(empty)</data>\r\n"
    "\t\t\t\t</skill>\r\n"
    "\t\t\t</skills>\r\n"
    "\t\t</group>\r\n"
    "\t</groups>\r\n"
    "\t<processes />\r\n"
    "</skillsystem>\r\n";

// Serialises into an in-memory stream and returns exactly the text written.
std::string SavedSkills(const TVantrelSkillSystem& ASystem) {
  rtl::TStringStream stream;
  ASystem.SaveToStream(&stream);
  return stream.DataString();
}

// LoadFromStream adds to what the system already holds, as the second load in the round-trip test
// shows.
void LoadSkills(TVantrelSkillSystem& ASystem, const std::string& AText) {
  rtl::TStringStream stream(AText);
  ASystem.LoadFromStream(&stream);
}

// A skill file around AGroups (the inside of "groups") and ARoot (attributes of "skillsystem").
std::string SkillFile(const std::string& AGroups, const std::string& ARoot = "id=\"S\"") {
  // Root attributes are passed as raw text, so tests can supply bad or extra ones.
  return "<?xml version=\"1.0\"?><skillsystem " + ARoot + "><groups>" + AGroups + "</groups></skillsystem>";
}

class SkillFileTest : public ::testing::Test {
protected:
  // Each call makes a new, empty system, so copies and reloads never see another system's groups.
  rtl::TOwned<TVantrelSkillSystem> NewSystem() { return rtl::MakeOwned<TVantrelSkillSystem>(nullptr); }

  // Declared before System, so it is constructed before the system and its levelling thread and
  // destroyed after them.
  vtest::TFakeClock Clock;
  rtl::TOwned<TVantrelSkillSystem> System = NewSystem();
};

} // namespace

// Reading must take the id as Name, the position "10.5;20" as a point, the braced GUID and the
// en-us names. Writing back must reproduce every byte, so any change to formatting, attribute
// order or line ends fails here.
TEST_F(SkillFileTest, GoldenFileReadsAndWritesBackByteForByte) {
  LoadSkills(*System, GoldenSkillFile);
  EXPECT_EQ(System->Name(), "SkillSystem_1");
  EXPECT_EQ(System->GetPosition(), (rtl::TPointF{10.5f, 20}));
  ASSERT_EQ(System->GetGroups()->Count(), 1);
  TVantrelSkillGroup* group = System->GetGroups()->Group(0);
  EXPECT_EQ(group->GetGUID(), rtl::TGUID::Create("{00000000-0000-0000-0000-000000000001}"));
  EXPECT_EQ(group->GetName(), "Combat");
  ASSERT_EQ(group->GetSkills()->Count(), 1);
  TVantrelSkill* sword = group->GetSkills()->Skill(0);
  EXPECT_EQ(sword->GetName(), "Sword");
  EXPECT_EQ(sword->NameMap().Count(), 1);
  EXPECT_EQ(sword->GetFactor(), 1.5f);
  EXPECT_EQ(sword->GetMaxLevel(), 3);
  EXPECT_EQ(sword->GetData().AsString(), "(empty)");
  EXPECT_EQ(SavedSkills(*System), GoldenSkillFile);
}

// Values such as 1e-6 and 0.1 are compared exactly after the reload, so floats must be written
// with enough digits to read back unchanged. The four-deep chain checks skills nested inside
// skills.
TEST_F(SkillFileTest, RoundTripOfADeepTreeAndLoadingTwiceDoubles) {
  System->SetPosition({-2.25f, 1e-6f});
  TVantrelSkillGroup* group = System->AddGroup();
  group->SetNames("de-de", "Kampf");
  group->SetIcon(4);
  TVantrelSkill* skill = group->AddSkill();
  skill->SetValue(1e-6f);
  skill->SetFactor(0.1f);
  skill->SetInterpolation(TVantrelSkillLevelInterpolation::ExponentialMinus1Interpolation);
  skill->SetPosition({3.5f, -7});
  skill->SetEnabled(false);
  skill->SetActivated(true);
  skill->SetData(rtl::TValue::From(42));
  // AddSkill on a skill nests a child, so deepest sits three levels below skill.
  TVantrelSkill* deepest = skill->AddSkill()->AddSkill()->AddSkill();
  deepest->SetName("Deep");
  const std::string text = SavedSkills(*System);

  auto copy = NewSystem();
  LoadSkills(*copy, text);
  EXPECT_EQ(SavedSkills(*copy), text);
  TVantrelSkill* read = copy->FindSkillByGUID(skill->GetGUID());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->GetValue(), 1e-6f);
  EXPECT_EQ(read->GetFactor(), 0.1f);
  EXPECT_EQ(read->GetInterpolation(), TVantrelSkillLevelInterpolation::ExponentialMinus1Interpolation);
  EXPECT_EQ(read->GetPosition(), (rtl::TPointF{3.5f, -7}));
  EXPECT_FALSE(read->GetEnabled());
  EXPECT_TRUE(read->GetActivated());
  EXPECT_EQ(read->GetData().AsInteger(), 42);
  EXPECT_EQ(copy->GetGroups()->Group(0)->GetNames("de-de"), "Kampf");
  EXPECT_EQ(copy->GetGroups()->Group(0)->GetIcon(), 4);
  EXPECT_EQ(copy->FindSkillInTree(deepest->GetGUID())->GetName(), "Deep");
  EXPECT_EQ(copy->GetPosition(), System->GetPosition());
  // Loading the same text again appends a second group rather than replacing the first.
  LoadSkills(*copy, text);
  EXPECT_EQ(copy->GetGroups()->Count(), 2);
}

TEST_F(SkillFileTest, ReaderTable) {
  struct TCase {
    std::string Position;
    rtl::TPointF Expected;
  };
  // A position needs two parts separated by ";". With one part the result is (0,0), and an
  // unparsable part becomes 0 while the other is kept. Each case overwrites the preset (9,9).
  for (const TCase& c : {TCase{"1.5;2.5", {1.5f, 2.5f}}, TCase{"1.5", {0, 0}}, TCase{"a;2", {0, 2}}}) {
    SCOPED_TRACE(c.Position);
    auto system = NewSystem();
    system->SetPosition({9, 9});
    LoadSkills(*system, SkillFile("", "id=\"S\" position=\"" + c.Position + "\""));
    EXPECT_EQ(system->GetPosition(), c.Expected);
  }
  // Value and INTERPOLATION differ only in case from the written tags. Value is still read, and
  // 1E-6 parses as 1e-6. The unknown "Cubic" leaves LinearInterpolation, and the capitalised Name
  // element does not set the name.
  LoadSkills(
      *System,
      SkillFile("<group><skills><skill><Value>2.5</Value><Name type=\"multilingual\"><lang id=\"en-us\">"
                "<![CDATA[Ignored]]></lang></Name><INTERPOLATION>Cubic</INTERPOLATION>"
                "<factor>1E-6</factor></skill></skills></group>"));
  TVantrelSkill* skill = System->GetGroups()->Group(0)->GetSkills()->Skill(0);
  EXPECT_EQ(skill->GetValue(), 2.5f);
  EXPECT_EQ(skill->GetFactor(), 1e-6f);
  EXPECT_EQ(skill->GetInterpolation(), TVantrelSkillLevelInterpolation::LinearInterpolation);
  EXPECT_NE(skill->GetName(), "Ignored");
}

// A missing declaration or a wrong root both give the root-node message, and a root without groups
// gives its own. Bad GUIDs, an invalid id and a float out of range raise the typed errors instead.
TEST_F(SkillFileTest, ReaderErrors) {
  const std::pair<std::string, std::string> messages[] = {
      {"<skillsystem id=\"S\"><groups/></skillsystem>", "root node \"skillsystem\" not found!"},
      {"<?xml version=\"1.0\"?><other/>", "root node \"skillsystem\" not found!"},
      {"<?xml version=\"1.0\"?><skillsystem id=\"S\"/>", "skill groups not found!"}};
  for (const auto& [text, message] : messages) {
    SCOPED_TRACE(text);
    try {
      LoadSkills(*NewSystem(), text);
      ADD_FAILURE();
    } catch (const rtl::Exception& e) {
      // Checks the class name, so that exactly the base rtl::Exception is required and not a
      // subclass.
      EXPECT_STREQ(e.ClassName(), "Exception");
      EXPECT_EQ(e.Message(), message);
    }
  }
  EXPECT_THROW(LoadSkills(*NewSystem(), SkillFile("<group guid=\"{nope}\"/>")), rtl::EConvertError);
  EXPECT_THROW(LoadSkills(*NewSystem(), SkillFile("", "id=\"1x\"")), rtl::EComponentError);
  EXPECT_THROW(LoadSkills(*NewSystem(),
                          SkillFile("<group><skills><skill><value>1E300</value></skill></skills></group>")),
               rtl::EConvertError);
  // What was read before the error stays.
  auto partial = NewSystem();
  // The count of 2 shows that the second group is already added when its GUID fails to parse.
  EXPECT_THROW(LoadSkills(*partial, SkillFile("<group/><group guid=\"bad\"/>")), rtl::EConvertError);
  EXPECT_EQ(partial->GetGroups()->Count(), 2);
  // A missing file loads nothing.
  partial->LoadFromFile("/nonexistent/skills.xml");
  EXPECT_EQ(partial->GetGroups()->Count(), 2);
}

// Holding LockProcesses keeps the levelling thread from starting the process, so it is saved with
// progress 0. The copy is loaded under the lock as well and must hold one unstarted process. After
// the lock is released, pumping must bring the nested skill to level 1.
TEST_F(SkillFileTest, PendingLevelUpsOfNestedSkillsLoadAndComplete) {
  TVantrelSkill* skill = System->AddGroup()->AddSkill();
  TVantrelSkill* nested = skill->AddSkill();
  TVantrelSkill* destination = nested->AddSkill();
  // Zero time lets the level-up elapse on the first pass, and a maximum of 1 makes it reach the
  // maximum, after which the destination must be activated.
  nested->SetLevelingTime(0);
  nested->SetMaxLevel(1);
  std::string text;
  {
    // Held across the save: the thread cannot start the level-up meanwhile.
    auto pending = System->Leveling()->LockProcesses();
    nested->StartLevelingUp(destination);
    ASSERT_FALSE(pending->First()->IsStarted());
    text = SavedSkills(*System);
  }
  EXPECT_NE(text.find("progress=\"0\""), std::string::npos);
  auto copy = NewSystem();
  {
    auto pending = copy->Leveling()->LockProcesses();
    LoadSkills(*copy, text);
    ASSERT_EQ(pending->Count(), 1);
    EXPECT_FALSE(pending->First()->IsStarted());
  }
  TVantrelSkill* loaded = copy->FindSkillInTree(nested->GetGUID());
  ASSERT_NE(loaded, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return loaded->GetLevel() == 1; }));
  EXPECT_TRUE(copy->FindSkillInTree(destination->GetGUID())->GetActivated());
}

// PumpUntil waits for the thread's first clock read, which starts the process. Advancing by 300
// then appears as progress="300", and the reload keeps the process started at 300 instead of
// restarting it.
TEST_F(SkillFileTest, ALevelUpResumesWhereItWasSaved) {
  TVantrelSkill* skill = System->AddGroup()->AddSkill();
  skill->StartLevelingUp();
  const int64_t reads = Clock.Reads();
  ASSERT_TRUE(PumpUntil([&] { return Clock.Reads() > reads; }));
  Clock.Advance(300);
  const std::string text = SavedSkills(*System);
  EXPECT_NE(text.find("progress=\"300\""), std::string::npos);
  auto copy = NewSystem();
  LoadSkills(*copy, text);
  auto pending = copy->Leveling()->LockProcesses();
  ASSERT_EQ(pending->Count(), 1);
  EXPECT_TRUE(pending->First()->IsStarted());
  EXPECT_EQ(pending->First()->Progress(), 300);
}

TEST_F(SkillFileTest, LevelUpsNamingUnknownSkillsStopTheLoad) {
  const std::string guid = "{00000000-0000-0000-0000-0000000000AA}";
  const std::string groups =
      "<groups><group><skills><skill guid=\"" + guid + "\"/></skills></group></groups>";
  // Each process names something absent: a GUID matching no skill, no skill attribute at all, or a
  // destination matching nothing. Each aborts the load with its message and leaves no process
  // queued.
  const std::pair<std::string, std::string> cases[] = {
      {"<process skill=\"{00000000-0000-0000-0000-000000000001}\"/>",
       "failed to load leveling process - skill not found"},
      {"<process to-level=\"2\"/>", "failed to load leveling process - skill not found"},
      {"<process skill=\"" + guid + "\" dest=\"{00000000-0000-0000-0000-000000000001}\"/>",
       "failed to load leveling process - destination not found"}};
  for (const auto& [process, message] : cases) {
    SCOPED_TRACE(process);
    auto system = NewSystem();
    try {
      LoadSkills(*system, "<?xml version=\"1.0\"?><skillsystem id=\"S\">" + groups + "<processes>" + process +
                              "</processes></skillsystem>");
      ADD_FAILURE();
    } catch (const rtl::Exception& e) {
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_EQ(system->Leveling()->LockProcesses()->Count(), 0);
  }
}

// slow is started before instant. instant's level-up elapses on the thread and leaves the pending
// list while still unapplied, yet the save must list slow before instant.
TEST_F(SkillFileTest, AFileWrittenWhileALevelUpFinishesKeepsTheirOrder) {
  TVantrelSkillGroup* group = System->AddGroup();
  TVantrelSkill* slow = group->AddSkill();
  TVantrelSkill* instant = group->AddSkill();
  instant->SetLevelingTime(0);
  slow->StartLevelingUp();
  instant->StartLevelingUp();
  // Without pumping, the instant level-up waits in the finished list for the UI thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Spins without pumping until only slow is pending, capped at 3 s so that a stuck thread fails
  // the order check instead of hanging.
  while (System->Leveling()->LockProcesses()->Count() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  const std::string text = SavedSkills(*System);
  // Searching only from the processes element on keeps the GUIDs in the groups section out of the
  // order comparison.
  const std::string processes = text.substr(text.find("<processes>"));
  ASSERT_LT(processes.find(slow->GetGUID().ToString()), processes.find(instant->GetGUID().ToString()));
  // Pumping applies the waiting level-up, which shows the save did not drop it.
  ASSERT_TRUE(PumpUntil([&] { return instant->GetLevel() == 1; }));
}

// An emptied group name is written as no names, so the copy's group has an empty name map. The
// skill keeps its default name plus de-de, two entries. A name element with an id but no type or
// lang children is also read as one entry.
TEST_F(SkillFileTest, NamesInTheFileReplaceTheDefaultName) {
  TVantrelSkillGroup* group = System->AddGroup();
  group->SetName("");
  group->AddSkill()->SetNames("de-de", "Schwert");
  const std::string text = SavedSkills(*System);
  auto copy = NewSystem();
  LoadSkills(*copy, text);
  EXPECT_EQ(copy->GetGroups()->Group(0)->NameMap().Count(), 0);
  EXPECT_EQ(copy->GetGroups()->Group(0)->GetSkills()->Skill(0)->NameMap().Count(), 2);
  EXPECT_EQ(SavedSkills(*copy), text);
  LoadSkills(*copy, SkillFile("<group><name id=\"de-de\">Kampf</name></group>"));
  EXPECT_EQ(copy->GetGroups()->Group(1)->NameMap().Count(), 1);
  EXPECT_EQ(copy->GetGroups()->Group(1)->GetNames("de-de"), "Kampf");
}
