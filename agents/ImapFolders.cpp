#include "agents/ImapFolders.h"

#include <functional>

#include "agents/ConnectionOptions.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "config/ConfigProvider.h"
#include "config/ImapFolderList.h"
#include "protocols/GImapClient.h"

namespace {

constexpr const char* kLogLabel = "ImapList";

// The user and password for the provider's IMAP4 server: the service's own,
// else those of the first IMAP mailbox of the provider that has a user.
// False with the reason when there are none or they cannot be used.
bool FindLogin(const ConfigProfile& profile, const ConfigProvider& provider, GString& user, GString& password,
               GString& error) {
  const ConfigProvider::ServiceRecord& service = provider.Get(ConfigProvider::kImap4);
  if (!service.user.IsEmpty()) {
    if (service.passwordUnavailable) {
      error = GString("The IMAP4 password of provider ") + provider.name + " " + ConfigMailbox::kKeyringUnreadableText;
      return false;
    }
    user = service.user;
    password = service.password;
    return true;
  }
  for (int32_t i = 0; i < profile.mailboxes.Count(); ++i) {
    const ConfigMailbox* mailbox = profile.mailboxes[i];
    if (mailbox == nullptr || !mailbox->IsImap4() || mailbox->provider != &provider || mailbox->account.IsEmpty()) {
      continue;
    }
    if (mailbox->passwordUnavailable) {
      error = GString("The password of mailbox ") + mailbox->name + " " + ConfigMailbox::kKeyringUnreadableText;
      return false;
    }
    user = mailbox->account;
    password = mailbox->password;
    return true;
  }
  error = GString("Provider ") + provider.name +
          " has no IMAP4 user: set one for its IMAP4 service or add an IMAP mailbox with an account.";
  return false;
}

// Connects and logs in, runs work, logs out. The first failure wins; a
// failed logout after the work succeeded is reported too, since a folder
// operation may not have reached the server's disk before it.
uint32_t WithSession(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider, GString& error,
                     const std::function<uint32_t(GImapClient&)>& work) {
  error = "";
  const ConfigProvider::ServiceRecord& service = provider.Get(ConfigProvider::kImap4);
  if (service.host.IsEmpty()) {
    error = GString("Provider ") + provider.name + " has no IMAP4 server.";
    return 1;
  }
  if (!ConfigProvider::IsCommandSafe(service.host)) {
    error = GString("The IMAP4 server of provider ") + provider.name + " " + ConfigProvider::kCommandUnsafeText;
    return 1;
  }
  GString user, password;
  if (!FindLogin(profile, provider, user, password, error)) return 1;

  const uint32_t port = static_cast<uint32_t>(service.port > 0 ? service.port
                                                               : ConfigProvider::DefaultPort(ConfigProvider::kImap4));
  const ConnectionOptions options = ConnectionOptionsFor(app, &provider);
  GImapClient client;
  client.setUp(kLogLabel, service.host, port, user, password, service.UseSsl());
  client.setTlsOptions(options.tls);
  client.setStartTls(options.imapStartTls);

  uint32_t code = client.connect();
  if (code == 0) code = client.login();
  if (code == 0) code = work(client);
  if (code != 0) {
    error = client.errorText();
    client.logout();
    if (error.IsEmpty()) error = "The IMAP4 server refused the operation.";
    return code;
  }
  code = client.logout();
  if (code != 0) error = client.errorText();
  return code;
}

bool CheckName(const char* name, GString& error) {
  if (name == nullptr || *name == 0) {
    error = "A folder name is required.";
    return false;
  }
  if (!ConfigProvider::IsCommandSafe(name)) {
    error = GString("The folder name ") + ConfigProvider::kCommandUnsafeText;
    return false;
  }
  return true;
}

// Keeps a saved list in step with a folder created or deleted at the server,
// so the chooser does not offer a folder that is gone. A created folder gets
// the delimiter of its siblings and no flags until the next download. A list
// that cannot be read or written is left for the next download to replace.
void UpdateSavedList(const char* configFolder, const char* providerName, const char* name, bool created) {
  if (configFolder == nullptr || !ImapFolderList::Exists(configFolder, providerName)) return;
  ImapFolderList list;
  if (!list.Load(configFolder, providerName)) return;
  bool changed = false;
  char delimiter = 0;
  for (size_t i = list.folders.size(); i-- > 0;) {
    if (list.folders[i].delimiter != 0) delimiter = list.folders[i].delimiter;
    if (list.folders[i].name != name) continue;
    if (created) return;
    list.folders.erase(list.folders.begin() + static_cast<std::ptrdiff_t>(i));
    changed = true;
  }
  if (created) {
    ImapFolderEntry entry;
    entry.name = name;
    entry.delimiter = delimiter;
    list.folders.push_back(std::move(entry));
    changed = true;
  }
  if (changed) list.Save(configFolder, providerName);
}

}  // namespace

uint32_t DownloadImapFolders(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                             const char* configFolder, ImapFolderList& list, GString& error) {
  std::vector<GImapClient::Folder> folders;
  const uint32_t code =
      WithSession(app, profile, provider, error, [&folders](GImapClient& client) { return client.listFolders(folders); });
  if (code != 0) return code;
  list.folders.clear();
  list.folders.reserve(folders.size());
  for (GImapClient::Folder& folder : folders) {
    ImapFolderEntry entry;
    entry.name = folder.name;
    entry.attributes = folder.attributes;
    entry.delimiter = folder.delimiter;
    entry.noSelect = folder.noSelect;
    list.folders.push_back(std::move(entry));
  }
  list.downloadTime = platform::CurrentLocalTime();
  if (!list.Save(configFolder, provider.name)) {
    error = GString("The folder list could not be saved: ") + list.LastError();
    return 1;
  }
  return 0;
}

uint32_t CreateImapFolder(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                          const char* configFolder, const char* name, GString& error) {
  if (!CheckName(name, error)) return 1;
  const uint32_t code =
      WithSession(app, profile, provider, error, [name](GImapClient& client) { return client.createFolder(name); });
  if (code == 0) UpdateSavedList(configFolder, provider.name, name, true);
  return code;
}

uint32_t DeleteImapFolder(GWinApp* app, const ConfigProfile& profile, const ConfigProvider& provider,
                          const char* configFolder, const char* name, GString& error) {
  if (!CheckName(name, error)) return 1;
  const uint32_t code =
      WithSession(app, profile, provider, error, [name](GImapClient& client) { return client.deleteFolder(name); });
  if (code == 0) UpdateSavedList(configFolder, provider.name, name, false);
  return code;
}
