/*
 * Stores one address-book entry: its alias in the GContactMember base, the other text fields in
 * fields_, and, for a group, its members as GContactMember objects named by alias in members_. Get
 * and Set send a group's e-mail field through JoinedMembers and SplitIntoMembers, so that field
 * holds no text while the entry is a group. AddMember refuses duplicates and cycles by asking
 * IsIndirectMember, which resolves member aliases to entries through a GContactList.
 */
#include "addressbook/GContact.h"

#include <new>
#include <vector>

#include "addressbook/AddressBookText.h"
#include "addressbook/GContactList.h"
#include "foundation/GStringBuffer.h"

// Downcasts through the virtual AsContact, so a bare GContactMember at pos also yields null.
GContact* GContactVector::Contact(int32_t pos) const {
  GContactMember* member = Member(pos);
  return member != nullptr ? member->AsContact() : nullptr;
}

GContactMember* GContactVector::Member(int32_t pos) const {
  GLockGuard hold(*this);
  return pos >= 0 && pos < count_ ? items_[pos] : nullptr;
}

GContact::GContact(const char* alias, int32_t kind) : GContactMember(alias), kind_(kind) {}

GString GContact::Get(Field field) const {
  if (field == kAlias) return alias_;
  if (field == kEMail && IsGroup()) return JoinedMembers();
  // Reached only after the two special cases, so field <= kAlias here rejects just negative
  // values: Field(-1) and kFieldCount both read as an empty string.
  if (field <= kAlias || field >= kFieldCount) return GString();
  return fields_[field];
}

void GContact::Set(Field field, const char* value) {
  if (field == kAlias) {
    alias_ = value;
  } else if (field == kEMail && IsGroup()) {
    SplitIntoMembers(value);
  } else if (field > kAlias && field < kFieldCount) {
    fields_[field] = value;
  }
}

// Order matters: the e-mail text is split before it is cleared, and the members are joined before
// RemoveAll. With e-mail "a, b", becoming a group gives members a and b and an empty field.
void GContact::SetKind(int32_t kind) {
  if (kind == kKindGroup && !IsGroup()) {
    kind_ = kind;
    SplitIntoMembers(fields_[kEMail]);
    fields_[kEMail] = "";
  } else if (kind != kKindGroup && IsGroup()) {
    fields_[kEMail] = JoinedMembers();
    members_.RemoveAll();
    kind_ = kind;
  } else {
    kind_ = kind;
  }
}

void GContact::CopyFrom(const GContact& other) {
  // Without this, RemoveAll would empty other's members before they are read back.
  if (&other == this) return;
  alias_ = other.alias_;
  for (int32_t i = 0; i < kFieldCount; ++i) fields_[i] = other.fields_[i];
  kind_ = other.kind_;
  members_.RemoveAll();
  for (int32_t i = 0; i < other.MemberCount(); ++i) AppendMember(other.MemberAlias(i));
}

GString GContact::MemberAlias(int32_t index) const {
  GContactMember* member = members_.Member(index);
  return member != nullptr ? member->Alias() : GString();
}

bool GContact::SetMemberAlias(int32_t index, const char* alias) {
  GContactMember* member = members_.Member(index);
  if (member == nullptr) return false;
  member->SetAlias(alias);
  return true;
}

int32_t GContact::FindMember(const char* alias) const {
  GLockGuard hold(members_);
  for (int32_t i = 0; i < members_.Count(); ++i) {
    if (members_.Member(i)->Alias().EqualsNoCase(alias)) return i;
  }
  return -1;
}

bool GContact::RemoveMember(int32_t index) { return members_.DeleteAt(index); }

int32_t GContact::AppendMember(const char* alias) {
  GContactMember* member = new (std::nothrow) GContactMember(alias);
  if (member == nullptr) return -1;
  int32_t index = members_.Add(member);
  // On a failed Add the vector has not taken the object, so it is freed here; -1 covers both
  // failures.
  if (index < 0) delete member;
  return index;
}

bool GContact::IsIndirectMember(const GContactList& list, const GContact& entry) const {
  // Depth-first over the nested groups, each expanded once: a file written
  // by hand or damaged may hold a circle, and deep nesting must not exhaust
  // the stack.
  GLockGuard hold(list.Entries());
  // Indexed by the list positions FindByAlias returns, and sized under the list's lock so they
  // stay in range. Example: A lists B and B lists A; checking A pops A, pushes B, pops B, pushes A
  // once more (A itself is never marked), then finds B expanded and stops.
  std::vector<bool> expanded(static_cast<size_t>(list.Count()), false);
  std::vector<const GContact*> pending;
  pending.push_back(this);
  while (!pending.empty()) {
    const GContact* group = pending.back();
    pending.pop_back();
    if (!group->IsGroup()) continue;
    for (int32_t i = 0; i < group->MemberCount(); ++i) {
      GString alias = group->MemberAlias(i);
      if (alias.EqualsNoCase(entry.Alias())) return true;
      GContact* nested = nullptr;
      int32_t index = list.FindByAlias(alias, &nested);
      // Aliases that name no entry, groups already expanded and plain contacts are not searched
      // further.
      if (index < 0 || expanded[static_cast<size_t>(index)] || !nested->IsGroup()) continue;
      expanded[static_cast<size_t>(index)] = true;
      pending.push_back(nested);
    }
  }
  return false;
}

int32_t GContact::AddMember(const GContactList& list, const GContact& entry, GString& error) {
  error = "";
  if (!IsGroup()) {
    error = GString::Format(AddressBookText("{1} is not a group."), alias_);
    return -1;
  }
  if (IsMember(entry.Alias())) {
    error = GString::Format(AddressBookText("#46395#Il gruppo {1} contiene già {2} come membro."), alias_,
                            entry.Alias());
    return -1;
  }
  // entry.IsIndirectMember(list, *this) asks whether this group sits inside entry: adding group B
  // to A while B contains A is refused here.
  if (&entry == this || entry.Alias().EqualsNoCase(alias_) || entry.IsIndirectMember(list, *this)) {
    error = GString::Format(AddressBookText("#46400#Il gruppo {1} è già membro indiretto del gruppo {2}."),
                            alias_, entry.Alias());
    return -1;
  }
  int32_t index = AppendMember(entry.Alias());
  if (index < 0) error = AddressBookText("Out of memory.");
  return index;
}

GString GContact::JoinedMembers() const {
  GLockGuard hold(members_);
  GStringBuffer joined;
  for (int32_t i = 0; i < members_.Count(); ++i) {
    if (i > 0) joined.Append(',');
    joined.Append(members_.Member(i)->Alias());
  }
  return joined.Release();
}

void GContact::SplitIntoMembers(const char* text) {
  members_.RemoveAll();
  const char* start = text != nullptr ? text : "";
  for (;;) {
    const char* end = start;
    while (*end != 0 && *end != ',') ++end;
    GString alias(start, static_cast<int32_t>(end - start));
    alias.Trim(true);
    // Blanks and empty pieces drop out: " a, ,b," gives members a and b; duplicates are not
    // checked.
    if (!alias.IsEmpty()) AppendMember(alias);
    if (*end == 0) break;
    start = end + 1;
  }
}
