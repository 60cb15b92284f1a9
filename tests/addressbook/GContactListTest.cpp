#include "addressbook/GContactList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/File.h"
#include "tests/addressbook/AddressBookTestHelpers.h"

namespace {

// Address books as the layout table describes them. Version 3 in three
// parts, so a test can tell where each entry ends.
const char* const kBookV3Head[] = {
    "1B000000",  // Str length 27 (header)
    "436F7276617374656C2E4F7262656C2E436F6E746163744C697374",  // "Corvastel.Orbel.ContactList"
    "01000000",  // Str length 1 (version)
    "33",  // "3"
    "02000000",  // Int32 2 (entries)
};
const char* const kBookV3John[] = {
    "04000000",  // Str length 4 (Alias)
    "4A6F686E",  // "John"
    "0A000000",  // Str length 10 (Name)
    "4A6F686E20536D697468",  // "John Smith"
    "04000000",  // Str length 4 (Computer)
    "50432D31",  // "PC-1"
    "1D000000",  // Str length 29 (EMail)
    "4A6F686E20536D697468203C6A6F686E406578616D706C652E6F72673E",  // "John Smith <john@example.org>"
    "07000000",  // Str length 7 (Sender)
    "5566666963696F",  // "Ufficio"
    "0A000000",  // Str length 10 (Street)
    "56696120526F6D612031",  // "Via Roma 1"
    "05000000",  // Str length 5 (PostCode)
    "3030313030",  // "00100"
    "04000000",  // Str length 4 (City)
    "526F6D61",  // "Roma"
    "02000000",  // Str length 2 (Province)
    "524D",  // "RM"
    "06000000",  // Str length 6 (Country)
    "4974616C6961",  // "Italia"
    "07000000",  // Str length 7 (Phone)
    "30362031323334",  // "06 1234"
    "08000000",  // Str length 8 (Mobile)
    "3333332035363738",  // "333 5678"
    "07000000",  // Str length 7 (Fax)
    "30362039393939",  // "06 9999"
    "12000000",  // Str length 18 (WebPage)
    "687474703A2F2F6578616D706C652E6F7267",  // "http://example.org"
    "04000000",  // Str length 4 (Company)
    "41636D65",  // "Acme"
    "06000000",  // Str length 6 (Category)
    "4C61766F726F",  // "Lavoro"
    "04000000",  // Str length 4 (Notes)
    "4E6F7461",  // "Nota"
    "07000000",  // Str length 7 (SaveFolder)
    "436C69656E7469",  // "Clienti"
    "00000000",  // Int32 0 (Kind)
};
const char* const kBookV3Friends[] = {
    "07000000",  // Str length 7 (Alias)
    "467269656E6473",  // "Friends"
    "05000000",  // Str length 5 (Name)
    "416D696369",  // "Amici"
    "00000000",  // Str length 0 (Computer)
    "08000000",  // Str length 8 (EMail)
    "4A6F686E2C416E6E",  // "John,Ann"
    "00000000",  // Str length 0 (Sender)
    "00000000",  // Str length 0 (Street)
    "00000000",  // Str length 0 (PostCode)
    "00000000",  // Str length 0 (City)
    "00000000",  // Str length 0 (Province)
    "00000000",  // Str length 0 (Country)
    "00000000",  // Str length 0 (Phone)
    "00000000",  // Str length 0 (Mobile)
    "00000000",  // Str length 0 (Fax)
    "00000000",  // Str length 0 (WebPage)
    "00000000",  // Str length 0 (Company)
    "00000000",  // Str length 0 (Category)
    "00000000",  // Str length 0 (Notes)
    "00000000",  // Str length 0 (SaveFolder)
    "02000000",  // Int32 2 (Kind)
};
const char* const kBookV2[] = {
    "1B000000",  // Str length 27 (header)
    "436F7276617374656C2E4F7262656C2E436F6E746163744C697374",  // "Corvastel.Orbel.ContactList"
    "01000000",  // Str length 1 (version)
    "32",  // "2"
    "01000000",  // Int32 1 (entries)
    "04000000",  // Str length 4 (Alias)
    "4A6F686E",  // "John"
    "0A000000",  // Str length 10 (Name)
    "4A6F686E20536D697468",  // "John Smith"
    "04000000",  // Str length 4 (Computer)
    "50432D31",  // "PC-1"
    "1D000000",  // Str length 29 (EMail)
    "4A6F686E20536D697468203C6A6F686E406578616D706C652E6F72673E",  // "John Smith <john@example.org>"
    "07000000",  // Str length 7 (Sender)
    "5566666963696F",  // "Ufficio"
    "0A000000",  // Str length 10 (Street)
    "56696120526F6D612031",  // "Via Roma 1"
    "05000000",  // Str length 5 (PostCode)
    "3030313030",  // "00100"
    "04000000",  // Str length 4 (City)
    "526F6D61",  // "Roma"
    "02000000",  // Str length 2 (Province)
    "524D",  // "RM"
    "06000000",  // Str length 6 (Country)
    "4974616C6961",  // "Italia"
    "07000000",  // Str length 7 (Phone)
    "30362031323334",  // "06 1234"
    "08000000",  // Str length 8 (Mobile)
    "3333332035363738",  // "333 5678"
    "07000000",  // Str length 7 (Fax)
    "30362039393939",  // "06 9999"
    "12000000",  // Str length 18 (WebPage)
    "687474703A2F2F6578616D706C652E6F7267",  // "http://example.org"
    "04000000",  // Str length 4 (Company)
    "41636D65",  // "Acme"
    "06000000",  // Str length 6 (Category)
    "4C61766F726F",  // "Lavoro"
    "04000000",  // Str length 4 (Notes)
    "4E6F7461",  // "Nota"
};
const char* const kBookV1[] = {
    "02000000",  // Int32 2 (entries, no header)
    "03000000",  // Str length 3 (Alias)
    "416E6E",  // "Ann"
    "07000000",  // Str length 7 (Name)
    "416E6E204C6565",  // "Ann Lee"
    "00000000",  // Str length 0 (Computer)
    "0F000000",  // Str length 15 (EMail)
    "616E6E406578616D706C652E6F7267",  // "ann@example.org"
    "03000000",  // Str length 3 (Alias)
    "426F62",  // "Bob"
    "00000000",  // Str length 0 (Name)
    "04000000",  // Str length 4 (Computer)
    "50432D32",  // "PC-2"
    "0F000000",  // Str length 15 (EMail)
    "626F62406578616D706C652E6F7267",  // "bob@example.org"
};

const std::string kV3 = Join(kBookV3Head) + Join(kBookV3John) + Join(kBookV3Friends);

std::vector<std::string> Fields(const GContact& entry) {
  std::vector<std::string> fields;
  for (int32_t f = 0; f < GContact::kFieldCount; ++f) fields.emplace_back(entry.Get(static_cast<GContact::Field>(f)));
  return fields;
}

const std::vector<std::string> kJohn = {
    "John",   "John Smith", "PC-1",    "John Smith <john@example.org>", "Ufficio", "Via Roma 1",
    "00100",  "Roma",       "RM",      "Italia",  "06 1234", "333 5678", "06 9999", "http://example.org",
    "Acme",   "Lavoro",     "Nota",    "Clienti"};

std::vector<std::string> Members(const GContact& group) {
  std::vector<std::string> members;
  for (int32_t m = 0; m < group.MemberCount(); ++m) members.emplace_back(group.MemberAlias(m));
  return members;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

using AddressBookFile = AddressBookFolder;

TEST_F(AddressBookFile, VersionThreeReadsAndSavesBackByteForByte) {
  WriteBytes(path_, kV3);
  GContactList list;
  ASSERT_TRUE(list.Load(path_.c_str()));
  EXPECT_TRUE(ShownBoxes().empty());
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(Fields(*list.At(0)), kJohn);
  EXPECT_EQ(list.At(0)->Kind(), GContact::kKindContact);
  const GContact& friends = *list.At(1);
  EXPECT_TRUE(friends.IsGroup());
  EXPECT_EQ(std::string(friends.Get(GContact::kName)), "Amici");
  EXPECT_EQ(Members(friends), (std::vector<std::string>{"John", "Ann"}));
  EXPECT_FALSE(platform::FileExists((path_ + ".3").c_str()));

  std::string copy = folder_ + "copy.dir";
  ASSERT_TRUE(list.Save(copy.c_str()));
  EXPECT_EQ(ReadBytes(copy), kV3);
  EXPECT_EQ(Mode(copy), 0600u);
  EXPECT_FALSE(platform::FileExists((copy + ".tmp").c_str()));
}

// Older versions are copied to name + "." + version before they are read;
// the copy is the old file, kept as private as the book.
TEST_F(AddressBookFile, OlderVersionsAreCopiedFirstThenRead) {
  const struct {
    std::string bytes;
    int version;
    std::vector<std::vector<std::string>> entries;
  } cases[] = {
      {Join(kBookV2), 2,
       {{"John", "John Smith", "PC-1", "John Smith <john@example.org>", "Ufficio", "Via Roma 1", "00100", "Roma", "RM",
         "Italia", "06 1234", "333 5678", "06 9999", "http://example.org", "Acme", "Lavoro", "Nota", ""}}},
      {Join(kBookV1), 1,
       {{"Ann", "Ann Lee", "", "ann@example.org", "", "", "", "", "", "", "", "", "", "", "", "", "", ""},
        {"Bob", "", "PC-2", "bob@example.org", "", "", "", "", "", "", "", "", "", "", "", "", "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    WriteBytes(path_, c.bytes);
    chmod(path_.c_str(), 0644);
    GContactList list;
    ASSERT_TRUE(list.Load(path_.c_str()));
    ASSERT_EQ(list.Count(), static_cast<int32_t>(c.entries.size()));
    for (int32_t i = 0; i < list.Count(); ++i) {
      EXPECT_EQ(Fields(*list.At(i)), c.entries[static_cast<size_t>(i)]);
      EXPECT_EQ(list.At(i)->Kind(), GContact::kKindContact);
    }
    std::string copy = path_ + "." + std::to_string(c.version);
    EXPECT_EQ(ReadBytes(copy), c.bytes);
    EXPECT_EQ(Mode(copy), 0600u);
    EXPECT_EQ(ReadBytes(path_), c.bytes);
  }
}

TEST_F(AddressBookFile, MissingFileIsAnEmptyBookWithoutMessage) {
  GContactList list;
  list.Entries().Add(new GContact("stale"));
  EXPECT_TRUE(list.Load(path_.c_str()));
  EXPECT_EQ(list.Count(), 0);
  EXPECT_TRUE(ShownBoxes().empty());
  EXPECT_FALSE(platform::FileExists(path_.c_str()));
}

// Cut after every byte, the load fails cleanly, keeps the whole entries
// before the cut, and never changes the file.
TEST_F(AddressBookFile, FileCutAtEveryByte) {
  const size_t johnEnds = Join(kBookV3Head).size() + Join(kBookV3John).size();
  for (size_t length = 0; length < kV3.size(); ++length) {
    SCOPED_TRACE(length);
    const std::string cut = kV3.substr(0, length);
    WriteBytes(path_, cut);
    ShownBoxes().clear();
    GContactList list;
    EXPECT_FALSE(list.Load(path_.c_str()));
    EXPECT_STREQ(list.LastError(), "generico");
    ASSERT_EQ(ShownBoxes().size(), 1u);
    EXPECT_EQ(ShownBoxes()[0], "Errore leggendo la rubrica: generico");
    EXPECT_EQ(list.Count(), length >= johnEnds ? 1 : 0);
    EXPECT_EQ(ReadBytes(path_), cut);
  }
}

TEST_F(AddressBookFile, DamagedValuesFailCleanly) {
  const std::string head = kV3.substr(0, Join(kBookV3Head).size() - 4);
  const std::string john = Join(kBookV3John);
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
    int32_t entries;
    bool copied;
  } cases[] = {
      {"version 4", head.substr(0, 31) + FromHex("0100000034") + Le32(0), "Versione sconosciuta.", 0, false},
      {"version text", head.substr(0, 31) + FromHex("020000003378") + Le32(0), "Versione sconosciuta.", 0,
       false},
      {"negative count", head + Le32(-1) + john, "generico", 0, false},
      {"huge count", head + Le32(0x7FFFFFFF) + john, "generico", 1, false},
      {"alias of 65536 bytes", head + Le32(1) + Le32(65536) + std::string(65536, 'a'), "generico", 0, false},
      {"version 1, negative count", Le32(-5), "generico", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path_, c.bytes);
    GContactList list;
    EXPECT_FALSE(list.Load(path_.c_str()));
    EXPECT_STREQ(list.LastError(), c.reason);
    EXPECT_EQ(list.Count(), c.entries);
    EXPECT_EQ(ReadBytes(path_), c.bytes);
    EXPECT_EQ(platform::FileExists((path_ + ".1").c_str()), c.copied);
  }
}

TEST_F(AddressBookFile, AFailedCopyOfAnOldVersionStopsTheLoad) {
  WriteBytes(path_, Join(kBookV2));
  // A folder where the copy should go cannot be overwritten by a file.
  ASSERT_EQ(mkdir((path_ + ".2").c_str(), 0700), 0);
  GContactList list;
  EXPECT_FALSE(list.Load(path_.c_str()));
  EXPECT_STREQ(list.LastError(), "Copia vecchia versione fallita.");
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(AddressBookFile, AFailedSaveKeepsThePreviousFile) {
  WriteBytes(path_, kV3);
  GContactList list;
  ASSERT_TRUE(list.Load(path_.c_str()));
  list.At(0)->Set(GContact::kNotes, std::string(4096, 'n').c_str());

  // A full disk, as far as this process can tell.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  small.rlim_cur = 1024;
  sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool ok = list.Save(path_.c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(ok);
  EXPECT_EQ(ReadBytes(path_), kV3);
  EXPECT_FALSE(platform::FileExists((path_ + ".tmp").c_str()));
  ASSERT_FALSE(ShownBoxes().empty());
  EXPECT_EQ(ShownBoxes().back(), "Errore salvando la rubrica: File too large");

  // A value the format cannot hold is refused before anything is written.
  list.At(0)->Set(GContact::kNotes, std::string(65536, 'n').c_str());
  EXPECT_FALSE(list.Save(path_.c_str()));
  EXPECT_EQ(ReadBytes(path_), kV3);

  // So is a folder that does not exist.
  EXPECT_FALSE(list.Save((folder_ + "missing/Orbel.dir").c_str()));
}

// ---- lookups and groups -------------------------------------------------

// John and Friends from the fixture, plus two contacts that share an address.
class AddressBook : public AddressBookFolder {
 protected:
  void SetUp() override {
    AddressBookFolder::SetUp();
    WriteBytes(path_, kV3);
    ASSERT_TRUE(list_.Load(path_.c_str()));
    Add("Jack", GContact::kKindContact, "Jack Shared", "shared@example.org");
    Add("Jill", GContact::kKindContact, "Jill Shared", "Jill <SHARED@example.org>");
  }
  GContact* Add(const char* alias, int32_t kind, const char* name = "", const char* email = "") {
    auto entry = std::make_unique<GContact>(alias, kind);
    entry->Set(GContact::kName, name);
    entry->Set(GContact::kEMail, email);
    GString error;
    int32_t index = list_.Add(std::move(entry), error);
    EXPECT_GE(index, 0) << error.Buffer();
    return list_.At(index);
  }
  GContact* Find(const char* alias) {
    GContact* entry = nullptr;
    list_.FindByAlias(alias, &entry);
    return entry;
  }

  GContactList list_;
};

TEST_F(AddressBook, FindByAliasAndByAddress) {
  GContact* entry = nullptr;
  EXPECT_EQ(list_.FindByAlias("JOHN", &entry), 0);
  EXPECT_EQ(std::string(entry->Alias()), "John");
  EXPECT_EQ(list_.FindByAlias("nobody"), -1);

  const struct {
    const char* address;
    int32_t index;
  } cases[] = {
      {"john@example.org", 0},
      {"JOHN@Example.ORG", 0},
      {"\"John Smith\" <john@example.org>", 0},
      {"john@example.org (Someone Else)", 0},
      {"shared@example.org", 2},            // the first of the two
      {"Jill Shared <shared@example.org>", 3},  // the one whose name matches
      {"JILL SHARED <Shared@Example.org>", 3},
      {"Friends <John,Ann>", -1},           // groups are never found
      {"", -1},
      {"Nobody <>", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(list_.FindByAddress(c.address), c.index) << c.address;
}

TEST_F(AddressBook, AddMemberRefusesDuplicatesAndCycles) {
  GContact* friends = Find("Friends");
  GContact* family = Add("Family", GContact::kKindGroup);
  GContact* all = Add("All", GContact::kKindGroup);
  GString error;
  ASSERT_EQ(all->AddMember(list_, *friends, error), 0);
  ASSERT_EQ(friends->AddMember(list_, *family, error), 2);  // All > Friends > Family

  const struct {
    GContact* group;
    GContact* entry;
    const char* error;
  } refused[] = {
      {friends, Find("john"), "Il gruppo Friends contiene già John come membro."},
      {all, Find("FRIENDS"), "Il gruppo All contiene già Friends come membro."},
      {family, family, "Il gruppo Family è già membro indiretto del gruppo Family."},
      {friends, all, "Il gruppo Friends è già membro indiretto del gruppo All."},
      {family, all, "Il gruppo Family è già membro indiretto del gruppo All."},
      {Find("John"), Find("Jack"), "John is not a group."},
  };
  for (const auto& r : refused) {
    int32_t before = r.group->MemberCount();
    EXPECT_EQ(r.group->AddMember(list_, *r.entry, error), -1);
    EXPECT_STREQ(error, r.error);
    EXPECT_EQ(r.group->MemberCount(), before);
  }

  EXPECT_TRUE(all->IsIndirectMember(list_, *family));
  EXPECT_TRUE(all->IsIndirectMember(list_, *Find("John")));
  EXPECT_FALSE(family->IsIndirectMember(list_, *Find("John")));
  EXPECT_TRUE(friends->IsMember("FAMILY"));
  EXPECT_FALSE(all->IsMember("Family"));  // indirect only

  // "Ann" names no entry: it stays a member and leads nowhere.
  EXPECT_EQ(friends->FindMember("ann"), 1);
  EXPECT_FALSE(all->IsIndirectMember(list_, *Find("Jack")));

  EXPECT_TRUE(friends->RemoveMember(0));
  EXPECT_EQ(std::string(friends->Get(GContact::kEMail)), "Ann,Family");
  EXPECT_TRUE(friends->SetMemberAlias(0, "Jack"));
  EXPECT_TRUE(all->IsIndirectMember(list_, *Find("Jack")));
}

// A damaged or hand-made file may hold groups that contain each other: the
// searches still end, and no further cycle can be added.
TEST_F(AddressBook, GroupsInACircleFromAFileStillEnd) {
  GContact* a = Add("A", GContact::kKindGroup);
  GContact* b = Add("B", GContact::kKindGroup);
  a->AppendMember("B");
  b->AppendMember("A");
  b->AppendMember("b");
  EXPECT_FALSE(a->IsIndirectMember(list_, *Find("John")));
  EXPECT_TRUE(a->IsIndirectMember(list_, *a));
  GString error;
  EXPECT_EQ(a->AddMember(list_, *Find("Friends"), error), 1);
  EXPECT_EQ(Find("Friends")->AddMember(list_, *b, error), -1);
}

TEST_F(AddressBook, AliasesAreCheckedAndRenamedEverywhere) {
  const struct {
    const char* alias;
    const char* error;
  } cases[] = {
      {"", "Inserire l'alias."},
      {"  \t", "Inserire l'alias."},
      {"john", "Alias già presente."},
      {" JOHN ", "Alias già presente."},
      {"a,b", "An alias cannot contain a comma."},
      {"Johnny", ""},
  };
  for (const auto& c : cases) EXPECT_STREQ(list_.CheckAlias(c.alias), c.error) << c.alias;
  EXPECT_STREQ(list_.CheckAlias("john", 0), "");  // its own alias

  GString error;
  ASSERT_TRUE(list_.Rename(0, " Johnny ", error));
  EXPECT_EQ(std::string(list_.At(0)->Alias()), "Johnny");
  EXPECT_EQ(Members(*Find("Friends")), (std::vector<std::string>{"Johnny", "Ann"}));
  EXPECT_FALSE(list_.Rename(0, "jack", error));
  EXPECT_STREQ(error, "Alias già presente.");

  // Friends lists "Ann" and, through Inner, "Ghost", which nothing bears:
  // under either name Friends would contain itself.
  GContact* inner = Add("Inner", GContact::kKindGroup);
  inner->AppendMember("Ghost");
  ASSERT_EQ(Find("Friends")->AddMember(list_, *inner, error), 2);
  const int32_t friends = list_.FindByAlias("Friends");
  EXPECT_FALSE(list_.Rename(friends, "ghost", error));
  EXPECT_STREQ(error, "Il gruppo ghost è già membro indiretto del gruppo Friends.");
  EXPECT_FALSE(list_.Rename(friends, "ANN", error));
  EXPECT_EQ(std::string(list_.At(friends)->Alias()), "Friends");
  EXPECT_EQ(Members(*inner), (std::vector<std::string>{"Ghost"}));
  // A contact cannot contain anything.
  EXPECT_TRUE(list_.Rename(list_.FindByAlias("Jack"), "Ghost", error));
}

// ---- CSV ---------------------------------------------------------------

TEST_F(AddressBook, CsvRoundTripKeepsEveryValue) {
  GContact* odd = Add("Odd", GContact::kKindContact, "Rossi; Mario, \"il grande\"", "odd@example.org");
  odd->Set(GContact::kNotes, "line one\r\nline two\n\"quoted\"");
  odd->Set(GContact::kStreet, "  spaces around  ");
  odd->Set(GContact::kCity, "\"");
  GContact* group = Add("Everyone", GContact::kKindGroup, "All of them");
  GString error;
  ASSERT_GE(group->AddMember(list_, *Find("Friends"), error), 0);
  ASSERT_GE(group->AddMember(list_, *odd, error), 0);

  for (char separator : {';', ','}) {
    SCOPED_TRACE(separator);
    GString csv = list_.ToCsv(separator);
    GContactList copy;
    GStringVector problems;
    EXPECT_EQ(copy.ImportCsv(csv, separator, problems), list_.Count());
    EXPECT_EQ(problems.Count(), 0) << problems.At(0);
    ASSERT_EQ(copy.Count(), list_.Count());
    for (int32_t i = 0; i < list_.Count(); ++i) {
      EXPECT_EQ(Fields(*copy.At(i)), Fields(*list_.At(i)));
      EXPECT_EQ(copy.At(i)->Kind(), list_.At(i)->Kind());
      EXPECT_EQ(Members(*copy.At(i)), Members(*list_.At(i)));
    }
  }

  // Through a file as well.
  std::string file = folder_ + "book.csv";
  ASSERT_TRUE(list_.ExportCsv(file.c_str(), ';', error)) << error.Buffer();
  GContactList copy;
  GStringVector problems;
  EXPECT_EQ(copy.ImportCsvFile(file.c_str(), ';', problems, error), list_.Count());
  EXPECT_EQ(copy.ImportCsvFile((folder_ + "none.csv").c_str(), ';', problems, error), -1);
  EXPECT_FALSE(error.IsEmpty());
}

TEST(AddressBookCsv, ColumnsComeInTheirOrder) {
  GContactList one;
  GString error;
  auto entry = std::make_unique<GContact>("Alias");
  for (int32_t f = 1; f < GContact::kFieldCount; ++f) {
    entry->Set(static_cast<GContact::Field>(f), GString(f));
  }
  one.Add(std::move(entry), error);
  // Name, E-mail, Street, City, Post code, Province, Country, Phone, Fax,
  // Mobile, Web page, Company, Notes, Alias, Sender, Computer, Category,
  // Save folder, Kind.
  EXPECT_STREQ(one.ToCsv(';'), "1;3;5;7;6;8;9;10;12;11;13;14;16;Alias;4;2;15;17;0\r\n");
}

TEST_F(AddressBook, CsvImportSkipsLinesThatCannotBeEntries) {
  const char* csv =
      "New One;new@example.org;;;;;;;;;;;;NewOne;;;;;0\r\n"
      "\r\n"
      "No alias;x@example.org;;;;;;;;;;;;;;;;;0\n"
      "Again;;;;;;;;;;;;;john;;;;;0\n"
      "Outer;\"Inner,NewOne,Ghost\";;;;;;;;;;;;Outer;;;;;2\n"
      "Inner;\"Outer,Ghost,ghost\";;;;;;;;;;;;Inner;;;;;2\n"
      "Short;s@example.org\n"
      "Open;\"never closed;;;;;;;;;;;;Open;;;;;0\n";
  GStringVector problems;
  EXPECT_EQ(list_.ImportCsv(csv, ';', problems), 3);
  std::vector<std::string> got;
  for (int32_t i = 0; i < problems.Count(); ++i) got.emplace_back(problems.At(i));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "line 3: Inserire l'alias.",
                     "line 4: Alias già presente.",
                     "line 7: Inserire l'alias.",
                     "line 8: A quoted value is not closed.",
                     // members are added once every line is in
                     "line 6: Il gruppo Inner è già membro indiretto del gruppo Outer.",
                     "line 6: Il gruppo Inner contiene già ghost come membro.",
                 }));
  EXPECT_EQ(Members(*Find("Outer")), (std::vector<std::string>{"Inner", "NewOne", "Ghost"}));
  EXPECT_EQ(Members(*Find("Inner")), (std::vector<std::string>{"Ghost"}));
  EXPECT_EQ(std::string(Find("NewOne")->Get(GContact::kEMail)), "new@example.org");
}

}  // namespace
