/*
 * Runs the passes a check makes over a mailbox's index: the filter pass, the download pass and the
 * check that chooses between them. RunFilterPass locks the index for the whole walk and hands each
 * chosen entry to one MessagePass. MessagePass first asks the filters with the index entry alone,
 * and fetches headers or body into the cache only when a filter needs them. It then runs the
 * matching filters' actions, sets the read marks from the filter options, and finally downloads as
 * the sync mode asks, unless an action cancelled that download. The walk uses two things
 * MessagePass keeps: the first failing agent code, and whether the entry left the index.
 */
#include "agents/FilterPass.h"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_set>

#include "agents/AgentServer.h"
#include "agents/GCacheFolder.h"
#include "config/ConfigFilter.h"
#include "config/ConfigMailbox.h"
#include "config/ConfigProfile.h"
#include "foundation/GLogSink.h"
#include "foundation/GStringVector.h"
#include "foundation/GTask.h"
#include "message/GInternetMessage.h"
#include "message/MessageText.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace filterpass {
namespace {

// Progress is shown at most once per this interval, so a fast pass does not flood the status line.
constexpr uint64_t kProgressIntervalMs = 2000;

// A null task can never be asked to stop.
bool Stopped(GTask* task) { return task != nullptr && task->IsStopRequested(); }

bool ModeDownloads(const ConfigMailbox& mailbox) {
  // Listing alone does not count as downloading here; only full or preview sync does.
  return (mailbox.syncOptions & (ConfigMailbox::kSyncFull | ConfigMailbox::kSyncPreview)) != 0;
}

// Whether the entry's cached body already holds what lines asks for.
bool CachedEnough(const GInternetMessage& m, int32_t lines) {
  // With no cache file nothing is cached, whatever the level says.
  if (m.state.cacheFile.IsEmpty()) return false;
  // The lines value follows LineLimitFor: a negative value wants the complete message, 0 wants
  // headers only, and a positive count wants part of the body.
  const int32_t wanted = lines < 0 ? GMailboxIndex::kLevelComplete
                                   : (lines == 0 ? GMailboxIndex::kLevelHeader : GMailboxIndex::kLevelPart);
  return m.state.cacheLevel >= wanted;
}

// The download folder of the mailbox, when it names one: local folders
// cannot take messages yet, so a named one is reported as not opened.
uint32_t CheckDownloadFolder(AgentServer& agent, const FilterEnvironment& environment) {
  const ConfigMailbox& mb = *agent.Mailbox();
  if (!mb.downloadToFolder || mb.downloadFolder.IsEmpty()) return 0;
  const ConfigMailbox* folder =
      environment.profile != nullptr ? environment.profile->FindMailbox(mb.downloadFolder) : nullptr;
  // Both cases record an error and return 1, which makes RunDownloadPass stop before it retrieves
  // anything.
  agent.RecordError(agent.Translate(folder == nullptr ? kTextFolderMissing : kTextFolderNotOpened));
  return 1;
}

// One message through the filters. Returns 0 or the failing operation's
// code; gone is set when the message left the index.
class MessagePass {
 public:
  // mayDownload_ is false for the listed scope, so such a pass only reads what is already cached.
  MessagePass(AgentServer& agent, GTask* task, const FilterEnvironment& environment, bool mayDownload)
      : agent_(agent), task_(task), env_(environment), mayDownload_(mayDownload), mailbox_(*agent.Mailbox()) {
    // The filters made ready once for the whole pass.
    if (env_.profile != nullptr && !env_.match) plan_ = std::make_unique<FilterPlan>(*env_.profile, mailbox_.name);
  }

  uint32_t Run(GInternetMessage* m) {
    // These are reset here because one MessagePass serves every entry of the pass.
    result_ = 0;
    gone_ = false;
    noDownload_ = false;
    const int32_t lines = agent_.LineLimitFor(*m);
    std::vector<ConfigFilter*> matching;
    // The first round passes no body and no header names; a filter that needs more answers
    // kFilterNeedsHeaders or kFilterNeedsBody.
    int32_t code = Evaluate(FilterInput{m, false, nullptr, nullptr}, matching);
    GInternetMessage parsed;
    GString body;
    GStringVector names;
    // The list actions read about: the parsed copy once it has been fetched, otherwise the index
    // entry.
    const GInternetMessage* about = m;
    if (code == kFilterNeedsHeaders || code == kFilterNeedsBody) {
      const bool needsBody = code == kFilterNeedsBody;
      if (Fetch(m, needsBody, lines, parsed, body, names)) {
        about = &parsed;
        code = Evaluate(FilterInput{&parsed, true, &body, &names}, matching);
      } else {
        // A message that cannot be fetched or read counts as matching no filter.
        code = kFilterFalse;
      }
      // Stop when the entry left the index, or when a failure also dropped the connection; a
      // failure on a live connection still lets the read marks and the mode download run.
      if (gone_ || (result_ != 0 && !agent_.IsConnected())) return result_;
    }
    // kFilterTrue with an empty list counts as unmatched, so the unfiltered read mark applies.
    const bool matched = code == kFilterTrue && !matching.empty();
    if (matched) {
      for (ConfigFilter* filter : matching) {
        Apply(*filter, m, *about);
        if (gone_ || Stopped(task_)) return result_;
      }
    }
    const int32_t options = mailbox_.filterOptions;
    if (matched && (options & ConfigMailbox::kFilterMarkFilteredRead) != 0) agent_.MarkRead(m, true);
    if (!matched && (options & ConfigMailbox::kFilterMarkUnfilteredRead) != 0) agent_.MarkRead(m, true);
    // A no-download or delete-from-cache action sets noDownload_ and skips this final download.
    if (!noDownload_) DownloadAsMode(m, lines);
    return result_;
  }

  bool Gone() const { return gone_; }

 private:
  int32_t Evaluate(const FilterInput& input, std::vector<ConfigFilter*>& matching) {
    matching.clear();
    // With no profile and no test matcher, nothing can match.
    if (env_.profile == nullptr && !env_.match) return kFilterFalse;
    GStringVector notes;
    FilterContext context;
    context.profile = env_.profile;
    context.addressBook = env_.addressBook;
    context.now = platform::CurrentLocalTime();
    context.notes = &notes;
    // plan_ exists exactly when there is a profile and no matcher, so it is never null on this
    // branch.
    const int32_t code = env_.match ? env_.match(mailbox_.name, input, context, matching)
                                    : plan_->MatchingFilters(input, context, matching);
    // Match counts and times may have moved even when nothing matched.
    if (env_.changed != nullptr) env_.changed->store(true);
    // Notes collected by the filters are written to the log one per line, each prefixed with the
    // mailbox name.
    for (int32_t i = 0; i < notes.Count(); ++i) GLogWrite(mailbox_.name + ": " + notes.At(i));
    return code;
  }

  void Note(uint32_t code) {
    // Only the first failing code is kept; later codes are dropped.
    if (code != 0 && result_ == 0) result_ = code;
  }

  // A retrieve or delete can take the entry out of the index; gone_ makes Run and Apply stop at
  // their next check.
  bool StillThere(GInternetMessage* m) {
    if (agent_.Index().IndexOf(m) >= 0) return true;
    gone_ = true;
    return false;
  }

  // Brings the headers (or the body) of m into the cache, when they are not
  // there yet, and reads them for the filters.
  bool Fetch(GInternetMessage* m, bool needsBody, int32_t lines, GInternetMessage& parsed, GString& body,
             GStringVector& names) {
    // When the filter needs only headers but the mode downloads, the full line limit is fetched
    // now, so DownloadAsMode later finds it cached; otherwise only headers (0) are fetched.
    const int32_t wanted = needsBody || ModeDownloads(mailbox_) ? lines : 0;
    // The cache test uses what the filter needs, not wanted, so headers already cached satisfy a
    // header filter.
    if (!CachedEnough(*m, needsBody ? lines : 0)) {
      if (!mayDownload_) {
        GLogWrite(mailbox_.name + ": FILT: message " + m->uid + " is not cached; its filters are not applied");
        return false;
      }
      const uint32_t retrieved = agent_.RetrieveToCache(task_, m, wanted);
      if (!StillThere(m)) return false;
      // A nonzero retrieve code becomes the pass result, and the message is treated as unreadable.
      if (retrieved != 0) {
        Note(retrieved);
        return false;
      }
    }
    GString error;
    const GString path = agent_.Cache().Folder().PathOf(m->state.cacheFile.Buffer());
    if (!ReadFilterInput(path, parsed, body, names, kMaxBodyBytes, error)) {
      GLogWrite(mailbox_.name + ": FILT: message " + m->uid + ": " + error);
      return false;
    }
    // The parsed copy answers for the entry.
    parsed.uid = m->uid;
    parsed.size = m->size;
    parsed.number = m->number;
    parsed.state = m->state;
    return true;
  }

  void DownloadAsMode(GInternetMessage* m, int32_t lines) {
    if (!mayDownload_ || !ModeDownloads(mailbox_) || CachedEnough(*m, lines)) return;
    Note(agent_.RetrieveToCache(task_, m, lines));
    // The result is not needed here; callers check gone_.
    StillThere(m);
  }

  void Apply(ConfigFilter& filter, GInternetMessage* m, const GInternetMessage& about) {
    GString name;
    std::vector<ConfigFilter::Action> actions;
    {
      // Shared: an exclusive hold would make the pass copy the filter again.
      GSharedLockGuard hold(filter);
      name = filter.name;
      // The name and actions are copied under the lock, so no filter lock is held while the
      // actions call into the agent.
      for (int32_t i = 0; i < filter.actions.Count(); ++i) actions.push_back(*filter.actions[i]);
    }
    GLogWrite(GString("FILT: ") + mailbox_.name + " - Filter '" + name + "' applied to message " + m->uid);
    agent_.ShowStatus(GString::Format(agent_.Translate(kTextFilter), GFormatArg::Quoted(name)),
                      AgentServer::kStatusProgress);
    // Actions run in stored order; an action that removes the message ends the rest.
    for (const ConfigFilter::Action& action : actions) {
      Execute(action, m, about);
      if (gone_ || Stopped(task_)) return;
    }
  }

  void Fail(const GString& text) { agent_.RecordError(text); }

  void Execute(const ConfigFilter::Action& action, GInternetMessage* m, const GInternetMessage& about) {
    switch (action.code) {
      case kActionCopyToFolder:
      case kActionMoveToFolder: {
        // Local folders cannot take messages yet: a move that cannot copy
        // never deletes the original.
        const ConfigMailbox* folder =
            env_.profile != nullptr ? env_.profile->FindMailbox(action.text) : nullptr;
        // Copy and move only record an error; the message stays and the remaining actions still
        // run.
        Fail(GString::Format(agent_.Translate(folder == nullptr ? kTextNamedFolderMissing : kTextNamedFolderNotOpened),
                             GFormatArg::Quoted(action.text)));
        break;
      }
      case kActionDeleteAtServer: {
        // The third argument is true here and false for the cache deletion below.
        const uint32_t deleted = agent_.DeleteFromMailbox(task_, m, true);
        Note(deleted);
        StillThere(m);
        break;
      }
      case kActionNoDownload:
        noDownload_ = true;
        break;
      case kActionAddThread:
      case kActionAddBranch:
      case kActionIgnoreThread:
      case kActionIgnoreBranch:
      case kActionAddSender:
      case kActionIgnoreSender:
        // A false from ApplyListAction is reported as a missing filter named by action.text;
        // success flags the configuration for saving.
        if (env_.profile == nullptr || !env_.profile->ApplyListAction(action.text, action.code, about)) {
          Fail(GString::Format(agent_.Translate(kTextFilterMissing), GFormatArg::Quoted(action.text)));
        } else if (env_.changed != nullptr) {
          env_.changed->store(true);
        }
        break;
      case kActionMailboxDefault:
        // This downloads at once and only for a remote mailbox; a later no-download action cannot
        // undo a download that has already happened.
        if (!agent_.IsLocalFolder() && !mailbox_.IsFolder()) DownloadAsMode(m, agent_.LineLimitFor(*m));
        break;
      case kActionMarkRead:
        agent_.MarkRead(m, true);
        break;
      case kActionMarkUnread:
        agent_.MarkRead(m, false);
        break;
      case kActionLabel:
        agent_.SetLabel(m, action.text);
        break;
      case kActionToCache: {
        if (!mayDownload_) break;
        // -1 asks for the whole message.
        int32_t lines = -1;
        if (action.part == kPartPreview) {
          lines = AgentServer::kPreviewLines;
        } else if (action.part == kPartHeaders) {
          lines = 0;
        } else if (action.maxKB > 0 && m->size > action.maxKB * 1024) {
          lines = std::min(action.maxKB * 1024 / 50, AgentServer::kPreviewLines);
        }
        if (!CachedEnough(*m, lines)) {
          Note(agent_.RetrieveToCache(task_, m, lines));
          StillThere(m);
        }
        break;
      }
      case kActionDeleteFromCache:
        Note(agent_.DeleteFromMailbox(task_, m, false));
        StillThere(m);
        // This also cancels the final mode download, which would otherwise fetch the message back.
        noDownload_ = true;
        break;
      case kActionForward:
        // The message is never forwarded; the error names either the missing outbox or the outbox
        // that was not opened.
        if (env_.profile == nullptr || env_.profile->outboxFolder == nullptr) {
          Fail(agent_.Translate(kTextForwardNeedsOutbox));
        } else {
          Fail(GString::Format(agent_.Translate(kTextNamedFolderNotOpened),
                               GFormatArg::Quoted(env_.profile->outboxFolder->name)));
        }
        break;
      default:
        // An unknown code is reported by its number and does not stop the other actions.
        Fail(GString::Format(agent_.Translate(kTextUnknownAction), action.code));
        break;
    }
  }

  AgentServer& agent_;
  GTask* task_;
  // Held by reference, so the environment must outlive the pass.
  const FilterEnvironment& env_;
  bool mayDownload_;
  ConfigMailbox& mailbox_;
  // Null when a test matcher is set or there is no profile.
  std::unique_ptr<FilterPlan> plan_;
  uint32_t result_ = 0;
  bool gone_ = false;
  bool noDownload_ = false;
};

}  // namespace

uint32_t RunFilterPass(AgentServer& agent, GTask* task, Scope scope, const std::vector<GString>* ids,
                       const FilterEnvironment& environment) {
  GMailboxIndex& index = agent.Index();
  // The index stays locked for the whole pass, including the retrievals and deletions the actions
  // make.
  GLockGuard hold(index);
  MessagePass pass(agent, task, environment, scope != Scope::kListed);
  uint32_t result = 0;
  uint64_t lastProgress = platform::MonotonicMs();
  auto progress = [&](int32_t done, int32_t total) {
    const uint64_t now = platform::MonotonicMs();
    // The first report waits a full interval from the start; a total of 0 never reaches the
    // division.
    if (now - lastProgress < kProgressIntervalMs || total <= 0) return;
    lastProgress = now;
    // For example, 3 done of 8 shows 37%.
    agent.ShowStatus(GString::Format(agent.Translate(kTextFilterProgress), 100 * done / total),
                     AgentServer::kStatusProgress);
  };
  auto one = [&](GInternetMessage* m) {
    const uint32_t r = pass.Run(m);
    if (r != 0 && result == 0) result = r;
    // A failure ends the walk only when the connection has also gone.
    return r == 0 || agent.IsConnected();
  };
  if (scope == Scope::kListed) {
    const int32_t total = ids != nullptr ? static_cast<int32_t>(ids->size()) : 0;
    for (int32_t k = 0; k < total; ++k) {
      // A stop returns 1 even when an earlier message failed.
      if (Stopped(task)) return 1;
      const int32_t i = index.Find((*ids)[static_cast<size_t>(k)]);
      // Ids that are no longer in the index are skipped without notice.
      if (i < 0) continue;
      if (!one(index.At(i))) break;
      progress(k + 1, total);
    }
    return Stopped(task) ? 1 : result;
  }
  // Actions take entries out of the list as it is walked; an entry seen once
  // is never filtered twice, even when a reconnection reorders the index.
  std::unordered_set<std::string> seen;
  for (int32_t i = 0; i < index.Count();) {
    if (Stopped(task)) return 1;
    GInternetMessage* m = index.StateAt(i);
    if (m == nullptr || (scope == Scope::kNew && m->state.mark != GMailboxIndex::kMarkNew) ||
        !seen.insert(std::string(m->uid.Buffer())).second) {
      ++i;
      continue;
    }
    // The filters read the whole entry.
    m = index.At(i);
    const bool keepGoing = one(m);
    if (!keepGoing) break;
    // i moves on only when m is still at i; if m was removed, the entry that slid into i is tested
    // next, and the seen set stops any entry from running twice.
    if (i < index.Count() && index.StateAt(i) == m) ++i;
    // The total is the current count, which shrinks as entries leave.
    progress(i, index.Count());
  }
  return Stopped(task) ? 1 : result;
}

uint32_t RunDownloadPass(AgentServer& agent, GTask* task, bool all, const FilterEnvironment& environment) {
  // A nonzero value here is the folder check's 1, returned before any download.
  const uint32_t folder = CheckDownloadFolder(agent, environment);
  if (folder != 0) return folder;
  return agent.DownloadPass(task, all);
}

uint32_t RunCheckPass(AgentServer& agent, GTask* task, bool all, const FilterEnvironment& environment) {
  const ConfigMailbox& mb = *agent.Mailbox();
  // Filters take precedence; the filter pass downloads each message as the mode asks.
  if ((mb.filterOptions & ConfigMailbox::kFilterApply) != 0) {
    // all widens the scope from the entries marked new to every entry.
    return RunFilterPass(agent, task, all ? Scope::kAll : Scope::kNew, nullptr, environment);
  }
  // Unlike ModeDownloads, listing alone is enough to start a download pass here.
  const int32_t downloads = ConfigMailbox::kSyncList | ConfigMailbox::kSyncFull | ConfigMailbox::kSyncPreview;
  if ((mb.syncOptions & downloads) == 0) return 0;
  return RunDownloadPass(agent, task, all, environment);
}

}  // namespace filterpass
