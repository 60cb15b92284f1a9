// The folder operations of a provider's IMAP4 server against the test
// Dovecot: the list downloaded and saved with its flags, folders with
// non-ASCII names created and deleted, and who logs in.
#include <gtest/gtest.h>

#include <string>

#include "TestFiles.h"
#include "TestServers.h"
#include "agents/ImapFolders.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "config/ImapFolderList.h"
#include "platform/MessageBox.h"

namespace {

using orbel::test::TempFolder;

// "&" starts an escape in modified UTF-7; the letters need one.
const char* const kFolder = "Entwürfe & 日本";

platform::MessageBoxResult Quiet(const char*, const char*, platform::MessageBoxIcon, platform::MessageBoxButtons) {
  return platform::MessageBoxResult::Ok;
}

class ImapFoldersTest : public orbel::test::ServersTest {
 protected:
  void SetUp() override {
    ServersTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    previous_ = platform::SetMessageBoxHandler(&Quiet);
    provider_ = new ConfigProvider();
    provider_->name = "Local";
    provider_->SetService(ConfigProvider::kImap4, true, "127.0.0.1", servers().port("IMAP_PORT"), true,
                          servers().value("USER").c_str(), servers().value("PASSWORD").c_str(), 0, false);
    ASSERT_TRUE(profile_.AddProvider(provider_).IsEmpty());
    // Leftovers of an interrupted run.
    GString ignored;
    DeleteImapFolder(nullptr, profile_, *provider_, nullptr, Child().c_str(), ignored);
    DeleteImapFolder(nullptr, profile_, *provider_, nullptr, kFolder, ignored);
  }
  void TearDown() override {
    if (provider_ != nullptr) {
      GString ignored;
      DeleteImapFolder(nullptr, profile_, *provider_, nullptr, Child().c_str(), ignored);
      DeleteImapFolder(nullptr, profile_, *provider_, nullptr, kFolder, ignored);
    }
    platform::SetMessageBoxHandler(previous_);
  }

  const ImapFolderEntry* Find(const ImapFolderList& list, const std::string& name) const {
    for (const ImapFolderEntry& f : list.folders) {
      if (std::string(f.name.Buffer()) == name) return &f;
    }
    return nullptr;
  }
  uint32_t Download(ImapFolderList& list, GString& error) {
    return DownloadImapFolders(nullptr, profile_, *provider_, folder_.path().c_str(), list, error);
  }
  // A folder under kFolder, with the server's delimiter (learned from INBOX).
  std::string Child() const { return std::string(kFolder) + (delimiter_ != 0 ? delimiter_ : '/') + "Kind"; }

  TempFolder folder_;
  ConfigProfile profile_;
  ConfigProvider* provider_ = nullptr;
  char delimiter_ = 0;
  platform::MessageBoxHandler previous_ = nullptr;
};

// Download lists INBOX and a created non-ASCII folder, decoded, with the
// delimiter and flags; the saved list reads back the same; deleting removes
// the folder at the server and from the saved list.
TEST_F(ImapFoldersTest, DownloadCreateAndDeleteWithNonAsciiNames) {
  ImapFolderList list;
  GString error;
  ASSERT_EQ(0u, Download(list, error)) << error.Buffer();
  const ImapFolderEntry* inbox = Find(list, "INBOX");
  ASSERT_NE(inbox, nullptr);
  EXPECT_FALSE(inbox->noSelect);
  delimiter_ = inbox->delimiter;
  EXPECT_NE(delimiter_, 0);
  EXPECT_EQ(Find(list, kFolder), nullptr);

  ASSERT_EQ(0u, CreateImapFolder(nullptr, profile_, *provider_, folder_.path().c_str(), kFolder, error))
      << error.Buffer();
  ASSERT_EQ(0u, CreateImapFolder(nullptr, profile_, *provider_, folder_.path().c_str(), Child().c_str(), error))
      << error.Buffer();
  // Created folders join the saved list at once.
  ImapFolderList saved;
  ASSERT_TRUE(saved.Load(folder_.path().c_str(), "Local")) << saved.LastError().Buffer();
  ASSERT_NE(Find(saved, kFolder), nullptr);
  ASSERT_NE(Find(saved, Child()), nullptr);

  ASSERT_EQ(0u, Download(list, error)) << error.Buffer();
  const ImapFolderEntry* parent = Find(list, kFolder);
  const ImapFolderEntry* child = Find(list, Child());
  ASSERT_NE(parent, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->delimiter, delimiter_);
  EXPECT_NE(std::string(parent->attributes.Buffer()).find("\\HasChildren"), std::string::npos)
      << parent->attributes.Buffer();
  EXPECT_NE(std::string(child->attributes.Buffer()).find("\\HasNoChildren"), std::string::npos)
      << child->attributes.Buffer();

  ASSERT_TRUE(saved.Load(folder_.path().c_str(), "Local")) << saved.LastError().Buffer();
  ASSERT_EQ(saved.folders.size(), list.folders.size());
  for (size_t i = 0; i < list.folders.size(); ++i) {
    EXPECT_STREQ(saved.folders[i].name, list.folders[i].name);
    EXPECT_STREQ(saved.folders[i].attributes, list.folders[i].attributes);
    EXPECT_EQ(saved.folders[i].delimiter, list.folders[i].delimiter);
    EXPECT_EQ(saved.folders[i].noSelect, list.folders[i].noSelect);
  }

  ASSERT_EQ(0u, DeleteImapFolder(nullptr, profile_, *provider_, folder_.path().c_str(), Child().c_str(), error))
      << error.Buffer();
  ASSERT_EQ(0u, DeleteImapFolder(nullptr, profile_, *provider_, folder_.path().c_str(), kFolder, error))
      << error.Buffer();
  ASSERT_TRUE(saved.Load(folder_.path().c_str(), "Local"));
  EXPECT_EQ(Find(saved, kFolder), nullptr);
  ASSERT_EQ(0u, Download(list, error)) << error.Buffer();
  EXPECT_EQ(Find(list, kFolder), nullptr);
  EXPECT_EQ(Find(list, Child()), nullptr);
  EXPECT_NE(Find(list, "INBOX"), nullptr);
}

// Without a user on the service, the first IMAP mailbox of the provider
// that has one logs in.
TEST_F(ImapFoldersTest, LogsInWithTheFirstImapMailboxWhenTheServiceHasNoUser) {
  provider_->Get(ConfigProvider::kImap4).user = "";
  provider_->Get(ConfigProvider::kImap4).password = "";
  ImapFolderList list;
  GString error;
  EXPECT_NE(0u, Download(list, error));
  EXPECT_NE(std::string(error.Buffer()).find("no IMAP4 user"), std::string::npos) << error.Buffer();

  auto* pop = new ConfigMailbox(ConfigMailbox::kPop3, "Pop");
  pop->provider = provider_;
  pop->account = "nobody";
  ASSERT_TRUE(profile_.AddMailbox(pop).IsEmpty());
  auto* imap = new ConfigMailbox(ConfigMailbox::kImap4, "Imap");
  imap->provider = provider_;
  imap->account = servers().value("USER").c_str();
  imap->password = servers().value("PASSWORD").c_str();
  ASSERT_TRUE(profile_.AddMailbox(imap).IsEmpty());
  ASSERT_EQ(0u, Download(list, error)) << error.Buffer();
  EXPECT_NE(Find(list, "INBOX"), nullptr);
}

// A refused login is an error that never shows the password, and the list
// saved before stays as it was.
TEST_F(ImapFoldersTest, RefusedLoginKeepsTheSavedList) {
  ImapFolderList list;
  GString error;
  ASSERT_EQ(0u, Download(list, error)) << error.Buffer();
  const std::string before = orbel::test::ReadAll(ImapFolderList::ListPath(folder_.path().c_str(), "Local").Buffer());
  provider_->Get(ConfigProvider::kImap4).password = "wrong \"secret\" pw";
  ImapFolderList other;
  EXPECT_NE(0u, Download(other, error));
  EXPECT_FALSE(error.IsEmpty());
  EXPECT_EQ(std::string(error.Buffer()).find("secret"), std::string::npos) << error.Buffer();
  EXPECT_EQ(orbel::test::ReadAll(ImapFolderList::ListPath(folder_.path().c_str(), "Local").Buffer()), before);
}

}  // namespace
