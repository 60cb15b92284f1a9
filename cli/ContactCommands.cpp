/*
 * Implements the "orbel contact" and "orbel group" subcommands, which edit the address book
 * Orbel.dir in the configuration folder. Run checks the action and the first argument,
 * ParseOptions fills a Request from the remaining arguments, and then one of List, Add, Change,
 * Remove, MemberCommand, Export or Import does the work. Each of these loads the book afresh
 * through Book, edits its GContactList in memory and writes it back only at the end, so any step
 * that fails returns before Save and leaves the file unchanged. Usage errors exit with 2; other
 * failures exit with 1 after a message naming the record and the field.
 */
#include "cli/ContactCommands.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "addressbook/GContactList.h"
#include "foundation/GStream.h"

namespace {

// Links one command-line option to the key it uses in JSON output and to the GContact field it
// sets; the order of kFieldOptions is also the order of the keys in each JSON entry.
struct FieldOption {
  const char* option;
  const char* jsonKey;
  GContact::Field field;
};

// Options for the text fields; the alias is the positional argument.
constexpr FieldOption kFieldOptions[] = {
    {"--name", "name", GContact::kName},
    {"--computer", "computer", GContact::kComputer},
    {"--email", "email", GContact::kEMail},
    {"--sender", "sender", GContact::kSender},
    {"--street", "street", GContact::kStreet},
    {"--post-code", "postCode", GContact::kPostCode},
    {"--city", "city", GContact::kCity},
    {"--province", "province", GContact::kProvince},
    {"--country", "country", GContact::kCountry},
    {"--phone", "phone", GContact::kPhone},
    {"--mobile", "mobile", GContact::kMobile},
    {"--fax", "fax", GContact::kFax},
    {"--web-page", "webPage", GContact::kWebPage},
    {"--company", "company", GContact::kCompany},
    {"--category", "category", GContact::kCategory},
    {"--notes", "notes", GContact::kNotes},
    {"--save-folder", "saveFolder", GContact::kSaveFolder},
};

// Printed to out for --help, and after every usage error to err.
const char kContactUsage[] =
    "Usage: orbel contact add ALIAS [FIELDS]\n"
    "       orbel contact change ALIAS [--alias NEW] [FIELDS]\n"
    "       orbel contact remove ALIAS\n"
    "       orbel contact list [--json]\n"
    "       orbel contact export FILE [--comma]\n"
    "       orbel contact import FILE [--comma]\n"
    "\n"
    "FIELDS: --name --email --computer --sender --street --post-code --city\n"
    "        --province --country --phone --mobile --fax --web-page --company\n"
    "        --category --notes --save-folder, each followed by its text.\n"
    "CSV files separate the fields with ';', or ',' with --comma; export writes\n"
    "groups too, import adds the entries whose alias is new.\n";

const char kGroupUsage[] =
    "Usage: orbel group add ALIAS [--member ALIAS]... [FIELDS]\n"
    "       orbel group change ALIAS [--alias NEW] [FIELDS]\n"
    "       orbel group remove ALIAS\n"
    "       orbel group list [--json]\n"
    "       orbel group member add GROUP ALIAS...\n"
    "       orbel group member remove GROUP ALIAS...\n"
    "\n"
    "FIELDS as for 'orbel contact', without --email (a group's members).\n";

// What one command line asks for.
struct Request {
  GString alias;                                   // the record the command names
  // Kept in command-line order, and Add and Change apply them in that order, so when an option is
  // repeated its last value wins.
  std::vector<std::pair<GContact::Field, GString>> fields;
  GString newAlias;
  // Set by --alias, so even an empty new alias counts as a request to rename.
  bool rename = false;
  // Collected from --member, which ParseOptions accepts only for groups.
  std::vector<GString> members;
  // Arguments without a leading "--"; 'group member' reads the group and the member aliases from
  // here, and every other action rejects them.
  std::vector<GString> words;                      // further positional words
  // Chooses ',' instead of ';' as the CSV separator.
  bool comma = false;
};

// Binds the path configFolder + "Orbel.dir"; each command makes one, calls Load before using List,
// and finishes with Save.
class Book {
 public:
  explicit Book(CliEnvironment& env) : env_(env), path_(env.configFolder + "Orbel.dir") {}

  // On false the message has already been printed, and the caller returns 1 without saving.
  bool Load() {
    if (list_.Load(path_)) return true;
    std::fprintf(env_.err, "orbel: address book %s: %s; nothing changed\n", path_.Buffer(),
                 env_.Tr(list_.LastError()).Buffer());
    return false;
  }
  // Returns the exit status itself, 0 or 1, so a command can end with return book.Save().
  int Save() {
    if (list_.Save(path_)) return 0;
    std::fprintf(env_.err, "orbel: address book %s: %s\n", path_.Buffer(), list_.LastError().Buffer());
    return 1;
  }
  GContactList& List() { return list_; }

 private:
  CliEnvironment& env_;
  GString path_;
  GContactList list_;
};

// Prints the problem followed by the whole usage text; callers pass the 2 on as the exit status.
int Usage(CliEnvironment& env, const char* usage, const char* problem) {
  std::fprintf(env.err, "orbel: %s\n%s", problem, usage);
  return 2;
}

// Fails with the record and the field named.
int Fail(CliEnvironment& env, const char* record, const char* alias, const char* field, const char* text) {
  // With no field the message shrinks, e.g. "orbel: contact 'bob': not found".
  if (field != nullptr && *field != 0) {
    std::fprintf(env.err, "orbel: %s '%s': %s: %s\n", record, alias, field, env.Tr(text).Buffer());
  } else {
    std::fprintf(env.err, "orbel: %s '%s': %s\n", record, alias, env.Tr(text).Buffer());
  }
  return 1;
}

// Reads options from args[first] on. Returns 0, else the exit status after a
// message (2 for a usage error).
int ParseOptions(CliEnvironment& env, int32_t first, bool group, const char* usage, Request& request) {
  for (int32_t i = first; i < env.args.Count(); ++i) {
    GString arg = env.args.At(i);
    // Any argument without "--" is positional, whatever its position among the options.
    if (!arg.StartsWith("--")) {
      request.words.push_back(arg);
      continue;
    }
    if (arg == "--comma") {
      request.comma = true;
      continue;
    }
    if (arg == "--json") {
      env.json = true;
      continue;
    }
    // The value comes either after '=' or from the next argument: "--city=Bern" and "--city Bern"
    // both give name "--city" and value "Bern", and in the second form the next argument is
    // skipped at the increment below.
    GString name = arg, value;
    bool hasValue = false;
    int32_t equals = arg.Find("=");
    if (equals >= 0) {
      name = arg.Left(equals);
      value = arg.Mid(equals + 1);
      hasValue = true;
    } else if (i + 1 < env.args.Count()) {
      value = env.args.At(i + 1);
    }
    const FieldOption* field = nullptr;
    for (const FieldOption& option : kFieldOptions) {
      // For groups --email is left unmatched, so it falls through to "unknown option".
      if (name == option.option && !(group && option.field == GContact::kEMail)) field = &option;
    }
    // --alias, and --member for groups only, are accepted without a table entry.
    if (field == nullptr && name != "--alias" && !(group && name == "--member")) {
      return Usage(env, usage, GString("unknown option ") + name);
    }
    // The following argument is taken as the value even when it starts with "--", so "--name
    // --city" sets the name to "--city".
    if (!hasValue) {
      if (i + 1 >= env.args.Count()) return Usage(env, usage, GString("option ") + name + " needs a value");
      ++i;
    }
    // Overlong values are refused here, before the book is loaded, with the record named by the
    // alias already in request.
    if (value.Length() > GStream::kMaxStringLength) {
      return Fail(env, group ? "group" : "contact", request.alias, name, "longer than 65535 bytes");
    }
    // Anything that is not a table field or --alias has to be --member, since the check above lets
    // nothing else through.
    if (field != nullptr) {
      request.fields.emplace_back(field->field, value);
    } else if (name == "--alias") {
      request.newAlias = value;
      request.rename = true;
    } else {
      request.members.push_back(value);
    }
  }
  return 0;
}

// JSON is UTF-8; the address book's texts are in its code page.
void WriteJsonText(FILE* out, const char* text) { CliWriteJsonString(out, GContactList::TextAsUtf8(text)); }

// Writes one object: alias first, then every table field in table order, including empty ones,
// then kind as an integer and, for groups only, the member aliases; groups have no "email" key.
void WriteJsonEntry(FILE* out, const GContact& entry) {
  std::fputs("{\"alias\":", out);
  WriteJsonText(out, entry.Alias());
  for (const FieldOption& option : kFieldOptions) {
    if (entry.IsGroup() && option.field == GContact::kEMail) continue;
    std::fprintf(out, ",\"%s\":", option.jsonKey);
    WriteJsonText(out, entry.Get(option.field));
  }
  std::fprintf(out, ",\"kind\":%d", static_cast<int>(entry.Kind()));
  if (entry.IsGroup()) {
    std::fputs(",\"members\":[", out);
    for (int32_t m = 0; m < entry.MemberCount(); ++m) {
      // A comma goes before every member except the first, so an empty group gives "members":[].
      if (m > 0) std::fputc(',', out);
      WriteJsonText(out, entry.MemberAlias(m));
    }
    std::fputc(']', out);
  }
  std::fputc('}', out);
}

// Prints either only contacts or only groups, in list order.
int List(CliEnvironment& env, bool groups) {
  Book book(env);
  if (!book.Load()) return 1;
  GContactList& list = book.List();
  GLockGuard hold(list.Entries());
  bool first = true;
  // JSON output is a single array, so an address book with no matching entries prints "[]".
  if (env.json) std::fputc('[', env.out);
  for (int32_t i = 0; i < list.Count(); ++i) {
    const GContact& entry = *list.At(i);
    if (entry.IsGroup() != groups) continue;
    if (env.json) {
      if (!first) std::fputc(',', env.out);
      WriteJsonEntry(env.out, entry);
    } else {
      std::fprintf(env.out, "%s\t%s\t%s\n", entry.Alias().Buffer(), entry.Get(GContact::kName).Buffer(),
                   entry.Get(GContact::kEMail).Buffer());
    }
    // Cleared after each printed entry so that a comma goes before every later one.
    first = false;
  }
  if (env.json) std::fputs("]\n", env.out);
  return 0;
}

// Finds the entry the command names and checks it is of the right sort.
GContact* FindEntry(CliEnvironment& env, GContactList& list, const char* alias, bool group, int32_t& index) {
  GContact* entry = nullptr;
  index = list.FindByAlias(alias, &entry);
  const char* record = group ? "group" : "contact";
  // A negative index means no entry has that alias.
  if (index < 0) {
    Fail(env, record, alias, nullptr, "not found");
  } else if (entry->IsGroup() != group) {
    // An entry of the wrong kind is reported and null is returned, although index still holds its
    // position; callers use index only when the result is not null.
    Fail(env, record, alias, nullptr, group ? "is a contact, not a group" : "is a group: use 'orbel group'");
    entry = nullptr;
  }
  return entry;
}

// Adds each named member to group; 0 or 1 after a message.
int AddMembers(CliEnvironment& env, GContactList& list, GContact& group, const std::vector<GString>& aliases) {
  // Stops at the first failure; members added before it stay only in memory, because the caller
  // returns 1 without saving.
  for (const GString& alias : aliases) {
    GContact* member = nullptr;
    // A member can be either a contact or a group.
    if (list.FindByAlias(alias, &member) < 0) {
      return Fail(env, "group", group.Alias(), "member", GString("'") + alias + "' is no contact or group");
    }
    GString error;
    // The list is passed so that AddMember can judge the member against the whole book; its error
    // text is reported as given.
    if (group.AddMember(list, *member, error) < 0) return Fail(env, "group", group.Alias(), "member", error);
  }
  return 0;
}

int Add(CliEnvironment& env, const Request& request, bool group) {
  Book book(env);
  if (!book.Load()) return 1;
  GContactList& list = book.List();
  const char* record = group ? "group" : "contact";
  // The alias of a new entry is the positional argument, so --alias is refused here.
  if (request.rename) return Fail(env, record, request.alias, "--alias", "only 'change' renames");
  // The entry is built and filled first, then ownership moves into the list; if list.Add rejects
  // the alias, the error is reported against the "alias" field.
  auto entry = std::make_unique<GContact>(request.alias, group ? GContact::kKindGroup : GContact::kKindContact);
  for (const auto& [field, value] : request.fields) entry->Set(field, value);
  GString error;
  int32_t index = list.Add(std::move(entry), error);
  if (index < 0) return Fail(env, record, request.alias, "alias", error);
  // Members are added only after insertion, through the index that Add returned.
  if (AddMembers(env, list, *list.At(index), request.members) != 0) return 1;
  return book.Save();
}

int Change(CliEnvironment& env, const Request& request, bool group) {
  Book book(env);
  if (!book.Load()) return 1;
  GContactList& list = book.List();
  int32_t index = -1;
  GContact* entry = FindEntry(env, list, request.alias, group, index);
  if (entry == nullptr) return 1;
  // Fields are set before the rename; if the rename fails, the book is not saved and the field
  // changes are lost along with it.
  for (const auto& [field, value] : request.fields) entry->Set(field, value);
  GString error;
  if (request.rename && !list.Rename(index, request.newAlias, error)) {
    return Fail(env, group ? "group" : "contact", request.alias, "--alias", error);
  }
  return book.Save();
}

int Remove(CliEnvironment& env, const Request& request, bool group) {
  Book book(env);
  if (!book.Load()) return 1;
  int32_t index = -1;
  if (FindEntry(env, book.List(), request.alias, group, index) == nullptr) return 1;
  // Only entries of the right kind reach this point, because FindEntry returns null otherwise.
  book.List().Remove(index);
  return book.Save();
}

int Export(CliEnvironment& env, const char* file, char separator) {
  Book book(env);
  if (!book.Load()) return 1;
  GString error;
  // Export only reads the book and never saves it.
  if (book.List().ExportCsv(file, separator, error)) return 0;
  std::fprintf(env.err, "orbel: CSV file %s: %s\n", file, error.Buffer());
  return 1;
}

int Import(CliEnvironment& env, const char* file, char separator) {
  Book book(env);
  if (!book.Load()) return 1;
  GStringVector problems;
  GString error;
  // Returns the number of entries added, or a negative value when the file as a whole fails;
  // per-row complaints go into problems.
  int32_t added = book.List().ImportCsvFile(file, separator, problems, error);
  if (added < 0) {
    std::fprintf(env.err, "orbel: CSV file %s: %s\n", file, error.Buffer());
    return 1;
  }
  for (int32_t i = 0; i < problems.Count(); ++i) {
    std::fprintf(env.err, "orbel: CSV file %s: %s\n", file, problems.At(i));
  }
  // Saves only when something was added; problems still make the status 1, so 3 added with one bad
  // row saves, prints "3 entries imported" and returns 1.
  if (added > 0 && book.Save() != 0) return 1;
  std::fprintf(env.out, "%d entries imported\n", static_cast<int>(added));
  return problems.Count() == 0 ? 0 : 1;
}

// Run stores the word after "member" in request.alias, so "orbel group member add team ann bob"
// gives alias "add" and words {team, ann, bob}.
int MemberCommand(CliEnvironment& env, const Request& request) {
  // request.alias holds "add" or "remove"; the group and the members follow.
  if (request.words.size() < 2) return Usage(env, kGroupUsage, "group member: name the group and the members");
  bool adding = request.alias == "add";
  if (!adding && request.alias != "remove") return Usage(env, kGroupUsage, "group member: add or remove?");
  Book book(env);
  if (!book.Load()) return 1;
  GContactList& list = book.List();
  int32_t index = -1;
  GContact* group = FindEntry(env, list, request.words[0], true, index);
  if (group == nullptr) return 1;
  std::vector<GString> aliases(request.words.begin() + 1, request.words.end());
  if (adding) {
    if (AddMembers(env, list, *group, aliases) != 0) return 1;
  } else {
    // Stops at the first alias that is not a member; removals made before it are not saved.
    for (const GString& alias : aliases) {
      int32_t member = group->FindMember(alias);
      if (member < 0) return Fail(env, "group", group->Alias(), "member", GString("'") + alias + "' is no member");
      group->RemoveMember(member);
    }
  }
  return book.Save();
}

int Run(CliEnvironment& env, bool group) {
  const char* usage = group ? kGroupUsage : kContactUsage;
  if (env.args.Count() == 0) return Usage(env, usage, "an action is needed");
  GString action = env.args.At(0);
  // --help anywhere on the line prints the usage with status 0, and it is checked before parsing,
  // so "orbel contact add --help" does not fail on the missing alias.
  if (action == "--help" || action == "-h") {
    std::fputs(usage, env.out);
    return 0;
  }
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    if (GString(env.args.At(i)) == "--help") {
      std::fputs(usage, env.out);
      return 0;
    }
  }
  Request request;
  if (action == "list") {
    // list has no alias, so options are parsed from the first argument after the action.
    int parsed = ParseOptions(env, 1, group, usage, request);
    if (parsed != 0) return parsed;
    if (!request.words.empty() || !request.fields.empty()) return Usage(env, usage, "list takes no arguments");
    return List(env, group);
  }
  bool member = group && action == "member";
  // 'member' exists only for groups, and 'export' and 'import' only for contacts.
  bool known = action == "add" || action == "change" || action == "remove" || member ||
               (!group && (action == "export" || action == "import"));
  if (!known) return Usage(env, usage, GString("unknown action ") + action);
  // The second argument must be the alias, or the file name for export and import, and cannot be
  // an option.
  if (env.args.Count() < 2 || GString(env.args.At(1)).StartsWith("--")) {
    return Usage(env, usage, GString(action) + " needs " + (action == "export" || action == "import" ? "a file" : "an alias"));
  }
  request.alias = env.args.At(1);
  int parsed = ParseOptions(env, 2, group, usage, request);
  if (parsed != 0) return parsed;
  // member is dispatched before the check on words, because it reads its aliases from them.
  if (member) return MemberCommand(env, request);
  if (!request.words.empty()) return Usage(env, usage, GString("unexpected argument ") + request.words[0]);
  // For export and import, request.alias holds the file name.
  if (action == "export") return Export(env, request.alias, request.comma ? ',' : ';');
  if (action == "import") return Import(env, request.alias, request.comma ? ',' : ';');
  if (action == "remove" && (!request.fields.empty() || request.rename)) {
    return Usage(env, usage, "remove takes only the alias");
  }
  if (!request.members.empty() && action != "add") {
    return Usage(env, usage, group ? "--member: use 'orbel group member add'" : "contacts have no members");
  }
  if (action == "add") return Add(env, request, group);
  if (action == "change") return Change(env, request, group);
  // The only action left at this point is remove.
  return Remove(env, request, group);
}

}  // namespace

// Entry point for "orbel contact"; env.args starts with the action.
int RunContactCommand(CliEnvironment& env) { return Run(env, false); }

// Entry point for "orbel group"; same as contact but with member commands and without --email.
int RunGroupCommand(CliEnvironment& env) { return Run(env, true); }
