// The passes a check runs after the synchronisation: the filter pass (the
// user's filters decide, message by message, what is deleted at the server,
// downloaded, marked or labelled) and the plain download pass of a mailbox
// without filters.
//
// The filter pass asks the filters first with what the index entry holds
// (the header summary of the listing); only a filter that answers that it
// needs the headers or the body makes the message come down before the
// mailbox's own download. So a rule on the sender deletes at the server a
// message that was never retrieved.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/GString.h"

class AgentServer;
class ConfigFilter;
class ConfigProfile;
class GContactList;
class GTask;
struct FilterContext;
struct FilterInput;

// What the passes need besides the agent; everything is owned elsewhere.
struct FilterEnvironment {
  ConfigProfile* profile = nullptr;           // the filters; null: no filter applies
  const GContactList* addressBook = nullptr;  // null: no address is in the address book
  // Set when filters changed (match counts, rules added by list actions):
  // whoever owns the configuration saves it.
  std::atomic<bool>* changed = nullptr;
  // Stands in for the profile's MatchingFilters when set (tests).
  std::function<int32_t(const char* mailboxName, const FilterInput&, const FilterContext&,
                        std::vector<ConfigFilter*>& matching)>
      match;
};

namespace filterpass {

enum class Scope {
  kNew,     // the entries marked new
  kAll,     // every visible entry
  kListed,  // the entries named, without downloading
};

// Texts.
constexpr const char* kTextFilter = "#18340#Filtro {1}";
constexpr const char* kTextFilterProgress = "#19025#Filtri: {1}%";
constexpr const char* kTextFilterMissing = "#18370#Filtro non trovato {1}";
constexpr const char* kTextUnknownAction = "#18375#Azione sconosciuta {1}";
constexpr const char* kTextForwardNeedsOutbox = "#19240#L'inoltro necessita della cartella della posta in uscita.";
constexpr const char* kTextFolderMissing = "#18315#Errore cercando la cartella";
constexpr const char* kTextFolderNotOpened = "#18040#Errore aprendo la cartella";
constexpr const char* kTextNamedFolderMissing = "#18345#Errore cercando la cartella {1}";
constexpr const char* kTextNamedFolderNotOpened = "#18355#Errore aprendo la cartella {1}";

// Filter action codes.
constexpr int32_t kActionCopyToFolder = 5;
constexpr int32_t kActionMoveToFolder = 6;
constexpr int32_t kActionDeleteAtServer = 7;
constexpr int32_t kActionNoDownload = 12;
constexpr int32_t kActionAddThread = 13;
constexpr int32_t kActionAddBranch = 16;
constexpr int32_t kActionIgnoreThread = 17;
constexpr int32_t kActionIgnoreBranch = 18;
constexpr int32_t kActionAddSender = 19;
constexpr int32_t kActionIgnoreSender = 20;
constexpr int32_t kActionMailboxDefault = 24;
constexpr int32_t kActionMarkRead = 27;
constexpr int32_t kActionLabel = 28;
constexpr int32_t kActionToCache = 29;
constexpr int32_t kActionDeleteFromCache = 30;
constexpr int32_t kActionForward = 31;
constexpr int32_t kActionMarkUnread = 35;

// Rule field codes an action's part uses.
constexpr int32_t kPartPreview = 1;
constexpr int32_t kPartWhole = 4;
constexpr int32_t kPartHeaders = 11;

// The most body text handed to the filters.
constexpr int32_t kMaxBodyBytes = 1 << 20;

// The filter pass over the scope's entries (ids names them for kListed).
// Returns 0, or the first failing agent operation's code; a failure that
// drops the connection ends the pass. A stop request ends it with 1.
uint32_t RunFilterPass(AgentServer& agent, GTask* task, Scope scope, const std::vector<GString>* ids,
                       const FilterEnvironment& environment);

// The download pass: the download folder's check, then the entries marked
// new (all of them with all) retrieved as the check mode asks.
uint32_t RunDownloadPass(AgentServer& agent, GTask* task, bool all, const FilterEnvironment& environment);

// Commands 0x40f / 0x41f: the filter pass when the mailbox applies filters,
// otherwise the download pass when it downloads.
uint32_t RunCheckPass(AgentServer& agent, GTask* task, bool all, const FilterEnvironment& environment);

}  // namespace filterpass
