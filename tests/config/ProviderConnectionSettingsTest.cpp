/*
 * Tests that ProviderConnectionSettings reads and writes the per-provider STARTTLS switches and
 * the CA file in a "Provider.<name>" section of an ini file, including renaming a section. It also
 * checks that ConnectionOptionsFor falls back to its defaults when it has no application.
 */
#include "config/ProviderConnectionSettings.h"

#include <gtest/gtest.h>

#include <string>

#include "agents/ConnectionOptions.h"
#include "config/ConfigProvider.h"
#include "foundation/GWinApp.h"
#include "tests/support/TestFiles.h"

namespace {

using orbel::test::ReadAll;
using orbel::test::TempFolder;
using orbel::test::WriteAll;

// The switches go into the provider's own section, leave the other lines as
// they were, follow a rename, and a switch turned off leaves no key behind.
TEST(ProviderConnectionSettings, StartTlsSwitchesAreKeptPerProvider) {
  TempFolder folder;
  const std::string ini = folder / "Orbel.ini";
  // The Home section starts with CaFile and an unrelated Colour key, and the General section must
  // also survive every write below.
  WriteAll(ini, "[General]\nLanguage=English\n\n[Provider.Home]\nCaFile=/etc/home-ca.pem\nColour=blue\n");

  ProviderConnectionSettings home = ProviderConnectionSettings::Read(ini.c_str(), "Home");
  EXPECT_EQ(home.caFile, GString("/etc/home-ca.pem"));
  EXPECT_FALSE(home.pop3StartTls);
  EXPECT_FALSE(home.imapStartTls);

  home.imapStartTls = true;
  GString error;
  ASSERT_TRUE(home.Write(ini.c_str(), "Home", error)) << error.Buffer();
  // Work has no section yet, so this write has to create one.
  ProviderConnectionSettings work;
  work.pop3StartTls = true;
  ASSERT_TRUE(work.Write(ini.c_str(), "Work", error)) << error.Buffer();

  // Both values come back equal after the writes, so each write changed only its own section.
  EXPECT_TRUE(ProviderConnectionSettings::Read(ini.c_str(), "Home") == home);
  EXPECT_TRUE(ProviderConnectionSettings::Read(ini.c_str(), "Work") == work);
  const std::string text = ReadAll(ini);
  EXPECT_NE(text.find("Language=English\n"), std::string::npos);
  EXPECT_NE(text.find("Colour=blue\n"), std::string::npos);

  ASSERT_TRUE(ProviderConnectionSettings::Rename(ini.c_str(), "Home", "Casa", error)) << error.Buffer();
  EXPECT_TRUE(ProviderConnectionSettings::Read(ini.c_str(), "Casa") == home);
  // After the rename, reading the old name gives a default-constructed value.
  EXPECT_TRUE(ProviderConnectionSettings::Read(ini.c_str(), "Home") == ProviderConnectionSettings());

  work.pop3StartTls = false;
  ASSERT_TRUE(work.Write(ini.c_str(), "Work", error)) << error.Buffer();
  // With pop3StartTls false again, no Pop3StartTls key is left anywhere in the file.
  EXPECT_EQ(ReadAll(ini).find("Pop3StartTls"), std::string::npos);
}

// Only the number 1 turns a switch on, as the agents read it.
TEST(ProviderConnectionSettings, OnlyOneTurnsASwitchOn) {
  TempFolder folder;
  const std::string ini = folder / "Orbel.ini";
  const struct {
    const char* value;
    bool on;
  } cases[] = {{"1", true}, {" 1", true}, {"0", false}, {"yes", false}, {"11", false}, {"", false},
               {"10000000000000000001", false}};
  for (const auto& c : cases) {
    // Each case rewrites the whole file with a single section.
    WriteAll(ini, std::string("[Provider.P]\nImapStartTls=") + c.value + "\n");
    EXPECT_EQ(ProviderConnectionSettings::Read(ini.c_str(), "P").imapStartTls, c.on) << "'" << c.value << "'";
  }
}

TEST(ConnectionOptions, WithoutApplicationOrProviderTheDefaultsHold) {
  ConfigProvider provider;
  // A null application together with a default-constructed provider.
  const ConnectionOptions none = ConnectionOptionsFor(nullptr, &provider);
  EXPECT_FALSE(none.pop3StartTls);
  EXPECT_FALSE(none.imapStartTls);
  EXPECT_FALSE(none.tls.acceptUnverified);
  EXPECT_TRUE(none.tls.caFile.IsEmpty());
}

}  // namespace
