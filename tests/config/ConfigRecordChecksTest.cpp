// The checks and tab changes the subcommands and the settings windows
// share.
#include <gtest/gtest.h>

#include "cli/ConfigCommands.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "config/ConfigTab.h"
#include "config/ConfigTabEdits.h"
#include "tests/support/CliRun.h"
#include "tests/support/TestFiles.h"

namespace {

// An enabled service without a host is refused only when the edit made it
// so: a new provider's services start that way, and an old record keeps
// what it held.
TEST(ConfigRecordChecks, AnEnabledServiceLosesItsHostOnlyByAnEdit) {
  // Passing nullptr as the earlier record leaves nothing to compare against, so the enabled
  // services with empty hosts are not counted as an edit.
  ConfigProvider fresh;
  fresh.name = "New";
  EXPECT_FALSE(configcheck::CheckProvider(fresh, nullptr).Failed()) << "a new provider as made";

  // In the baseline POP3 has a host and SMTP is disabled, while IMAP4 and NNTP stay enabled with
  // empty hosts. Each edit is therefore judged against a record that already breaks the host rule
  // in places.
  ConfigProvider before;
  before.name = "Acme";
  before.Get(ConfigProvider::kPop3).host = "pop.acme.test";
  before.Get(ConfigProvider::kSmtp).enabled = false;
  // Each case names itself, applies one edit to a copy of the baseline and gives the field the
  // check must report.
  const struct {
    const char* what;
    void (*edit)(ConfigProvider&);
    const char* field;  // "" when accepted
  } cases[] = {
      {"nothing changed", [](ConfigProvider&) {}, ""},
      {"the host emptied", [](ConfigProvider& p) { p.Get(ConfigProvider::kPop3).host = ""; }, "pop3-host"},
      {"a service turned on", [](ConfigProvider& p) { p.Get(ConfigProvider::kSmtp).enabled = true; }, "smtp-host"},
      {"a hostless service given a user", [](ConfigProvider& p) { p.Get(ConfigProvider::kImap4).user = "anna"; }, ""},
      {"the host emptied of a disabled service",
       [](ConfigProvider& p) {
         // The service is disabled before its host is emptied, so the check sees the service's
         // state after the edit, and a disabled service may have no host.
         p.Get(ConfigProvider::kPop3).enabled = false;
         p.Get(ConfigProvider::kPop3).host = "";
       },
       ""},
      {"a port of 0", [](ConfigProvider& p) { p.Get(ConfigProvider::kNntp).port = 0; }, "nntp-port"},
      {"a port of 65536", [](ConfigProvider& p) { p.Get(ConfigProvider::kImap4).port = 65536; }, "imap-port"},
      {"a password too long",
       [](ConfigProvider& p) { p.Get(ConfigProvider::kSmtp).password = std::string(16381, 'x').c_str(); },
       "smtp-password"},
      {"a host with a line end", [](ConfigProvider& p) { p.Get(ConfigProvider::kPop3).host = "a\r\nb"; }, "pop3-host"},
  };
  // A fresh copy is made for each case, so edits never build up from one case to the next.
  for (const auto& c : cases) {
    ConfigProvider edited;
    // The copy matches the baseline, so CheckProvider compares two records that differ only by the
    // case's edit. Passing &before is what lets it tell new problems from old ones.
    configcheck::CopyProviderValues(edited, before);
    c.edit(edited);
    const ConfigFieldError e = configcheck::CheckProvider(edited, &before);
    EXPECT_STREQ(e.field.Buffer(), c.field) << c.what << ": " << e.message.Buffer();
    // *c.field != 0 is true for any non-empty name, so accepted cases must give both an empty
    // field and no failure, and refused cases both.
    EXPECT_EQ(e.Failed(), *c.field != 0) << c.what;
  }
}

// The same rule through `orbel provider change`.
TEST(ConfigRecordChecks, TheSubcommandRefusesEmptyingAnEnabledServicesHost) {
  orbel::test::TempFolder folder;
  using orbel::test::RunCliCommand;
  // Status 0 is success: Acme now exists with a POP3 host, and the other services keep their
  // defaults.
  ASSERT_EQ(RunCliCommand(folder.path(), &RunProviderCommand, {"add", "Acme", "--pop3-host", "pop.acme.test"}).status,
            0);
  // The file is read before the refused change, so the test can show that the change leaves it
  // unchanged byte for byte.
  const std::string before = orbel::test::ReadAll(folder.path() + "Orbel.cfg");
  const orbel::test::CliRun r =
      RunCliCommand(folder.path(), &RunProviderCommand, {"change", "Acme", "--pop3-host", ""});
  // Status 2 is the refusal, and its error text names the field in the same form as CheckProvider.
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("field \"pop3-host\""), std::string::npos) << r.err;
  EXPECT_EQ(orbel::test::ReadAll(folder.path() + "Orbel.cfg"), before);
  // Disabling POP3 in the same command makes emptying its host acceptable, like the
  // disabled-service case above.
  EXPECT_EQ(RunCliCommand(folder.path(), &RunProviderCommand, {"change", "Acme", "--pop3-disable", "--pop3-host", ""})
                .status,
            0);
}

TEST(ConfigRecordChecks, TabChangesKeepNamesUniqueAndPositionsInOrder) {
  ConfigProfile profile;
  // A new profile starts with one tab. It is kept as first so it can be removed later by pointer.
  ASSERT_EQ(profile.tabs.Count(), 1);
  ConfigTab* first = profile.tabs[0];
  // Each call returns an empty string on success and error text otherwise.
  EXPECT_TRUE(configtabs::Add(profile, "Work").IsEmpty());
  EXPECT_TRUE(configtabs::Add(profile, "News").IsEmpty());
  // Names are compared without case, so "news" clashes with "News", and an empty name is refused.
  EXPECT_FALSE(configtabs::Add(profile, "news").IsEmpty()) << "names ignore case";
  EXPECT_FALSE(configtabs::Add(profile, "").IsEmpty());
  // NEWS clashes with another tab. WORK differs only in case from the tab's own name, and that is
  // accepted.
  EXPECT_FALSE(configtabs::Rename(profile, *profile.FindTab("Work"), "NEWS").IsEmpty());
  EXPECT_TRUE(configtabs::Rename(profile, *profile.FindTab("Work"), "WORK").IsEmpty()) << "its own name";

  // The mailbox is put in the News tab, so removing that tab shows what becomes of its mailboxes.
  auto* mailbox = new ConfigMailbox(ConfigMailbox::kFolder, "Box");
  mailbox->tab = profile.FindTab("News");
  profile.mailboxes.Add(mailbox);
  // The order is the first tab, Work, News. Moving index 2 to 0 puts News first, and every tab's
  // position is renumbered to equal its index.
  EXPECT_TRUE(configtabs::Move(profile, 2, 0).IsEmpty());
  for (int32_t i = 0; i < profile.tabs.Count(); ++i) EXPECT_EQ(profile.tabs[i]->position, i);
  EXPECT_EQ(profile.tabs[0]->name, GString("News"));
  // With three tabs, 3 is past the end and the move is refused.
  EXPECT_FALSE(configtabs::Move(profile, 0, 3).IsEmpty());

  // Removing News clears its mailbox's tab. TabOf then resolves the mailbox to tabs[0], and the
  // positions are closed up again.
  EXPECT_TRUE(configtabs::Remove(profile, profile.FindTab("News")).IsEmpty());
  EXPECT_EQ(mailbox->tab, nullptr) << "its mailbox names no tab: it is shown in the first";
  EXPECT_EQ(profile.TabOf(*mailbox), profile.tabs[0]);
  for (int32_t i = 0; i < profile.tabs.Count(); ++i) EXPECT_EQ(profile.tabs[i]->position, i);
  // After the original first tab is removed only Work is left, and the last tab cannot be removed.
  EXPECT_TRUE(configtabs::Remove(profile, first).IsEmpty());
  EXPECT_FALSE(configtabs::Remove(profile, profile.tabs[0]).IsEmpty()) << "the last tab stays";
  EXPECT_EQ(profile.tabs.Count(), 1);
}

}  // namespace
