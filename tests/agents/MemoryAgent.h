// An agent over messages held in memory, for the engine's tests: it lists,
// retrieves and deletes as a POP3 agent does, counts what it was asked, and
// can hold a listing until it is interrupted (a server that hangs).
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agents/AgentServer.h"
#include "foundation/GStringBuffer.h"
#include "foundation/GStringStream.h"
#include "message/GText.h"

namespace enginetest {

struct SourceMessage {
  std::string uid;
  std::string from;
  std::string subject;
  std::string body = "text";
};

class MemoryAgent : public AgentServer {
 public:
  std::vector<SourceMessage> source;
  std::vector<std::string> retrieved;  // uids, in order
  std::vector<std::string> deleted;    // uids, in order
  bool connectFails = false;
  // Logs in ahead as a POP3 agent does (StartLogin / FinishLogin, and the
  // logout sent before the index is saved); loginFails refuses the log-in.
  bool logsInAhead = false;
  bool loginFails = false;
  // Connect, the log-in halves and the logout, in order, with what the
  // index held at that moment.
  std::vector<std::string> calls;
  std::string indexFile;  // its size is noted at Disconnect
  // The listing of this message number waits until Abort.
  int32_t holdAtNumber = -1;

  void SetBusy(bool busy) { busy_ = busy ? 1 : 0; }

  // Waits until a listing is held (at most a minute).
  bool WaitHeld() {
    std::unique_lock<std::mutex> hold(mutex_);
    return held_.wait_for(hold, std::chrono::minutes(1), [this] { return holding_; });
  }

  bool CanDeleteMessages() override { return true; }
  uint32_t DeleteMessage(int32_t n) override {
    if (n < 1 || n > static_cast<int32_t>(source.size())) return 1;
    deleted.push_back(source[static_cast<size_t>(n - 1)].uid);
    source.erase(source.begin() + (n - 1));
    SetCounters(static_cast<int32_t>(source.size()), 1, static_cast<int32_t>(source.size()));
    return 0;
  }
  uint32_t RetrievePreview(int32_t n, int32_t lines) override { return Open(n, lines); }
  uint32_t RetrieveMessage(int32_t n) override { return Open(n, -1); }
  uint32_t ReadListItem(int32_t, int32_t, int32_t last, int32_t n, GInternetMessage& m, bool& stop) override {
    if (n > last || n > static_cast<int32_t>(source.size())) {
      stop = true;
      return 0;
    }
    if (n == holdAtNumber) {
      std::unique_lock<std::mutex> hold(mutex_);
      holding_ = true;
      held_.notify_all();
      released_.wait(hold, [this] { return !connected_; });
      return 10054;
    }
    const SourceMessage& s = source[static_cast<size_t>(n - 1)];
    m.uid = s.uid.c_str();
    m.number = n;
    m.from = GText("us-ascii", s.from.c_str());
    m.subject = GText("us-ascii", s.subject.c_str());
    m.size = static_cast<int32_t>(Text(s).size());
    return 0;
  }
  uint32_t ReadStatus(int32_t) override {
    if (!connected_) return 10057;
    SetCounters(static_cast<int32_t>(source.size()), 1, static_cast<int32_t>(source.size()));
    return 0;
  }
  int32_t FindMessageNumber(const char* id) override {
    for (size_t i = 0; i < source.size(); ++i)
      if (source[i].uid == id) return static_cast<int32_t>(i) + 1;
    return -1;
  }
  uint32_t Connect() override {
    calls.push_back("connect");
    if (connectFails) return 10061;
    std::lock_guard<std::mutex> hold(mutex_);
    connected_ = true;
    return 0;
  }
  uint32_t Disconnect() override {
    std::error_code error;
    const auto size = indexFile.empty() ? 0 : std::filesystem::file_size(indexFile, error);
    calls.push_back("disconnect, index file " + (error || indexFile.empty() ? std::string("none") : std::to_string(size)));
    std::lock_guard<std::mutex> hold(mutex_);
    connected_ = false;
    return 0;
  }
  bool LogsInAhead() override { return logsInAhead; }
  uint32_t StartLogin() override {
    calls.push_back("start login, index " + std::to_string(Index().Count()));
    return loginFails ? 2 : 0;
  }
  uint32_t FinishLogin() override {
    calls.push_back("finish login, index " + std::to_string(Index().Count()));
    return 0;
  }
  uint32_t StartLogout() override {
    if (!logsInAhead) return 1;
    calls.push_back("start logout");
    return 0;
  }
  bool IsConnected() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return connected_;
  }
  void Abort() override {
    std::lock_guard<std::mutex> hold(mutex_);
    connected_ = false;
    released_.notify_all();
  }
  uint32_t Login() override {
    calls.push_back("login");
    return loginFails ? 2 : 0;
  }
  GString GetErrorText() override {
    if (connectFails) return GString("Connection refused");
    return loginFails ? GString("Login refused") : GString("Connection reset");
  }

  static std::string Text(const SourceMessage& s) {
    return "From: " + s.from + "\r\nSubject: " + s.subject + "\r\nMessage-ID: <" + s.uid + "@test>\r\n\r\n" + s.body +
           "\r\n";
  }

 protected:
  GStream* TransferStream() override { return stream_ ? &stream_.value() : nullptr; }

 private:
  uint32_t Open(int32_t n, int32_t lines) {
    if (n < 1 || n > static_cast<int32_t>(source.size())) return 1;
    const SourceMessage& s = source[static_cast<size_t>(n - 1)];
    retrieved.push_back(s.uid);
    std::string text = Text(s);
    if (lines == 0) text = text.substr(0, text.find("\r\n\r\n") + 4);
    text_.Clear();
    text_.Append(text.c_str());
    stream_.emplace(&text_);
    return 0;
  }

  std::mutex mutex_;
  std::condition_variable held_;
  std::condition_variable released_;
  bool holding_ = false;
  bool connected_ = false;
  GStringBuffer text_;
  std::optional<GStringStream> stream_;
};

}  // namespace enginetest
