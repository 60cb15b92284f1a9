// Times the windows on a real run of the application (the same start-up as
// `orbel` without a subcommand, on a configuration folder made beforehand):
//
//   startup  time until the main window is exposed (and painted);
//   open     time from the open request of a mailbox until its list shows
//            all its rows (and the view painted them), peak memory;
//   stall    the longest gap of a 5 ms timer on the GUI thread while the
//            engine checks a mailbox (optionally open in a tab meanwhile).
//
// The gap timer runs in every mode from the moment the window is exposed, so
// each mode also says how long the GUI thread was blocked at most.
// Prints one line of key=value pairs on stdout; exit status 0, or 1 when the
// run could not be measured.
//
// usage: orbel_gui_bench MODE --cfg DIR [--mailbox NAME] [--rows N]
//                        [--open-tab] [--t0 NANOSECONDS] [--timeout SECONDS]
//   --t0     CLOCK_REALTIME when the driver started the process (startup
//            then also reports the time from that moment)
//   --rows   the rows the list must show (open; stall with --open-tab)
#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CheckingEngine.h"
#include "foundation/GWinApp.h"
#include "ui/EngineMailboxSource.h"
#include "ui/GuiFrontEnd.h"
#include "ui/MainWindow.h"
#include "ui/MessageListModel.h"
#include "ui/MessageListPane.h"

namespace {

int64_t NowNs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A line of /proc/self/status in KB ("VmHWM", "VmRSS"); -1 when missing.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// Runs fn once after the current event is handled (a paint included).
void AfterThisEvent(std::function<void()> fn) { QTimer::singleShot(0, qApp, std::move(fn)); }

// Calls fn when watched gets an event of the given type.
class EventWatch : public QObject {
 public:
  EventWatch(QObject* watched, QEvent::Type type, std::function<void()> fn)
      : watched_(watched), type_(type), fn_(std::move(fn)) {
    watched_->installEventFilter(this);
  }
  ~EventWatch() override {
    if (watched_ != nullptr) watched_->removeEventFilter(this);
  }
  bool eventFilter(QObject* object, QEvent* event) override {
    if (object == watched_ && event->type() == type_) fn_();
    return false;
  }

 private:
  QPointer<QObject> watched_;  // may go before the watch
  QEvent::Type type_;
  std::function<void()> fn_;
};

// The largest gap between firings of a 5 ms precise timer on the GUI thread.
class GapMeter {
 public:
  void Start() {
    gaps_.clear();
    max_ = 0;
    maxAt_ = 0;
    clock_.start();
    last_ = 0;
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const int64_t now = clock_.nsecsElapsed();
      const int64_t gap = now - last_;
      last_ = now;
      gaps_.push_back(gap);
      if (gap > max_) {
        max_ = gap;
        maxAt_ = now;
      }
    });
    timer_.start();
  }
  void Stop() {
    // The time since the last firing counts too.
    const int64_t now = clock_.nsecsElapsed();
    if (now - last_ > max_) {
      max_ = now - last_;
      maxAt_ = now;
    }
    timer_.stop();
    timer_.disconnect();
  }
  double MaxMs() const { return max_ / 1e6; }
  double MaxAtMs() const { return maxAt_ / 1e6; }
  int Over(double ms) const {
    return static_cast<int>(std::count_if(gaps_.begin(), gaps_.end(), [ms](int64_t g) { return g > ms * 1e6; }));
  }
  // The n largest gaps, in ms.
  std::string Largest(size_t n) const {
    std::vector<int64_t> sorted = gaps_;
    std::sort(sorted.rbegin(), sorted.rend());
    std::string out;
    for (size_t i = 0; i < n && i < sorted.size(); ++i) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%s%.1f", i == 0 ? "" : ",", sorted[i] / 1e6);
      out += buf;
    }
    return out;
  }
  int64_t ElapsedNs() const { return clock_.nsecsElapsed(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  int64_t last_ = 0;
  int64_t max_ = 0;
  int64_t maxAt_ = 0;
  std::vector<int64_t> gaps_;
};

struct Options {
  std::string mode;
  std::string cfg;
  std::string mailbox;
  long rows = -1;
  bool openTab = false;
  int64_t t0 = 0;
  int timeoutSeconds = 600;
};

bool ParseOptions(int argc, char** argv, Options& o) {
  if (argc < 2) return false;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--cfg" && hasValue) {
      o.cfg = argv[++i];
    } else if (a == "--mailbox" && hasValue) {
      o.mailbox = argv[++i];
    } else if (a == "--rows" && hasValue) {
      o.rows = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--t0" && hasValue) {
      o.t0 = std::strtoll(argv[++i], nullptr, 10);
    } else if (a == "--timeout" && hasValue) {
      o.timeoutSeconds = static_cast<int>(std::strtol(argv[++i], nullptr, 10));
    } else if (a == "--open-tab") {
      o.openTab = true;
    } else {
      return false;
    }
  }
  if (o.mode != "startup" && o.mode != "open" && o.mode != "stall") return false;
  if (o.cfg.empty()) return false;
  if (o.mode != "startup" && o.mailbox.empty()) return false;
  if (o.mode == "open" && o.rows < 0) return false;
  if (!o.cfg.empty() && o.cfg.back() != '/') o.cfg += '/';
  return true;
}

// One benchmark run on the windows of the application.
class Driver {
 public:
  Driver(const Options& options, int64_t mainNs) : o_(options), mainNs_(mainNs) {}

  // Once the window exists (just shown).
  void Begin(GuiFrontEnd& gui, CheckingEngine& engine) {
    gui_ = &gui;
    engine_ = &engine;
    QTimer::singleShot(o_.timeoutSeconds * 1000, qApp, [this] { Fail("timed out"); });
    QWindow* handle = gui.Window().windowHandle();
    if (handle == nullptr) {
      Fail("the main window has no native window");
      return;
    }
    exposeWatch_ = std::make_unique<EventWatch>(handle, QEvent::Expose, [this, handle] {
      if (exposed_ || !handle->isExposed()) return;
      exposed_ = true;
      AfterThisEvent([this] { OnExposed(); });
    });
  }

  int Status() const { return status_; }
  const std::string& Result() const { return result_; }

 private:
  void OnExposed() {
    exposeWatch_.reset();
    const int64_t mono = NowNs(CLOCK_MONOTONIC);
    const int64_t real = NowNs(CLOCK_REALTIME);
    if (o_.mode == "startup") {
      char buf[256];
      std::snprintf(buf, sizeof buf, "mode=startup mailboxes=%d from_main_ms=%.1f from_launch_ms=%.1f vmhwm_kb=%ld",
                    static_cast<int>(engine_->MailboxStates().size()), (mono - mainNs_) / 1e6,
                    o_.t0 > 0 ? (real - o_.t0) / 1e6 : -1.0, StatusKb("VmHWM"));
      Finish(buf);
      return;
    }
    // Let the start-up's own work settle before measuring.
    QTimer::singleShot(500, qApp, [this] {
      if (o_.mode == "open") {
        StartOpen();
      } else {
        StartStall();
      }
    });
  }

  MessageListPane* Pane() const {
    const QString name = QString::fromStdString(o_.mailbox);
    for (MessageListPane* pane : gui_->Window().findChildren<MessageListPane*>()) {
      QWidget* page = pane->parentWidget();
      if (page != nullptr && page->property("mailbox").toString().compare(name, Qt::CaseInsensitive) == 0) {
        return pane;
      }
    }
    return nullptr;
  }

  // Calls done once the list of the open mailbox shows rows rows and its view
  // painted them.
  void WhenShown(long rows, std::function<void()> done) {
    MessageListPane* pane = Pane();
    if (pane == nullptr) {
      Fail("the mailbox did not open");
      return;
    }
    QWidget* viewport = pane->ListView()->viewport();
    WatchSnapshots(pane);
    shownDone_ = std::move(done);
    paintWatch_ = std::make_unique<EventWatch>(viewport, QEvent::Paint, [this, pane, rows] {
      if (shownDone_ == nullptr || pane->Model()->rowCount() < rows) return;
      AfterThisEvent([this] {
        if (shownDone_ == nullptr) return;
        auto fn = std::move(shownDone_);
        shownDone_ = nullptr;
        fn();
      });
    });
  }

  // The GUI thread's time on each new snapshot: from the model's reset (in
  // the pane's handler of the source's signal) to the end of that handler,
  // and on each paint of the list.
  void WatchSnapshots(MessageListPane* pane) {
    if (watchedPane_ == pane) return;
    watchedPane_ = pane;
    EngineMailboxSource* source = gui_->Window().OpenSource(QString::fromStdString(o_.mailbox));
    QObject::connect(pane->Model(), &QAbstractItemModel::modelAboutToBeReset, pane,
                     [this] { resetStart_ = NowNs(CLOCK_MONOTONIC); });
    if (source != nullptr) {
      // Connected after the pane's own handler, so it runs after it.
      QObject::connect(source, &MailboxSource::rowsChanged, pane, [this] {
        if (resetStart_ == 0) return;
        snapshotMs_ = std::max(snapshotMs_, (NowNs(CLOCK_MONOTONIC) - resetStart_) / 1e6);
        resetStart_ = 0;
      });
    }
    paintTimer_ = std::make_unique<EventWatch>(pane->ListView()->viewport(), QEvent::Paint, [this] {
      const int64_t begin = NowNs(CLOCK_MONOTONIC);
      AfterThisEvent([this, begin] { paintMs_ = std::max(paintMs_, (NowNs(CLOCK_MONOTONIC) - begin) / 1e6); });
    });
  }

  void StartOpen() {
    const long hwmBefore = StatusKb("VmHWM");
    const long rssBefore = StatusKb("VmRSS");
    meter_.Start();
    QElapsedTimer clock;
    clock.start();
    const int64_t start = NowNs(CLOCK_MONOTONIC);
    if (!gui_->Window().OpenMailbox(QString::fromStdString(o_.mailbox))) {
      Fail("OpenMailbox refused: " + gui_->Window().StatusLine().toStdString());
      return;
    }
    const double requestMs = (NowNs(CLOCK_MONOTONIC) - start) / 1e6;
    WhenShown(o_.rows, [this, start, requestMs, hwmBefore, rssBefore] {
      const double shownMs = (NowNs(CLOCK_MONOTONIC) - start) / 1e6;
      meter_.Stop();
      char buf[512];
      std::snprintf(buf, sizeof buf,
                    "mode=open rows=%d shown_ms=%.1f open_call_ms=%.1f max_gap_ms=%.1f largest_gaps_ms=%s "
                    "snapshot_ms=%.1f paint_ms=%.1f vmhwm_before_kb=%ld vmrss_before_kb=%ld vmhwm_kb=%ld vmrss_kb=%ld",
                    Pane()->Model()->rowCount(), shownMs, requestMs, meter_.MaxMs(), meter_.Largest(5).c_str(),
                    snapshotMs_, paintMs_,
                    hwmBefore, rssBefore, StatusKb("VmHWM"), StatusKb("VmRSS"));
      Finish(buf);
    });
  }

  void StartStall() {
    if (o_.openTab) {
      if (!gui_->Window().OpenMailbox(QString::fromStdString(o_.mailbox))) {
        Fail("OpenMailbox refused: " + gui_->Window().StatusLine().toStdString());
        return;
      }
      // The tab's list is shown (empty or not) before the check starts.
      WhenShown(0, [this] { QTimer::singleShot(200, qApp, [this] { StartCheck(); }); });
      return;
    }
    StartCheck();
  }

  void StartCheck() {
    meter_.Start();
    const int64_t start = NowNs(CLOCK_MONOTONIC);
    const bool waitRows = o_.openTab && o_.rows > 0;
    // The list may take the rows before or after the check reports its end.
    if (waitRows) {
      WhenShown(o_.rows, [this, start] {
        shownMs_ = (NowNs(CLOCK_MONOTONIC) - start) / 1e6;
        rowsShown_ = true;
        MaybeEndStall();
      });
    }
    engine_->CheckNow({GString(o_.mailbox.c_str())}, [this, start, waitRows](int status, const GString& report) {
      checkMs_ = (NowNs(CLOCK_MONOTONIC) - start) / 1e6;
      checkStatus_ = status;
      checkReport_ = report.Buffer();
      checkDone_ = true;
      if (!waitRows) rowsShown_ = true;
      MaybeEndStall();
    });
  }

  void MaybeEndStall() {
    if (!checkDone_ || !rowsShown_) return;
    // Whatever the check queued for the window is handled meanwhile.
    QTimer::singleShot(500, qApp, [this] { EndStall(); });
  }

  void EndStall() {
    meter_.Stop();
    int rows = -1;
    if (MessageListPane* pane = o_.openTab ? Pane() : nullptr) rows = pane->Model()->rowCount();
    std::string report = checkReport_;
    std::replace(report.begin(), report.end(), '\n', ' ');
    char buf[768];
    std::snprintf(buf, sizeof buf,
                  "mode=stall open_tab=%d check_status=%d check_ms=%.1f rows_shown_ms=%.1f rows=%d max_gap_ms=%.1f "
                  "max_gap_at_ms=%.1f gaps_over_50ms=%d gaps_over_20ms=%d largest_gaps_ms=%s snapshot_ms=%.1f paint_ms=%.1f "
                  "vmhwm_kb=%ld "
                  "report=\"%.200s\"",
                  o_.openTab ? 1 : 0, checkStatus_, checkMs_, shownMs_, rows, meter_.MaxMs(), meter_.MaxAtMs(),
                  meter_.Over(50), meter_.Over(20), meter_.Largest(8).c_str(), snapshotMs_, paintMs_, StatusKb("VmHWM"),
                  report.c_str());
    Finish(buf);
  }

  void Finish(const std::string& result) {
    if (finished_) return;
    finished_ = true;
    result_ = result;
    status_ = 0;
    paintWatch_.reset();
    paintTimer_.reset();
    QCoreApplication::quit();
  }

  void Fail(const std::string& why) {
    if (finished_) return;
    finished_ = true;
    result_ = "mode=" + o_.mode + " error=\"" + why + "\"";
    status_ = 1;
    paintWatch_.reset();
    paintTimer_.reset();
    QCoreApplication::quit();
  }

  const Options& o_;
  int64_t mainNs_;
  GuiFrontEnd* gui_ = nullptr;
  CheckingEngine* engine_ = nullptr;
  std::unique_ptr<EventWatch> exposeWatch_;
  std::unique_ptr<EventWatch> paintWatch_;
  std::function<void()> shownDone_;
  GapMeter meter_;
  bool exposed_ = false;
  bool finished_ = false;
  int status_ = 1;
  std::string result_ = "error=\"the window was never made\"";
  double checkMs_ = -1;
  double shownMs_ = -1;
  int checkStatus_ = -1;
  bool checkDone_ = false;
  MessageListPane* watchedPane_ = nullptr;
  std::unique_ptr<EventWatch> paintTimer_;
  int64_t resetStart_ = 0;
  double snapshotMs_ = 0;
  double paintMs_ = 0;
  bool rowsShown_ = false;
  std::string checkReport_;
};

}  // namespace

int main(int argc, char** argv) {
  const int64_t mainNs = NowNs(CLOCK_MONOTONIC);
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fputs(
        "usage: orbel_gui_bench startup|open|stall --cfg DIR [--mailbox NAME] [--rows N] [--open-tab] [--t0 NS] "
        "[--timeout SECONDS]\n",
        stderr);
    return 2;
  }
  GWinApp app;
  const char* programArgv[] = {argv[0], nullptr};
  app.Init("Orbel", 1, programArgv);

  ApplicationSettings settings;
  settings.programFolder = app.ProgramFolder();
  settings.configFolder = GString(options.cfg.c_str());
  settings.configGiven = true;
  settings.out = stderr;
  settings.readSecret = [](const char*, GString&) { return SecretRead::kNone; };
  GuiFrontEnd::Install(settings);

  Driver driver(options, mainNs);
  auto makeWindows = settings.makeWindows;
  settings.makeWindows = [&driver, makeWindows](GWinApp& a, ConfigProfile& profile, CheckingEngine& engine,
                                                NewMailNotifier& notifier) {
    std::unique_ptr<FrontEnd> front = makeWindows(a, profile, engine, notifier);
    driver.Begin(static_cast<GuiFrontEnd&>(*front), engine);
    return front;
  };
  const int run = RunApplication(app, settings);
  std::printf("%s\n", driver.Result().c_str());
  std::fflush(stdout);
  if (run != 0) return 1;
  return driver.Status();
}
