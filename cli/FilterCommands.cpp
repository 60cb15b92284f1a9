/*
 * Runs the "filter" subcommand. RunFilterCommand splits the arguments into an action and its words
 * and checks their number against a table. It then has a Job load the configuration profile and
 * calls List, Add, Remove or Test, or handles show, enable and disable itself. Output is either
 * JSON, written by the WriteJson functions in the same shape FilterReader accepts back, or text
 * for a person. Add reads a document, parses it, and lets FilterReader build and check a
 * ConfigFilter before the profile is touched. Add, Remove, enable and disable end in Job::Save;
 * list, show and test return without saving.
 */
#include "cli/FilterCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/GContactList.h"
#include "agents/GCacheFolder.h"
#include "agents/GMailboxIndex.h"
#include "cli/CliJson.h"
#include "config/ConfigFileIO.h"
#include "config/ConfigProfile.h"
#include "config/FilterRecord.h"
#include "foundation/GFile.h"
#include "message/Charsets.h"
#include "message/GInternetMessage.h"
#include "message/GText.h"
#include "message/MessageText.h"
#include "platform/File.h"
#include "platform/Time.h"

namespace {

// Exit codes of the command: kOk on success, kFailed when the work itself fails (Job::Fail),
// kUsage when the arguments are wrong (Job::Usage).
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Body text a dry run reads of a stored message, at most.
constexpr int32_t kTestBodyBytes = 1024 * 1024;
// Limit on each text field read from JSON. It is measured in bytes after conversion from UTF-8 to
// the system code page, so whether a given UTF-8 text passes depends on that code page.
constexpr int32_t kMaxText = 65535;

// Printed whenever "--help" or "-h" appears anywhere among the arguments, before anything else is
// checked or read.
const char kHelp[] =
    "Usage: orbel filter list [--json]\n"
    "       orbel filter show NAME [--json]\n"
    "       orbel filter add --json FILE      (FILE - reads standard input)\n"
    "       orbel filter remove NAME\n"
    "       orbel filter enable NAME\n"
    "       orbel filter disable NAME\n"
    "       orbel filter test MAILBOX ID [--json]\n"
    "\n"
    "A filter is a JSON object, the form 'show --json' prints and 'add' reads:\n"
    "  {\"name\": \"Spam\", \"flags\": 1, \"dayCount\": 0, \"mailboxes\": [\"Inbox\"],\n"
    "   \"rules\": [{\"field\": 2, \"kind\": 3, \"text\": \"offer\", \"flags\": 1,\n"
    "              \"description\": \"\", \"secondText\": \"\", \"rules\": []}],\n"
    "   \"actions\": [{\"part\": 0, \"code\": 7, \"text\": \"\", \"flags\": 1, \"maxKB\": 0}]}\n"
    "Rules nest under operators (kind 1 AND, 2 OR, 11 NOT, 37 group); a rule may\n"
    "also carry \"matchCount\" and \"lastMatch\" (\"YYYY-MM-DD HH:MM:SS\").\n"
    "Flags of a filter: 1 enabled, 32 list filter, 128 try later filters too.\n"
    "'test' tells which filters match message ID (its number in 'orbel list', or\n"
    "its identifier) of MAILBOX and which rule decided; it changes nothing.\n";

// Texts of the configuration are in the system code page, JSON is UTF-8.
bool SystemIsUtf8() {
  // An empty charset name counts as UTF-8, so on such a system ToUtf8 and FromUtf8 copy the text
  // unchanged.
  const GString system = SystemCharset();
  return system.IsEmpty() || system.EqualsNoCase("utf-8");
}
// Used on every configuration text written as JSON; FromUtf8 is its counterpart for texts read
// from a JSON document.
GString ToUtf8(const char* text) {
  return SystemIsUtf8() ? GString(text) : GText(SystemCharset(), text).TextAsUtf8();
}
GString FromUtf8(const std::string& text) {
  return SystemIsUtf8() ? GString(text.c_str()) : GText("utf-8", text.c_str()).TextAsSystem();
}

// Holds the profile of one command run. Open must succeed before Profile() is used, because
// profile_ stays null until then.
class Job {
 public:
  explicit Job(CliEnvironment& env) : env_(env) {}

  bool Open() {
    // The application's own profile path when running inside it, else Orbel.ini in the
    // configuration folder; the configuration key read from that file goes to the ConfigProfile
    // constructor.
    const GString iniPath = env_.app != nullptr ? env_.app->ProfilePath() : env_.configFolder + "Orbel.ini";
    path_ = env_.configFolder + ConfigProfile::kFileName;
    profile_ = std::make_unique<ConfigProfile>(env_.configFolder, ReadConfigurationKey(iniPath));
    profile_->SetApplicationProfile(iniPath);
    profile_->SetTexts(env_.app != nullptr ? &env_.app->Texts() : nullptr);
    // On failure Open has already reported the reason, so callers return kFailed without printing
    // anything more.
    if (profile_->Load(path_)) return true;
    Fail(GString("the configuration \"") + path_ + "\" cannot be read: " + profile_->LoadError());
    return false;
  }
  // Returns an exit code directly, so every changing action can end with "return job.Save();".
  int Save() {
    GString error;
    if (profile_->Save(path_, error)) return kOk;
    return Fail(GString("the configuration \"") + path_ + "\" cannot be saved: " + error);
  }
  // Always returns kFailed so callers can write "return job.Fail(...)". The text passes through
  // CliPrintable because it may hold names taken from the configuration or the command line.
  int Fail(const GString& text) {
    std::fprintf(env_.err, "orbel filter: %s\n", CliPrintable(text).Buffer());
    return kFailed;
  }
  int Usage(const char* text) {
    std::fprintf(env_.err, "orbel filter: %s\nTry 'orbel filter --help'.\n", text);
    return kUsage;
  }
  // The filter by name; reported when there is none.
  ConfigFilter* Find(const char* name) {
    ConfigFilter* filter = profile_->FindFilter(name);
    if (filter == nullptr) Fail(GString("filter \"") + name + "\": no such filter");
    return filter;
  }

  ConfigProfile& Profile() { return *profile_; }
  CliEnvironment& Env() { return env_; }

 private:
  CliEnvironment& env_;
  GString path_;
  std::unique_ptr<ConfigProfile> profile_;
};

// ---------------------------------------------------------------------------
// Out: JSON and text

void JsonKey(FILE* out, const char* key) { std::fprintf(out, "\"%s\":", key); }
// Converts the text from the system code page to UTF-8 before CliWriteJsonString escapes it, so
// every configuration text in the output is UTF-8.
void JsonText(FILE* out, const char* key, const char* text) {
  JsonKey(out, key);
  CliWriteJsonString(out, ToUtf8(text));
}

GString TimeText(const platform::SystemTime& t) {
  // Year 0 stands for a time never set and gives an empty text. ReadTime is then skipped on input,
  // so such a time survives a show/add round trip as unset.
  if (t.year == 0) return GString();
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return GString(buffer);
}

// Writes rules recursively: each object carries its sub-rules under "rules". The keys are the same
// ones FilterReader::Rule accepts, so the output can be read back.
void WriteJsonRules(FILE* out, const GPointerVector<ConfigFilter::Rule>& rules) {
  // The vector stays locked while it is walked, so no rule can be added or removed in between.
  GLockGuard hold(rules);
  std::fputc('[', out);
  for (int32_t i = 0; i < rules.Count(); ++i) {
    const ConfigFilter::Rule& r = *rules[i];
    if (i > 0) std::fputc(',', out);
    std::fprintf(out, "{\"field\":%d,\"kind\":%d,", r.field, r.kind);
    JsonText(out, "text", r.text);
    std::fprintf(out, ",\"flags\":%d,", r.flags);
    JsonText(out, "description", r.description);
    std::fputc(',', out);
    JsonText(out, "secondText", r.secondText);
    std::fprintf(out, ",\"matchCount\":%d,", r.matchCount);
    JsonText(out, "lastMatch", TimeText(r.lastMatch));
    std::fputs(",\"rules\":", out);
    WriteJsonRules(out, r.rules);
    std::fputc('}', out);
  }
  std::fputc(']', out);
}

// The top-level keys match the list FilterReader::Read accepts, which lets "show --json" output be
// fed to "add".
void WriteJsonFilter(FILE* out, ConfigFilter& f) {
  GSharedLockGuard hold(f);
  std::fputc('{', out);
  JsonText(out, "name", f.name);
  std::fprintf(out, ",\"flags\":%d,\"dayCount\":%d,\"mailboxes\":[", f.flags, f.dayCount);
  for (int32_t i = 0; i < f.mailboxes.Count(); ++i) {
    if (i > 0) std::fputc(',', out);
    CliWriteJsonString(out, ToUtf8(f.mailboxes.At(i)));
  }
  std::fputs("],\"rules\":", out);
  WriteJsonRules(out, f.rules);
  std::fputs(",\"actions\":[", out);
  for (int32_t i = 0; i < f.actions.Count(); ++i) {
    const ConfigFilter::Action& a = *f.actions[i];
    if (i > 0) std::fputc(',', out);
    std::fprintf(out, "{\"part\":%d,\"code\":%d,", a.part, a.code);
    JsonText(out, "text", a.text);
    std::fprintf(out, ",\"flags\":%d,\"maxKB\":%d}", a.flags, a.maxKB);
  }
  std::fputs("]}", out);
}

// Only the three named bits are described; any other bits of flags are not shown in the text.
GString FlagsText(const ConfigFilter& f) {
  GString text = (f.flags & ConfigFilter::kFlagEnabled) != 0 ? "enabled" : "disabled";
  if ((f.flags & ConfigFilter::kFlagListFilter) != 0) text += ", list filter";
  if ((f.flags & ConfigFilter::kFlagContinue) != 0) text += ", later filters are tried too";
  return text;
}

// Each rule is indented 4 spaces plus 2 per level: depth 0 gives 4 spaces, depth 2 gives 8. The
// "%*s" with an empty string prints exactly that many spaces.
void WriteTextRules(Job& job, const GPointerVector<ConfigFilter::Rule>& rules, int depth) {
  FILE* out = job.Env().out;
  GLockGuard hold(rules);
  for (const ConfigFilter::Rule* r : rules) {
    std::fprintf(out, "%*s%s", 4 + 2 * depth, "", CliPrintable(ConfigFilter::Describe(*r, &job.Profile())).Buffer());
    // Match statistics are shown only for rules that have matched at least once.
    if (r->matchCount > 0) {
      std::fprintf(out, "  [%d matches, last %s]", r->matchCount, TimeText(r->lastMatch).Buffer());
    }
    std::fputc('\n', out);
    WriteTextRules(job, r->rules, depth + 1);
  }
}

void WriteTextFilter(Job& job, ConfigFilter& f) {
  FILE* out = job.Env().out;
  GSharedLockGuard hold(f);
  std::fprintf(out, "Filter \"%s\" (%s)\n", CliPrintable(f.name).Buffer(), FlagsText(f).Buffer());
  if (f.dayCount != 0) std::fprintf(out, "  day count: %d\n", f.dayCount);
  std::fputs("  mailboxes:", out);
  for (int32_t i = 0; i < f.mailboxes.Count(); ++i) {
    std::fprintf(out, "%s %s", i > 0 ? "," : "", CliPrintable(f.mailboxes.At(i)).Buffer());
  }
  std::fputs(f.mailboxes.Count() == 0 ? " none\n" : "\n", out);
  std::fputs(f.rules.Count() == 0 ? "  rules: none\n" : "  rules:\n", out);
  WriteTextRules(job, f.rules, 0);
  std::fputs(f.actions.Count() == 0 ? "  actions: none\n" : "  actions:\n", out);
  for (const ConfigFilter::Action* a : f.actions) {
    const char* code = ConfigFilter::CodeText(a->code);
    // CodeText gives an empty text for a code it does not know; the bare number is printed then,
    // and a known code is translated with Tr.
    GString line = *code != 0 ? job.Env().Tr(code) : GString(a->code);
    if (!a->text.IsEmpty()) line += GString(" \"") + a->text + "\"";
    // A maxKB of 0 adds nothing to the line.
    if (a->maxKB != 0) line += " " + GString::Format(job.Env().Tr("#72800#max {1}KB"), a->maxKB);
    std::fprintf(out, "    %s\n", CliPrintable(line).Buffer());
  }
}

// ---------------------------------------------------------------------------
// In: a filter from JSON

// Reads a filter document, checking each field against the profile.
class FilterReader {
 public:
  // error is the caller's string. The first failing check writes it and stops the whole read, so
  // it always names the first wrong field.
  FilterReader(ConfigProfile& profile, GString& error) : profile_(profile), error_(error) {}

  std::unique_ptr<ConfigFilter> Read(const CliJsonValue& doc) {
    auto filter = std::make_unique<ConfigFilter>();
    // The top-level path is empty, so an unknown top-level field is reported under its own name
    // alone, for example "colour: unknown field".
    if (!Object(doc, "", {"name", "flags", "dayCount", "mailboxes", "rules", "actions"})) return nullptr;
    const CliJsonValue* name = doc.Get("name");
    // "name" is the only required top-level field. The comma expression stores the message through
    // Missing and then returns null. Fields that are left out keep the values of a new
    // ConfigFilter.
    if (name == nullptr) return Missing("name"), nullptr;
    if (!Text(*name, "name", filter->name)) return nullptr;
    if (!Integer(doc.Get("flags"), "flags", 0, 0x7FFFFFFF, filter->flags)) return nullptr;
    if (!Integer(doc.Get("dayCount"), "dayCount", 0, kMaxStoredCount, filter->dayCount)) return nullptr;
    if (const CliJsonValue* list = doc.Get("mailboxes")) {
      if (!Array(*list, "mailboxes")) return nullptr;
      for (size_t i = 0; i < list->items.size(); ++i) {
        // Paths name each element by its index, for example "mailboxes[2]", so a refusal points at
        // the exact item.
        const std::string path = "mailboxes[" + std::to_string(i) + "]";
        GString mailbox;
        if (!Text(list->items[i], path, mailbox)) return nullptr;
        filter->mailboxes.Add(mailbox);
      }
    }
    if (const CliJsonValue* rules = doc.Get("rules")) {
      // Top-level rules start at depth 0; Rules and Rule count the nesting from there.
      if (!Rules(*rules, "rules", filter->rules, 0)) return nullptr;
    }
    if (const CliJsonValue* actions = doc.Get("actions")) {
      if (!Array(*actions, "actions")) return nullptr;
      for (size_t i = 0; i < actions->items.size(); ++i) {
        auto action = std::make_unique<ConfigFilter::Action>();
        if (!Action(actions->items[i], "actions[" + std::to_string(i) + "]", *action)) return nullptr;
        filter->actions.Add(action.release());
      }
    }
    // What the fields mean, checked as the filter windows check it.
    std::vector<const ConfigFilter*> others;
    // Every filter already in the profile is passed to CheckFilterRecord. The new filter is not
    // among them yet: Add inserts it only after Read has succeeded.
    for (const ConfigFilter* f : profile_.filters) others.push_back(f);
    std::string path;
    const GString problem = CheckFilterRecord(profile_, *filter, others, path);
    if (!problem.IsEmpty()) {
      error_ = problem;
      return nullptr;
    }
    return filter;
  }

 private:
  bool Fail(const std::string& path, const std::string& what) {
    // An empty path yields the message alone; otherwise "path: what", for example "rules[0].kind:
    // out of range (0 to 2147483647)". It always returns false, so callers can return its result.
    error_ = (path.empty() ? what : path + ": " + what).c_str();
    return false;
  }
  bool Missing(const std::string& path) { return Fail(path, "the field is missing"); }

  // Only refuses keys outside the allowed list. Required keys are checked afterwards by the
  // caller, so an object with none of the keys passes this step.
  bool Object(const CliJsonValue& v, const std::string& path, std::initializer_list<const char*> keys) {
    if (v.kind != CliJsonValue::kObject) return Fail(path, "an object was expected");
    for (const auto& member : v.members) {
      bool known = false;
      for (const char* key : keys) known = known || member.first == key;
      if (!known) return Fail(path.empty() ? member.first : path + "." + member.first, "unknown field");
    }
    return true;
  }
  bool Array(const CliJsonValue& v, const std::string& path) {
    // True for an array; otherwise the result of Fail, which is false.
    return v.kind == CliJsonValue::kArray || Fail(path, "an array was expected");
  }
  bool Text(const CliJsonValue& v, const std::string& path, GString& out) {
    if (v.kind != CliJsonValue::kString) return Fail(path, "a string was expected");
    // Refused because FromUtf8 converts through c_str(), which would cut the text at the NUL
    // without notice.
    if (v.text.find('\0') != std::string::npos) return Fail(path, "the text holds a NUL character");
    out = FromUtf8(v.text);
    // Checked after conversion, so the limit counts bytes in the system code page, not UTF-8
    // bytes.
    if (out.Length() > kMaxText) return Fail(path, "the text is too long (at most 65535 bytes)");
    return true;
  }
  // An optional integer in [low, high]; a missing one keeps out.
  bool Integer(const CliJsonValue* v, const std::string& path, int64_t low, int64_t high, int32_t& out) {
    if (v == nullptr) return true;
    // The value must be a number flagged as integral; a number such as 1.5 is refused here, not
    // rounded.
    if (v->kind != CliJsonValue::kNumber || !v->integral) return Fail(path, "a whole number was expected");
    if (v->integer < low || v->integer > high) {
      return Fail(path, "out of range (" + std::to_string(low) + " to " + std::to_string(high) + ")");
    }
    out = static_cast<int32_t>(v->integer);
    return true;
  }
  // A missing key leaves out unchanged. A present key must be a valid string, reported under a
  // path such as "rules[0].text".
  bool OptionalText(const CliJsonValue& v, const char* key, const std::string& path, GString& out) {
    const CliJsonValue* member = v.Get(key);
    return member == nullptr || Text(*member, path + "." + key, out);
  }

  // An empty array is accepted at any depth; a non-empty one only while depth is below
  // kMaxRuleDepth. Top-level rules come in at 0 and each Rule receives depth + 1. That rule's
  // "rules" array is then checked at that same depth, so every level of nesting adds exactly one.
  bool Rules(const CliJsonValue& v, const std::string& path, GPointerVector<ConfigFilter::Rule>& rules, int depth) {
    if (!Array(v, path)) return false;
    if (!v.items.empty() && depth >= ConfigFilter::kMaxRuleDepth) return Fail(path, "rules nest too deeply");
    for (size_t i = 0; i < v.items.size(); ++i) {
      auto rule = std::make_unique<ConfigFilter::Rule>();
      // A rule enters the vector only once it has been read completely. If reading fails, the
      // unique_ptr frees the partly read rule.
      if (!Rule(v.items[i], path + "[" + std::to_string(i) + "]", *rule, depth + 1)) return false;
      rules.Add(rule.release());
    }
    return true;
  }

  bool Rule(const CliJsonValue& v, const std::string& path, ConfigFilter::Rule& rule, int depth) {
    if (!Object(v, path,
                {"field", "kind", "text", "flags", "description", "secondText", "matchCount", "lastMatch", "rules"})) {
      return false;
    }
    const CliJsonValue* kind = v.Get("kind");
    // "kind" is the only required key of a rule; "field" must lie between 0 and kFieldDate.
    if (kind == nullptr) return Missing(path + ".kind");
    if (!Integer(kind, path + ".kind", 0, 0x7FFFFFFF, rule.kind)) return false;
    if (!Integer(v.Get("field"), path + ".field", 0, ConfigFilter::kFieldDate, rule.field)) return false;
    if (!Integer(v.Get("flags"), path + ".flags", 0, 0x7FFFFFFF, rule.flags)) return false;
    if (!Integer(v.Get("matchCount"), path + ".matchCount", 0, kMaxStoredCount, rule.matchCount)) return false;
    if (!OptionalText(v, "text", path, rule.text) || !OptionalText(v, "description", path, rule.description) ||
        !OptionalText(v, "secondText", path, rule.secondText)) {
      return false;
    }
    // lastMatch is read as text first. An empty or missing value leaves rule.lastMatch as it was,
    // which matches what TimeText writes for an unset time.
    GString when;
    if (!OptionalText(v, "lastMatch", path, when)) return false;
    if (!when.IsEmpty() && !ReadTime(when, rule.lastMatch)) {
      return Fail(path + ".lastMatch", "a time \"YYYY-MM-DD HH:MM:SS\" was expected");
    }
    if (const CliJsonValue* sub = v.Get("rules")) {
      if (!Rules(*sub, path + ".rules", rule.rules, depth)) return false;
    }
    return true;
  }

  // sscanf must fill exactly six fields. Any character after the seconds fills the seventh
  // conversion, so the count becomes 7 and the text is refused. Days are limited to 31 in every
  // month. Year 0 is refused because TimeText uses it for "never".
  static bool ReadTime(const GString& text, platform::SystemTime& t) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    if (std::sscanf(text, "%4u-%2u-%2u %2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return false;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return false;
    // Clears every other field of t before the six read values are set.
    t = platform::SystemTime();
    t.year = static_cast<uint16_t>(y), t.month = static_cast<uint16_t>(mo), t.day = static_cast<uint16_t>(d);
    t.hour = static_cast<uint16_t>(h), t.minute = static_cast<uint16_t>(mi), t.second = static_cast<uint16_t>(s);
    return true;
  }

  // "code" is required. part, flags and maxKB are optional and must not be negative; the text is
  // optional.
  bool Action(const CliJsonValue& v, const std::string& path, ConfigFilter::Action& action) {
    if (!Object(v, path, {"part", "code", "text", "flags", "maxKB"})) return false;
    const CliJsonValue* code = v.Get("code");
    if (code == nullptr) return Missing(path + ".code");
    if (!Integer(code, path + ".code", 0, 0x7FFFFFFF, action.code)) return false;
    if (!Integer(v.Get("part"), path + ".part", 0, 0x7FFFFFFF, action.part)) return false;
    if (!Integer(v.Get("flags"), path + ".flags", 0, 0x7FFFFFFF, action.flags)) return false;
    if (!Integer(v.Get("maxKB"), path + ".maxKB", 0, 0x7FFFFFFF, action.maxKB)) return false;
    return OptionalText(v, "text", path, action.text);
  }

  ConfigProfile& profile_;
  GString& error_;
};

// Collects pointers in profile order; the filters stay owned by the profile.
std::vector<const ConfigFilter*> AllFilters(const ConfigProfile& profile) {
  std::vector<const ConfigFilter*> all;
  for (const ConfigFilter* f : profile.filters) all.push_back(f);
  return all;
}

// "-" means the environment's input stream, which is never closed here. Any other name is opened,
// and owned closes it on every return; the fclose deleter is not run while owned is null.
bool ReadDocument(CliEnvironment& env, const char* file, std::string& text, GString& error) {
  FILE* in = env.in;
  std::unique_ptr<FILE, int (*)(FILE*)> owned(nullptr, &std::fclose);
  if (GString(file) != "-") {
    owned.reset(std::fopen(file, "rb"));
    if (!owned) {
      error = GString("the file \"") + file + "\" cannot be read";
      return false;
    }
    in = owned.get();
  }
  char buffer[65536];
  size_t got;
  // Reads in 64 KiB pieces and stops once the text exceeds kCliJsonMaxBytes. The limit can be
  // passed by at most one piece before the document is refused.
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    text.append(buffer, got);
    if (text.size() > kCliJsonMaxBytes) {
      error = "the document is too large";
      return false;
    }
  }
  // fread returning 0 covers both end of file and failure; ferror tells the two apart.
  if (std::ferror(in)) {
    error = GString("the file \"") + file + "\" cannot be read";
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The actions

int List(Job& job) {
  // Text mode prints one tab-separated line per filter. JSON mode prints an array of the same
  // objects "show --json" writes.
  FILE* out = job.Env().out;
  ConfigProfile& profile = job.Profile();
  // The filter vector stays locked for the whole listing.
  GLockGuard hold(profile.filters);
  if (job.Env().json) std::fputc('[', out);
  for (int32_t i = 0; i < profile.filters.Count(); ++i) {
    ConfigFilter& f = *profile.filters[i];
    if (job.Env().json) {
      if (i > 0) std::fputc(',', out);
      WriteJsonFilter(out, f);
      continue;
    }
    std::fprintf(out, "%s\t%s\t%d rules\t%d actions\n", CliPrintable(f.name).Buffer(), FlagsText(f).Buffer(),
                 static_cast<int>(f.rules.Count()), static_cast<int>(f.actions.Count()));
  }
  if (job.Env().json) std::fputs("]\n", out);
  return kOk;
}

// The profile is touched only after the document has been read, parsed and accepted by
// FilterReader. On every refusal the function returns before Save, so the file stays as it was.
int Add(Job& job, const char* file) {
  std::string text;
  GString error;
  if (!ReadDocument(job.Env(), file, text, error)) return job.Fail(error);
  CliJsonValue doc;
  std::string jsonError;
  if (!CliParseJson(text, doc, jsonError)) return job.Fail(GString("the document is not JSON: ") + jsonError.c_str());
  FilterReader reader(job.Profile(), error);
  std::unique_ptr<ConfigFilter> filter = reader.Read(doc);
  if (!filter) return job.Fail(GString("the filter is refused: ") + error);
  ConfigProfile& profile = job.Profile();
  {
    GLockGuard hold(profile.filters);
    // On failure the filter is still owned by the unique_ptr and is freed with it.
    if (profile.filters.Add(filter.get()) < 0) return job.Fail("out of memory");
    // From here the profile's vector owns the filter.
    ConfigFilter* added = filter.release();
    // The circle test needs the new filter among all the others, so it is added first and taken
    // out again when its rules would lead back to it.
    if (FilterClosesACircle(AllFilters(profile), *added)) {
      profile.filters.DeleteAt(profile.filters.IndexOf(added));
      return job.Fail("the filter is refused: rules: its filter rules would lead back to it in a circle");
    }
  }
  return job.Save();
}

int Remove(Job& job, const char* name) {
  ConfigFilter* filter = job.Find(name);
  if (filter == nullptr) return kFailed;
  ConfigProfile& profile = job.Profile();
  // FilterUsedBy gives the name of a filter that refers to this one; while there is such a filter,
  // the removal is refused and nothing is saved.
  const GString user = FilterUsedBy(AllFilters(profile), *filter);
  if (!user.IsEmpty()) {
    return job.Fail(GString("filter \"") + filter->name + "\" is used by filter \"" + user +
                    "\"; change that filter first");
  }
  {
    GLockGuard hold(profile.filters);
    profile.filters.DeleteAt(profile.filters.IndexOf(filter));
  }
  return job.Save();
}

// Names the five known results of Explain; any other value reads "unknown", and the number is
// printed beside it.
const char* Meaning(int32_t result) {
  switch (result) {
    case kFilterFalse: return "no match";
    case kFilterTrue: return "matches";
    case kFilterNoMessage: return "no message to look at";
    case kFilterNeedsHeaders: return "needs the headers";
    case kFilterNeedsBody: return "needs the body";
  }
  return "unknown";
}

// Dry run: it finds the mailbox's folder, reads its index from the file, and picks one message. It
// chooses the cached message or the index entry as input and loads the address book. Then every
// filter is explained in profile order, and the outcome is printed; nothing is saved.
int Test(Job& job, const char* mailboxName, const char* id) {
  CliEnvironment& env = job.Env();
  ConfigProfile& profile = job.Profile();
  ConfigMailbox* mailbox = profile.FindMailbox(mailboxName);
  if (mailbox == nullptr) return job.Fail(GString("mailbox \"") + mailboxName + "\": no such mailbox");
  // Folder mailboxes live under FolderPath; every other kind has a cache folder chosen by kind and
  // name. An empty result means the name cannot be turned into a file name.
  const GString folder = mailbox->IsFolder() ? ConfigMailbox::FolderPath(env.configFolder, mailbox->name)
                                             : GCacheFolder::FolderFor(env.configFolder, mailbox->kind, mailbox->name);
  if (folder.IsEmpty()) return job.Fail(GString("mailbox \"") + mailbox->name + "\": its name is no valid file name");
  // The index is read from a stream: reading it must leave every file as it is.
  GMailboxIndex index;
  GFile indexFile;
  const GString indexPath = folder + GCacheFolder::kIndexFileName;
  if (!indexFile.Open(indexPath, 0)) {
    return job.Fail(GString("mailbox \"") + mailbox->name + "\": it has no stored messages (" + indexPath + ")");
  }
  const GError read = index.ReadFrom(indexFile, 1, indexFile.Size(), indexPath);
  indexFile.Close();
  // A read error is fatal only when no entry was read at all; a partly read index is still used.
  if (read.IsError() && index.Count() == 0) {
    return job.Fail(GString("mailbox \"") + mailbox->name + "\": " + read.Text());
  }
  GLockGuard indexHold(index);
  GInternetMessage* entry = nullptr;
  char* end = nullptr;
  // The id is first tried as a 1-based position, so "3" picks index entry 2. Anything else, such
  // as "0", "12x" or a number beyond Count(), is looked up as a message identifier with Find.
  const long n = std::strtol(id, &end, 10);
  if (end != id && *end == '\0' && n >= 1 && n <= index.Count()) {
    entry = index.At(static_cast<int32_t>(n - 1));
  } else if (index.Find(id) >= 0) {
    entry = index.At(index.Find(id));
  }
  if (entry == nullptr) return job.Fail(GString("mailbox \"") + mailbox->name + "\": no message \"" + id + "\"");

  // The whole message when its file is cached, else the index entry.
  GInternetMessage parsed;
  GString body;
  GStringVector names;
  // By default the filters see only the index entry, with no body and no names.
  FilterInput input{entry, false, nullptr, nullptr};
  GString source = "the index entry (headers and body are not cached)";
  if (!entry->state.cacheFile.IsEmpty()) {
    GCacheFolder cache;
    GString path;
    if (cache.Open(folder)) path = cache.PathOf(entry->state.cacheFile.Buffer());
    GString error;
    if (!path.IsEmpty() && platform::FileExists(path) &&
        ReadFilterInput(path, parsed, body, names, kTestBodyBytes, error)) {
      // The size recorded in the index is preferred when it is known, because the cached file may
      // hold only part of the message.
      if (entry->size > 0) parsed.size = entry->size;
      input = FilterInput{&parsed, true, &body, &names};
      source = entry->state.cacheLevel >= GMailboxIndex::kLevelComplete ? "the cached message"
                                                                        : "the cached part of the message";
    } else if (!error.IsEmpty()) {
      std::fprintf(env.err, "orbel filter: the cached file %s cannot be read: %s; the index entry is used\n",
                   CliPrintable(path).Buffer(), CliPrintable(error).Buffer());
    }
  }
  GContactList book;
  const GString bookPath = env.configFolder + "Orbel.dir";
  // A missing book means an empty one. A book that exists but fails to load is emptied, so no
  // partly loaded entries are used.
  if (platform::FileExists(bookPath) && !book.Load(bookPath)) {
    std::fprintf(env.err, "orbel filter: the address book cannot be read; address-book rules see it empty\n");
    book.RemoveAll();
  }
  // Collects the remarks the Explain calls make; they are printed after all filters.
  GStringVector notes;
  FilterContext context{&profile, &book, platform::CurrentLocalTime(), &notes};

  FILE* out = env.out;
  if (env.json) {
    std::fputc('{', out);
    JsonText(out, "mailbox", mailbox->name);
    std::fputc(',', out);
    JsonKey(out, "message");
    CliWriteJsonString(out, id);
    std::fputc(',', out);
    JsonKey(out, "subject");
    // The subject comes from whichever input was chosen: the parsed cached message or the index
    // entry.
    CliWriteJsonString(out, input.message->subject.TextAsUtf8());
    std::fputc(',', out);
    JsonText(out, "source", source);
    std::fputs(",\"filters\":[", out);
  } else {
    std::fprintf(out, "Message %s of \"%s\": %s\n", CliPrintable(id).Buffer(), CliPrintable(mailbox->name).Buffer(),
                 CliPrintable(input.message->subject.TextAsSystem()).Buffer());
    std::fprintf(out, "Filters tried on %s:\n", source.Buffer());
  }
  // stoppedBy holds the name of the first filter that applied without the continue flag. Filters
  // after it are still explained and shown, but marked as not tried. For example, if filter A
  // matches without flag 128, a later filter B that applies to the mailbox shows its result with
  // "not tried: "A" matched before it".
  GLockGuard hold(profile.filters);
  GString stoppedBy;
  for (int32_t i = 0; i < profile.filters.Count(); ++i) {
    ConfigFilter& f = *profile.filters[i];
    const bool applies = f.AppliesTo(mailbox->name);
    ConfigFilter::Explanation why;
    const bool tried = applies && stoppedBy.IsEmpty();
    if (applies) f.Explain(mailbox->name, input, context, why);
    // Any result other than kFilterFalse counts as applied, including "needs the headers" and
    // "needs the body", so these also stop later filters.
    const bool applied = tried && why.result != kFilterFalse;
    if (env.json) {
      if (i > 0) std::fputc(',', out);
      std::fputc('{', out);
      JsonText(out, "name", f.name);
      std::fprintf(out, ",\"applies\":%s,\"tried\":%s,\"result\":%d,\"meaning\":\"%s\",\"rules\":[",
                   applies ? "true" : "false", tried ? "true" : "false", why.result, Meaning(why.result));
      for (int32_t k = 0; k < why.path.Count(); ++k) {
        if (k > 0) std::fputc(',', out);
        CliWriteJsonString(out, ToUtf8(why.path.At(k)));
      }
      std::fputs("]}", out);
    } else {
      std::fprintf(out, "  \"%s\": ", CliPrintable(f.name).Buffer());
      if (!applies) {
        // AppliesTo is false either for a disabled filter or for one not set for this mailbox; the
        // enabled bit decides which is printed.
        std::fputs((f.flags & ConfigFilter::kFlagEnabled) == 0 ? "disabled\n" : "not for this mailbox\n", out);
        continue;
      }
      std::fprintf(out, "%s (%d)", Meaning(why.result), why.result);
      if (!tried) std::fprintf(out, "; not tried: \"%s\" matched before it", CliPrintable(stoppedBy).Buffer());
      std::fputc('\n', out);
      // The deciding rule path is left out when there was no message to look at.
      if (why.path.Count() > 0 && why.result != kFilterNoMessage) {
        GString path;
        for (int32_t k = 0; k < why.path.Count(); ++k) path += GString(k > 0 ? " > " : "") + why.path.At(k);
        std::fprintf(out, "      decided by: %s\n", CliPrintable(path).Buffer());
      }
    }
    if (applied && (f.flags & ConfigFilter::kFlagContinue) == 0) stoppedBy = f.name;
  }
  if (env.json) {
    std::fputs("],\"notes\":[", out);
    for (int32_t k = 0; k < notes.Count(); ++k) {
      if (k > 0) std::fputc(',', out);
      CliWriteJsonString(out, ToUtf8(notes.At(k)));
    }
    std::fputs("]}\n", out);
  } else {
    for (int32_t k = 0; k < notes.Count(); ++k) std::fprintf(out, "Note: %s\n", CliPrintable(notes.At(k)).Buffer());
  }
  return kOk;
}

bool WantsHelp(const CliEnvironment& env) {
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg(env.args.At(i));
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

}  // namespace

// Arguments are checked fully before the configuration is read, so a usage error never touches the
// file.
int RunFilterCommand(CliEnvironment& env) {
  if (WantsHelp(env)) {
    std::fputs(kHelp, env.out);
    return kOk;
  }
  Job job(env);
  // "--json" may also stand after the action.
  std::vector<GString> words;
  for (int32_t i = 0; i < env.args.Count(); ++i) {
    const GString arg(env.args.At(i));
    // Sets the flag on the shared environment, which the output code reads later; "--json" may
    // stand anywhere.
    if (arg == "--json") {
      env.json = true;
    } else if (arg.StartsWith("--")) {
      return job.Usage((GString("unknown option \"") + arg + "\"").Buffer());
    } else {
      words.push_back(arg);
    }
  }
  if (words.empty()) return job.Usage("an action is needed");
  const GString action = words[0];
  // Each action with its exact word count (the action included) and what to name when words are
  // missing. "test Inbox" has 2 of 3 words and gets "test needs the mailbox and the message".
  // "show a b" has 3 of 2 and gets "unexpected argument "b"".
  struct Shape {
    const char* action;
    size_t words;
    const char* what;
  };
  const Shape shapes[] = {{"list", 1, ""},         {"show", 2, "the filter name"}, {"add", 2, "the file"},
                          {"remove", 2, "the filter name"}, {"enable", 2, "the filter name"},
                          {"disable", 2, "the filter name"}, {"test", 3, "the mailbox and the message"}};
  const Shape* shape = nullptr;
  for (const Shape& s : shapes) {
    if (action == s.action) shape = &s;
  }
  if (shape == nullptr) return job.Usage((GString("unknown action \"") + action + "\"").Buffer());
  if (words.size() != shape->words) {
    return job.Usage(words.size() < shape->words ? (GString(shape->action) + " needs " + shape->what).Buffer()
                                                 : (GString("unexpected argument \"") + words[shape->words] + "\"").Buffer());
  }
  if (!job.Open()) return kFailed;
  if (action == "list") return List(job);
  if (action == "add") return Add(job, words[1]);
  if (action == "test") return Test(job, words[1], words[2]);
  if (action == "remove") return Remove(job, words[1]);
  // The remaining actions, show, enable and disable, all need an existing filter; Find has already
  // reported a missing one.
  ConfigFilter* filter = job.Find(words[1]);
  if (filter == nullptr) return kFailed;
  if (action == "show") {
    if (env.json) {
      WriteJsonFilter(env.out, *filter);
      std::fputc('\n', env.out);
    } else {
      WriteTextFilter(job, *filter);
    }
    return kOk;
  }
  {
    // Only the enabled bit changes; every other flag is kept. The profile is saved even when the
    // bit already had the wanted value.
    GLockGuard hold(*filter);
    if (action == "enable") filter->flags |= ConfigFilter::kFlagEnabled;
    else filter->flags &= ~ConfigFilter::kFlagEnabled;
  }
  return job.Save();
}
