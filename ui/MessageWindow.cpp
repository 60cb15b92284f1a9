/*
 * Shows one cached message file in its own window. The constructor loads the file into content_
 * and builds a header grid, a hidden raw-header view, a bar offered when the body browser reports
 * blocked remote content, the body and an attachment list, then renders the body. Plain-text
 * bodies become HTML with quote levels coloured and addresses turned into links, and enclosed
 * messages are appended recursively inside framed tables. Attachments are saved through a file
 * dialog, or written into a per-window temporary folder and handed to launcher_. Clicked links go
 * through a confirmation box, and only http, https, ftp and mailto links can be launched.
 */
#include "ui/MessageWindow.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <cstring>

#include "foundation/GBabele.h"
#include "message/Charsets.h"
#include "message/GText.h"
#include "platform/Process.h"
#include "ui/SafeTextBrowser.h"

namespace {

// A "#id#Italian" text through the loaded language.
QString Tr(const char* text) {
  // The translation is passed to GText together with SystemCharset's name and read back through
  // TextAsUtf8, so the QString is built from UTF-8 bytes.
  const GString translated = GBabele::TranslateText(text);
  return QString::fromUtf8(GText(SystemCharset().Buffer(), translated.Buffer()).TextAsUtf8().Buffer());
}

QString Tr1(const char* text, const QString& first) {
  // Every "{1}" in the translated text is replaced. The inserted value is added after translation,
  // so it is never translated itself.
  return Tr(text).replace(QLatin1String("{1}"), first);
}

// Builds a null-terminated array of pointers into argv's own strings; they stay valid only while
// argv lives, which covers this call. On failure, code is described with strerror.
bool StartWithArgv(const std::vector<std::string>& argv, QString& error) {
  std::vector<const char*> pointers;
  for (const std::string& a : argv) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  uint32_t code = 0;
  if (platform::StartProcess(pointers.data(), code)) return true;
  error = QString::fromLocal8Bit(std::strerror(static_cast<int>(code)));
  return false;
}

// Links a user may hand to the browser; anything else (file:, javascript:,
// a relative name, an option-like text) is only shown.
bool OpenableLink(const QUrl& url) {
  if (!url.isValid() || url.isRelative()) return false;
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp") ||
         scheme == QLatin1String("mailto");
}

// Colours of quoted lines by level (1, 2, 3 or more).
const char* const kQuoteColours[] = {"#1f5fa8", "#2e7d32", "#8e4b10"};

// One line of plain text as HTML: escaped, with its web and mail addresses
// made links.
QString LinkedLine(const QString& line) {
  static const QRegularExpression kLink(
      QStringLiteral(R"((?<![^\s(<])((?:https?://|ftp://|mailto:|www\.)[^\s<>"]+))"),
      QRegularExpression::CaseInsensitiveOption);
  QString out;
  qsizetype at = 0;
  auto it = kLink.globalMatch(line);
  while (it.hasNext()) {
    const QRegularExpressionMatch m = it.next();
    QString link = m.captured(1);
    // Sentence punctuation after an address is not part of it.
    while (!link.isEmpty() && QStringLiteral(".,;:!?)>'").contains(link.back())) link.chop(1);
    if (link.isEmpty()) continue;
    // The text between the end of the previous link and this one is escaped and copied.
    out += line.mid(at, m.capturedStart(1) - at).toHtmlEscaped();
    QString target = link;
    if (target.startsWith(QLatin1String("www."), Qt::CaseInsensitive)) target.prepend(QLatin1String("http://"));
    const QUrl url = QUrl::fromUserInput(target);
    // The href is the percent-encoded URL, escaped for the attribute. The visible text is the link
    // as it was written.
    out += QStringLiteral("<a href=\"%1\">%2</a>")
               .arg(QString::fromLatin1(url.toEncoded()).toHtmlEscaped(), link.toHtmlEscaped());
    // at moves past the trimmed link only, so stripped punctuation is emitted as plain text with
    // the next gap.
    at = m.capturedStart(1) + link.size();
  }
  out += line.mid(at).toHtmlEscaped();
  return out;
}

QString PlainToHtml(const QString& text) {
  // pre-wrap keeps runs of spaces and wraps long lines; the source lines are joined with <br />.
  QString out = QStringLiteral("<div style=\"white-space: pre-wrap;\">");
  const QStringList lines = text.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QString line = lines[i];
    // Lines that ended in CRLF lose their CR.
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    // The quote level counts the ">" characters among the leading ">" and spaces and stops at the
    // first other character. So "> > hi" and ">>x" are both level 2, and "  text" is level 0.
    int level = 0;
    for (QChar c : line) {
      if (c == QLatin1Char('>')) {
        ++level;
      } else if (c != QLatin1Char(' ')) {
        break;
      }
    }
    if (i > 0) out += QStringLiteral("<br />");
    if (level > 0) {
      out += QStringLiteral("<span style=\"color:%1;\">%2</span>")
                 .arg(QLatin1String(kQuoteColours[std::min(level, 3) - 1]), LinkedLine(line));
    } else {
      out += LinkedLine(line);
    }
  }
  out += QStringLiteral("</div>");
  return out;
}

QString HeaderRow(const QString& name, const QString& value) {
  // An empty value yields no row at all, so absent header fields leave no blank lines.
  if (value.isEmpty()) return {};
  return QStringLiteral("<span style=\"color:#666666;\">%1</span> %2<br />")
      .arg(name.toHtmlEscaped(), value.toHtmlEscaped());
}

// Declared ahead because BodyHtml and EnclosedHtml call each other.
QString BodyHtml(const MessageContent& c);

// A message enclosed in the one shown: its header lines and body in a frame.
QString EnclosedHtml(const MessageContent& c) {
  // Each enclosed message gets a framed one-cell table: a translated title, its non-empty header
  // rows, a rule, then its body. That body may itself add further frames.
  QString out = QStringLiteral(
      "<br /><table width=\"100%\" border=\"1\" cellspacing=\"0\" cellpadding=\"8\" "
      "style=\"border-color:#c8ccd2; border-style:solid; background-color:#f7f8fa;\"><tr><td>");
  // One table a level: nested tables cost the layout dearly.
  out += QStringLiteral("<p style=\"color:#555555;\"><b>%1</b></p><p>")
             .arg(Tr("#1200165#Messaggio allegato").toHtmlEscaped());
  out += HeaderRow(Tr("#18920#Da:"), c.from);
  out += HeaderRow(Tr("#18930#A:"), c.to);
  out += HeaderRow(Tr("#18935#Cc:"), c.cc);
  out += HeaderRow(Tr("#18945#Data:"), c.date);
  out += HeaderRow(Tr("#18140#Oggetto:"), c.subject);
  out += QStringLiteral("</p><hr />");
  out += BodyHtml(c);
  out += QStringLiteral("</td></tr></table>");
  return out;
}

QString BodyHtml(const MessageContent& c) {
  QString out;
  // An HTML body is used as given and takes precedence over plain text. With neither, the body
  // part is empty and only enclosed messages follow.
  if (c.hasHtml) {
    out = c.html;
  } else if (c.hasPlain) {
    out = PlainToHtml(c.plainText);
  }
  // Enclosed messages are appended after the body in order, each one recursing through
  // EnclosedHtml.
  for (const MessageContent& e : c.enclosed) out += EnclosedHtml(e);
  return out;
}

QLabel* SelectableLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  // Text from the message is never read as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // One line each, clipped to the window (the whole text in its tool tip
  // and among all the header lines): wrapped labels leave gaps in a grid.
  // A tool tip guesses its format: escaped, the text stays text.
  if (text.size() > 80) label->setToolTip(QStringLiteral("<p>") + text.toHtmlEscaped() + QStringLiteral("</p>"));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // The Ignored horizontal policy lets the label shrink below its text width, so long values are
  // clipped instead of widening the window.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  return label;
}

}  // namespace

// launcher_ starts as StartWithArgv; OpenAttachment and Launch start programs only through it.
MessageWindow::MessageWindow(const QString& messageFile, QWidget* parent)
    : QMainWindow(parent), messageFile_(messageFile), launcher_(StartWithArgv) {
  // Closing the window does not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  // The widgets below are built from content_ whatever the load result; the failure only changes
  // what the body shows.
  const bool loaded = LoadMessageContent(messageFile, content_, loadError_);

  auto* toolbar = addToolBar(QStringLiteral("message"));
  toolbar->setObjectName(QStringLiteral("messageToolbar"));
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  allHeadersAction_ = toolbar->addAction(style()->standardIcon(QStyle::SP_FileDialogDetailedView),
                                         Tr("#1200100#Mostra tutte le intestazioni"));
  allHeadersAction_->setCheckable(true);
  // Toggling shows or hides the raw header view, which ShowAllHeaders fills the first time it is
  // shown.
  connect(allHeadersAction_, &QAction::toggled, this, &MessageWindow::ShowAllHeaders);

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  BuildHeaderPane(central, layout);

  allHeaders_ = new QPlainTextEdit(central);
  allHeaders_->setObjectName(QStringLiteral("allHeaders"));
  allHeaders_->setReadOnly(true);
  allHeaders_->setLineWrapMode(QPlainTextEdit::NoWrap);
  allHeaders_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // The raw header view is capped at 220 pixels so the body keeps most of the height.
  allHeaders_->setMaximumHeight(220);
  allHeaders_->hide();
  layout->addWidget(allHeaders_);

  remoteBar_ = new QFrame(central);
  remoteBar_->setObjectName(QStringLiteral("remoteContentBar"));
  remoteBar_->setStyleSheet(QStringLiteral(
      "#remoteContentBar { background: #fff4ce; border-top: 1px solid #e6d38a; border-bottom: 1px solid #e6d38a; }"));
  auto* barLayout = new QHBoxLayout(remoteBar_);
  barLayout->setContentsMargins(10, 4, 10, 4);
  auto* barIcon = new QLabel(remoteBar_);
  barIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
  barLayout->addWidget(barIcon);
  barLayout->addWidget(
      new QLabel(Tr("#1200105#I contenuti remoti di questo messaggio non sono stati caricati."), remoteBar_), 1);
  auto* loadButton = new QPushButton(Tr("#1200110#Carica i contenuti remoti"), remoteBar_);
  loadButton->setObjectName(QStringLiteral("loadRemoteContent"));
  barLayout->addWidget(loadButton);
  // Stays hidden until the body reports blocked remote content.
  remoteBar_->hide();
  layout->addWidget(remoteBar_);

  auto* splitter = new QSplitter(Qt::Vertical, central);
  splitter->setChildrenCollapsible(false);
  body_ = new SafeTextBrowser(splitter);
  body_->setObjectName(QStringLiteral("messageBody"));
  body_->setFrameShape(QFrame::NoFrame);
  body_->document()->setDocumentMargin(14);
  // The browser is given the address of content_.inlineImages, so it refers to this window's
  // content.
  body_->SetInlineImages(&content_.inlineImages);
  splitter->addWidget(body_);
  // Must come before the next line: it creates attachments_ inside the box that is added to the
  // splitter.
  BuildAttachmentList();
  splitter->addWidget(attachments_->parentWidget());
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 0);
  // Initial heights are 520 and 120 pixels; with the stretch factors, only the body grows when the
  // window does.
  splitter->setSizes({520, 120});
  layout->addWidget(splitter, 1);
  setCentralWidget(central);

  // Queued, so the bar is shown after the browser has finished the call that found the blocked
  // content, not in the middle of it.
  connect(body_, &SafeTextBrowser::remoteContentBlocked, remoteBar_, &QWidget::show, Qt::QueuedConnection);
  connect(loadButton, &QPushButton::clicked, this, [this] {
    remoteBar_->hide();
    // Hides the bar first, then lets the browser load the remote content.
    body_->AllowRemoteContent();
  });
  connect(body_, &QTextBrowser::anchorClicked, this, &MessageWindow::LinkActivated);
  // The real address of a link under the pointer, whatever its text says.
  connect(body_, qOverload<const QUrl&>(&QTextBrowser::highlighted), this, [this](const QUrl& url) {
    if (url.isEmpty()) {
      statusBar()->clearMessage();
    } else {
      statusBar()->showMessage(QString::fromLatin1(url.toEncoded()));
    }
  });

  if (!loaded) {
    // On a load failure the body shows the error text and ShowBody is skipped.
    body_->setPlainText(Tr1("#1200185#Il messaggio non può essere letto: {1}", loadError_));
  } else {
    ShowBody();
  }
  // Any of the three cut flags gives this note. It shares the status bar with the link addresses,
  // so hovering over a link replaces it.
  if (content_.headerCut || content_.bodyCut || content_.partsCut) {
    statusBar()->showMessage(
        Tr("#1200170#Il messaggio è troppo grande o troppo annidato: non è mostrato per intero."));
  }
  // The window title falls back to the file name when the subject is empty.
  setWindowTitle(content_.subject.isEmpty() ? QFileInfo(messageFile).fileName() : content_.subject);
  resize(880, 680);
}

MessageWindow::~MessageWindow() = default;

QWidget* MessageWindow::RemoteContentBar() const { return remoteBar_; }

// Row 0 holds the subject across columns 0 and 1 and the date in column 2. From, To and Cc follow
// from row 1, each only when non-empty, so the rows stay contiguous.
void MessageWindow::BuildHeaderPane(QWidget* parent, QVBoxLayout* layout) {
  headerPane_ = new QFrame(parent);
  headerPane_->setObjectName(QStringLiteral("headerPane"));
  headerPane_->setStyleSheet(
      QStringLiteral("#headerPane { background: palette(alternate-base); border-bottom: 1px solid palette(mid); }"));
  headerPane_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  auto* grid = new QGridLayout(headerPane_);
  grid->setContentsMargins(14, 10, 14, 10);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(3);

  QLabel* subject = SelectableLabel(content_.subject, headerPane_);
  subject->setObjectName(QStringLiteral("subject"));
  QFont big = subject->font();
  // The subject font is 1.3 times larger; for example, 10 pt becomes 13 pt.
  big.setPointSizeF(big.pointSizeF() * 1.3);
  big.setBold(true);
  subject->setFont(big);
  grid->addWidget(subject, 0, 0, 1, 2);
  QLabel* date = SelectableLabel(content_.date, headerPane_);
  date->setObjectName(QStringLiteral("date"));
  // Unlike the other labels, the date cannot shrink below its width, so it is never clipped.
  date->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  date->setAlignment(Qt::AlignRight | Qt::AlignTop);
  grid->addWidget(date, 0, 2);

  int row = 1;
  // add captures row by reference and advances it only when it adds a line.
  auto add = [&](const char* name, const char* objectName, const QString& value) {
    if (value.isEmpty()) return;
    auto* label = new QLabel(Tr(name), headerPane_);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignTop);
    QPalette muted = label->palette();
    // Field names use the palette's placeholder colour to set them apart from the values.
    muted.setColor(QPalette::WindowText, muted.color(QPalette::PlaceholderText));
    label->setPalette(muted);
    QLabel* text = SelectableLabel(value, headerPane_);
    text->setObjectName(QLatin1String(objectName));
    grid->addWidget(label, row, 0);
    grid->addWidget(text, row, 1, 1, 2);
    ++row;
  };
  add("#18920#Da:", "from", content_.from);
  add("#18930#A:", "to", content_.to);
  add("#18935#Cc:", "cc", content_.cc);
  // Column 1, the values, takes all spare width.
  grid->setColumnStretch(1, 1);
  layout->addWidget(headerPane_);
}

void MessageWindow::BuildAttachmentList() {
  auto* box = new QWidget(this);
  box->setObjectName(QStringLiteral("attachmentBox"));
  auto* v = new QVBoxLayout(box);
  v->setContentsMargins(8, 4, 8, 6);
  v->setSpacing(4);
  auto* top = new QHBoxLayout();
  // The title shows the number of attachments.
  auto* title = new QLabel(Tr1("#1200115#Allegati ({1})", QString::number(content_.attachments.size())), box);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  top->addWidget(title, 1);
  saveButton_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), Tr("#1200135#Salva..."), box);
  saveButton_->setObjectName(QStringLiteral("saveAttachment"));
  openButton_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogOpenButton), Tr("#1200140#Apri"), box);
  openButton_->setObjectName(QStringLiteral("openAttachment"));
  top->addWidget(saveButton_);
  top->addWidget(openButton_);
  v->addLayout(top);

  attachments_ = new QTreeWidget(box);
  attachments_->setObjectName(QStringLiteral("attachments"));
  attachments_->setRootIsDecorated(false);
  attachments_->setUniformRowHeights(true);
  attachments_->setHeaderLabels({Tr("#1200120#Nome"), Tr("#1200125#Tipo"), Tr("#1200130#Dimensione")});
  const QLocale locale;
  for (size_t i = 0; i < content_.attachments.size(); ++i) {
    const MessageAttachment& a = content_.attachments[i];
    auto* item = new QTreeWidgetItem(attachments_);
    item->setText(0, a.name);
    item->setText(1, a.type);
    item->setText(2, locale.formattedDataSize(a.size, 1, QLocale::DataSizeTraditionalFormat));
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
    // Each item stores its index into content_.attachments, and SelectedAttachment reads it back,
    // whatever the order of the items.
    item->setData(0, Qt::UserRole, static_cast<int>(i));
  }
  attachments_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  attachments_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  attachments_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  attachments_->header()->setStretchLastSection(false);
  // The first attachment is made current so Save and Open act on it without a click.
  if (attachments_->topLevelItemCount() > 0) attachments_->setCurrentItem(attachments_->topLevelItem(0));
  v->addWidget(attachments_, 1);
  // The whole box is hidden when the message has no attachments.
  box->setVisible(!content_.attachments.empty());

  connect(saveButton_, &QPushButton::clicked, this, [this] {
    const int index = SelectedAttachment();
    if (index >= 0) SaveAttachment(index);
  });
  // Shared by the Open button and item activation; a failed open shows the error in a warning box.
  auto open = [this] {
    const int index = SelectedAttachment();
    QString error;
    if (index >= 0 && !OpenAttachment(index, error)) {
      QMessageBox::warning(this, windowTitle(), Tr1("#1200160#Apertura non riuscita: {1}", error));
    }
  };
  connect(openButton_, &QPushButton::clicked, this, open);
  connect(attachments_, &QTreeWidget::itemActivated, this, open);
}

int MessageWindow::SelectedAttachment() const {
  const QTreeWidgetItem* item = attachments_->currentItem();
  // Returns -1 when nothing is current; callers act only on an index of 0 or more.
  return item != nullptr ? item->data(0, Qt::UserRole).toInt() : -1;
}

void MessageWindow::ShowBody() {
  QString html = BodyHtml(content_);
  // The placeholder appears only when there is no body text and no enclosed message at all.
  if (html.isEmpty() && content_.enclosed.empty()) {
    html = QStringLiteral("<p style=\"color:#888888;\"><i>%1</i></p>").arg(Tr("#1200180#(nessun testo)").toHtmlEscaped());
  }
  body_->ShowHtml(html);
}

void MessageWindow::ShowAllHeaders(bool on) {
  // The raw header text is built once, on the first show, and later toggles reuse it. Each pair
  // becomes a "name: value" line, and a cut header list ends with an ellipsis line.
  if (on && allHeaders_->document()->isEmpty()) {
    QString text;
    for (const auto& line : content_.headerLines) text += line.first + QStringLiteral(": ") + line.second + QLatin1Char('\n');
    if (content_.headerCut) text += QStringLiteral("…\n");
    allHeaders_->setPlainText(text);
  }
  allHeaders_->setVisible(on);
}

QString MessageWindow::SuggestedName(int index) const {
  // An out-of-range index gives an empty name.
  if (index < 0 || index >= static_cast<int>(content_.attachments.size())) return {};
  return content_.attachments[static_cast<size_t>(index)].name;
}

bool MessageWindow::SaveAttachmentTo(int index, const QString& path, QString& error) {
  if (index < 0 || index >= static_cast<int>(content_.attachments.size())) {
    error = QStringLiteral("no such attachment");
    return false;
  }
  // SaveMessagePart gets the message file, the part's partPath and the destination path, and
  // reports failures through error.
  return SaveMessagePart(messageFile_, content_.attachments[static_cast<size_t>(index)].partPath, path, error);
}

void MessageWindow::SaveAttachment(int index) {
  // The dialog starts in the download folder, or in the home folder when there is none, with the
  // attachment's name filled in. Cancelling gives an empty path and does nothing.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::homePath();
  const QString path =
      QFileDialog::getSaveFileName(this, Tr("#1200175#Salva allegato"), QDir(folder).filePath(SuggestedName(index)));
  if (path.isEmpty()) return;
  QString error;
  if (!SaveAttachmentTo(index, path, error)) {
    QMessageBox::warning(this, windowTitle(), Tr1("#1200155#Salvataggio non riuscito: {1}", error));
  }
}

bool MessageWindow::OpenAttachment(int index, QString& error) {
  // The temporary folder is created once per window, on the first open, and is removed when
  // openFolder_ is destroyed.
  if (openFolder_ == nullptr) {
    // Made readable by this user only (QTemporaryDir's folders are 0700).
    openFolder_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/orbel-open-XXXXXX"));
  }
  // A folder that could not be created is kept, so every later open reports the same error.
  if (!openFolder_->isValid()) {
    error = openFolder_->errorString();
    return false;
  }
  // The file is named after the attachment inside the folder, so opening the same attachment again
  // rewrites the same file.
  const QString path = openFolder_->filePath(SuggestedName(index));
  if (!SaveAttachmentTo(index, path, error)) return false;
  // Only the owner may read and write the saved copy.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // An absolute path: it cannot be taken for an option.
  return launcher_({"xdg-open", QFileInfo(path).absoluteFilePath().toStdString()}, error);
}

void MessageWindow::LinkActivated(const QUrl& url) {
  // A link with only a fragment, such as "#part2", scrolls within the body and opens nothing.
  if (url.scheme().isEmpty() && url.path().isEmpty() && url.hasFragment()) {
    body_->scrollToAnchor(url.fragment());
    return;
  }
  const QString address = QString::fromLatin1(url.toEncoded());
  // A box from an earlier click is scheduled for deletion and replaced by the new one.
  if (linkBox_ != nullptr) linkBox_->deleteLater();
  linkBox_ = new QMessageBox(this);
  linkBox_->setObjectName(QStringLiteral("linkConfirmation"));
  linkBox_->setWindowTitle(windowTitle());
  // Plain text, so the address is shown literally, in its encoded form.
  linkBox_->setTextFormat(Qt::PlainText);
  linkBox_->setAttribute(Qt::WA_DeleteOnClose);
  // Links that may not be opened get a box with a Close button only, showing the address.
  if (!OpenableLink(url)) {
    linkBox_->setIcon(QMessageBox::Warning);
    linkBox_->setText(Tr("#1200150#Questo indirizzo non viene aperto:") + QLatin1Char('\n') + address);
    linkBox_->setStandardButtons(QMessageBox::Close);
    linkBox_->open();
    return;
  }
  linkBox_->setIcon(QMessageBox::Question);
  linkBox_->setText(Tr("#1200145#Aprire questo indirizzo nel browser?") + QLatin1Char('\n') + address);
  QPushButton* open = linkBox_->addButton(Tr("#1200140#Apri"), QMessageBox::AcceptRole);
  open->setObjectName(QStringLiteral("openLink"));
  linkBox_->addButton(QMessageBox::Cancel);
  // Cancel is the default button, so pressing Enter does not open the link.
  linkBox_->setDefaultButton(QMessageBox::Cancel);
  // Only the Open button launches the address, passed in the same encoded form that the box
  // showed.
  connect(linkBox_, &QMessageBox::buttonClicked, this, [this, open, address](QAbstractButton* clicked) {
    if (clicked != open) return;
    Launch({"xdg-open", address.toStdString()});
  });
  linkBox_->open();
}

// Launch reports a failure in a warning box itself, while OpenAttachment returns its error to the
// caller.
void MessageWindow::Launch(const std::vector<std::string>& argv) {
  QString error;
  if (!launcher_(argv, error)) {
    QMessageBox::warning(this, windowTitle(), Tr1("#1200160#Apertura non riuscita: {1}", error));
  }
}
