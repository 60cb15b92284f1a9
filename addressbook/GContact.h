// Entries of the address book. A GContact is a single contact (kind 0) or a
// group (kind 2) whose members are other entries named by alias; a
// GContactMember is one such member. Both live in a GContactVector, which owns
// its elements unless told otherwise.
//
// A group's e-mail field is its member list: reading it gives the member
// aliases joined by ",", setting it replaces the members.
#pragma once

#include <cstdint>
#include <memory>

#include "foundation/GPointerVector.h"
#include "foundation/GString.h"

class GContact;
class GContactList;

class GContactMember {
 public:
  explicit GContactMember(const char* alias = "") : alias_(alias) {}
  virtual ~GContactMember() = default;
  GContactMember(const GContactMember&) = delete;
  GContactMember& operator=(const GContactMember&) = delete;

  const GString& Alias() const { return alias_; }
  void SetAlias(const char* alias) { alias_ = alias; }

  // The entry itself when this is a GContact, else null.
  virtual GContact* AsContact() { return nullptr; }
  virtual const GContact* AsContact() const { return nullptr; }

 protected:
  GString alias_;
};

class GContactVector : public GPointerVector<GContactMember> {
 public:
  explicit GContactVector(bool ownsItems = true) : GPointerVector<GContactMember>(ownsItems) {}

  // The element at pos as a contact; null when out of range or a bare member.
  GContact* Contact(int32_t pos) const;
  // The element at pos; null when out of range.
  GContactMember* Member(int32_t pos) const;
};

class GContact : public GContactMember {
 public:
  // The text fields in file order.
  enum Field : int32_t {
    kAlias,
    kName,
    kComputer,
    kEMail,
    kSender,
    kStreet,
    kPostCode,
    kCity,
    kProvince,
    kCountry,
    kPhone,
    kMobile,
    kFax,
    kWebPage,
    kCompany,
    kCategory,
    kNotes,
    kSaveFolder,
    kFieldCount
  };
  static constexpr int32_t kKindContact = 0;
  static constexpr int32_t kKindGroup = 2;

  explicit GContact(const char* alias = "", int32_t kind = kKindContact);

  // A field's text; an unknown field reads as "".
  GString Get(Field field) const;
  // Sets a field; the e-mail field of a group replaces its members (split
  // at ",", blanks around each alias dropped, empty pieces skipped).
  void Set(Field field, const char* value);

  int32_t Kind() const { return kind_; }
  bool IsGroup() const { return kind_ == kKindGroup; }
  // Becoming a group turns the e-mail text into members; ceasing to be one
  // turns the members back into the e-mail text.
  void SetKind(int32_t kind);

  // Copies every field, the kind and the members of other.
  void CopyFrom(const GContact& other);

  // Member operations (groups). Aliases compare ignoring case.
  int32_t MemberCount() const { return members_.Count(); }
  GString MemberAlias(int32_t index) const;
  bool SetMemberAlias(int32_t index, const char* alias);
  int32_t FindMember(const char* alias) const;
  bool RemoveMember(int32_t index);
  bool IsMember(const char* alias) const { return FindMember(alias) >= 0; }
  // Appends without any check (reading files); returns the index or -1.
  int32_t AppendMember(const char* alias);

  // Whether entry is a member of this group, directly or through groups
  // nested in it (looked up in list by alias). Ends even when a damaged file
  // made the groups refer to each other in a circle.
  bool IsIndirectMember(const GContactList& list, const GContact& entry) const;
  // Adds entry as a member and returns its index; -1 with error set when
  // this is not a group, when entry already is a member, or when entry is
  // this group or contains it (the member graph stays free of cycles).
  int32_t AddMember(const GContactList& list, const GContact& entry, GString& error);

  GContact* AsContact() override { return this; }
  const GContact* AsContact() const override { return this; }

 private:
  GString JoinedMembers() const;
  void SplitIntoMembers(const char* text);

  GString fields_[kFieldCount];  // fields_[kAlias] unused: the alias lives in the base
  int32_t kind_;
  GContactVector members_;
};
