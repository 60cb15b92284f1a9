#include "ui/SafeTextBrowser.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTimer>

namespace {

bool IsRemote(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// The bytes of a "data:" address (base64 or percent-encoded); empty when it
// is malformed or too large.
QByteArray DataUrlBytes(const QUrl& url) {
  const QByteArray whole = url.toEncoded(QUrl::RemoveScheme);
  if (whole.size() > SafeTextBrowser::kMaxDataUrlBytes * 2) return {};
  const qsizetype comma = whole.indexOf(',');
  if (comma < 0) return {};
  const QByteArray meta = whole.left(comma);
  const QByteArray payload = QByteArray::fromPercentEncoding(whole.mid(comma + 1));
  QByteArray bytes;
  if (meta.endsWith(";base64")) {
    auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::IgnoreBase64DecodingErrors);
    bytes = decoded.decoded;
  } else {
    bytes = payload;
  }
  if (bytes.size() > SafeTextBrowser::kMaxDataUrlBytes) return {};
  return bytes;
}

}  // namespace

QString BoundedHtml(const QString& html) {
  // Qt parses and lays out nested elements at a cost that grows with their
  // depth (tables by recursion, which thousands of them overflow). Element
  // tags nested deeper than the bound are dropped; their text stays.
  static const QRegularExpression kTag(QStringLiteral(R"(<\s*(/?)\s*([A-Za-z][A-Za-z0-9]*)\b[^>]*>)"));
  // Elements without content, or closed by their next sibling in practice:
  // they do not nest.
  static const QStringList kFlat = {
      QStringLiteral("area"), QStringLiteral("base"), QStringLiteral("br"),  QStringLiteral("col"),
      QStringLiteral("dd"),   QStringLiteral("dt"),   QStringLiteral("hr"),  QStringLiteral("img"),
      QStringLiteral("input"), QStringLiteral("li"),  QStringLiteral("link"), QStringLiteral("meta"),
      QStringLiteral("option"), QStringLiteral("p"),  QStringLiteral("tbody"), QStringLiteral("td"),
      QStringLiteral("tfoot"), QStringLiteral("th"),  QStringLiteral("thead"), QStringLiteral("tr"),
      QStringLiteral("wbr")};
  QString out;
  qsizetype at = 0;
  int depth = 0;
  int tables = 0;
  bool dropped = false;
  auto it = kTag.globalMatch(html);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    const bool closing = !m.captured(1).isEmpty();
    const QString name = m.captured(2).toLower();
    const bool table = name == QLatin1String("table");
    const bool flat = kFlat.contains(name) || m.captured(0).endsWith(QLatin1String("/>"));
    bool keep = true;
    if (flat) {
      keep = depth <= SafeTextBrowser::kMaxNesting && tables <= SafeTextBrowser::kMaxTableDepth;
    } else if (!closing) {
      ++depth;
      if (table) ++tables;
      keep = depth <= SafeTextBrowser::kMaxNesting && tables <= SafeTextBrowser::kMaxTableDepth;
    } else {
      keep = depth <= SafeTextBrowser::kMaxNesting && tables <= SafeTextBrowser::kMaxTableDepth;
      if (depth > 0) --depth;
      if (table && tables > 0) --tables;
    }
    if (keep) continue;
    out += html.mid(at, m.capturedStart() - at);
    at = m.capturedEnd();
    dropped = true;
  }
  if (!dropped) return html;
  out += html.mid(at);
  return out;
}

SafeTextBrowser::SafeTextBrowser(QWidget* parent) : QTextBrowser(parent) {
  setOpenLinks(false);
  setOpenExternalLinks(false);
  setUndoRedoEnabled(false);
  // The message's own HTML; a link or resource must not resolve against a
  // folder of this machine.
  setSearchPaths({});
}

SafeTextBrowser::~SafeTextBrowser() = default;

void SafeTextBrowser::ShowHtml(const QString& html) {
  html_ = BoundedHtml(html);
  setHtml(html_);
}

void SafeTextBrowser::AllowRemoteContent() {
  if (remoteAllowed_) return;
  remoteAllowed_ = true;
  blocked_.clear();
  LayOutAgain();
}

void SafeTextBrowser::LayOutAgain() {
  if (relayoutPending_) return;
  relayoutPending_ = true;
  // Once per event-loop turn, however many replies arrive together.
  QTimer::singleShot(0, this, [this] {
    relayoutPending_ = false;
    const int position = verticalScrollBar()->value();
    setHtml(html_);
    verticalScrollBar()->setValue(position);
  });
}

QVariant SafeTextBrowser::loadResource(int type, const QUrl& name) {
  Q_UNUSED(type);
  const QString scheme = name.scheme().toLower();
  if (scheme == QLatin1String("cid")) {
    if (inlineImages_ == nullptr) return {};
    // "cid:name@host": the part is found by its whole id or its file name.
    const QString id = name.path();
    auto it = inlineImages_->constFind(id);
    if (it == inlineImages_->constEnd()) it = inlineImages_->constFind(id.section(QLatin1Char('@'), 0, 0));
    if (it == inlineImages_->constEnd()) return {};
    return *it;
  }
  if (scheme == QLatin1String("data")) {
    const QByteArray bytes = DataUrlBytes(name);
    if (bytes.isEmpty()) return {};
    return bytes;
  }
  if (!IsRemote(name) || !remoteAllowed_) {
    // Refused: remote addresses until allowed, and always files, relative
    // names and every other scheme.
    if (!name.isEmpty() && (IsRemote(name) || scheme == QLatin1String("ftp"))) {
      const bool first = blocked_.isEmpty();
      blocked_.insert(name);
      if (first) emit remoteContentBlocked();
    }
    return {};
  }
  auto it = fetched_.constFind(name);
  if (it != fetched_.constEnd()) return it->isEmpty() ? QVariant() : QVariant(*it);
  Fetch(name);
  return {};
}

void SafeTextBrowser::Fetch(const QUrl& url) {
  if (requested_.contains(url.toString()) || requested_.size() >= kMaxRemoteFetches) return;
  requested_ << url.toString();
  if (network_ == nullptr) {
    network_ = new QNetworkAccessManager(this);
    // No cookies kept between fetches and no redirect to a weaker scheme.
    network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
  }
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setMaximumRedirectsAllowed(5);
  request.setTransferTimeout(30000);
  QNetworkReply* reply = network_->get(request);
  connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
    if (received > kMaxRemoteBytes) reply->abort();
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply] { Finished(reply); });
}

void SafeTextBrowser::Finished(QNetworkReply* reply) {
  reply->deleteLater();
  const QUrl url = reply->request().url();
  const bool ok = reply->error() == QNetworkReply::NoError;
  QByteArray bytes = ok ? reply->read(kMaxRemoteBytes) : QByteArray();
  // Kept even when empty: a failed address is not asked for again.
  fetched_.insert(url, bytes);
  LayOutAgain();
  emit remoteContentLoaded(url, ok && !bytes.isEmpty());
}
