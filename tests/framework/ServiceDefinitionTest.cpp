// Service and processor definitions: reading, merging, writing, targets, order and the
// scrambled password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "framework/ServiceDefinition.h"

using namespace kestrix_test;

namespace {

// Each test gets a definitions file path inside its own fresh tree.
class DefinitionsTest : public ::testing::Test {
 protected:
  TempTree tree_;
  std::string file_ = tree_ / "KestrixAvailableModules.cfg";
};

// Module3 is absent, so reading stops after Module2 and D is never loaded. A has no ModuleName and
// takes its InternalName. "yes" counts as true but "Y" does not, and a missing ModuleID reads as
// -1.
TEST_F(DefinitionsTest, ReadStopsAtTheFirstMissingIndexAndAppliesDefaults) {
  WriteFile(file_,
            "[Modules]\nModule1=A\nModule2=B\nModule4=D\n"
            "[A]\nInternalName=alpha\nServiceProgram=a.exe\nAutoStartAtBoot=yes\nLoadOrder=3\nModuleID=11\n"
            "[B]\nModuleName=Bee\nInternalName=beta\nAutoStartAtBoot=Y\n"
            "[D]\nInternalName=delta\nServiceProgram=d.exe\n");
  CServiceDefinitionsArray list;
  ASSERT_TRUE(list.ReadDefinitionFile(file_));
  ASSERT_EQ(list.GetSize(), 2);
  CServiceDefinition* a = list.GetAt(0);
  EXPECT_EQ(std::string(a->ModuleName), "alpha");
  EXPECT_TRUE(a->AutoStartAtBoot);
  EXPECT_EQ(a->LoadOrder, 3);
  EXPECT_EQ(a->ModuleID, 11);
  CServiceDefinition* b = list.GetAt(1);
  EXPECT_EQ(std::string(b->ModuleName), "Bee");
  EXPECT_FALSE(b->AutoStartAtBoot);
  EXPECT_EQ(b->ModuleID, -1);
  CServiceDefinition fresh;
  EXPECT_FALSE(fresh.Read(file_, "B"));  // no service program
  EXPECT_TRUE(CServiceDefinition().AutoStartAtBoot);
  // An index past the end throws std::invalid_argument rather than returning null.
  EXPECT_THROW(list.GetAt(2), std::invalid_argument);

  // Merging the same file again adds its two entries to the two already held, 2 + 2 = 4, so
  // duplicates are not skipped.
  ASSERT_TRUE(list.MergeDefinitionFile(file_));
  EXPECT_EQ(list.GetSize(), 4);
  CServiceDefinitionsArray none;
  // A missing file is not an error: the read succeeds with no entries.
  EXPECT_TRUE(none.ReadDefinitionFile(tree_ / "missing.cfg"));
  EXPECT_EQ(none.GetSize(), 0);
}

// Writing replaces the whole file, so [Old] disappears. Entries read back compare equal to the
// written ones, and Find matches an equal entry held by another list; a null pointer gives -1.
TEST_F(DefinitionsTest, WriteThenReadGivesTheSameEntries) {
  CServiceDefinitionsArray list;
  for (int i = 1; i <= 2; ++i) {
    auto* d = new CServiceDefinition;
    d->SectionName.Format("Sec%d", i);
    d->InternalName.Format("mod%d", i);
    d->ModuleName = d->InternalName;
    d->ServiceProgram = "prog";
    d->ModuleID = i;
    d->AutoStartAtBoot = i == 1;
    d->TargetProcessors = "1 2";
    list.Add(d);
  }
  WriteFile(file_, "[Old]\nx=1\n");
  ASSERT_TRUE(list.WriteDefinitionFile(file_));
  CServiceDefinitionsArray back;
  back.ReadDefinitionFile(file_);
  ASSERT_EQ(back.GetSize(), 2);
  EXPECT_TRUE(*back.GetAt(1) == *list.GetAt(1));
  EXPECT_EQ(std::string(back.GetAt(0)->TargetProcessors), "1 2");
  EXPECT_TRUE(back.GetAt(0)->AutoStartAtBoot);
  EXPECT_FALSE(back.GetAt(1)->AutoStartAtBoot);
  EXPECT_EQ(ReadFile(file_).find("[Old]"), std::string::npos);
  EXPECT_EQ(back.Find(list.GetAt(1)), 1);
  EXPECT_EQ(back.Find(nullptr), -1);
}

struct TargetCase {
  const char* targets;
  int id;
  bool accepted;
};

class DefinitionTargetsTest : public ::testing::TestWithParam<TargetCase> {};

// "*" accepts any ID. A space-separated list accepts only whole listed numbers, so "1 12" takes 1
// and 12 but not 2. An empty list accepts nothing, not even 0.
TEST_P(DefinitionTargetsTest, MayRunOnProcessor) {
  CServiceDefinition d;
  d.TargetProcessors = GetParam().targets;
  EXPECT_EQ(static_cast<bool>(d.MayRunOnProcessor(GetParam().id)), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Lists, DefinitionTargetsTest,
                         ::testing::Values(TargetCase{"*", 42, true}, TargetCase{"1 12", 12, true},
                                           TargetCase{"1 12", 1, true}, TargetCase{"1 12", 2, false},
                                           TargetCase{"", 0, false}));

// Adding appends the ID and a space, skips an ID already listed, and leaves "*" untouched.
TEST(DefinitionOrderTest, AddTargetsAndSortByLoadOrder) {
  CServiceDefinition d;
  d.AddToTargetProcessors(5);
  EXPECT_EQ(std::string(d.TargetProcessors), "5 ");
  d.AddToTargetProcessors(5);
  EXPECT_EQ(std::string(d.TargetProcessors), "5 ");
  d.TargetProcessors = "*";
  d.AddToTargetProcessors(6);
  EXPECT_EQ(std::string(d.TargetProcessors), "*");

  CServiceDefinitionsArray list;
  int orders[] = {3, 1, 3, 0};
  for (int i = 0; i < 4; ++i) {
    auto* e = new CServiceDefinition;
    e->LoadOrder = orders[i];
    e->ModuleID = i;
    list.Add(e);
  }
  list.Add(nullptr);
  // The load orders 3, 1, 3, 0 for IDs 0 to 3 sort ascending into IDs 3, 1, 0, 2. The null entry
  // is dropped (5 entries become 4), and the two order-3 entries keep their insertion order.
  list.SortByLoadOrder();
  ASSERT_EQ(list.GetSize(), 4);
  int ids[] = {3, 1, 0, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(list.GetAt(i)->ModuleID, ids[i]);
}

// The passwords cover empty text, spaces at both ends, quotes and INI special characters. None may
// appear as plain text, the file must have no group or other permission bits, and each must read
// back exactly.
TEST_F(DefinitionsTest, ProcessorPasswordIsStoredScrambledAndReadBack) {
  const char* passwords[] = {"", "a", "p@ss w0rd!", " leading and trailing ", "\"quoted\"", "x=1;#[s]\\"};
  CProcessorDefinitionsArray list;
  int n = 0;
  for (const char* password : passwords) {
    auto* p = new CProcessorDefinition;
    p->SectionName.Format("P%d", n);
    p->ID = n++;
    p->MachineName.Format("host%d", p->ID);
    p->Password = password;
    list.Add(p);
  }
  ASSERT_TRUE(list.WriteDefinitionFile(file_));
  std::string stored = ReadFile(file_);
  EXPECT_EQ(stored.find("p@ss w0rd!"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  CProcessorDefinitionsArray back;
  back.ReadDefinitionFile(file_);
  ASSERT_EQ(back.GetSize(), n);
  for (int i = 0; i < n; ++i) EXPECT_EQ(std::string(back.GetAt(i)->Password), passwords[i]) << i;
  EXPECT_EQ(std::string(CProcessorDefinition::DecodePassword(CProcessorDefinition::EncodePassword("abc"))), "abc");
  EXPECT_NE(std::string(CProcessorDefinition::EncodePassword("abc")), "cba");
  // Reading a section that does not exist fails.
  CProcessorDefinition noId;
  EXPECT_FALSE(noId.Read(file_, "Missing"));
}

TEST_F(DefinitionsTest, NonAsciiPasswordsRoundTripWhateverTheirScrambledEndsAre) {
  // The bytes whose scrambled form is a blank, a tab, a carriage return or a quote: at
  // either end of the stored text the INI reader would trim or unquote them.
  std::vector<std::string> passwords = {"euro\xE2\x82\xAC", "\xE2\x82\xAC", "na\xC3\xAFve caf\xC3\xA9"};
  // Decoding each one-character stored form gives the single byte that encodes to it. That byte is
  // then placed at both ends, and at the end only, where trimming or unquoting would lose it.
  for (const char* stored : {" ", "\t", "\r", "\"", "'"}) {
    const std::string byte = CProcessorDefinition::DecodePassword(stored).GetString();
    ASSERT_EQ(byte.size(), 1u);
    passwords.insert(passwords.end(), {byte + "mid" + byte, "mid" + byte});
  }
  CProcessorDefinitionsArray list;
  for (size_t i = 0; i < passwords.size(); ++i) {
    auto* p = new CProcessorDefinition;
    p->SectionName.Format("P%d", static_cast<int>(i));
    p->ID = static_cast<int>(i);
    p->MachineName = "host";
    p->Password = passwords[i].c_str();
    list.Add(p);
  }
  ASSERT_TRUE(list.WriteDefinitionFile(file_));
  CProcessorDefinitionsArray back;
  back.ReadDefinitionFile(file_);
  ASSERT_EQ(back.GetSize(), static_cast<int>(passwords.size()));
  for (size_t i = 0; i < passwords.size(); ++i)
    EXPECT_EQ(std::string(back.GetAt(static_cast<int>(i))->Password), passwords[i]) << i;
}

TEST_F(DefinitionsTest, PasswordsStoredByEarlierVersionsStillRead) {
  // Scrambled texts as earlier versions wrote them, unquoted.
  WriteFile(file_,
            "[Processors]\r\nProcessor1=A\r\nProcessor2=B\r\n"
            "[A]\r\nID=1\r\nMachineName=a\r\nPassword=\xD1\xDA\xA6\xC2\xA1\xAC\xCB\xCB\xD8\xBB\r\n"
            "[B]\r\nID=2\r\nMachineName=b\r\nPassword=\xFF\xDB\x56\x42\xCA\xD0\r\n");
  // The file uses CRLF line ends, which must not end up inside the decoded passwords.
  CProcessorDefinitionsArray list;
  list.ReadDefinitionFile(file_);
  ASSERT_EQ(list.GetSize(), 2);
  EXPECT_EQ(std::string(list.GetAt(0)->Password), "p@ss w0rd!");
  EXPECT_EQ(std::string(list.GetAt(1)->Password), "na\xC3\xAFve");
}

// mine keeps "a", drops "b", which master lacks, and gains "c" in master's order. GetIndex looks
// for the object itself, so master's own "a" is not found in mine.
TEST(ProcessorListsTest, SynchronizeWithMaster) {
  auto make = [](const char* machine) {
    auto* p = new CProcessorDefinition;
    p->MachineName = machine;
    p->ID = 1;
    return p;
  };
  CProcessorDefinitionsArray master, mine;
  master.Add(make("a"));
  master.Add(make("c"));
  mine.Add(make("a"));
  mine.Add(make("b"));
  mine.SynchronizeWithMaster(&master);
  ASSERT_EQ(mine.GetSize(), 2);
  EXPECT_EQ(std::string(mine.GetAt(0)->MachineName), "a");
  EXPECT_EQ(std::string(mine.GetAt(1)->MachineName), "c");
  EXPECT_EQ(mine.GetIndex(mine.Find("c")), 1);
  EXPECT_EQ(mine.GetIndex(master.GetAt(0)), -1);
}

}  // namespace
