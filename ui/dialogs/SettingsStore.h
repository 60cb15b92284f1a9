// SettingsStore: the one way the settings windows change the configuration.
// A dialog edits a copy of what it shows; Commit applies the change to the
// live profile, saves Orbel.cfg through the same code as the subcommands
// and tells the engine, so the change takes effect without a restart.
//
// Two windows editing the same record: each dialog remembers the record's
// revision when it opens and passes it to Commit, which refuses the change
// (with a text naming the record) when another commit touched the record in
// between; nothing is lost silently.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/GString.h"

class CheckingEngine;
class ConfigProfile;
class GWinApp;

class SettingsStore {
 public:
  // What a commit touched, for the engine and the open windows.
  enum class Kind { Provider, Mailbox, Sender, Label, Tab, Filter, Options, AddressBook };

  // app and engine may be null (tests without texts or without checking).
  SettingsStore(GWinApp* app, ConfigProfile& profile, CheckingEngine* engine);

  ConfigProfile& Profile() { return profile_; }
  GWinApp* App() const { return app_; }
  CheckingEngine* Engine() const { return engine_; }
  // The "#id#Italian" text in the user's language.
  GString Tr(const char* text) const;

  // Revision of a record (kind + name, names compare ignoring case); 0 for
  // one never committed through this store.
  uint64_t Revision(Kind kind, const GString& name) const;

  // Applies change to the profile under the profile's locks, then saves the
  // file. change returns false with error set to refuse (nothing is saved
  // and the profile must be left as it was). records lists what the change
  // touches (a rename lists the old and the new name); when any of them
  // moved past openedRevision the change is not run. A failed save restores
  // the previous in-memory values where the change can undo itself (undo may
  // be null) and reports the save's error; the file on disk stays the
  // previous one in every failure.
  struct Record {
    Kind kind;
    GString name;
  };
  bool Commit(const std::vector<Record>& records, uint64_t openedRevision,
              const std::function<bool(ConfigProfile&, GString& error)>& change,
              const std::function<void(ConfigProfile&)>& undo, GString& error);

  // Before a mailbox record is deleted by a change: the checker lets go of
  // it (its running command interrupted, its index saved). Its cache stays
  // on disk until DeleteMailboxFiles.
  void ReleaseMailbox(const GString& name);
  // Deletes the cache (for a local folder: the messages) of a mailbox that
  // is no longer configured; false with error when it cannot (or when a
  // mailbox of that name exists again).
  bool DeleteMailboxFiles(const GString& kind, const GString& name, GString& error);
  // The folder DeleteMailboxFiles would delete ("" for none).
  GString MailboxFilesFolder(const GString& kind, const GString& name) const;
  // After the address book (Orbel.dir) was written: the engine reads it
  // again so the address-book rules of the filters use it at once, and the
  // changed handler is told. False with error when the engine could not take
  // it (it keeps the previous book).
  bool AddressBookSaved(GString& error);
  // The application profile (Orbel.ini) the connection settings live in.
  GString ApplicationProfilePath() const;

  // Called after every commit that saved (the main window rebuilds its
  // trees; the engine has already been told).
  void SetChangedHandler(std::function<void(const std::vector<Record>&)> handler) { changed_ = std::move(handler); }

 private:
  static std::string Key(Kind kind, const GString& name);
  // The engine's side of a commit: before (running checks of the records
  // end) and after (it takes the change, whether saved or undone).
  void BeforeChange(const std::vector<Record>& records);
  void AfterChange(const std::vector<Record>& records);

  GWinApp* app_;
  ConfigProfile& profile_;
  CheckingEngine* engine_;
  uint64_t counter_ = 0;
  std::map<std::string, uint64_t> revisions_;
  std::function<void(const std::vector<Record>&)> changed_;
};
