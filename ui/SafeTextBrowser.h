// SafeTextBrowser: a QTextBrowser for message bodies. It runs no scripts
// (QTextBrowser has none) and loads only what the message itself holds:
// "cid:" parts and "data:" addresses. Everything else (http, https, ftp,
// files on this machine, relative names) is refused, until the user allows
// remote content for this message; even then only http and https are
// fetched, in the background, a bounded number of bounded replies. Links
// are never followed inside the view: anchorClicked is left to the owner.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// html with the element tags nested deeper than SafeTextBrowser::kMaxNesting
// (tables: kMaxTableDepth) left out.
QString BoundedHtml(const QString& html);

class SafeTextBrowser : public QTextBrowser {
  Q_OBJECT

 public:
  static constexpr int kMaxRemoteFetches = 64;
  static constexpr qint64 kMaxRemoteBytes = 5 << 20;
  static constexpr int kMaxDataUrlBytes = 4 << 20;
  static constexpr int kMaxTableDepth = 8;
  static constexpr int kMaxNesting = 100;

  explicit SafeTextBrowser(QWidget* parent = nullptr);
  ~SafeTextBrowser() override;

  // Parts of the message that "cid:" references may name (by file name or
  // Content-ID); not owned, must outlive the view's use.
  void SetInlineImages(const QHash<QString, QByteArray>* images) { inlineImages_ = images; }
  // Shows html; kept to lay it out again when remote content arrives.
  void ShowHtml(const QString& html);
  // Allows remote content for what is shown now, and lays it out again.
  void AllowRemoteContent();
  bool RemoteContentAllowed() const { return remoteAllowed_; }
  // Remote addresses refused so far, and those fetched (or being fetched).
  int BlockedCount() const { return blocked_.size(); }
  QStringList RequestedAddresses() const { return requested_; }

  QVariant loadResource(int type, const QUrl& name) override;

 signals:
  // The first remote reference was refused.
  void remoteContentBlocked();
  // A remote resource arrived (or failed) and the body was laid out again.
  void remoteContentLoaded(const QUrl& url, bool ok);

 private:
  void Fetch(const QUrl& url);
  void Finished(QNetworkReply* reply);
  void LayOutAgain();

  const QHash<QString, QByteArray>* inlineImages_ = nullptr;
  QString html_;
  bool remoteAllowed_ = false;
  bool relayoutPending_ = false;
  QSet<QUrl> blocked_;
  QStringList requested_;
  QHash<QUrl, QByteArray> fetched_;
  QNetworkAccessManager* network_ = nullptr;
};
