// Filters against messages: the evaluation tables, the filter list, list
// actions, predefined filters and renaming.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "addressbook/GContactList.h"
#include "config/ConfigProfile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"
#include "platform/LocalTime.h"

namespace {

using Rule = ConfigFilter::Rule;

// The test message. Its sender is in the address book, its Cc address is the profile's configured
// sender, and its References hold a root and a parent. X-Words is a header of its own. The tables
// treat its date as 40 whole days before the fixture's now. The blank line ends the header block.
constexpr const char kHeader[] =
    "From: Mario Rossi <mario@example.org>\r\n"
    "To: anna@example.org, Bob <bob@example.org>\r\n"
    "Cc: carla@example.org\r\n"
    "Subject: xx abc yy\r\n"
    "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n"
    "Message-ID: <id2@x>\r\n"
    "References: <root@x> <id1@x>\r\n"
    "X-Words: BAR and FOO\r\n"
    "\r\n";

// Parses only a header block from an in-memory stream; a parse failure fails the test, but the
// message is still returned.
std::unique_ptr<GInternetMessage> Parse(const std::string& header) {
  auto m = std::make_unique<GInternetMessage>();
  GStringBuffer bytes;
  bytes.Append(header.c_str());
  GStringStream in(&bytes);
  bool end = false;
  EXPECT_TRUE(m->ParseHeader(in, end));
  return m;
}

// Flags default to 1, the plain form of a rule in these tests; 3 is the negated form, which the
// tables mark with NOT. Children in sub become the rule's own rules, in order.
Rule* NewRule(int32_t field, int32_t kind, const char* text = "", int32_t flags = 1,
              std::vector<Rule*> sub = {}) {
  auto* rule = new Rule();
  rule->field = field;
  rule->kind = kind;
  rule->text = text;
  rule->flags = flags;
  for (Rule* r : sub) rule->rules.Add(r);
  return rule;
}

// The filter applies only to its one mailbox, "Inbox" unless told otherwise. A filter for
// "Elsewhere" is reached in these tests only through a rule that names it.
ConfigFilter* NewFilter(const char* name, std::vector<Rule*> rules, const char* mailbox = "Inbox") {
  auto* filter = new ConfigFilter(name);
  filter->mailboxes.Add(mailbox);
  for (Rule* r : rules) filter->rules.Add(r);
  return filter;
}

// Noon of the given day, used as the context's now; only the date and the hour are set.
platform::SystemTime Day(int year, int month, int day) {
  platform::SystemTime t;
  t.year = static_cast<uint16_t>(year);
  t.month = static_cast<uint16_t>(month);
  t.day = static_cast<uint16_t>(day);
  t.hour = 12;
  return t;
}

// A profile with an address book and one sender, and a message to try.
class FilterTest : public testing::Test {
 protected:
  // The sender "me" gives the Cc address as a configured one. "friends" holds the group "family",
  // which holds the sender's contact, so a group rule must follow the nesting to reach the sender.
  FilterTest() {
    auto* sender = new ConfigSignature("me");
    sender->email = "carla@example.org";
    profile.senders.Add(sender);
    GString error;
    auto contact = std::make_unique<GContact>("mario");
    contact->Set(GContact::kEMail, "mario@example.org");
    book.Add(std::move(contact), error);
    auto inner = std::make_unique<GContact>("family", GContact::kKindGroup);
    inner->Set(GContact::kEMail, "mario");
    book.Add(std::move(inner), error);
    auto outer = std::make_unique<GContact>("friends", GContact::kKindGroup);
    outer->Set(GContact::kEMail, "family");
    book.Add(std::move(outer), error);
    message = Parse(kHeader);
    // One byte over 100 KB, so size compares can tell greater-than from equal.
    message->size = 100 * 1024 + 1;
    context.profile = &profile;
    context.addressBook = &book;
    context.now = Day(2024, 2, 10);
    // Notes from evaluations, such as bad patterns, circles and depth, land in this vector.
    context.notes = &notes;
  }

  // The result of a filter made of rule alone. On the way, the prepared
  // copy a pass uses must answer for the whole list as the list itself does:
  // the same code, the same filters, the same notes and counts.
  int32_t Evaluate(Rule* rule, bool headers = true, const char* body = "the body", const GStringVector* names = nullptr) {
    // The rule goes into a temporary filter "Probe" added to the profile, so the plan and the list
    // both see it, and rules naming other filters resolve against the real list; it is removed
    // afterwards.
    ConfigFilter* filter = NewFilter("Probe", {rule});
    profile.filters.Add(filter);
    // A null body stands for a body still to fetch; any other text, even an empty one, is a body
    // at hand.
    GString bodyText(body != nullptr ? body : "");
    FilterInput input{message.get(), headers, body != nullptr ? &bodyText : nullptr, names};
    // The plan check runs first and restores counts and notes when done, so the Matches call below
    // is the only evaluation whose counts and notes remain.
    ExpectPlanAnswersAsTheList(input);
    const int32_t result = filter->Matches("Inbox", input, context);
    profile.filters.DeleteAt(profile.filters.IndexOf(filter));
    return result;
  }

  // Every rule's count and time, in tree order.
  using Counts = std::vector<std::pair<int32_t, platform::SystemTime>>;
  // Depth first, each rule before its children; Give walks the same order, so the two line up
  // index for index.
  static void Take(const GPointerVector<Rule>& rules, Counts& out) {
    for (const Rule* r : rules) {
      out.emplace_back(r->matchCount, r->lastMatch);
      Take(r->rules, out);
    }
  }
  // at is shared across filters and recursion and advances once per rule.
  static void Give(GPointerVector<Rule>& rules, const Counts& in, size_t& at) {
    for (Rule* r : rules) {
      r->matchCount = in[at].first;
      r->lastMatch = in[at++].second;
      Give(r->rules, in, at);
    }
  }
  Counts AllCounts() {
    Counts out;
    for (const ConfigFilter* f : profile.filters) Take(f->rules, out);
    return out;
  }
  void SetCounts(const Counts& counts) {
    size_t at = 0;
    for (ConfigFilter* f : profile.filters) Give(f->rules, counts, at);
  }

  // Runs the prepared plan and the plain list from the same counts, then compares the returned
  // code, the matching filters, every rule's count and last time, and the notes added. Both runs
  // are then undone, so the caller's own evaluation starts clean.
  void ExpectPlanAnswersAsTheList(const FilterInput& input) {
    const Counts before = AllCounts();
    const int32_t notesBefore = notes.Count();
    std::vector<ConfigFilter*> byPlan, byList;
    FilterPlan plan(profile, "Inbox");
    const int32_t planned = plan.MatchingFilters(input, context, byPlan);
    const Counts planCounts = AllCounts();
    GStringVector planNotes;
    // The plan's notes are taken out, so the list's notes are also added after notesBefore and can
    // be compared one by one.
    while (notes.Count() > notesBefore) {
      planNotes.Add(notes.At(notesBefore));
      notes.DeleteAt(notesBefore);
    }
    // Counts go back to their starting values, so the list counts from the same place the plan
    // did.
    SetCounts(before);
    EXPECT_EQ(planned, profile.MatchingFilters("Inbox", input, context, byList));
    EXPECT_EQ(byPlan, byList);
    const Counts listCounts = AllCounts();
    ASSERT_EQ(planCounts.size(), listCounts.size());
    for (size_t i = 0; i < planCounts.size(); ++i) {
      EXPECT_EQ(planCounts[i].first, listCounts[i].first) << "rule " << i;
      // The times are compared byte for byte.
      EXPECT_EQ(std::memcmp(&planCounts[i].second, &listCounts[i].second, sizeof(platform::SystemTime)), 0);
    }
    ASSERT_EQ(planNotes.Count(), notes.Count() - notesBefore);
    for (int32_t i = 0; i < planNotes.Count(); ++i) EXPECT_STREQ(planNotes.At(i), notes.At(notesBefore + i));
    while (notes.Count() > notesBefore) notes.DeleteAt(notesBefore);
    // Undoes the list's counts as well; the list's notes were dropped just above.
    SetCounts(before);
  }

  ConfigProfile profile;
  GContactList book;
  std::unique_ptr<GInternetMessage> message;
  GStringVector notes;
  // Points at the profile, the address book and the notes above, with the now set in the
  // constructor.
  FilterContext context;
};

// Each row runs through Evaluate, so every kind is also checked against the plan and the list.
// Worked sizes: 102401 bytes is over 100 KB, and below 100.5 KB, which is 102912 bytes, so a bound
// with a fraction is read as such.
TEST_F(FilterTest, MatchKindsAndFields) {
  using F = ConfigFilter;
  const struct {
    int32_t field;
    int32_t kind;
    const char* text;
    int32_t flags;
    const char* secondText;
    int32_t expected;
  } cases[] = {
      {F::kFieldSubject, F::kPhrase, "ABC", 1, "", 1},            // every text match ignores case
      {F::kFieldSubject, F::kPhrase, "abd", 1, "", 0},
      {F::kFieldSubject, F::kPhrase, "ABC", 3, "", 0},            // NOT
      {F::kFieldHeader, F::kAllWords, "foo bar", 1, "X-Words", 1},
      {F::kFieldHeader, F::kAllWords, "foo baz", 1, "X-Words", 0},
      {F::kFieldHeader, F::kAnyWord, "baz  and", 1, "X-Words", 1},
      {F::kFieldSubject, F::kAnyWord, "foo bar", 1, "", 0},
      {F::kFieldSubject, F::kExactPhrase, "XX ABC YY", 1, "", 1},
      {F::kFieldSubject, F::kExactPhrase, "XX ABC", 1, "", 0},
      {F::kFieldSubject, F::kGreater, "XA", 1, "", 1},            // byte-wise
      {F::kFieldSubject, F::kLess, "XA", 1, "", 0},
      {F::kFieldSubject, F::kRegex, "^xx a.c y+$", 1, "", 1},
      {F::kFieldSubject, F::kRegex, "^abc", 1, "", 0},
      {F::kFieldSubject, F::kWildcard, "*abc*", 1, "", 1},
      {F::kFieldSubject, F::kWildcard, "x?.abc*", 1, "", 0},      // "." is only a point
      {F::kFieldSender, F::kAddress, "MARIO@example.org", 1, "", 1},
      {F::kFieldSender, F::kAddress, "mario", 1, "", 0},
      {F::kFieldToOrCc, F::kAddress, "carla@example.org", 1, "", 1},
      {F::kFieldTo, F::kAddress, "carla@example.org", 1, "", 0},
      {F::kFieldCc, F::kAddress, "carla@example.org", 1, "", 1},
      {F::kFieldTo, F::kAddress, "bob@example.org", 1, "", 1},
      {F::kFieldSender, F::kInAddressBook, "", 1, "", 1},
      {F::kFieldTo, F::kInAddressBook, "", 1, "", 0},
      {F::kFieldCc, F::kConfiguredSender, "", 1, "", 1},
      {F::kFieldSender, F::kConfiguredSender, "", 1, "", 0},
      {F::kFieldToOrCc, F::kKnownAddress, "", 1, "", 1},
      {F::kFieldTo, F::kKnownAddress, "", 1, "", 0},
      {F::kFieldSender, F::kKnownAddress, "", 11, "", 0},         // the unknown-senders rule
      {F::kFieldSender, F::kInGroup, "friends", 1, "", 1},        // through a nested group
      {F::kFieldSender, F::kInGroup, "mario", 1, "", 0},          // not a group
      {F::kFieldCc, F::kInGroup, "friends", 1, "", 0},
      {F::kFieldIdOrReferences, F::kPhrase, "<root@x>", 1, "", 1},
      {F::kFieldMessageId, F::kExactPhrase, "<ID2@X>", 1, "", 1},
      {F::kFieldReferences, F::kPhrase, "<id2@x>", 1, "", 0},
      {F::kFieldSizeKB, F::kGreater, "100", 1, "", 1},            // 100 KB and one byte
      {F::kFieldSizeKB, F::kLess, "100.5", 1, "", 1},
      {F::kFieldAgeDays, F::kGreater, "39", 1, "", 1},            // 40 whole days
      {F::kFieldAgeDays, F::kExactPhrase, "40", 1, "", 1},
      {F::kFieldAgeDays, F::kLess, "40", 1, "", 0},
      {F::kFieldDate, F::kExactPhrase, "2024-01-01", 1, "", 1},
      {F::kFieldDate, F::kLess, "1 Feb 2024", 1, "", 1},
      {F::kFieldDate, F::kGreater, "2024-01-01", 1, "", 0},
      {F::kFieldBody, F::kPhrase, "BODY", 1, "", 1},
      {F::kFieldSubjectOrBody, F::kRegex, "YY.THE", 1, "", 1},    // subject, line feed, body
      {F::kFieldNewsgroups, F::kPhrase, "", 1, "", 0},            // no Newsgroups: false
      {F::kFieldNone, F::kAlwaysTrue, "", 1, "", 1},
      {F::kFieldNone, F::kAlwaysFalse, "", 1, "", 0},
      {F::kFieldNone, F::kAlwaysFalse, "", 3, "", 1},
      {F::kFieldSubject, 99, "x", 1, "", 0},                      // unknown kind
      {F::kFieldNone, F::kOtherFilter, "No such filter", 1, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << "/" << c.kind << " \"" << c.text << "\" flags " << c.flags);
    Rule* rule = NewRule(c.field, c.kind, c.text, c.flags);
    rule->secondText = c.secondText;
    EXPECT_EQ(Evaluate(rule), c.expected);
  }
  // No row adds a note, not even the unknown kind 99 or the reference to a missing filter.
  EXPECT_EQ(notes.Count(), 0);
}

// Texts are upper-cased eight bytes at a step: every lane position, the
// bytes next to 'a' and 'z', and bytes above 0x7f that must stay as they are.
TEST_F(FilterTest, LongTextsIgnoreCaseInEveryPosition) {
  // The subject spans the whole lower-case range, the bytes on either side of both letter ranges
  // ('`' and '{', '@' and '['), two UTF-8 letters above 0x7f, and 0x7f itself.
  const std::string subject = "abcdefghijklmnopqrstuvwxyz`{@[ \xc3\xa0\xc3\xa9 \x7f mIxEd 0123456789 tail-z";
  std::string upper = subject;
  // Only ASCII letters are upper-cased in the expected text; every other byte must compare as
  // written.
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // Each extra 'q' moves every byte one place, so the eight shifts put every byte at each position
  // of an eight-byte step.
  for (size_t shift = 0; shift < 8; ++shift) {
    const std::string text = std::string(shift, 'q') + subject;
    SCOPED_TRACE(text);
    message->subject.Set("utf-8", text.c_str());
    const std::string wanted = std::string(shift, 'Q') + upper;
    EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kExactPhrase, wanted.c_str())), 1);
    EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kPhrase, "`{@[ \xc3\xa0")), 1);
    // '@' and '`' differ only in the 0x20 bit that separates the cases of letters. Folding that
    // bit on every byte would make "@{" match the subject's "`{", so only letters may fold.
    EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kPhrase, "@{")), 0);
  }
}

// A pass keeps its prepared copy across messages; every change made under a
// filter's lock, and every change of the list, shows in the next answer.
TEST_F(FilterTest, APlanFollowsChangesOfItsFilters) {
  using F = ConfigFilter;
  // "Refers" names "target" in lower case; "Target" is for another mailbox, so it counts here only
  // through "Refers".
  ConfigFilter* words = NewFilter("Words", {NewRule(F::kFieldSubject, F::kPhrase, "nothing")});
  ConfigFilter* refers = NewFilter("Refers", {NewRule(0, F::kOtherFilter, "target")});
  profile.filters.Add(words);
  profile.filters.Add(refers);
  profile.filters.Add(NewFilter("Target", {NewRule(F::kFieldSubject, F::kPhrase, "zzz")}, "Elsewhere"));
  // One plan serves every call below; each change must show without building a new one.
  FilterPlan plan(profile, "Inbox");
  const FilterInput input{message.get(), true, nullptr, nullptr};
  std::vector<ConfigFilter*> matching;
  // matching is reused; the filter list test further down shows that each call refills it.
  auto names = [&] {
    std::string out;
    plan.MatchingFilters(input, context, matching);
    for (const ConfigFilter* f : matching) out += std::string(f->name.Buffer()) + ";";
    return out;
  };
  EXPECT_EQ(names(), "");
  {
    GLockGuard hold(*words);
    // Changed under the filter's exclusive lock, which moves the change counter; "abc" is in the
    // subject.
    words->rules[0]->text = "abc";
  }
  EXPECT_EQ(names(), "Words;");
  // A match through the plan is counted on the rule itself.
  EXPECT_EQ(words->rules[0]->matchCount, 1);
  {
    GLockGuard hold(*words);
    // "Words" now lets later filters run, but "Refers" still fails, since "Target" looks for
    // "zzz".
    words->flags |= F::kFlagContinue;
  }
  EXPECT_EQ(names(), "Words;");
  {
    GLockGuard hold(*profile.FindFilter("Target"));
    // "yy" is in the subject, so "Target" is true when reached through "Refers", though its own
    // mailbox is not "Inbox".
    profile.FindFilter("Target")->rules[0]->text = "yy";
  }
  EXPECT_EQ(names(), "Words;Refers;");
  {
    GLockGuard hold(*words);
    // Once disabled, "Words" drops out and "Refers" is the only match.
    words->flags &= ~F::kFlagEnabled;
  }
  EXPECT_EQ(names(), "Refers;");
  // Renamed: the reference no longer finds it; a new filter under the old
  // name, perhaps where the old one was, is found instead.
  {
    ConfigFilter* target = profile.FindFilter("Target");
    GLockGuard hold(*target);
    // After the rename under the lock, the reference by the old name finds no filter and gives
    // false.
    target->name = "Renamed";
  }
  EXPECT_EQ(names(), "");
  profile.filters.DeleteAt(profile.filters.IndexOf(profile.FindFilter("Renamed")));
  // A filter added to the list without any lock is still seen. The new "Target" is for mailbox
  // "None" but matches the sender, so "Refers" is true again.
  profile.filters.Add(NewFilter("Target", {NewRule(F::kFieldSender, F::kAddress, "mario@example.org")}, "None"));
  EXPECT_EQ(names(), "Refers;");
  // Once "Refers" is removed from the list, nothing matches.
  profile.filters.DeleteAt(profile.filters.IndexOf(refers));
  EXPECT_EQ(names(), "");
  EXPECT_EQ(notes.Count(), 0);
}

// One plan, message after message: nothing taken from one message (its
// texts, their byte pairs, its age, its header fields) answers for the next.
TEST_F(FilterTest, APlanTakesEachMessageAfresh) {
  using F = ConfigFilter;
  // Every filter except the one "Refers" names applies to "Inbox". The four direct ones each read
  // something different: subject words, age, a header field and the sender address.
  Rule* header = NewRule(F::kFieldHeader, F::kPhrase, "first");
  header->secondText = "X-Words";
  profile.filters.Add(NewFilter("Words", {NewRule(F::kFieldSubject, F::kAllWords, "nothing here")}));
  profile.filters.Add(NewFilter("Old", {NewRule(F::kFieldAgeDays, F::kGreater, "30")}));
  profile.filters.Add(NewFilter("Header", {header}));
  profile.filters.Add(NewFilter("Sender", {NewRule(F::kFieldSender, F::kAddress, "anna@example.org")}));
  // A filter of one rule named by another, tried only through the name.
  profile.filters.Add(NewFilter("Anna", {NewRule(F::kFieldSender, F::kPhrase, "anna")}, "Elsewhere"));
  profile.filters.Add(NewFilter("Refers", {NewRule(0, F::kOtherFilter, "Anna")}));
  // All of them go on, so every matching filter is listed, not only the first.
  for (ConfigFilter* f : profile.filters) f->flags |= F::kFlagContinue;
  FilterPlan plan(profile, "Inbox");
  auto names = [&](const GInternetMessage& m) {
    std::vector<ConfigFilter*> matching;
    plan.MatchingFilters(FilterInput{&m, true, nullptr, nullptr}, context, matching);
    std::string out;
    for (const ConfigFilter* f : matching) out += std::string(f->name.Buffer()) + ";";
    return out;
  };
  // Message a meets every rule: its subject holds both words, it is 40 days old, its X-Words holds
  // "first", and its sender is the address the "Sender" filter wants.
  const auto a = Parse("From: anna@example.org\r\nSubject: here is nothing\r\nX-Words: the first\r\n"
                       "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n");
  // Message b meets none; its later date makes it only nine days old.
  const auto b = Parse("From: bob@example.org\r\nSubject: something else\r\nX-Words: second\r\n"
                       "Date: Thu, 01 Feb 2024 10:00:00 +0000\r\n\r\n");
  // The same phrase in another address: its addresses are split afresh.
  const auto c = Parse("From: anna@example.org.uk\r\nSubject: something else\r\nX-Words: second\r\n"
                       "Date: Thu, 01 Feb 2024 10:00:00 +0000\r\n\r\n");
  // The order b, a, c, b, a puts each message after a different one, so anything kept from the
  // message before would change an answer.
  EXPECT_EQ(names(*b), "");
  EXPECT_EQ(names(*a), "Words;Old;Header;Sender;Refers;");
  // c's sender contains the phrase the named filter looks for, but it is not the exact address, so
  // "Sender" fails and only "Refers" matches.
  EXPECT_EQ(names(*c), "Refers;");
  EXPECT_EQ(names(*b), "");
  EXPECT_EQ(names(*a), "Words;Old;Header;Sender;Refers;");
}

// A pass rules a filter out, before evaluating it, by the pair keys of the
// rule that decides it first; only where its evaluation gives false with no
// rule before that one counted, no part to fetch and nothing to note.
TEST_F(FilterTest, APlanRulesOutOnlyWhatItsEvaluationWouldFind) {
  using F = ConfigFilter;
  // has is a subject phrase, op an operator with children, and header a rule on X-Words.
  auto has = [](const char* text) { return NewRule(F::kFieldSubject, F::kPhrase, text); };
  auto op = [](int32_t kind, std::vector<Rule*> sub, int32_t flags = 1, int32_t field = 0) {
    return NewRule(field, kind, "", flags, std::move(sub));
  };
  auto header = [](int32_t kind, const char* text) {
    Rule* rule = NewRule(F::kFieldHeader, kind, text);
    rule->secondText = "X-Words";
    return rule;
  };
  // Results: 0 no match, 1 match, 3 the headers still to fetch, 4 the body still to fetch. The
  // false rows are ones the pair keys could foresee; the others add what makes evaluation answer
  // otherwise, such as a true rule counted first, a NOT, or a part still to fetch. In the first
  // row "abc" is true and counted before "zzz" decides, so skipping the filter would lose a count
  // the plan check compares.
  const struct {
    const char* what;
    Rule* rule;
    bool headers;
    const char* body;
    int32_t expected;
  } cases[] = {
      {"AND, the first true and counted", op(F::kAnd, {has("abc"), has("zzz")}), true, nullptr, 0},
      {"AND, the first false", op(F::kAnd, {has("zzz"), has("abc")}), true, nullptr, 0},
      {"AND in AND, the first false", op(F::kAnd, {op(F::kAnd, {has("zzz"), has("abc")}), has("xx")}), true, nullptr,
       0},
      {"AND, the first negated", op(F::kAnd, {NewRule(F::kFieldSubject, F::kPhrase, "zzz", 3), has("abc")}), true,
       nullptr, 1},
      {"NOT AND, the first false", op(F::kAnd, {has("zzz")}, 3), true, nullptr, 1},
      {"AND on the body, the first false", op(F::kAnd, {has("zzz")}, 1, F::kFieldBody), true, nullptr, 4},
      {"AND on a header, the first false", op(F::kAnd, {has("zzz")}, 1, F::kFieldHeader), false, nullptr, 3},
      {"OR, the first false", op(F::kOr, {has("zzz"), has("abc")}), true, nullptr, 1},
      {"header phrase, no headers yet", header(F::kPhrase, "zzz"), false, nullptr, 3},
      {"header phrase", header(F::kPhrase, "zzz"), true, nullptr, 0},
      {"header words", header(F::kAnyWord, "zzz qqq bar"), true, nullptr, 1},
      {"any word, none", NewRule(F::kFieldSubject, F::kAnyWord, "zzz qqq"), true, nullptr, 0},
      {"any word, the last", NewRule(F::kFieldSubject, F::kAnyWord, "zzz qqq abc"), true, nullptr, 1},
      {"any word, one of one byte", NewRule(F::kFieldSubject, F::kAnyWord, "zzz y"), true, nullptr, 1},
      {"any word of many", NewRule(F::kFieldSubject, F::kAnyWord, "a1 b2 c3 d4 e5 yy"), true, nullptr, 1},
      {"all words, one missing", NewRule(F::kFieldSubject, F::kAllWords, "abc zzz"), true, nullptr, 0},
      {"all words", NewRule(F::kFieldSubject, F::kAllWords, "yy abc xx"), true, nullptr, 1},
      {"wildcard, a run missing", NewRule(F::kFieldSubject, F::kWildcard, "*ab?zz*"), true, nullptr, 0},
      {"wildcard", NewRule(F::kFieldSubject, F::kWildcard, "*ab? y*"), true, nullptr, 1},
      {"regular expression, a run missing", NewRule(F::kFieldSubject, F::kRegex, "xx q+"), true, nullptr, 0},
      {"address, missing", NewRule(F::kFieldSender, F::kAddress, "zzz@example.org"), true, nullptr, 0},
      {"address, negated", NewRule(F::kFieldSender, F::kAddress, "zzz@example.org", 3), true, nullptr, 1},
      {"body phrase, no body yet", NewRule(F::kFieldBody, F::kPhrase, "zzz"), true, nullptr, 4},
      {"body phrase", NewRule(F::kFieldBody, F::kPhrase, "zzz"), true, "the body", 0},
  };
  // With no body given, body rules answer 4; the header operator row gets headers false, so its
  // own field asks for them with 3 before its child is read. A one-byte word such as "y" has no
  // byte pair to look for, yet still matches inside "yy".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Evaluate(c.rule, c.headers, c.body), c.expected);
  }
  EXPECT_EQ(notes.Count(), 0);
}

// Ages around the turn of a day. The date as written is off the parser's
// local reading by its zone and the local offset; a pass may use it only
// where that difference cannot change the answer. Zones far east and west,
// names in any case, comments, and forms that only the parser reads.
TEST_F(FilterTest, AgesAroundTheTurnOfADayFollowTheParsedDate) {
  using F = ConfigFilter;
  // The dates cover zones from -2459 to +2400, zone names in any case, comments before and after
  // the zone, a second of 60, a two-digit year, the ISO form, trailing words, and two dates with
  // no valid day. The test does not fix what each form parses to, only that ages follow
  // ParseDate's reading.
  const char* const dates[] = {
      "Mon, 01 Jan 2024 10:00:00 +0000",
      "Mon, 01 Jan 2024 10:00:00 -1200",
      "Mon, 01 Jan 2024 10:00:00 +1400",
      "Mon, 01 Jan 2024 23:59:59 -2459",
      "1 Jan 2024 00:00 +2400 (far east)",
      "mon, 1 JAN 2024 13:30:60 EST",
      "Mon,1 Jan 2024 13:30 GMT (Greenwich, Mean Time)",
      "Sat, 29 Feb 2020 05:00:00 PDT",
      "Tue 2 Jan 2024 10:00:00 +1300 (x) -1200",
      "Mon, 01 Jan 2024 22:00:00 (CET) +1100",
      "2024-01-01T22:00:00-11:00",
      "1-Jan-2024 22:00:00 +1100",
      "Mon, 01 Jan 24 22:00:00 +1100",
      "Mon, 01 Jan 2024 22:00:00 +1100 extra words",
      "Mon, 30 Feb 2024 10:00:00 +0000",  // no such day: no age
      "Mon, 01 Jan 1500 10:00:00 +0000",  // before the calendar: no age
  };
  const int64_t day = 86400;
  for (const char* date : dates) {
    message->date = date;
    // The parser's reading is the reference: each age below is counted from it, not from the text.
    const platform::SystemTime parsed = GInternetMessage::ParseDate(date);
    // Year 0 marks a date that did not parse; with no age, every compare is false whatever the
    // bound.
    if (parsed.year == 0) {
      SCOPED_TRACE(date);
      for (const char* n : {"-100000", "0", "100000"}) {
        EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kGreater, n)), 0);
        EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kLess, n)), 0);
      }
      continue;
    }
    // Offsets from the parsed time: exactly 40 days, one hour and twelve hours more, one second
    // short of 41 days, and just under two days earlier, which is a date in the future.
    for (const int64_t later : {40 * day, 40 * day + 3600, 40 * day + 12 * 3600, 41 * day - 1, -2 * day + 1}) {
      context.now = platform::FromUtcSeconds(platform::UtcSeconds(parsed) + later);
      // Whole days, rounded down. 41*86400-1 gives 40, and -2*86400+1 = -172799 gives
      // -((172799+86399)/86400) = -2, the floor of about -1.99999.
      const int64_t age = later >= 0 ? later / day : -((-later + day - 1) / day);
      SCOPED_TRACE(testing::Message() << date << ", age " << age);
      auto text = [](int64_t n) { return std::to_string(n); };
      // Equal holds only at the exact age; greater than age-1 and less than age+1 hold, while
      // greater or less than the age itself do not.
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kExactPhrase, text(age - 1).c_str())), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kExactPhrase, text(age).c_str())), 1);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kExactPhrase, text(age + 1).c_str())), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kGreater, text(age - 1).c_str())), 1);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kGreater, text(age).c_str())), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kLess, text(age).c_str())), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kLess, text(age + 1).c_str())), 1);
      // With bounds far beyond any age, greater than 100000 and less than -100000 are false, and
      // NOT of less than 100000, which holds, is false too.
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kGreater, "100000")), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kLess, "-100000")), 0);
      EXPECT_EQ(Evaluate(NewRule(F::kFieldAgeDays, F::kLess, "100000", 3)), 0);  // NOT
    }
  }
}

// Rules of one pass on two header fields and on operators that name a field
// of their own: each reads its own field, and an operator on a part still to
// fetch asks for it.
TEST_F(FilterTest, APlanKeepsEachHeaderFieldApartAndOperatorsAskForTheirPart) {
  using F = ConfigFilter;
  // X-Other comes before the fixture header, so the message has two custom fields, each holding a
  // word the other lacks.
  message = Parse(std::string("X-Other: second value\r\n") + kHeader);
  auto header = [](const char* name, const char* text) {
    Rule* rule = NewRule(F::kFieldHeader, F::kPhrase, text);
    rule->secondText = name;
    return rule;
  };
  profile.filters.Add(NewFilter("Words", {header("X-Words", "foo")}));
  profile.filters.Add(NewFilter("Other", {header("X-Other", "second")}));
  // "Crossed" looks for each field's text in the other field, so it can be true only if the two
  // fields were mixed up.
  profile.filters.Add(NewFilter("Crossed", {header("X-Words", "second"), header("X-Other", "foo")}));
  // "Words again" reads X-Words after X-Other was read, so a value kept from the last field read
  // would make it fail.
  profile.filters.Add(NewFilter("Words again", {header("X-Words", "bar")}));
  for (ConfigFilter* f : profile.filters) f->flags |= F::kFlagContinue;
  FilterPlan plan(profile, "Inbox");
  std::vector<ConfigFilter*> matching;
  // With headers, three filters match and the answer is 1.
  EXPECT_EQ(plan.MatchingFilters(FilterInput{message.get(), true, nullptr, nullptr}, context, matching), 1);
  std::string names;
  for (const ConfigFilter* f : matching) names += std::string(f->name.Buffer()) + ";";
  EXPECT_EQ(names, "Words;Other;Words again;");
  // Without headers every rule here reads a header field, so the answer is 3.
  EXPECT_EQ(plan.MatchingFilters(FilterInput{message.get(), false, nullptr, nullptr}, context, matching), 3);
  // Emptied, so Evaluate's "Probe" is the only filter below.
  profile.filters.RemoveAll();

  // Each row is an operator with a field of its own and one child: a subject phrase "abc", which
  // is true, or under NOT an always-false rule. An operator on the body or a header asks for that
  // part (4 or 3) even though its child could answer. An attachment-name operator answers 4
  // without the body, an empty Newsgroups gives 0, and a subject needs nothing fetched.
  const struct {
    int32_t field;  // of the operator
    int32_t kind;
    bool headers;
    bool body;
    int32_t expected;
  } cases[] = {
      {F::kFieldBody, F::kAnd, true, false, 4},
      {F::kFieldBody, F::kAnd, true, true, 1},
      {F::kFieldHeader, F::kOr, false, true, 3},
      {F::kFieldAttachmentName, F::kNot, true, false, 4},
      {F::kFieldNewsgroups, F::kGroup, false, false, 0},  // no Newsgroups value: false
      {F::kFieldSubject, F::kAnd, false, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "field " << c.field << " kind " << c.kind);
    Rule* op = NewRule(c.field, c.kind, "", 1,
                       {NewRule(F::kFieldSubject, c.kind == F::kNot ? F::kAlwaysFalse : F::kPhrase, "abc")});
    // The body is "body" when present and nullptr when it is still to fetch.
    EXPECT_EQ(Evaluate(op, c.headers, c.body ? "body" : nullptr), c.expected);
  }
}

// Operators inside operators, with and without a NOT or a field of their
// own: each answers as written, the parts still to fetch included.
TEST_F(FilterTest, NestedOperatorsAnswerAsWritten) {
  using F = ConfigFilter;
  auto has = [](const char* text) { return NewRule(F::kFieldSubject, F::kPhrase, text); };
  auto op = [](int32_t kind, std::vector<Rule*> sub, int32_t flags = 1, int32_t field = 0) {
    return NewRule(field, kind, "", flags, std::move(sub));
  };
  // Nothing is fetched in any row, so subject rules answer from the message and only operators
  // with a body or header field ask for a part. An empty OR is false; a group holding "zzz" and
  // "yy" is true here, and NOT of a true group leaves the outer OR false.
  const struct {
    const char* what;
    Rule* rule;
    int32_t expected;
  } cases[] = {
      {"OR in OR", op(F::kOr, {op(F::kOr, {has("zzz"), has("qqq")}), has("abc")}), 1},
      {"OR in OR, none", op(F::kOr, {op(F::kOr, {has("zzz")}), has("qqq")}), 0},
      {"NOT OR in OR", op(F::kOr, {op(F::kOr, {has("zzz")}, 3), has("qqq")}), 1},
      {"NOT group in OR", op(F::kOr, {op(F::kGroup, {has("abc")}, 3)}), 0},
      {"group in OR", op(F::kOr, {op(F::kGroup, {has("zzz"), has("yy")})}), 1},
      {"AND in AND", op(F::kAnd, {op(F::kAnd, {has("abc"), has("xx")}), has("yy")}), 1},
      {"AND in AND, one missing", op(F::kAnd, {op(F::kAnd, {has("abc"), has("zzz")}), has("yy")}), 0},
      {"NOT AND in AND", op(F::kAnd, {op(F::kAnd, {has("abc"), has("zzz")}, 3), has("yy")}), 1},
      {"AND in OR", op(F::kOr, {op(F::kAnd, {has("abc"), has("zzz")})}), 0},
      {"OR in AND", op(F::kAnd, {op(F::kOr, {has("zzz"), has("abc")}), has("xx")}), 1},
      {"empty OR in OR", op(F::kOr, {op(F::kOr, {})}), 0},
      {"OR on the body in OR", op(F::kOr, {op(F::kOr, {has("zzz")}, 1, F::kFieldBody)}), 4},
      {"AND on a header in AND", op(F::kAnd, {op(F::kAnd, {has("abc")}, 1, F::kFieldHeader), has("xx")}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Evaluate(c.rule, false, nullptr), c.expected);
  }
  // A rule naming a filter of one rule, and one naming a filter whose one
  // rule is an OR.
  profile.filters.Add(NewFilter("One", {has("abc")}, "Elsewhere"));
  profile.filters.Add(NewFilter("Wrapped", {op(F::kOr, {has("zzz")})}, "Elsewhere"));
  EXPECT_EQ(Evaluate(NewRule(0, F::kOtherFilter, "one")), 1);
  EXPECT_EQ(Evaluate(NewRule(0, F::kOtherFilter, "wrapped")), 0);
  // Flags 3 negate the reference: "One" is true, so the rule is false.
  EXPECT_EQ(Evaluate(NewRule(0, F::kOtherFilter, "one", 3)), 0);
  EXPECT_EQ(notes.Count(), 0);
}

// The changes count of filters moves with every outermost exclusive hold of
// a filter's lock (every change takes one), and with nothing else, so a pass
// that sees it stand still may skip looking at each filter.
TEST(FilterChanges, MoveWithEachExclusiveHoldOfAFilterOnly) {
  ConfigFilter filter("one");
  auto* rule = new ConfigFilter::Rule();
  filter.rules.Add(rule);
  const uint64_t start = ConfigFilter::Changes();
  { GSharedLockGuard hold(filter); }
  { GLockGuard hold(*rule); }
  { GLockGuard hold(filter.rules); }
  // Changes is one counter for all filters. A shared hold of the filter, and exclusive holds of a
  // rule or of the rule list, leave it still.
  EXPECT_EQ(ConfigFilter::Changes(), start);
  {
    GLockGuard hold(filter);
    // The count moves when the outermost exclusive hold is taken; the nested exclusive and shared
    // holds inside it add nothing.
    EXPECT_EQ(ConfigFilter::Changes(), start + 1);
    GLockGuard again(filter);
    GSharedLockGuard shared(filter);
  }
  EXPECT_EQ(ConfigFilter::Changes(), start + 1);
  // Lock(0) followed by Unlock is one more exclusive hold, so one more step.
  ASSERT_TRUE(filter.Lock(0));
  filter.Unlock();
  EXPECT_EQ(ConfigFilter::Changes(), start + 2);
}

TEST_F(FilterTest, SizeAndAttachmentEdges) {
  // Exactly 102400 bytes is 100 KB, which is not greater than 100.
  message->size = 100 * 1024;
  EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSizeKB, ConfigFilter::kGreater, "100")), 0);
  GStringVector names;
  names.Add("readme.txt");
  names.Add("A.EXE");
  // Attachment names match the wildcard ignoring case, so "A.EXE" fits "*.exe". "AXEXE" fails
  // because the point is a literal byte, not any byte.
  EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldAttachmentName, ConfigFilter::kWildcard, "*.exe"), true, "", &names), 1);
  GStringVector other;
  other.Add("AXEXE");
  EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldAttachmentName, ConfigFilter::kWildcard, "*.exe"), true, "", &other), 0);
}

// Headers are false and there is no body. An OR waits on a pending part only while nothing true
// has come, and an AND only while nothing false has. With both parts pending, the body's 4 is
// returned rather than 3.
TEST_F(FilterTest, PartsStillToFetchDecideEarly) {
  using F = ConfigFilter;
  auto needsBody = [] { return NewRule(F::kFieldBody, F::kPhrase, "x"); };
  auto needsHeaders = [] { return NewRule(F::kFieldHeader, F::kPhrase, "x"); };
  auto yes = [] { return NewRule(0, F::kAlwaysTrue); };
  auto no = [] { return NewRule(0, F::kAlwaysFalse); };
  EXPECT_EQ(Evaluate(NewRule(0, F::kOr, "", 1, {no(), needsBody()}), false, nullptr), 4);
  EXPECT_EQ(Evaluate(NewRule(0, F::kOr, "", 1, {needsBody(), yes()}), false, nullptr), 1);
  EXPECT_EQ(Evaluate(NewRule(0, F::kAnd, "", 1, {yes(), needsHeaders()}), false, nullptr), 3);
  EXPECT_EQ(Evaluate(NewRule(0, F::kAnd, "", 1, {needsBody(), no()}), false, nullptr), 0);
  EXPECT_EQ(Evaluate(NewRule(0, F::kAnd, "", 1, {needsHeaders(), needsBody()}), false, nullptr), 4);
  // NOT of a pending part stays pending, whether by operator or by the rule's own NOT flag.
  EXPECT_EQ(Evaluate(NewRule(0, F::kNot, "", 1, {needsBody()}), false, nullptr), 4);
  EXPECT_EQ(Evaluate(NewRule(F::kFieldBody, F::kPhrase, "x", 3), false, nullptr), 4);  // NOT flag too
  EXPECT_EQ(Evaluate(NewRule(0, F::kNot, "", 1, {no()}), false, nullptr), 1);
  EXPECT_EQ(Evaluate(NewRule(0, F::kGroup, "", 1, {no(), yes()}), false, nullptr), 1);
  // An AND with no children is false.
  EXPECT_EQ(Evaluate(NewRule(0, F::kAnd, "", 1, {}), false, nullptr), 0);
  // Newsgroups: a value but not yet the headers.
  message->newsgroups = "comp.lang.c";
  // A Newsgroups value alone is not enough: without headers the rule answers 3, and with them 1,
  // matching "LANG" ignoring case.
  EXPECT_EQ(Evaluate(NewRule(F::kFieldNewsgroups, F::kPhrase, "LANG"), false, nullptr), 3);
  EXPECT_EQ(Evaluate(NewRule(F::kFieldNewsgroups, F::kPhrase, "LANG"), true, nullptr), 1);
  // No message at all.
  ConfigFilter* filter = NewFilter("Probe", {yes()});
  profile.filters.Add(filter);
  GString body("text");
  // No message but a body gives 2. With an empty input the filter answers 1 for a mailbox it
  // applies to, compared ignoring case, and 0 for others.
  EXPECT_EQ(filter->Matches("Inbox", FilterInput{nullptr, false, &body, nullptr}, context), 2);
  EXPECT_EQ(filter->Matches("Inbox", FilterInput{}, context), 1);     // the filter applies to the mailbox
  EXPECT_EQ(filter->Matches("Outbox", FilterInput{}, context), 0);
  EXPECT_EQ(filter->Matches("INBOX", FilterInput{}, context), 1);
  // Flags 0 make it answer 0 even with the message, headers and body at hand.
  filter->flags = 0;
  EXPECT_EQ(filter->Matches("Inbox", FilterInput{message.get(), true, &body, nullptr}, context), 0);
}

TEST_F(FilterTest, MatchesAreCountedAndExplainingChangesNothing) {
  Rule* inner = NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kPhrase, "abc");
  Rule* top = NewRule(0, ConfigFilter::kAnd, "", 1, {NewRule(0, ConfigFilter::kAlwaysTrue), inner});
  ConfigFilter* filter = NewFilter("Counted", {top});
  profile.filters.Add(filter);
  const FilterInput input{message.get(), true, nullptr, nullptr};
  ConfigFilter::Explanation why;
  // Explain gives the result and the path to the deciding rule without counting anything. The path
  // is the AND and then the subject rule, which comes after the always-true one.
  EXPECT_EQ(filter->Explain("Inbox", input, context, why), 1);
  EXPECT_EQ(inner->matchCount, 0);
  EXPECT_EQ(top->matchCount, 0);
  ASSERT_EQ(why.path.Count(), 2);
  EXPECT_STREQ(why.path.At(0), "AND");
  EXPECT_STREQ(why.path.At(1), "Oggetto La frase contenuta \"abc\"");
  EXPECT_EQ(filter->Matches("Inbox", input, context), 1);
  EXPECT_EQ(filter->Matches("Inbox", input, context), 1);
  // Each Matches counts on the rules of the path: two calls give two on the AND and two on its
  // subject rule.
  EXPECT_EQ(inner->matchCount, 2);
  EXPECT_EQ(top->matchCount, 2);
  // The last match time is taken from the context's now.
  EXPECT_EQ(inner->lastMatch.year, 2024);
  EXPECT_EQ(inner->lastMatch.month, 2);
  // An earlier "now" leaves the later time.
  context.now = Day(2023, 5, 5);
  EXPECT_EQ(filter->Matches("Inbox", input, context), 1);
  EXPECT_EQ(inner->lastMatch.year, 2024);
}

TEST_F(FilterTest, OtherFilterRulesAndCircles) {
  using F = ConfigFilter;
  // "Spam words" is for "Elsewhere". "A" names "b", and "B" names "A" inside an OR, which makes a
  // circle.
  profile.filters.Add(NewFilter("Spam words", {NewRule(F::kFieldSubject, F::kPhrase, "ABC")}, "Elsewhere"));
  profile.filters.Add(NewFilter("A", {NewRule(0, F::kOtherFilter, "b")}));
  profile.filters.Add(NewFilter("B", {NewRule(0, F::kOr, "", 1, {NewRule(0, F::kOtherFilter, "A")})}));
  // The other filter's rules count, whatever its mailboxes.
  EXPECT_EQ(Evaluate(NewRule(0, F::kOtherFilter, "spam WORDS")), 1);
  EXPECT_EQ(notes.Count(), 0);
  const FilterInput input{message.get(), true, nullptr, nullptr};
  // Through the circle, "A" gives false and one note that it refers back to itself.
  EXPECT_EQ(profile.FindFilter("A")->Matches("Inbox", input, context), 0);
  ASSERT_EQ(notes.Count(), 1);
  EXPECT_NE(std::string(notes.At(0)).find("refers back to itself"), std::string::npos) << notes.At(0);
  // A long chain without a circle ends at the depth bound.
  for (int i = 0; i < ConfigFilter::kMaxFilterDepth + 2; ++i) {
    const std::string next = "C" + std::to_string(i + 1);
    profile.filters.Add(NewFilter(("C" + std::to_string(i)).c_str(), {NewRule(0, F::kOtherFilter, next.c_str())}));
  }
  profile.filters.Add(NewFilter(("C" + std::to_string(ConfigFilter::kMaxFilterDepth + 2)).c_str(),
                                {NewRule(0, F::kAlwaysTrue)}));
  // From C0 the chain needs kMaxFilterDepth+2 references and goes past the bound, giving false.
  // From C3 it needs only kMaxFilterDepth-1 and reaches the true filter.
  EXPECT_EQ(profile.FindFilter("C0")->Matches("Inbox", input, context), 0);
  EXPECT_EQ(profile.FindFilter("C3")->Matches("Inbox", input, context), 1);
  // The same chain ending in a filter of one rule that is false: too deep
  // is noted before that filter is looked at, by a pass as by the list.
  ConfigFilter* last = profile.FindFilter(("C" + std::to_string(ConfigFilter::kMaxFilterDepth + 2)).c_str());
  {
    GLockGuard hold(*last);
    // The last filter now holds one false rule, put in under its lock.
    last->rules.RemoveAll();
    last->rules.Add(NewRule(F::kFieldSubject, F::kPhrase, "zzz"));
  }
  // Cleared, since the runs above may have left notes.
  notes.RemoveAll();
  // From "Probe" through C1 onward the chain still goes past the bound, so there is exactly one
  // note, whether a pass or the list walks it.
  EXPECT_EQ(Evaluate(NewRule(0, F::kOtherFilter, "C1")), 0);
  EXPECT_EQ(notes.Count(), 1);
}

TEST_F(FilterTest, BadPatternsGiveFalseAndANote) {
  const struct {
    const char* pattern;
    const char* note;
  } cases[] = {
      {"[abc", "invalid pattern: a \"[\" class of the pattern is not closed"},
      {"abc\\", "invalid pattern: the pattern ends right after \"\\\""},
      {"yy$x", "invalid pattern: a \"$\" met the end of the text"},
  };
  // Each bad pattern gives false, with exactly one note naming the problem.
  for (const auto& c : cases) {
    notes.RemoveAll();
    EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kRegex, c.pattern)), 0);
    ASSERT_EQ(notes.Count(), 1) << c.pattern;
    EXPECT_NE(std::string(notes.At(0)).find(c.note), std::string::npos) << notes.At(0);
  }
  // A crafted subject against a pattern that backtracks: given up, noted.
  notes.RemoveAll();
  // 60000 "a" bytes against 200 "a*" and then a class make backtracking grow past the evaluator's
  // bound, so it gives up with a "too much work" note and false.
  message->subject.Set("us-ascii", std::string(60000, 'a').c_str());
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "a*";
  // A class, not a byte: the subject holds no byte it could rule out at once.
  EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kRegex, (pattern + "[b]").c_str())), 0);
  ASSERT_EQ(notes.Count(), 1);
  EXPECT_NE(std::string(notes.At(0)).find("too much work"), std::string::npos);
  // With a plain "b" the missing byte decides it without a search.
  notes.RemoveAll();
  // A plain "b" that is absent from the subject settles it without a search, and no note is
  // written.
  EXPECT_EQ(Evaluate(NewRule(ConfigFilter::kFieldSubject, ConfigFilter::kRegex, (pattern + "b").c_str())), 0);
  EXPECT_EQ(notes.Count(), 0);
}

// What a rule takes from its text once (the pattern, its words, its number,
// its parsed form) follows every later change of the text or the kind.
TEST_F(FilterTest, RulesFollowChangesOfTheirTextAndKind) {
  using F = ConfigFilter;
  // One rule is changed step by step under the filter's lock, and each step is evaluated twice,
  // the second time from what was kept after the first.
  ConfigFilter* filter = NewFilter("Changing", {NewRule(F::kFieldSubject, F::kRegex, "^XX A.C")});
  profile.filters.Add(filter);
  Rule& rule = *filter->rules[0];
  FilterInput input{message.get(), true, nullptr, nullptr};
  auto evaluate = [&] { return filter->Matches("Inbox", input, context); };
  // "abc yy$" anchors at the subject's end and holds, while "abc y$" fails. A wildcard without a
  // leading "*" must fit the whole subject. 102401 bytes is over 100 KB but not over 101 KB. "["
  // is an invalid pattern and gives false, and an empty pattern matches.
  const struct {
    int32_t field;
    int32_t kind;
    const char* text;
    int32_t expected;
  } steps[] = {
      {F::kFieldSubject, F::kRegex, "^XX A.C", 1},
      {F::kFieldSubject, F::kRegex, "^XX A.D", 0},  // same length, other text
      {F::kFieldSubject, F::kRegex, "abc yy$", 1},
      {F::kFieldSubject, F::kRegex, "abc y$", 0},
      {F::kFieldSubject, F::kWildcard, "abc y$", 0},  // "$" now a plain byte, and no "*"
      {F::kFieldSubject, F::kWildcard, "*abc y?", 1},
      {F::kFieldSubject, F::kRegex, "*abc y?", 0},    // read as a pattern: "*" is a byte
      {F::kFieldSubject, F::kAnyWord, "zz abc", 1},
      {F::kFieldSubject, F::kAnyWord, "zz abd", 0},
      {F::kFieldSubject, F::kAllWords, "zz abc", 0},
      {F::kFieldSubject, F::kAllWords, "yy abc", 1},
      {F::kFieldSizeKB, F::kGreater, "100", 1},
      {F::kFieldSizeKB, F::kGreater, "101", 0},
      {F::kFieldDate, F::kExactPhrase, "2024-01-01", 1},
      {F::kFieldDate, F::kExactPhrase, "2024-01-02", 0},
      {F::kFieldSender, F::kAddress, "mario@example.org", 1},
      {F::kFieldSender, F::kAddress, "maria@example.org", 0},
      {F::kFieldSubject, F::kRegex, "[", 0},
      {F::kFieldSubject, F::kRegex, "", 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << step.kind << " \"" << step.text << "\"");
    {
      // The change is made under the filter's exclusive lock, which moves the change counter.
      GLockGuard hold(*filter);
      rule.field = step.field;
      rule.kind = step.kind;
      rule.text = step.text;
    }
    EXPECT_EQ(evaluate(), step.expected);
    EXPECT_EQ(evaluate(), step.expected);  // and again, from what was kept
  }
}

TEST_F(FilterTest, FilterListStopsAtTheFirstMatchUnlessToldToGoOn) {
  using F = ConfigFilter;
  // "go on" lets later filters run, "body" needs the body, "last" is always true, and "other
  // mailbox" is for "News".
  auto* never = NewFilter("never", {NewRule(0, F::kAlwaysFalse)});
  auto* goOn = NewFilter("go on", {NewRule(0, F::kAlwaysTrue)});
  goOn->flags |= ConfigFilter::kFlagContinue;
  auto* body = NewFilter("body", {NewRule(F::kFieldBody, F::kPhrase, "x")});
  auto* last = NewFilter("last", {NewRule(0, F::kAlwaysTrue)});
  auto* other = NewFilter("other mailbox", {NewRule(0, F::kAlwaysTrue)}, "News");
  for (ConfigFilter* f : {never, goOn, body, last, other}) profile.filters.Add(f);
  std::vector<ConfigFilter*> matching;
  const FilterInput noBody{message.get(), true, nullptr, nullptr};
  // Without a body, "go on" matches and "body" answers 4; the list stops there, returning 4 with
  // both listed, and never tries "last". Mailbox "inbox" matches "Inbox".
  EXPECT_EQ(profile.MatchingFilters("inbox", noBody, context, matching), 4);
  EXPECT_EQ(matching, (std::vector<ConfigFilter*>{goOn, body}));
  GString text("has an x");
  const FilterInput withBody{message.get(), true, &text, nullptr};
  // With a body holding "x", "body" matches and, lacking the go-on flag, stops the list before
  // "last", giving 1.
  EXPECT_EQ(profile.MatchingFilters("Inbox", withBody, context, matching), 1);
  EXPECT_EQ(matching, (std::vector<ConfigFilter*>{goOn, body}));
  // A subset is tried whatever its mailboxes; filters of no list are skipped.
  ConfigFilter stranger("stranger");
  const std::vector<ConfigFilter*> subset{&stranger, other, last};
  // A subset is tried as given. "stranger" is in no list and is skipped; "other mailbox" is tried
  // though its mailbox is "News", and it stops the list before "last".
  EXPECT_EQ(profile.MatchingFilters("Inbox", noBody, context, matching, &subset), 1);
  EXPECT_EQ(matching, (std::vector<ConfigFilter*>{other}));
  // With no filter for "Nowhere" and nothing to read, the answer is 0 and the list comes back
  // empty.
  EXPECT_EQ(profile.MatchingFilters("Nowhere", FilterInput{}, context, matching), 0);
  EXPECT_TRUE(matching.empty());
}

TEST_F(FilterTest, ListActionsAddEachRuleOnceAndRemoveIt) {
  profile.filters.Add(NewFilter("Blocked", {}));
  ConfigFilter& blocked = *profile.filters[0];
  // Refused when no filter has the name; kMarkRead is refused because it is not a list action.
  // Names ignore case, as "BLOCKED" shows.
  EXPECT_FALSE(profile.ApplyListAction("No such", ConfigFilter::kIgnoreSender, *message));
  EXPECT_FALSE(profile.ApplyListAction("Blocked", ConfigFilter::kMarkRead, *message));
  ASSERT_TRUE(profile.ApplyListAction("BLOCKED", ConfigFilter::kIgnoreSender, *message));
  // Ignoring and adding the sender make the same rule, so the second call adds nothing.
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kAddSender, *message));
  ASSERT_EQ(blocked.rules.Count(), 1);
  const Rule& sender = *blocked.rules[0];
  EXPECT_EQ(sender.field, ConfigFilter::kFieldSender);
  EXPECT_EQ(sender.kind, ConfigFilter::kAddress);
  EXPECT_EQ(sender.text, "mario@example.org");
  EXPECT_EQ(sender.description, "Mittente: Mario Rossi <mario@example.org>");
  // A rule that differs only in value 16 of its flags is the same rule.
  blocked.rules[0]->flags |= ConfigFilter::kRuleNotCompared;
  // A thread rule takes the root of References, and a branch rule the message's own Message-ID.
  // kAddThread makes the same rule as kIgnoreThread, so three rules remain.
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kIgnoreThread, *message));
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kIgnoreBranch, *message));
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kAddThread, *message));
  ASSERT_EQ(blocked.rules.Count(), 3);
  EXPECT_EQ(blocked.rules[1]->text, "<root@x>");
  EXPECT_EQ(blocked.rules[1]->description, "Discussione: xx abc yy");
  EXPECT_EQ(blocked.rules[2]->text, "<id2@x>");
  EXPECT_EQ(blocked.rules[2]->description, "Ramo discussione: xx abc yy");
  // The thread rule matches a later reply.
  auto reply = Parse("From: z@example.org\r\nMessage-ID: <id9@x>\r\nReferences: <root@x>\r\n\r\n");
  // The thread rule matches a reply whose References hold the same root.
  EXPECT_EQ(blocked.Matches("Inbox", FilterInput{reply.get(), true, nullptr, nullptr}, context), 1);
  // With the last argument true, the rule is removed instead: the sender and thread rules go, and
  // the branch rule stays.
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kIgnoreSender, *message, true));
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kIgnoreThread, *message, true));
  ASSERT_EQ(blocked.rules.Count(), 1);
  EXPECT_EQ(blocked.rules[0]->text, "<id2@x>");
  // Without a Message-ID there is nothing to add: an empty rule would match everything.
  auto bare = Parse("From: z@example.org\r\n\r\n");
  // Without a Message-ID the action succeeds but adds no rule.
  ASSERT_TRUE(profile.ApplyListAction("Blocked", ConfigFilter::kIgnoreBranch, *bare));
  EXPECT_EQ(blocked.rules.Count(), 1);
}

TEST(FilterProfile, PredefinedFiltersByMask) {
  ConfigProfile profile;
  // Adds a mailbox of the given kind, with the given sync options and active state.
  auto add = [&](const char* kind, const char* name, int32_t sync, bool active) {
    auto* m = new ConfigMailbox(kind, name);
    m->syncOptions = sync;
    m->active = active;
    profile.mailboxes.Add(m);
  };
  // The two other POP3 mailboxes differ from "Pop" only in sync options or in being inactive;
  // "News" is the only NNTP mailbox and "Feed" is RSS.
  add(ConfigMailbox::kPop3, "Pop", 2, true);
  add(ConfigMailbox::kImap4, "Imap", 8, true);
  add(ConfigMailbox::kPop3, "Quiet", 1, true);
  add(ConfigMailbox::kPop3, "Off", 4, false);
  add(ConfigMailbox::kNntp, "News", 4, true);
  add(ConfigMailbox::kRss, "Feed", 4, true);
  // With all bits set there are seven filters: the first three for mail, the rest for newsgroups.
  EXPECT_EQ(profile.CreatePredefinedFilters(ConfigProfile::kPredefinedAll), 7);
  const char* names[] = {"Posta - Anti-virus", "Posta - Mittenti bloccati", "Posta - Mittenti sconosciuti",
                         "Newsgroup - Mittenti bloccati", "Newsgroup - Risposte ai miei messaggi",
                         "Newsgroup - Discussioni da seguire", "Newsgroup - Discussioni da ignorare"};
  ASSERT_EQ(profile.filters.Count(), 7);
  for (int i = 0; i < 7; ++i) {
    const ConfigFilter& f = *profile.filters[i];
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(f.name, names[i]);
    // Mail filters get two mailboxes starting with "Pop", and newsgroup filters get "News" only.
    // The four list filters have flags 33 and no rules; only the two discussion filters keep 30
    // days.
    EXPECT_EQ(f.mailboxes.Count(), i < 3 ? 2 : 1);
    EXPECT_STREQ(f.mailboxes.At(0), i < 3 ? "Pop" : "News");
    const bool list = i == 1 || i == 3 || i == 5 || i == 6;
    EXPECT_EQ(f.flags, list ? 33 : 1);
    EXPECT_EQ(f.rules.Count(), list ? 0 : 1);
    EXPECT_EQ(f.dayCount, i >= 5 ? 30 : 0);
  }
  const ConfigFilter& virus = *profile.filters[0];
  EXPECT_EQ(virus.rules[0]->field, 12);
  EXPECT_EQ(virus.rules[0]->kind, 8);
  EXPECT_EQ(virus.actions[0]->code, 12);
  EXPECT_EQ(profile.filters[2]->rules[0]->flags, 11);
  EXPECT_EQ(profile.filters[2]->rules[0]->kind, 10);
  const ConfigFilter& replies = *profile.filters[4];
  EXPECT_EQ(replies.rules[0]->kind, 26);
  ASSERT_EQ(replies.actions.Count(), 2);
  EXPECT_EQ(replies.actions[0]->code, 24);
  EXPECT_EQ(replies.actions[1]->code, 16);
  // The replies filter's second action names the follow filter by its full name.
  EXPECT_EQ(replies.actions[1]->text, "Newsgroup - Discussioni da seguire");
  EXPECT_EQ(profile.filters[5]->actions[0]->code, 24);
  EXPECT_EQ(profile.filters[6]->actions[0]->code, 12);
  // Again: the names are taken, nothing is added.
  EXPECT_EQ(profile.CreatePredefinedFilters(ConfigProfile::kPredefinedAll), 0);

  ConfigProfile some;
  // A partial mask gives its filters in the same order as the full set.
  EXPECT_EQ(some.CreatePredefinedFilters(64 | 1 | 32), 3);
  ASSERT_EQ(some.filters.Count(), 3);
  EXPECT_EQ(some.filters[0]->name, "Posta - Anti-virus");
  EXPECT_EQ(some.filters[1]->name, "Posta - Mittenti bloccati");
  EXPECT_EQ(some.filters[2]->name, "Newsgroup - Discussioni da ignorare");
}

TEST(FilterProfile, RenamingAFilterFollowsItsReferences) {
  ConfigProfile profile;
  profile.filters.Add(NewFilter("Target", {}));
  // "User" names the target in upper case inside an AND, next to a subject phrase with the same
  // text that is not a reference.
  profile.filters.Add(NewFilter(
      "User", {NewRule(0, ConfigFilter::kAnd, "", 1, {NewRule(0, ConfigFilter::kOtherFilter, "TARGET"),
                                                       NewRule(2, ConfigFilter::kPhrase, "Target")})}));
  // "Lister" holds an add-sender action and a label action, both with the name as their text.
  auto* lister = NewFilter("Lister", {});
  auto* action = new ConfigFilter::Action();
  action->code = ConfigFilter::kAddSender;
  action->text = "target";
  lister->actions.Add(action);
  auto* label = new ConfigFilter::Action();
  label->code = ConfigFilter::kLabel;
  label->text = "Target";
  lister->actions.Add(label);
  profile.filters.Add(lister);

  GStringVector referring;
  // "User" is listed, and "Lister" is not, though its add-sender action holds the name.
  profile.FiltersReferringTo("target", referring);
  ASSERT_EQ(referring.Count(), 1);
  EXPECT_STREQ(referring.At(0), "User");
  // Refused without a change when the new name is taken ignoring case, or empty.
  EXPECT_FALSE(profile.RenameFilter(*profile.filters[0], "user").IsEmpty());  // taken
  EXPECT_FALSE(profile.RenameFilter(*profile.filters[0], "").IsEmpty());
  EXPECT_EQ(profile.filters[0]->name, "Target");
  // An accepted rename answers with an empty string and rewrites the filter reference and the
  // add-sender action, but not the phrase or the label.
  EXPECT_EQ(profile.RenameFilter(*profile.filters[0], "Renamed"), "");
  EXPECT_EQ(profile.filters[0]->name, "Renamed");
  const Rule& user = *profile.filters[1]->rules[0];
  EXPECT_EQ(user.rules[0]->text, "Renamed");
  EXPECT_EQ(user.rules[1]->text, "Target");  // not a filter reference
  EXPECT_EQ(lister->actions[0]->text, "Renamed");
  EXPECT_EQ(lister->actions[1]->text, "Target");  // a label
  // RefersTo ignores case and sees only the new name.
  EXPECT_TRUE(profile.filters[1]->RefersTo("renamed"));
  EXPECT_FALSE(profile.filters[1]->RefersTo("Target"));
}

}  // namespace
