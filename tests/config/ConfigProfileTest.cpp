/*
 * Tests that ConfigProfile loads every known file format and saves only the current one. The
 * format-50 fixture is read and written back byte for byte, with owner-only permissions and no
 * backup left. Older formats are first copied aside under a suffix naming their format, then
 * converted, some taking extra values from an application profile ini. A missing file gives the
 * defaults. ExpectSharedSettings holds the values the format-50 and format-48 fixtures share, so
 * both loads are checked the same way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "config/ConfigProfile.h"
#include "tests/config/ConfigTestHelpers.h"

namespace {

using configtest::Bytes;
using configtest::Exists;
using configtest::MessageBoxCatcher;
using configtest::ReadFile;
using configtest::TempFolder;
using configtest::WriteFile;

// Gives the permission bits, for example 0600, or -1 when stat fails.
int ModeOf(const std::string& path) {
  struct stat st;
  // Masking with 0777 drops the file type bits from st_mode.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// The values of the format-50 fixture that the format-48 one shares.
void ExpectSharedSettings(const ConfigProfile& p, const std::string& folder) {
  // An ASSERT failing here ends only this helper; the calling test goes on and still reports the
  // failure.
  ASSERT_EQ(p.tabs.Count(), 2);
  EXPECT_STREQ(p.tabs[0]->name, "Main");
  EXPECT_STREQ(p.tabs[1]->name, "News");
  EXPECT_EQ(p.tabs[1]->position, 1);
  EXPECT_EQ(p.tabs[1]->flags, 5);

  ASSERT_EQ(p.providers.Count(), 1);
  // The fixture has one provider, so the checks below take it by index.
  const ConfigProvider& acme = *p.providers[0];
  EXPECT_STREQ(acme.kind, "provider");
  EXPECT_STREQ(acme.name, "Acme");
  // In memory POP3, IMAP4, SMTP, NNTP; in the file POP3, SMTP, NNTP, IMAP4.
  const struct {
    ConfigProvider::Service service;
    const char* host;
    int32_t port;
    bool auth;
    const char* user;
    const char* password;
    int32_t maxConnections;
  } services[] = {
      {ConfigProvider::kPop3, "pop.acme.test", 995, true, "anna", "pop-secret", 0},
      {ConfigProvider::kImap4, "imap.acme.test", 993, false, "anna", "imap-secret", 0},
      {ConfigProvider::kSmtp, "smtp.acme.test", 465, true, "anna@acme.test", "smtp-secret", 0},
      {ConfigProvider::kNntp, "news.acme.test", 563, false, "", "", 4},
  };
  for (const auto& s : services) {
    // Get picks a record by service, so the file's order of services does not matter here.
    const ConfigProvider::ServiceRecord& r = acme.Get(s.service);
    EXPECT_TRUE(r.enabled) << s.host;
    EXPECT_STREQ(r.host, s.host);
    EXPECT_EQ(r.port, s.port) << s.host;
    EXPECT_EQ(r.authRequired, s.auth) << s.host;
    EXPECT_STREQ(r.user, s.user);
    EXPECT_STREQ(r.password, s.password);
    EXPECT_TRUE(r.UseSsl()) << s.host;
    EXPECT_EQ(r.maxConnections, s.maxConnections) << s.host;
  }

  ASSERT_EQ(p.mailboxes.Count(), 10);
  const char* kinds[] = {"mb_pop", "mb_imap", "mb_nntp", "mb_rss", "mb_folder",
                         "mb_folder", "mb_folder", "mb_dbx", "mb_mbox", "mb_view"};
  for (int i = 0; i < 10; ++i) EXPECT_STREQ(p.mailboxes[i]->kind, kinds[i]) << i;
  // FindMailbox is given "inbox anna" here and "Work" in the keyring tests, while this lookup
  // passes "WORK", so names are matched ignoring case.
  const ConfigMailbox& pop = *p.FindMailbox("inbox anna");
  EXPECT_TRUE(pop.IsPop3() && pop.IsRemoteMail() && !pop.IsNewsLike());
  EXPECT_EQ(pop.provider, &acme);
  EXPECT_EQ(pop.checkInterval, 300);
  EXPECT_STREQ(pop.account, "anna");
  EXPECT_STREQ(pop.password, "mb-pop-pw");
  EXPECT_EQ(pop.numTotalMessages, 10);
  EXPECT_EQ(pop.numNewMessages, 2);
  // The limit is held in bytes: 100 KiB is 102400.
  EXPECT_EQ(pop.downloadLimit, 100 * 1024);
  // tab is a pointer into p.tabs, resolved from the file while loading.
  EXPECT_EQ(pop.tab, p.tabs[0]);
  EXPECT_EQ(pop.cacheIndexHiddenCount, 1);
  EXPECT_EQ(pop.syncOptions, 8);
  EXPECT_EQ(pop.filterOptions, 1);
  EXPECT_EQ(pop.lastIncoming, 8);

  const ConfigMailbox& imap = *p.FindMailbox("WORK");
  EXPECT_STREQ(imap.serverMailbox, "Inbox");
  EXPECT_EQ(imap.viewOption1, 1);
  EXPECT_EQ(imap.viewOption2, 2);
  EXPECT_FALSE(imap.viewOption3);
  // -1 is kept as it is, not clamped.
  EXPECT_EQ(imap.cacheCapacity, -1);
  EXPECT_EQ(imap.cacheMemoryLevel, 20);

  const ConfigMailbox& news = *p.FindMailbox("comp.lang.c++");
  EXPECT_TRUE(news.IsNntp() && news.IsNewsLike());
  EXPECT_EQ(news.tab, p.tabs[1]);
  EXPECT_EQ(news.flags, ConfigMailbox::kFlagNoMainNewsProvider);
  EXPECT_EQ(news.filterOptions, 13);

  const ConfigMailbox& rss = *p.FindMailbox("Feed");
  EXPECT_TRUE(rss.IsRss());
  // RSS mailboxes have no provider.
  EXPECT_EQ(rss.provider, nullptr);
  EXPECT_STREQ(rss.uri, "https://feed.acme.test/rss.xml");

  const ConfigMailbox& sent = *p.FindMailbox("Sent");
  EXPECT_TRUE(sent.IsFolder());
  EXPECT_EQ(sent.uri, GString((folder + "Orbel.Folders/Sent/").c_str()));  // written empty, derived on reading
  EXPECT_EQ(sent.numNewMessages, 1);  // a received-mail folder keeps its count
  // Drafts has no tab of its own; TabOf falls back to the first tab.
  EXPECT_EQ(p.FindMailbox("Drafts")->tab, nullptr);
  EXPECT_EQ(p.TabOf(*p.FindMailbox("Drafts")), p.tabs[0]);
  EXPECT_STREQ(p.FindMailbox("Old DBX")->uri, "/home/anna/old/Inbox.dbx");
  EXPECT_FALSE(p.FindMailbox("Old DBX")->active);
  EXPECT_STREQ(p.FindMailbox("Old mbox")->uri, "/home/anna/mbox");
  EXPECT_TRUE(p.FindMailbox("Unread")->IsView());
  EXPECT_EQ(p.FindMailbox("Unread")->showWhat, 2);

  ASSERT_EQ(p.senders.Count(), 2);
  EXPECT_STREQ(p.senders[0]->fullName, "Anna Rossi");
  EXPECT_STREQ(p.senders[0]->signature, "-- \r\nAnna Rossi");
  EXPECT_TRUE(p.senders[0]->autoSignature);
  EXPECT_EQ(p.senders[1]->flags, 2);

  // Default senders and main providers are resolved to pointers into the profile's own lists.
  EXPECT_EQ(p.defaultMailSender, p.senders[0]);
  EXPECT_EQ(p.defaultNewsSender, p.senders[1]);
  EXPECT_EQ(p.mainMailProvider, &acme);
  EXPECT_EQ(p.mainNewsProvider, &acme);
  // The archive and trash folders are not set in the fixture, so they stay null.
  EXPECT_EQ(p.archiveFolder, nullptr);
  EXPECT_EQ(p.sentFolder, &sent);
  EXPECT_EQ(p.outboxFolder, p.FindMailbox("Outbox"));
  EXPECT_EQ(p.trashFolder, nullptr);
  EXPECT_EQ(p.draftsFolder, p.FindMailbox("Drafts"));

  const ConfigOptions& o = p.options;
  // Index 1 of notices and of styles is checked against the fixture's non-default values.
  EXPECT_EQ(o.notices[1].beeps, 2);
  EXPECT_TRUE(o.notices[1].playFile);
  EXPECT_STREQ(o.notices[1].file, "/usr/share/sounds/new.wav");
  EXPECT_EQ(o.notices[1].balloon, 2);
  EXPECT_EQ(o.notices[3].further, 7);
  EXPECT_FALSE(o.notices[2].showWindow);
  EXPECT_EQ(o.placements[0].bottom, 700);
  EXPECT_EQ(o.placements[0].left, 10);
  EXPECT_EQ(o.placements[0].right, 900);
  EXPECT_EQ(o.placements[0].top, 20);
  EXPECT_EQ(o.placements[7].bottom, 406);
  EXPECT_TRUE(o.checkAllAtStart);
  EXPECT_TRUE(o.styles[0].useFont);
  EXPECT_STREQ(o.styles[0].font.faceName, "DejaVu Sans");
  EXPECT_EQ(o.styles[0].font.height, -13);
  EXPECT_EQ(o.styles[0].font.weight, 400);
  EXPECT_EQ(o.styles[1].textColour, 0xC80000);
  EXPECT_TRUE(o.styles[3].useBackgroundColour);
  EXPECT_EQ(o.styles[3].backgroundColour, 0xF0F0F0);
  EXPECT_TRUE(o.askPasswordAtStart);
  EXPECT_STREQ(o.startPassword, "start-pw");
  EXPECT_FALSE(o.mailboxUseTrash);
  EXPECT_TRUE(o.notificationIcon);
  EXPECT_STREQ(o.mediaPlaylist, "/home/anna/.orbel/Orbel.pl");
  EXPECT_EQ(p.flags, 1);
  EXPECT_STREQ(o.language1File, "Orbel.Language.English.txt");
  EXPECT_EQ(o.counter1, 19);
  EXPECT_EQ(o.counter2, 3);
  EXPECT_EQ(o.savedMoment.year, 2024);
  EXPECT_EQ(o.savedMoment.milliseconds, 250);

  // Proxy settings are reached through ProxySettings, not a public field.
  const GProxyConfig& proxy = p.ProxySettings();
  EXPECT_EQ(proxy.enabled, 1);
  ASSERT_EQ(proxy.items.Count(), 2);
  EXPECT_STREQ(proxy.items[0]->name, "Office HTTP");
  EXPECT_EQ(proxy.items[0]->kind, GProxyConfigItem::kHttp);
  EXPECT_EQ(proxy.items[0]->port, 3128u);
  EXPECT_EQ(proxy.items[0]->authenticate, 1);
  EXPECT_STREQ(proxy.items[0]->password, "http-pw");
  // current points at the second item, not at a copy of it.
  EXPECT_EQ(proxy.current, proxy.items[1]);
  EXPECT_STREQ(proxy.relayUrl, "https://relay.acme.test/Service1.svc");
  EXPECT_STREQ(proxy.relayPassword, "relay-pw");

  ASSERT_EQ(p.labels.Count(), 5);
  EXPECT_STREQ(p.labels[0]->name, "Important 1");
  EXPECT_EQ(p.labels[4]->colour2, 0xEE82EE);
}

// The current format loads and saves without conversion.
TEST(ConfigProfileFile, Format50IsReadAndWrittenBackByteForByte) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  const std::string fixture = Bytes(kConfig50Rows);
  WriteFile(path, fixture);

  ConfigProfile profile(folder.Path().c_str());
  ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
  ExpectSharedSettings(profile, folder.Path());
  EXPECT_STREQ(profile.FindMailbox("Inbox Anna")->sender, "Anna");
  EXPECT_STREQ(profile.FindMailbox("Inbox Anna")->saveCopyIn, "Sent");
  EXPECT_STREQ(profile.senders[0]->provider, "Acme");
  // No copy is made for the current format.
  EXPECT_FALSE(Exists(path + ".50"));

  GString error;
  ASSERT_TRUE(profile.Save(path.c_str(), error)) << error.Buffer();
  EXPECT_EQ(ReadFile(path), fixture);
  // A successful save leaves no backup beside the file.
  EXPECT_FALSE(Exists(path + ".backup"));
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(ModeOf(path), 0600);
}

TEST(ConfigProfileFile, Format48IsCopiedFirstAndConverted) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  const std::string fixture = Bytes(kConfig48Rows);
  WriteFile(path, fixture);

  ConfigProfile profile(folder.Path().c_str());
  ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
  // The untouched format-48 file is copied to ".48" before conversion.
  EXPECT_EQ(ReadFile(path + ".48"), fixture);
  // Loading does not rewrite the original file.
  EXPECT_EQ(ReadFile(path), fixture);
  ExpectSharedSettings(profile, folder.Path());
  // Format 48 has no room for a mailbox sender or a sender's provider, so these load empty.
  EXPECT_STREQ(profile.FindMailbox("Inbox Anna")->sender, "");
  EXPECT_STREQ(profile.senders[0]->provider, "");

  // With the values format 48 has no room for, the saved file is the format-50 one.
  profile.senders[0]->provider = "Acme";
  // The remaining values format 50 adds are set by hand, to match the format-50 fixture.
  profile.FindMailbox("Inbox Anna")->sender = "Anna";
  profile.FindMailbox("Inbox Anna")->saveCopyIn = "Sent";
  profile.FindMailbox("Work")->sender = "Anna";
  profile.FindMailbox("comp.lang.c++")->sender = "News Anna";
  GString error;
  ASSERT_TRUE(profile.Save(path.c_str(), error)) << error.Buffer();
  // The save writes format 50 and, with those values set, is identical to the format-50 fixture.
  EXPECT_EQ(ReadFile(path), Bytes(kConfig50Rows));
}

TEST(ConfigProfileFile, Format40TakesTheApplicationProfileAndTheOldRules) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  WriteFile(path, Bytes(kConfig40Rows));
  // The ini is passed by path, so its name is free; format 40 takes values the file does not hold
  // from its Provider., Mailbox. and window sections.
  const std::string ini = folder / "default.ini";
  WriteFile(ini,
            "[Provider.Acme]\nEnabled=1\nHost=imap.acme.test\nPort=993\nNntpMaxConnections=2\n"
            "[Mailbox.Inbox]\nServerMailbox=INBOX\nCacheDiskLevel=20\nCacheCapacity=-1\nVersion=3\n"
            "[MainWindow]\nShowStatusBar=0\nDisplayErrorsOptions=6\n"
            "[MessageListWindow]\nPreviewDelayTime=777\n");

  ConfigProfile profile(folder.Path().c_str());
  profile.SetApplicationProfile(ini.c_str());
  ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
  // The format-40 original is copied to ".40".
  EXPECT_TRUE(Exists(path + ".40"));

  // The RSS placeholder provider is dropped; its mailbox becomes an RSS channel.
  ASSERT_EQ(profile.providers.Count(), 1);
  const ConfigProvider& acme = *profile.providers[0];
  EXPECT_STREQ(acme.Get(ConfigProvider::kPop3).password, "pop-secret");
  // The service flags are reset to 0 on conversion.
  EXPECT_EQ(acme.Get(ConfigProvider::kPop3).serviceFlags, 0);
  // The IMAP4 values come from [Provider.Acme] in the ini.
  EXPECT_TRUE(acme.Get(ConfigProvider::kImap4).enabled);
  EXPECT_STREQ(acme.Get(ConfigProvider::kImap4).host, "imap.acme.test");
  EXPECT_EQ(acme.Get(ConfigProvider::kImap4).port, 993);
  // NntpMaxConnections=2 in the ini becomes the NNTP record's maxConnections.
  EXPECT_EQ(acme.Get(ConfigProvider::kNntp).maxConnections, 2);

  const ConfigMailbox& inbox = *profile.FindMailbox("Inbox");
  // These values come from [Mailbox.Inbox] in the ini.
  EXPECT_STREQ(inbox.serverMailbox, "INBOX");
  EXPECT_EQ(inbox.cacheDiskLevel, 20);
  EXPECT_EQ(inbox.cacheCapacity, -1);
  EXPECT_EQ(inbox.version, 3);
  EXPECT_EQ(inbox.viewOption2, -1);
  EXPECT_EQ(inbox.firstMessage, 1);  // derived from 5 messages, 1 new
  EXPECT_EQ(inbox.lastIncoming, 4);
  // Rebuilt check modes: it downloads to a named folder, and a filter applies.
  EXPECT_EQ(inbox.syncOptions, ConfigMailbox::kSyncList);
  EXPECT_EQ(inbox.filterOptions, ConfigMailbox::kFilterApply | ConfigMailbox::kFilterMarkFilteredRead);

  const ConfigMailbox& feed = *profile.FindMailbox("Feed");
  EXPECT_TRUE(feed.IsRss());
  EXPECT_EQ(feed.provider, nullptr);
  // The RSS channel gets syncOptions 1 and a disk level of 90, not the ini's Inbox values.
  EXPECT_EQ(feed.syncOptions, 1);
  EXPECT_EQ(feed.cacheDiskLevel, 90);

  const ConfigMailbox& saved = *profile.FindMailbox("Saved");
  EXPECT_EQ(saved.tab, profile.tabs[0]);  // its tab "Gone" does not exist
  // The new-message count is kept only for received-mail folders.
  EXPECT_EQ(saved.numNewMessages, 0);     // not a received-mail folder
  EXPECT_EQ(saved.cacheDiskLevel, 20);

  ASSERT_EQ(profile.filters.Count(), 1);
  const ConfigFilter& spam = *profile.filters[0];
  ASSERT_EQ(spam.rules.Count(), 1);
  EXPECT_STREQ(spam.rules[0]->text, "viagra");
  // The rule's match count and last-match time carry over from format 40.
  EXPECT_EQ(spam.rules[0]->matchCount, 2);
  EXPECT_EQ(spam.rules[0]->lastMatch.second, 5);
  ASSERT_EQ(spam.actions.Count(), 1);
  EXPECT_EQ(spam.actions[0]->code, 12);

  const ConfigOptions& o = profile.options;
  EXPECT_EQ(o.notices[3].beeps, 5);  // the newsgroup record copied into the RSS one
  EXPECT_EQ(o.notices[1].balloon, 2);
  EXPECT_EQ(o.placements[0].length, 44);
  EXPECT_EQ(o.placements[0].right, 800);
  // These options come from [MainWindow] and [MessageListWindow] in the ini.
  EXPECT_FALSE(o.mainShowStatusBar);
  EXPECT_EQ(o.errorNoticeSuppress, 6);
  EXPECT_EQ(o.previewDelay, 777);
  // Nothing in the ini sets this, so it takes the default of 5000.
  EXPECT_EQ(o.markAsReadDelay, 5000);
  EXPECT_EQ(o.counter1, 19);
  EXPECT_EQ(o.counter2, 0);
  // A first language other than English gets English as the second.
  EXPECT_STREQ(o.language1File, "Orbel.Language.Deutsch.txt");
  EXPECT_TRUE(o.language2InUse);
  EXPECT_STREQ(o.language2File, "Orbel.Language.English.txt");

  // The next save writes the current format, which reads back as it was.
  GString error;
  // This save writes format 50.
  ASSERT_TRUE(profile.Save(path.c_str(), error));
  const std::string saved50 = ReadFile(path);
  ConfigProfile again(folder.Path().c_str());
  ASSERT_TRUE(again.Load(path.c_str()));
  // The rebuilt filter options survive a reload.
  EXPECT_EQ(again.FindMailbox("Inbox")->filterOptions, inbox.filterOptions);
  ASSERT_TRUE(again.Save(path.c_str(), error));
  // A second save of the reloaded file gives the same bytes, so the conversion is stable.
  EXPECT_EQ(ReadFile(path), saved50);
}

TEST(ConfigProfileFile, Format47Build1PreparesTheCaches) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  WriteFile(path, Bytes(kConfig47Rows));
  const std::string ini = folder / "Orbel.ini";
  // This ini's SyncOptions=8 is not taken for build 1, where syncOptions is rebuilt as 1.
  WriteFile(ini, "[Mailbox.Inbox]\nCacheDiskLevel=20\nSyncOptions=8\n");
  ConfigProfile profile(folder.Path().c_str());
  profile.SetApplicationProfile(ini.c_str());
  // Catches the message box the invalid mailbox name raises.
  MessageBoxCatcher boxes;
  ASSERT_TRUE(profile.Load(path.c_str())) << profile.LoadError().Buffer();
  // The format-47 original is copied to ".47".
  EXPECT_TRUE(Exists(path + ".47"));

  const ConfigMailbox& inbox = *profile.FindMailbox("Inbox");
  EXPECT_TRUE(inbox.active);
  EXPECT_EQ(inbox.cacheDiskLevel, 90);  // raised from 20
  EXPECT_EQ(inbox.syncOptions, 1);      // build 1 keeps no check mode: rebuilt, no filter applies
  // A cache folder is created for each valid active mailbox.
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Orbel.Mailboxes/Inbox"));

  const ConfigMailbox& bad = *profile.FindMailbox("Bad:Name");
  EXPECT_FALSE(bad.active);
  // Exactly one box is shown, for the invalid name.
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_NE(boxes.Last().find("La casella Bad:Name non ha un nome valido."), std::string::npos) << boxes.Last();
  // No folder is created for a name holding a colon, and the mailbox is made inactive instead.
  EXPECT_FALSE(Exists(folder / "Orbel.Newsgroups/Bad:Name"));
  EXPECT_EQ(profile.options.notices[3].beeps, 6);  // before build 4 the RSS notice is the newsgroups'
  EXPECT_EQ(profile.options.notices[3].balloon, 2);
}

TEST(ConfigProfileFile, FilesBeforeHeadersAreReadFromTheFirstByte) {
  TempFolder folder;
  const std::string path = folder / "Orbel.cfg";
  const std::string body = Bytes(kConfig0Rows);
  // The same body behind the short headers "1.0" / "1.1", and with none at all.
  const struct {
    std::string prefix;
    const char* copy;
  } cases[] = {{"", ".0.0"}, {configtest::Str("1.1"), ".1.1"}};
  for (const auto& c : cases) {
    WriteFile(path, c.prefix + body);
    ConfigProfile profile(folder.Path().c_str());
    ASSERT_TRUE(profile.Load(path.c_str())) << c.copy << " " << profile.LoadError().Buffer();
    EXPECT_TRUE(Exists(path + c.copy));
    ASSERT_EQ(profile.tabs.Count(), 2);
    EXPECT_STREQ(profile.tabs[0]->name, "Caselle attive");
    EXPECT_STREQ(profile.tabs[1]->name, "Caselle non attive");
    const ConfigProvider& acme = *profile.providers[0];
    EXPECT_STREQ(acme.Get(ConfigProvider::kPop3).host, "pop.acme.test");
    // Files before headers default to no authentication, IMAP4 off on port 143 and an unknown
    // message count of -1.
    EXPECT_FALSE(acme.Get(ConfigProvider::kPop3).authRequired);
    EXPECT_FALSE(acme.Get(ConfigProvider::kImap4).enabled);
    EXPECT_EQ(acme.Get(ConfigProvider::kImap4).port, 143);
    const ConfigMailbox& inbox = *profile.FindMailbox("Inbox");
    EXPECT_EQ(inbox.numTotalMessages, -1);
    EXPECT_TRUE(inbox.manualCheck);
    EXPECT_TRUE(inbox.deleteFromServer);
    // Inbox has manual check, delete from server and a 65536-byte limit; Keep has none of these.
    EXPECT_EQ(inbox.downloadLimit, 65536);
    EXPECT_EQ(inbox.tab, profile.tabs[0]);
    EXPECT_STREQ(inbox.password, "mb-pop-pw");
    const ConfigMailbox& keep = *profile.FindMailbox("Keep");
    EXPECT_FALSE(keep.manualCheck);
    EXPECT_FALSE(keep.deleteFromServer);
    EXPECT_EQ(keep.downloadLimit, 0);
    EXPECT_TRUE(profile.options.checkAllAtStart);
    EXPECT_EQ(profile.defaultMailSender, profile.senders[0]);
    EXPECT_FALSE(profile.senders[0]->autoSignature);
  }
}

TEST(ConfigProfileFile, MissingFileGivesTheDefaults) {
  TempFolder folder;
  ConfigProfile profile(folder.Path().c_str());
  MessageBoxCatcher boxes;
  // A missing file loads as success with no box shown.
  ASSERT_TRUE(profile.Load((folder / "Orbel.cfg").c_str()));
  EXPECT_TRUE(boxes.Texts().empty());
  ASSERT_EQ(profile.tabs.Count(), 1);
  EXPECT_STREQ(profile.tabs[0]->name, "Principale");
  EXPECT_EQ(profile.providers.Count(), 0);
  EXPECT_EQ(profile.labels.Count(), 5);
  const ConfigOptions& o = profile.options;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(o.notices[k].beeps, 3);
    EXPECT_EQ(o.notices[k].balloon, 1);
    // Only the first two notices show a window by default.
    EXPECT_EQ(o.notices[k].showWindow, k < 2) << k;
  }
  EXPECT_FALSE(o.styles[0].useTextColour);
  EXPECT_EQ(o.styles[1].textColour, 0xC80000);
  EXPECT_EQ(o.styles[2].textColour, 0x646464);
  EXPECT_EQ(o.styles[3].textColour, 0x646400);
  EXPECT_FALSE(o.extraStyle.useFont || o.extraStyle.useTextColour || o.extraStyle.useBackgroundColour);
  const bool options[] = {o.checkDefaultMailProgram, o.showMainWindowAtStart, o.mailboxUseTrash,
                          o.mailboxConfirmDelete,    o.folderUseTrash,        o.folderConfirmDelete,
                          o.newsUseTrash,            o.newsConfirmDelete,     o.notificationIcon,
                          o.hideOnClose,             o.hideOnMinimise};
  // Expected defaults in the same order as options above: eleven values.
  const bool expected[] = {true, true, false, true, true, true, true, true, true, false, false};
  for (int i = 0; i < 11; ++i) EXPECT_EQ(options[i], expected[i]) << i;
  // The first three virus warnings add up to 3 and the last two to 0.
  EXPECT_EQ(o.virusWarnings[0] + o.virusWarnings[1] + o.virusWarnings[2], 3);
  EXPECT_EQ(o.virusWarnings[3] + o.virusWarnings[4], 0);
  EXPECT_TRUE(o.generalOptions[0] && !o.generalOptions[1] && !o.generalOptions[2]);
  // The default playlist sits in the configuration folder.
  EXPECT_STREQ(o.mediaPlaylist, (folder.Path() + "Orbel.pl").c_str());
  EXPECT_STREQ(o.mediaDevice, "cdaudio");
  EXPECT_TRUE(o.mediaOption);
  EXPECT_EQ(o.previewDelay, 200);
  EXPECT_EQ(o.markAsReadDelay, 5000);
  EXPECT_EQ(o.counter1, 19);
  EXPECT_EQ(profile.ProxySettings().enabled, 0);
  EXPECT_EQ(profile.ProxySettings().items.Count(), 0);

  // Saving the defaults writes no single proxy and the port 1080.
  GString error;
  // Saving and reloading the defaults leaves the single proxy off and its port at 1080.
  ASSERT_TRUE(profile.Save((folder / "Orbel.cfg").c_str(), error));
  ConfigProfile again(folder.Path().c_str());
  ASSERT_TRUE(again.Load((folder / "Orbel.cfg").c_str()));
  EXPECT_EQ(again.options.singleProxyInUse, 0);
  EXPECT_EQ(again.options.singleProxyPort, 1080);
}

}  // namespace
