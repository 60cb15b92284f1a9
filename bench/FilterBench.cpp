// The filter pass over stored headers, against the parse of those headers:
// 100 filters of mixed kinds (phrases, words, wildcards, regular
// expressions, addresses, sizes, ages, a header field, AND/OR/NOT trees, one
// filter that checks another) evaluated on every header of the corpus, as
// the checking engine does once a message's header is in. The figure that
// matters is the ratio of the two passes: the filters should add less than a
// quarter of the parse.
//
//   python3 bench/gen_corpus.py /tmp/orbel-corpus 10000
//   FilterBench /tmp/orbel-corpus            (both passes, and the ratio)
//   FilterBench /tmp/orbel-corpus --loop N   (N filter passes, for callgrind)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCorpus.h"
#include "config/ConfigFilter.h"
#include "config/ConfigProfile.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GInternetMessage.h"
#include "platform/Time.h"

namespace {

using benchcorpus::Corpus;

std::string HeaderOf(const std::string& text) {
  size_t end = text.find("\r\n\r\n");
  if (end != std::string::npos) return text.substr(0, end + 4);
  end = text.find("\n\n");
  return end != std::string::npos ? text.substr(0, end + 2) : text;
}

ConfigFilter::Rule* NewRule(int32_t field, int32_t kind, const char* text, bool negate = false) {
  auto* rule = new ConfigFilter::Rule();
  rule->field = field;
  rule->kind = kind;
  rule->text = text;
  if (negate) rule->flags |= 2;
  return rule;
}

// Filters of the mix that match about 2 % of the corpus each, as real
// filters do; they let later filters run, so the pass skips nothing.
bool MatchesSome(int n) { return n == 30 || n == 51 || n == 75 || n == 86; }

// Filter number n of the mix; every tenth one combines rules.
std::unique_ptr<ConfigFilter> MakeFilter(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "bench %03d", n);
  auto filter = std::make_unique<ConfigFilter>(name);
  filter->mailboxes.Add(GString("bench"));
  char word[32];
  std::snprintf(word, sizeof word, "w%dx", n);
  if (n == 30) std::snprintf(word, sizeof word, "Angebot");
  if (n == 51) std::snprintf(word, sizeof word, "chiara.gallo");
  if (n == 75) std::snprintf(word, sizeof word, "john.smith");
  switch (n % 10) {
    case 0:  // subject contains a phrase
      filter->rules.Add(NewRule(2, 3, word));
      break;
    case 1:  // sender: any of the words
      filter->rules.Add(NewRule(5, 8, (std::string("spam ") + word + " offer").c_str()));
      break;
    case 2:  // subject: all of the words
      filter->rules.Add(NewRule(2, 9, (std::string("meeting ") + word).c_str()));
      break;
    case 3:  // subject: wildcard
      filter->rules.Add(NewRule(2, 22, (std::string("*") + word + "?report*").c_str()));
      break;
    case 4:  // subject: regular expression
      filter->rules.Add(NewRule(2, 4, (std::string("^RE: .*") + word + "[0-9]+").c_str()));
      break;
    case 5:  // sender address equals
      filter->rules.Add(NewRule(5, 21, (std::string(word) + "@example.org").c_str()));
      break;
    case 6:  // size greater than (KB)
      filter->rules.Add(NewRule(13, 32, std::to_string(n == 86 ? 40 : 2000 + n).c_str()));
      break;
    case 7:  // a header field
      filter->rules.Add(NewRule(11, 3, word));
      filter->rules[0]->secondText = "X-Mailer";
      break;
    case 8: {  // AND of a recipient phrase and NOT of a Message-ID phrase
      ConfigFilter::Rule* all = NewRule(0, 1, "");
      all->rules.Add(NewRule(6, 3, word));
      all->rules.Add(NewRule(8, 3, "@bench.invalid", true));
      filter->rules.Add(all);
      break;
    }
    default: {  // OR of the age and another filter
      ConfigFilter::Rule* any = NewRule(0, 2, "");
      any->rules.Add(NewRule(16, 32, "100000"));
      any->rules.Add(NewRule(0, 23, "bench 000"));
      filter->rules.Add(any);
      break;
    }
  }
  auto* action = new ConfigFilter::Action();
  action->code = 12;
  filter->actions.Add(action);
  return filter;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

__attribute__((noinline)) void ParsePass(const Corpus& corpus, std::vector<GInternetMessage>& messages) {
  GStringBuffer reply;
  for (size_t i = 0; i < corpus.texts.size(); ++i) {
    reply.Clear();
    reply.Append(corpus.texts[i].data(), static_cast<int32_t>(corpus.texts[i].size()));
    GStringStream in(&reply);
    bool end = false;
    messages[i].ParseHeader(in, end);
    messages[i].size = static_cast<int32_t>(corpus.texts[i].size() * 40);
  }
}

// What the engine's filter pass does: the filters made ready once for the
// pass, then for each message a context with the time and a list for notes,
// and the matching filters.
__attribute__((noinline)) size_t FilterPass(ConfigProfile& profile, const std::vector<GInternetMessage>& messages) {
  FilterPlan plan(profile, "bench");
  std::vector<ConfigFilter*> matching;
  size_t matches = 0;
  for (const GInternetMessage& message : messages) {
    GStringVector notes;
    FilterContext context;
    context.profile = &profile;
    context.now = platform::CurrentLocalTime();
    context.notes = &notes;
    FilterInput input;
    input.message = &message;
    input.hasHeaders = true;
    plan.MatchingFilters(input, context, matching);
    matches += matching.size();
  }
  return matches;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = benchcorpus::FolderFromArguments(argc, argv);
  const Corpus corpus = benchcorpus::Read(dir, HeaderOf);
  if (!corpus.error.empty()) {
    std::fprintf(stderr, "%s\n", corpus.error.c_str());
    return 1;
  }
  ConfigProfile profile;
  for (int n = 0; n < 100; ++n) profile.filters.Add(MakeFilter(n).release());
  for (int n = 0; n < 100; n += 7) profile.filters[n]->flags |= ConfigFilter::kFlagContinue;
  for (int n = 0; n < 100; ++n) {
    if (MatchesSome(n)) profile.filters[n]->flags |= ConfigFilter::kFlagContinue;
  }

  std::vector<GInternetMessage> messages(corpus.texts.size());
  if (argc > 2 && std::strcmp(argv[1], "--loop") == 0) {
    ParsePass(corpus, messages);
    size_t matches = 0;
    for (int pass = 0; pass < std::atoi(argv[2]); ++pass) matches += FilterPass(profile, messages);
    std::printf("%zu matches\n", matches);
    return 0;
  }
  // The best of five of each, alternating, so that both see the same machine.
  double parse = 1e9, filter = 1e9;
  size_t matches = 0;
  for (int round = 0; round < 5; ++round) {
    std::vector<GInternetMessage> fresh(corpus.texts.size());
    auto start = std::chrono::steady_clock::now();
    ParsePass(corpus, fresh);
    parse = std::min(parse, Seconds(start));
    start = std::chrono::steady_clock::now();
    matches = FilterPass(profile, fresh);
    filter = std::min(filter, Seconds(start));
  }
  std::printf("%zu headers, 100 filters, %zu matches\n", corpus.texts.size(), matches);
  std::printf("parse  %8.2f ms\nfilter %8.2f ms\nfilter / parse = %.3f (target < 0.25)\n", parse * 1000,
              filter * 1000, filter / parse);
  return 0;
}
