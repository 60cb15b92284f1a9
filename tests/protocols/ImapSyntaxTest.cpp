#include "protocols/ImapSyntax.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Names that go both ways: UTF-8 in the program, modified UTF-7 on the wire.
struct NameCase {
  const char* utf8;
  const char* wire;
};

const NameCase kNames[] = {
    {"INBOX", "INBOX"},
    {"", ""},
    {"Sent & Received", "Sent &- Received"},
    {"&", "&-"},
    {"&&", "&-&-"},
    {"caf\xC3\xA9", "caf&AOk-"},                                    // é
    {"\xC3\xA8\xC3\xA9", "&AOgA6Q-"},                               // two in one run
    {"\xE2\x82\xAC", "&IKw-"},                                      // €
    {"\xE2\x82\xAC & \xE2\x82\xAC", "&IKw- &- &IKw-"},              // runs broken by ASCII
    {"\xF0\x9F\x98\x80", "&2D3eAA-"},                               // beyond U+FFFF: a surrogate pair
    {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "&ZeVnLIqe-"},         // 日本語 (RFC 3501's example)
    {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97", "~peter/mail/&U,BTFw-"},  // "," stands for "/"
    {"a\tb", "a&AAk-b"},                                            // a control character is encoded
};

TEST(ImapSyntax, MailboxNamesGoBothWays) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    GString wire = "unchanged";
    ASSERT_TRUE(imap::EncodeMailboxName(kNames[i].utf8, wire)) << "row " << i;
    EXPECT_STREQ(wire, kNames[i].wire) << "row " << i;
    GString utf8 = "unchanged";
    ASSERT_TRUE(imap::DecodeMailboxName(kNames[i].wire, utf8)) << "row " << i;
    EXPECT_STREQ(utf8, kNames[i].utf8) << "row " << i;
  }
}

TEST(ImapSyntax, InvalidUtf8IsNotEncoded) {
  const char* const kInvalid[] = {
      "\xC3",              // cut
      "\xC0\xAF",          // overlong "/"
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "\xFF",
      "ok\x80",
  };
  for (size_t i = 0; i < std::size(kInvalid); ++i) {
    GString wire = "unchanged";
    EXPECT_FALSE(imap::EncodeMailboxName(kInvalid[i], wire)) << "row " << i;
    EXPECT_STREQ(wire, "unchanged") << "row " << i;
  }
}

TEST(ImapSyntax, InvalidModifiedUtf7IsNotDecoded) {
  const char* const kInvalid[] = {
      "&",            // no end
      "a&AOk",        // no "-"
      "&AOk!-",       // not base64
      "&AO/-",        // "/" is not in the modified alphabet
      "&AE-",         // left-over bits that are not zero
      "&AEE-",        // "A" must travel as itself
      "&2D0-",        // a high surrogate alone
      "&3gA-",        // a low surrogate alone
      "&AAA-",        // NUL
      "caf\xC3\xA9",  // 8-bit bytes on the wire
      "a\tb",         // a control character unencoded
  };
  for (size_t i = 0; i < std::size(kInvalid); ++i) {
    GString utf8 = "unchanged";
    EXPECT_FALSE(imap::DecodeMailboxName(kInvalid[i], utf8)) << "row " << i << ": " << kInvalid[i];
    EXPECT_STREQ(utf8, "unchanged") << "row " << i;
  }
}

struct ArgumentCase {
  const char* value;
  imap::ArgumentForm form;
  const char* quoted;  // QuoteArgument's result; nullptr when it gives none
};

const ArgumentCase kArguments[] = {
    {"orbel", imap::ArgumentForm::kAtom, "orbel"},
    {"user@example.org", imap::ArgumentForm::kAtom, "user@example.org"},
    {"", imap::ArgumentForm::kQuoted, "\"\""},
    {"two words", imap::ArgumentForm::kQuoted, "\"two words\""},
    {"p w \"q\" \\b", imap::ArgumentForm::kQuoted, "\"p w \\\"q\\\" \\\\b\""},
    {"(paren)", imap::ArgumentForm::kQuoted, "\"(paren)\""},
    {"{5}", imap::ArgumentForm::kQuoted, "\"{5}\""},
    {"star*", imap::ArgumentForm::kQuoted, "\"star*\""},
    {"100%", imap::ArgumentForm::kQuoted, "\"100%\""},
    {"a]b", imap::ArgumentForm::kQuoted, "\"a]b\""},
    {"pass\xC3\xA9", imap::ArgumentForm::kLiteral, nullptr},
    {"tab\there", imap::ArgumentForm::kLiteral, nullptr},
    {"x\r\nC000009 DELETE INBOX", imap::ArgumentForm::kRefused, nullptr},
    {"line\n", imap::ArgumentForm::kRefused, nullptr},
    {"cr\r", imap::ArgumentForm::kRefused, nullptr},
};

TEST(ImapSyntax, ArgumentsTakeASafeForm) {
  for (size_t i = 0; i < std::size(kArguments); ++i) {
    EXPECT_EQ(imap::FormOfArgument(kArguments[i].value), kArguments[i].form) << "row " << i;
    GString out = "unchanged";
    const bool quoted = imap::QuoteArgument(kArguments[i].value, out);
    EXPECT_EQ(quoted, kArguments[i].quoted != nullptr) << "row " << i;
    EXPECT_STREQ(out, kArguments[i].quoted != nullptr ? kArguments[i].quoted : "unchanged") << "row " << i;
  }
}

}  // namespace
