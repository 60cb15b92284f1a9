// The checks a provider, mailbox or sender record passes before it is
// stored, shared by the `orbel` subcommands and the settings windows so that
// both refuse the same values with the same words. Each names the field as
// the subcommand's option does ("pop3-port", "interval", "email" ...); a
// window shows the label of the control that edits that field.
#pragma once

#include <cstdint>

#include "config/ConfigMailbox.h"
#include "config/ConfigProvider.h"
#include "config/ConfigSignature.h"
#include "foundation/GString.h"

class ConfigProfile;

struct ConfigFieldError {
  GString field;    // "" when the record as a whole is refused
  GString message;  // "" when there is no error
  bool Failed() const { return !message.IsEmpty(); }
};

namespace configcheck {

// A Str value of the file holds fewer than 65536 bytes; an encrypted password
// takes four digits per byte (rounded up to four bytes).
constexpr int32_t kMaxText = 65535;
constexpr int32_t kMaxPassword = 16380;
constexpr const char* kTextTooLong = "the value is too long (at most 65535 bytes)";
constexpr const char* kTextPasswordTooLong =
    "the password is longer than 16380 bytes, the most the configuration file holds";

// The field name of a service's value: "pop3-host", "imap-port" ...
GString ServiceField(ConfigProvider::Service service, const char* what);
// The option prefix of a service: "pop3", "imap", "smtp", "nntp".
const char* ServicePrefix(ConfigProvider::Service service);

// Port, connection count and the like as decimal text within low..high.
bool ParseInt(const char* text, int64_t low, int64_t high, int32_t& value);

// Every value of the provider: lengths, ports 1-65535, passwords the file
// can hold, values that go into commands to a server, and a host for an
// enabled service whose host the edit emptied or which the edit turned on
// (original: the record before the edit; null for a new one, compared with
// a new provider's defaults, whose services are enabled without a host).
ConfigFieldError CheckProvider(const ConfigProvider& provider, const ConfigProvider* original);

// Check-mode values: 0 presence, kSyncList, kSyncPreview, kSyncFull; sets
// that mode in syncOptions and keeps the other bits.
int32_t WithCheckMode(int32_t syncOptions, int32_t mode);
// Minutes and kilobytes as the file stores them (seconds, bytes); false when
// they do not fit.
bool IntervalFromMinutes(int64_t minutes, int32_t& seconds);
bool LimitFromKilobytes(int64_t kilobytes, int32_t& bytes);
// The cache levels the mailbox's kind may have.
bool ValidDiskLevel(const ConfigMailbox& mailbox, int32_t level);
bool ValidMemoryLevel(int32_t level);

// The values of a mailbox, after every change: lengths, password size,
// cache levels, counters choice, capacity, what its kind needs (provider,
// newsgroup, address, file, download folder), sender, command safety.
ConfigFieldError CheckMailbox(const ConfigProfile& profile, const ConfigMailbox& mailbox);

// A sender: lengths, an e-mail address that can go into a command, a
// provider that exists.
ConfigFieldError CheckSender(const ConfigProfile& profile, const ConfigSignature& sender);

// Copies what the settings of a mailbox are (everything but its name, kind,
// counters and cache bookkeeping, which the checker keeps up to date) from
// edited into target.
void CopyMailboxSettings(ConfigMailbox& target, const ConfigMailbox& edited);
// The records cannot be copied as a whole (other records point at them);
// these copy the values: name, flags and every service; the whole sender.
void CopyProviderValues(ConfigProvider& target, const ConfigProvider& source);
void CopySenderValues(ConfigSignature& target, const ConfigSignature& source);
// A mailbox of the same kind and name with every value of source, the
// counters and cache bookkeeping included.
void CopyMailboxValues(ConfigMailbox& target, const ConfigMailbox& source);

}  // namespace configcheck
