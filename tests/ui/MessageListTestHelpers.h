// A mailbox source for window tests: rows set by the test, and every request
// the list makes recorded for the test to look at. Previews are answered by
// the test (AnswerPreview), as the real source answers from its worker.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "ui/MailboxSource.h"

class FakeListSource : public MailboxSource {
 public:
  struct MarkCall {
    std::vector<GString> ids;
    bool read;
  };
  struct LabelCall {
    std::vector<GString> ids;
    GString label;
  };
  struct DeleteCall {
    std::vector<GString> ids;
    bool atServer;
  };
  struct TransferCall {
    std::vector<GString> ids;
    GString target;
    bool move;
  };

  FakeListSource();

  QString Name() const override { return QStringLiteral("Fake"); }
  std::shared_ptr<const std::vector<MessageRow>> Rows() const override { return rows_; }
  void MarkRead(const std::vector<GString>& ids, bool read) override { marks.push_back({ids, read}); }
  void SetLabel(const std::vector<GString>& ids, const GString& label) override { labels.push_back({ids, label}); }
  void Delete(const std::vector<GString>& ids, bool atServer) override { deletes.push_back({ids, atServer}); }
  void RequestPreview(const GString& id) override { previews.push_back(id); }
  void Stop() override { ++stops; }
  void Transfer(const std::vector<GString>& ids, const GString& target, bool move) override {
    transfers.push_back({ids, target, move});
  }

  // A new snapshot, announced as the real source does.
  void SetRows(std::vector<MessageRow> rows);
  void AnswerPreview(const GString& id, const QString& path, int lineLimit, bool complete,
                     const QString& error = QString());

  std::vector<MarkCall> marks;
  std::vector<LabelCall> labels;
  std::vector<DeleteCall> deletes;
  std::vector<GString> previews;
  std::vector<TransferCall> transfers;
  int stops = 0;

 private:
  std::shared_ptr<const std::vector<MessageRow>> rows_;
};

// One row; date as year, month, day, hour, minute.
MessageRow FakeListRow(const char* id, const char* from, const char* subject, int32_t size, int year, int month, int day,
                   int hour = 12, int minute = 0);
// count rows of varied, repeatable content (ids "m0", "m1", ...).
std::vector<MessageRow> ManyFakeListRows(int count);
// About thirty rows such as a real inbox holds, dated around today.
std::vector<MessageRow> RealisticFakeListRows();
