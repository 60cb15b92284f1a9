/*
 * Tests the profile's records: the default values of providers and mailboxes, lookups that ignore
 * case, and adding, renaming and deleting providers, mailboxes and senders with the references
 * between them kept in step. It also covers the labels restored on load and the check that refuses
 * line-end characters in values sent on a connection. SmallProfile builds a shared fixture in a
 * temporary folder. Tests that depend on the configuration file save one profile and load it into
 * another, so values are read back through the file. The last test binds a loopback socket to find
 * a free port, then points a POP3 agent at it to show the agent refuses before connecting.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "agents/AgentPOP.h"
#include "config/ConfigProfile.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

using configtest::Exists;
using configtest::TempFolder;
using configtest::WriteFile;

TEST(ConfigProvider, NewProviderHasEveryServiceOnItsStandardPort) {
  ConfigProvider p;
  EXPECT_STREQ(p.name, "***DUMMY***");
  EXPECT_STREQ(p.kind, "provider");
  // The expected ports are indexed by service number: 110, 143, 25 and 119, the standard POP3,
  // IMAP, SMTP and NNTP ports. So the Service enum runs in that order.
  const int32_t ports[] = {110, 143, 25, 119};
  for (int32_t s = 0; s < ConfigProvider::kServiceCount; ++s) {
    const auto& r = p.Get(static_cast<ConfigProvider::Service>(s));
    EXPECT_TRUE(r.enabled);
    EXPECT_TRUE(r.host.IsEmpty());
    EXPECT_EQ(r.port, ports[s]);
    EXPECT_FALSE(r.authRequired);
    EXPECT_FALSE(r.UseSsl());
  }
  // Both calls pass a limit of 3, and only NNTP keeps it. The final argument, true for NNTP and
  // false for SMTP, is the only one that differs, and NNTP then reports UseSsl.
  p.SetService(ConfigProvider::kNntp, true, "news.test", 563, true, "u", "p", 3, true);
  p.SetService(ConfigProvider::kSmtp, true, "smtp.test", 587, true, "u", "p", 3, false);
  EXPECT_EQ(p.Get(ConfigProvider::kNntp).maxConnections, 3);
  EXPECT_TRUE(p.Get(ConfigProvider::kNntp).UseSsl());
  EXPECT_EQ(p.Get(ConfigProvider::kSmtp).maxConnections, 0);  // only NNTP has a limit
}

// One row per kind gives the expected defaults. Only POP3, IMAP4, NNTP and RSS start with manual
// checking. Only folders have a disk cache level of 20 rather than 90. Only NNTP has a counters
// level of 1. Only views have different view options.
TEST(ConfigMailbox, CreationDefaultsFollowTheKind) {
  const struct {
    const char* kind;
    bool manualCheck;
    int32_t disk;
    int32_t counters;
    int32_t view1, view2;
    bool view3;
  } cases[] = {
      {ConfigMailbox::kPop3, true, 90, 0, 0, -1, true},   {ConfigMailbox::kImap4, true, 90, 0, 0, -1, true},
      {ConfigMailbox::kNntp, true, 90, 1, 0, -1, true},   {ConfigMailbox::kRss, true, 90, 0, 0, -1, true},
      {ConfigMailbox::kFolder, false, 20, 0, 0, -1, true}, {ConfigMailbox::kDbx, false, 90, 0, 0, -1, true},
      {ConfigMailbox::kMbox, false, 90, 0, 0, -1, true},  {ConfigMailbox::kView, false, 90, 0, 1, 3, false},
  };
  for (const auto& c : cases) {
    ConfigMailbox m(c.kind, "x");
    EXPECT_EQ(m.manualCheck, c.manualCheck) << c.kind;
    EXPECT_TRUE(m.active) << c.kind;
    EXPECT_FALSE(m.downloadToFolder || m.deleteFromServer) << c.kind;
    EXPECT_EQ(m.cacheDiskLevel, c.disk) << c.kind;
    EXPECT_EQ(m.cacheMemoryLevel, 0) << c.kind;
    EXPECT_EQ(m.cacheCountersLevel, c.counters) << c.kind;
    EXPECT_EQ(m.viewOption1, c.view1) << c.kind;
    EXPECT_EQ(m.viewOption2, c.view2) << c.kind;
    EXPECT_EQ(m.viewOption3, c.view3) << c.kind;
    EXPECT_EQ(m.version, 1) << c.kind;
    EXPECT_EQ(m.numTotalMessages + m.firstMessage + m.lastIncoming, 0) << c.kind;
    // The grouping predicates must agree with the single-kind ones for every kind, including kinds
    // for which all are false.
    EXPECT_EQ(m.IsRemoteMail(), m.IsPop3() || m.IsImap4()) << c.kind;
    EXPECT_EQ(m.IsNewsLike(), m.IsNntp() || m.IsRss()) << c.kind;
  }
  // Only the check modes 12, 10 and 0 are covered. The returned texts keep their prefix between
  // the # signs exactly as stored.
  EXPECT_STREQ(ConfigMailbox::CheckModeText(12), "#42710#Scarica messaggi completi");
  EXPECT_STREQ(ConfigMailbox::CheckModeText(10), "#42705#Scarica anteprima messaggi");
  EXPECT_STREQ(ConfigMailbox::CheckModeText(0), "#42695#Controlla presenza messaggi");
}

// A small profile: provider Acme, a POP3 mailbox on it, a folder, two senders.
struct SmallProfile {
  // Each Add call returns an empty string on success. EXPECT is used so a failure is reported
  // without stopping construction. The records are made with new and are never deleted by the
  // fixture.
  explicit SmallProfile(const std::string& folder) : profile(folder.c_str()) {
    acme = new ConfigProvider();
    acme->name = "Acme";
    EXPECT_STREQ(profile.AddProvider(acme), "");
    inbox = new ConfigMailbox(ConfigMailbox::kPop3, "Inbox");
    inbox->provider = acme;
    EXPECT_STREQ(profile.AddMailbox(inbox), "");
    sent = new ConfigMailbox(ConfigMailbox::kFolder, "Sent");
    EXPECT_STREQ(profile.AddMailbox(sent), "");
    profile.sentFolder = sent;
    profile.mainMailProvider = acme;
    // Both senders share one address and name the provider "acme" in lower case. Later tests tell
    // them apart by name and show that the provider rename finds them despite the case.
    for (const char* alias : {"Work", "Home"}) {
      auto* s = new ConfigSignature(alias);
      s->email = "anna@acme.test";
      s->fullName = alias;
      s->provider = "acme";
      EXPECT_STREQ(profile.AddSender(s), "");
    }
    // The inbox refers to its sender by name, so renaming or deleting "Home" must update this
    // field.
    inbox->sender = "Home";
  }
  ConfigProfile profile;
  ConfigProvider* acme;
  ConfigMailbox* inbox;
  ConfigMailbox* sent;
};

TEST(ConfigProfileRecords, LookupsIgnoreCase) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  EXPECT_EQ(s.profile.FindProvider("ACME"), s.acme);
  EXPECT_EQ(s.profile.FindMailbox("inbox"), s.inbox);
  EXPECT_EQ(s.profile.FindSender("work"), s.profile.senders[0]);
  // The labels and the single tab exist from construction: "Important 3" is at index 2, the
  // default tab matches "PRINCIPALE" at position 0, and position 1 has no tab.
  EXPECT_EQ(s.profile.FindLabel("important 3"), s.profile.labels[2]);
  EXPECT_EQ(s.profile.FindTab("PRINCIPALE"), s.profile.tabs[0]);
  EXPECT_EQ(s.profile.FindTabByPosition(0), s.profile.tabs[0]);
  EXPECT_EQ(s.profile.FindTabByPosition(1), nullptr);
  EXPECT_EQ(s.profile.FindMailbox("nothing"), nullptr);
  // A folder mailbox gets a uri built from the profile folder, its folders directory and the
  // mailbox name, ending in a slash.
  EXPECT_STREQ(s.sent->uri, (folder.Path() + "Orbel.Folders/Sent/").c_str());
}

TEST(ConfigProfileRecords, SenderByAddressPrefersTheMatchingName) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  // The address is compared without case. Among the senders with that address, the one whose name
  // matches wins, and with no name match the first in the list is returned. A different address
  // gives nullptr even when the name matches.
  EXPECT_EQ(s.profile.FindSenderByAddress("Home", "ANNA@acme.test"), s.profile.senders[1]);
  EXPECT_EQ(s.profile.FindSenderByAddress("Someone else", "anna@acme.test"), s.profile.senders[0]);
  EXPECT_EQ(s.profile.FindSenderByAddress("Home", "bob@acme.test"), nullptr);
}

TEST(ConfigProfileRecords, NewMailboxesAreChecked) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  const struct {
    const char* kind;
    const char* name;
    bool withProvider;
    const char* error;
  } cases[] = {
      {ConfigMailbox::kPop3, "", true, "Inserire il nome della casella"},
      {ConfigMailbox::kNntp, "", true, "Inserire il nome del newsgroup"},
      {ConfigMailbox::kFolder, "", false, "Inserire il nome della cartella"},
      {ConfigMailbox::kRss, "", false, "Inserire il nome del canale RSS"},
      {ConfigMailbox::kImap4, "Work", false, "Provider non trovato."},
      {ConfigMailbox::kFolder, "INBOX", false, "A mailbox named \"INBOX\" already exists."},
      {ConfigMailbox::kFolder, "../escape", false, "The mailbox name \"../escape\" cannot be used as a file name."},
      {"mb_other", "Odd", false, "Unknown mailbox kind \"mb_other\"."},
  };
  // Each m is a local object. That relies on every case being refused, so the profile never keeps
  // it. The cases cover an empty name for each kind with its own text, a missing provider, a clash
  // with "Inbox" that ignores case, a name with path parts and an unknown kind.
  for (const auto& c : cases) {
    ConfigMailbox m(c.kind, c.name);
    if (c.withProvider) m.provider = s.acme;
    EXPECT_STREQ(s.profile.AddMailbox(&m), c.error) << c.name;
  }
  // Refused adds leave the list unchanged: it still holds only Inbox and Sent.
  EXPECT_EQ(s.profile.mailboxes.Count(), 2);
}

TEST(ConfigProfileRecords, RenamingAProviderRenamesItsListsAndSenders) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  // These files carry the provider's name in their names. Renaming the provider must rename them,
  // set the senders' provider name to the new name (though theirs was lower-case "acme") and keep
  // the mailbox pointing at the same object.
  WriteFile(folder / "Orbel.Acme.ngl", "groups");
  WriteFile(folder / "Orbel.Acme.ifl", "folders");
  EXPECT_STREQ(s.profile.RenameProvider(*s.acme, "Acme Mail"), "");
  EXPECT_STREQ(s.acme->name, "Acme Mail");
  EXPECT_TRUE(Exists(folder / "Orbel.Acme Mail.ngl"));
  EXPECT_TRUE(Exists(folder / "Orbel.Acme Mail.ifl"));
  EXPECT_FALSE(Exists(folder / "Orbel.Acme.ngl"));
  EXPECT_STREQ(s.profile.senders[0]->provider, "Acme Mail");
  EXPECT_EQ(s.inbox->provider, s.acme);

  auto* other = new ConfigProvider();
  other->name = "Other";
  ASSERT_STREQ(s.profile.AddProvider(other), "");
  // A name that differs only in case from an existing one is refused, and so is a name with a
  // slash. Either refusal leaves the name as it was.
  EXPECT_STRNE(s.profile.RenameProvider(*other, "acme mail"), "");
  EXPECT_STRNE(s.profile.RenameProvider(*other, "a/b"), "");
  EXPECT_STREQ(other->name, "Other");
}

TEST(ConfigProfileRecords, AProviderInUseCannotBeDeleted) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  // The delete is refused with its user-facing text while the inbox uses the provider. Once the
  // inbox is deleted, the delete succeeds and clears mainMailProvider and the senders' provider
  // names.
  EXPECT_STREQ(s.profile.DeleteProvider(s.acme),
               "Il provider è associato ad una o più caselle. Impossibile eliminarlo.");
  EXPECT_EQ(s.profile.providers.Count(), 1);
  s.profile.DeleteMailbox(s.inbox);
  EXPECT_STREQ(s.profile.DeleteProvider(s.acme), "");
  EXPECT_EQ(s.profile.providers.Count(), 0);
  EXPECT_EQ(s.profile.mainMailProvider, nullptr);
  EXPECT_STREQ(s.profile.senders[0]->provider, "");

  // Deleting the mailbox used as the sent folder clears profile.sentFolder as well.
  s.profile.DeleteMailbox(s.sent);
  EXPECT_EQ(s.profile.sentFolder, nullptr);
}

TEST(ConfigProfileRecords, RenamingAndDeletingSendersFollowsTheMailboxes) {
  TempFolder folder;
  SmallProfile s(folder.Path());
  ConfigSignature* home = s.profile.senders[1];
  s.profile.defaultMailSender = home;
  // The rename also rewrites the inbox's sender name. A second rename to "work" is refused because
  // it clashes with "Work" without regard to case.
  EXPECT_STREQ(s.profile.RenameSender(*home, "Private"), "");
  EXPECT_STREQ(s.inbox->sender, "Private");
  EXPECT_STRNE(s.profile.RenameSender(*home, "work"), "");
  // Deleting the sender clears both the profile's default sender and the inbox's sender name.
  s.profile.DeleteSender(home);
  EXPECT_EQ(s.profile.defaultMailSender, nullptr);
  EXPECT_STREQ(s.inbox->sender, "");
}

TEST(ConfigProfileRecords, LabelsAreTheFiveDefaultsAfterEveryLoad) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  ConfigProfile profile(folder.Path().c_str());
  // A label is removed and another's colour is changed before the save. Loading must still give
  // the five defaults below, whatever the file held.
  profile.labels.DeleteAt(0);
  profile.labels[0]->colour1 = 1;
  GString error;
  ASSERT_TRUE(profile.Save(path.c_str(), error));
  ASSERT_TRUE(profile.Load(path.c_str()));
  const struct {
    const char* key;
    const char* text;
    int32_t priority, colour1, colour2;
  } labels[] = {
      {"Important 1", "Importante 1 (colore rosso)", 50, 0x0000DC, 0x00FFFF},
      {"Important 2", "Importante 2 (colore blu)", 40, 0xDC0000, 0xFFFF00},
      {"Important 3", "Importante 3 (colore verde)", 30, 0x228B22, 0x00FF00},
      {"Important 4", "Importante 4 (colore arancio)", 20, 0x008CFF, 0x00A5FF},
      {"Important 5", "Importante 5 (colore viola)", 10, 0xFF00FF, 0xEE82EE},
  };
  ASSERT_EQ(profile.labels.Count(), 5);
  for (int i = 0; i < 5; ++i) {
    const ConfigLabel& l = *profile.labels[i];
    EXPECT_STREQ(l.name, labels[i].key);
    EXPECT_STREQ(l.text, labels[i].text);
    EXPECT_EQ(l.priority, labels[i].priority);
    EXPECT_TRUE(l.enabled);
    EXPECT_EQ(l.colour1, labels[i].colour1);
    EXPECT_EQ(l.colour2, labels[i].colour2);
  }
}

// Values read from the configuration file that would end a command line and
// start another are found when the mailbox is used, with the field named:
// the mailbox's own values, then its provider's service for its kind, whose
// user and password count only where the mailbox has none of its own.
TEST(ConfigMailbox, ValuesThatWouldBreakACommandLineAreFoundBeforeUse) {
  // A value with CR LF followed by a further command. The check must report the field without
  // putting that command into its message.
  const char* const kBad = "x\r\nDELE 1";
  const struct {
    const char* kind;
    std::function<void(ConfigMailbox&, ConfigProvider&)> damage;
    const char* error;  // "" for none
  } cases[] = {
      {ConfigMailbox::kPop3, [](ConfigMailbox&, ConfigProvider&) {}, ""},
      {ConfigMailbox::kPop3, [&](ConfigMailbox& m, ConfigProvider&) { m.account = kBad; }, "field \"account\" holds"},
      {ConfigMailbox::kPop3, [](ConfigMailbox& m, ConfigProvider&) { m.account = "anna\n"; }, "field \"account\""},
      {ConfigMailbox::kPop3, [&](ConfigMailbox& m, ConfigProvider&) { m.password = kBad; }, "field \"password\""},
      {ConfigMailbox::kImap4, [&](ConfigMailbox& m, ConfigProvider&) { m.serverMailbox = kBad; },
       "field \"server-mailbox\""},
      {ConfigMailbox::kRss, [](ConfigMailbox& m, ConfigProvider&) { m.uri = "http://feed.test/\r\nHost: x"; },
       "field \"url\""},
      {ConfigMailbox::kPop3, [&](ConfigMailbox&, ConfigProvider& p) { p.Get(ConfigProvider::kPop3).host = kBad; },
       "field \"pop3-host\" of provider \"Acme\" holds"},
      {ConfigMailbox::kPop3,
       [&](ConfigMailbox& m, ConfigProvider& p) {
         m.account = "";
         p.Get(ConfigProvider::kPop3).user = kBad;
       },
       "field \"pop3-user\" of provider \"Acme\""},
      // The mailbox's own account is what a connection sends.
      {ConfigMailbox::kPop3, [&](ConfigMailbox&, ConfigProvider& p) { p.Get(ConfigProvider::kPop3).user = kBad; }, ""},
      {ConfigMailbox::kImap4,
       [&](ConfigMailbox& m, ConfigProvider& p) {
         m.password = "";
         p.Get(ConfigProvider::kImap4).password = kBad;
       },
       "field \"imap-password\" of provider \"Acme\""},
      // Another service's value is not used by this mailbox.
      {ConfigMailbox::kImap4, [&](ConfigMailbox&, ConfigProvider& p) { p.Get(ConfigProvider::kPop3).host = kBad; }, ""},
      // A newsgroup's account is its name; the log-in is the service's.
      {ConfigMailbox::kNntp, [&](ConfigMailbox&, ConfigProvider& p) { p.Get(ConfigProvider::kNntp).user = kBad; },
       "field \"nntp-user\" of provider \"Acme\""},
      {ConfigMailbox::kNntp, [&](ConfigMailbox& m, ConfigProvider&) { m.account = "comp.lang.c\r\nLIST"; },
       "field \"account\""},
  };
  // Each case uses its own folder and profile. All four services get the same valid host, user and
  // password, so only the damaged value is bad.
  for (const auto& c : cases) {
    TempFolder folder;
    const std::string path = folder / "Orbel.cfg";
    {
      ConfigProfile written(folder.Path().c_str());
      auto* provider = new ConfigProvider();
      provider->name = "Acme";
      for (int32_t s = 0; s < ConfigProvider::kServiceCount; ++s) {
        provider->SetService(static_cast<ConfigProvider::Service>(s), true, "server.acme.test", 0, true, "acme-user",
                             "acme-pw", 0, false);
      }
      ASSERT_STREQ(written.AddProvider(provider), "");
      auto* mailbox = new ConfigMailbox(c.kind, "Box");
      if (mailbox->NeedsProvider()) mailbox->provider = provider;
      mailbox->account = mailbox->IsNntp() ? "comp.lang.c" : "anna";
      mailbox->password = mailbox->IsNntp() ? "" : "box-pw";
      mailbox->serverMailbox = mailbox->IsImap4() ? "INBOX" : "";
      mailbox->uri = mailbox->IsRss() ? "http://feed.test/rss" : "";
      // The damage is applied after the valid values are set and before the save, so it reaches
      // the file like any stored value.
      c.damage(*mailbox, *provider);
      ASSERT_STREQ(written.AddMailbox(mailbox), "");
      GString error;
      ASSERT_TRUE(written.Save(path.c_str(), error)) << error.Buffer();
    }
    // The check runs on a freshly loaded copy, so the value passes through the file format before
    // CommandValueError sees it.
    ConfigProfile read(folder.Path().c_str());
    ASSERT_TRUE(read.Load(path.c_str()));
    const GString error = read.FindMailbox("Box")->CommandValueError();
    // An empty expected text means the mailbox must pass.
    if (*c.error == 0) {
      EXPECT_STREQ(error, "") << c.kind;
      continue;
    }
    EXPECT_NE(std::string(error.Buffer()).find(c.error), std::string::npos) << error.Buffer();
    // The message must name the refused characters and must not contain the text after the line
    // end.
    EXPECT_NE(std::string(error.Buffer()).find("CR, LF or NUL"), std::string::npos) << error.Buffer();
    EXPECT_EQ(std::string(error.Buffer()).find("DELE"), std::string::npos) << "the error shows the value";
  }
}

// The POP3 agent of such a mailbox does not even connect: its error names
// the field (the port has nothing listening, so a connection would fail
// with the socket's error instead).
TEST(ConfigMailbox, AnAgentRefusesValuesThatWouldBreakACommandLine) {
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname reads
  // back. Closing the socket leaves nothing listening there.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(probe);

  TempFolder folder;
  ConfigProvider provider;
  provider.name = "Acme";
  // ntohs turns the port from network to host order. User and password are empty and there is no
  // SSL, so only the mailbox's own account and password carry the bad values.
  provider.SetService(ConfigProvider::kPop3, true, "127.0.0.1", ntohs(address.sin_port), false, "", "", 0, false);
  const struct {
    const char* account;
    const char* password;
    const char* field;
  } cases[] = {
      {"anna\r\nDELE 1", "pw", "field \"account\""},
      {"anna", "pw\nDELE 1", "field \"password\""},
  };
  for (const auto& c : cases) {
    ConfigMailbox mailbox(ConfigMailbox::kPop3, "Inbox");
    mailbox.provider = &provider;
    mailbox.account = c.account;
    mailbox.password = c.password;
    AgentPOP agent;
    agent.Init(nullptr, &mailbox, folder.Path().c_str(), 0);
    // Connect returns 2 and the error names the field. A real attempt would fail with the socket's
    // error instead, so this shows no connection was tried.
    EXPECT_EQ(agent.Connect(), 2u) << c.field;
    EXPECT_NE(std::string(agent.GetErrorText().Buffer()).find(c.field), std::string::npos)
        << agent.GetErrorText().Buffer();
    EXPECT_FALSE(agent.IsConnected());
  }
}

}  // namespace
