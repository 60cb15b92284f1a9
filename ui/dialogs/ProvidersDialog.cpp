/*
 * Edits the profile's providers: a list of names on the left and, on the right, a general tab, one
 * tab per service in kShownOrder and a tab for the certificate and proxy options. Choosing a row
 * sets current_, and LoadCurrent fills the form from the live record and from the
 * ProviderConnectionSettings stored in the application profile file; AddNew fills it from a
 * default record with adding_ set. Save checks the form, then applies it inside
 * SettingsStore::Commit with an undo that restores the record, the main-provider pointers and the
 * connection settings; RemoveSelected deletes the same way. loading_ keeps the change handlers
 * quiet while the code itself fills controls.
 */
#include "ui/dialogs/ProvidersDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <memory>

#include "config/ConfigProfile.h"
#include "config/ConfigRecordChecks.h"
#include "config/ProviderConnectionSettings.h"
#include "ui/dialogs/ProxySettingsDialog.h"
#include "ui/dialogs/RecordDialogTexts.h"
#include "ui/dialogs/SettingsPages.h"
#include "ui/dialogs/SettingsStore.h"

using recorddlg::G;
using recorddlg::Q;
namespace rt = recordtext;

namespace {

// The order of the service tabs, and the services that LoadCurrent and Save walk through.
constexpr ConfigProvider::Service kShownOrder[] = {ConfigProvider::kPop3, ConfigProvider::kSmtp,
                                                   ConfigProvider::kNntp, ConfigProvider::kImap4};

// The standard ports of the services with a security choice.
struct ServicePorts {
  ConfigProvider::Service service;
  int32_t plain;
  int32_t tls;
};
// Only POP3 and IMAP4 have a security choice; every other service gets a plain SSL check box
// instead.
constexpr ServicePorts kPorts[] = {{ConfigProvider::kPop3, 110, 995}, {ConfigProvider::kImap4, 143, 993}};

// Linear search of kPorts; null when the service has no entry.
const ServicePorts* PortsOf(int32_t service) {
  for (const ServicePorts& p : kPorts) {
    if (p.service == service) return &p;
  }
  return nullptr;
}

}  // namespace

ProvidersDialog::ProvidersDialog(SettingsStore& store, QWidget* parent) : QDialog(parent), store_(store) {
  setObjectName(QStringLiteral("ProvidersDialog"));
  setWindowTitle(recorddlg::Tr(store_, rt::kProvidersTitle));

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("List"));
  list_->setMinimumWidth(170);
  auto* add = new QPushButton(recorddlg::Tr(store_, rt::kAdd), this);
  add->setObjectName(QStringLiteral("AddButton"));
  remove_ = new QPushButton(recorddlg::Tr(store_, rt::kRemove), this);
  remove_->setObjectName(QStringLiteral("RemoveButton"));
  auto* left = new QVBoxLayout;
  left->addWidget(list_, 1);
  auto* listButtons = new QHBoxLayout;
  listButtons->addWidget(add);
  listButtons->addWidget(remove_);
  left->addLayout(listButtons);

  pages_ = new QTabWidget(this);
  pages_->setObjectName(QStringLiteral("Pages"));
  {
    auto* page = new QWidget(pages_);
    auto* form = new QFormLayout(page);
    name_ = new QLineEdit(page);
    name_->setObjectName(QStringLiteral("name"));
    mainMail_ = new QCheckBox(recorddlg::Tr(store_, rt::kMainMail), page);
    mainMail_->setObjectName(QStringLiteral("main-mail"));
    mainNews_ = new QCheckBox(recorddlg::Tr(store_, rt::kMainNews), page);
    mainNews_->setObjectName(QStringLiteral("main-news"));
    form->addRow(recorddlg::Tr(store_, rt::kName), name_);
    form->addRow(QString(), mainMail_);
    form->addRow(QString(), mainNews_);
    pages_->addTab(page, recorddlg::Tr(store_, rt::kProviderGeneral));
  }
  for (ConfigProvider::Service s : kShownOrder) {
    // Each service tab is titled with the service's own name rather than a translated text.
    pages_->addTab(BuildService(s), QString::fromLatin1(ConfigProvider::ServiceName(s)));
  }
  {
    auto* page = new QWidget(pages_);
    auto* form = new QFormLayout(page);
    auto* row = new QWidget(page);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    caFile_ = new QLineEdit(row);
    caFile_->setObjectName(QStringLiteral("ca-file"));
    auto* browse = new QPushButton(recorddlg::Tr(store_, rt::kBrowse), row);
    browse->setObjectName(QStringLiteral("BrowseCaFile"));
    rowLayout->addWidget(caFile_, 1);
    rowLayout->addWidget(browse);
    form->addRow(recorddlg::Tr(store_, rt::kCaFile), row);
    acceptUnverified_ = new QCheckBox(recorddlg::Tr(store_, rt::kAcceptUnverified), page);
    acceptUnverified_->setObjectName(QStringLiteral("accept-unverified"));
    form->addRow(QString(), acceptUnverified_);
    auto* note = new QLabel(recorddlg::Tr(store_, rt::kConnectionNote), page);
    note->setWordWrap(true);
    form->addRow(note);
    auto* proxyNote = new QLabel(recorddlg::Tr(store_, rt::kProxyNote), page);
    proxyNote->setWordWrap(true);
    auto* proxy = new QPushButton(recorddlg::Tr(store_, rt::kProxy) + QStringLiteral("..."), page);
    proxy->setObjectName(QStringLiteral("ProxyButton"));
    form->addRow(proxyNote);
    form->addRow(QString(), proxy);
    // The chosen file replaces the text only when the user picked one; cancelling leaves the field
    // as it was.
    connect(browse, &QPushButton::clicked, this, [this] {
      const QString file = QFileDialog::getOpenFileName(this, recorddlg::Tr(store_, rt::kCaFile), caFile_->text());
      if (!file.isEmpty()) caFile_->setText(file);
    });
    // The proxy dialog saves by itself; its result only feeds savedAny_.
    connect(proxy, &QPushButton::clicked, this, [this] {
      ProxySettingsDialog dialog(store_, this);
      dialog.exec();
      savedAny_ = savedAny_ || dialog.SavedAny();
    });
    // Only turning the box on asks for confirmation, in AcceptUnverifiedToggled.
    connect(acceptUnverified_, &QCheckBox::toggled, this, &ProvidersDialog::AcceptUnverifiedToggled);
    pages_->addTab(page, recorddlg::Tr(store_, rt::kSecurity));
  }

  error_ = new QLabel(this);
  error_->setObjectName(QStringLiteral("ErrorLabel"));
  error_->setWordWrap(true);
  error_->setVisible(false);

  auto* right = new QVBoxLayout;
  right->addWidget(pages_, 1);
  right->addWidget(error_);

  auto* top = new QHBoxLayout;
  top->addLayout(left);
  top->addLayout(right, 1);

  auto* buttons = new QDialogButtonBox(this);
  save_ = buttons->addButton(recorddlg::Tr(store_, rt::kSave), QDialogButtonBox::ApplyRole);
  save_->setObjectName(QStringLiteral("SaveButton"));
  QPushButton* close = buttons->addButton(recorddlg::Tr(store_, rt::kClose), QDialogButtonBox::RejectRole);
  close->setObjectName(QStringLiteral("CloseButton"));
  connect(save_, &QPushButton::clicked, this, [this] { Save(); });
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(add, &QPushButton::clicked, this, &ProvidersDialog::AddNew);
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveSelected(); });
  // Row changes made by Fill and AddNew are skipped through loading_; a user's choice drops any
  // pending add and reloads the form for that name.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int) {
    if (loading_) return;
    QListWidgetItem* item = list_->currentItem();
    current_ = item != nullptr ? G(item->text()) : GString();
    adding_ = false;
    LoadCurrent();
  });

  auto* outer = new QVBoxLayout(this);
  outer->addLayout(top, 1);
  outer->addWidget(buttons);
  resize(760, 480);
  // The list is filled before the first row is chosen; with no providers the form is left
  // disabled.
  Fill();
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    ClearForm(false);
  }
}

// Builds one service tab and stores its controls in services_ under the service index; object
// names come from configcheck::ServiceField so that a field error can point at the matching
// control.
QWidget* ProvidersDialog::BuildService(int32_t serviceIndex) {
  const auto service = static_cast<ConfigProvider::Service>(serviceIndex);
  auto* page = new QWidget(pages_);
  auto* form = new QFormLayout(page);
  // Indexed by service, so services_ needs a slot for every service in kShownOrder.
  ServiceControls& c = services_[service];
  auto named = [service](QWidget* w, const char* what) {
    w->setObjectName(Q(configcheck::ServiceField(service, what)));
    return w;
  };
  c.enabled = new QCheckBox(recorddlg::Tr(store_, rt::kEnabled), page);
  named(c.enabled, "enable");
  c.host = new QLineEdit(page);
  named(c.host, "host");
  c.port = new QLineEdit(page);
  named(c.port, "port");
  c.port->setMaximumWidth(90);
  c.ssl = new QCheckBox(recorddlg::Tr(store_, rt::kSsl), page);
  named(c.ssl, "ssl");
  c.auth = new QCheckBox(recorddlg::Tr(store_, rt::kAuth), page);
  named(c.auth, "auth");
  c.user = new QLineEdit(page);
  named(c.user, "user");
  c.password = new QLineEdit(page);
  named(c.password, "password");
  c.password->setEchoMode(QLineEdit::Password);
  form->addRow(QString(), c.enabled);
  form->addRow(recorddlg::Tr(store_, rt::kHost), c.host);
  form->addRow(recorddlg::Tr(store_, rt::kPort), c.port);
  // security and maxConnections stay null unless this service has them; every later use checks for
  // null first.
  c.security = nullptr;
  if (PortsOf(service) != nullptr) {
    c.security = new QComboBox(page);
    named(c.security, "security");
    c.security->addItem(recorddlg::Tr(store_, rt::kSecurityNone), static_cast<int>(kSecurityNone));
    c.security->addItem(recorddlg::Tr(store_, rt::kSecurityTls), static_cast<int>(kSecurityTls));
    // The third choice is labelled differently for POP3 and IMAP4 but both carry
    // kSecurityStartTls.
    c.security->addItem(
        recorddlg::Tr(store_, service == ConfigProvider::kPop3 ? rt::kSecurityStls : rt::kSecurityStartTls),
        static_cast<int>(kSecurityStartTls));
    // As wide as its longest choice, not as the host name.
    c.security->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    form->addRow(recorddlg::Tr(store_, rt::kSecurityChoice), c.security);
    // With a security choice the SSL box is hidden but still used: SecurityChosen ticks it and
    // LoadCurrent and Save read and write it.
    c.ssl->setVisible(false);
    connect(c.security, &QComboBox::currentIndexChanged, this, [this, service, box = c.security](int) {
      SecurityChosen(service, box->currentData().toInt());
    });
  } else {
    form->addRow(QString(), c.ssl);
  }
  form->addRow(QString(), c.auth);
  form->addRow(recorddlg::Tr(store_, rt::kUser), c.user);
  form->addRow(recorddlg::Tr(store_, rt::kPassword), c.password);
  c.maxConnections = nullptr;
  if (service == ConfigProvider::kNntp) {
    c.maxConnections = new QLineEdit(page);
    named(c.maxConnections, "max-connections");
    c.maxConnections->setMaximumWidth(90);
    form->addRow(recorddlg::Tr(store_, rt::kMaxConnections), c.maxConnections);
  }
  // c is copied, so the lambda holds the widget pointers themselves; toggling Enabled enables or
  // disables every other control on the tab, security and maximum connections included when
  // present.
  auto follow = [c](bool on) {
    for (QWidget* w : {static_cast<QWidget*>(c.host), static_cast<QWidget*>(c.port), static_cast<QWidget*>(c.ssl),
                       static_cast<QWidget*>(c.auth), static_cast<QWidget*>(c.user),
                       static_cast<QWidget*>(c.password)}) {
      w->setEnabled(on);
    }
    if (c.maxConnections != nullptr) c.maxConnections->setEnabled(on);
    if (c.security != nullptr) c.security->setEnabled(on);
  };
  // The page is the context object, so the connection lasts as long as the tab.
  connect(c.enabled, &QCheckBox::toggled, page, follow);
  return page;
}

void ProvidersDialog::SecurityChosen(int32_t service, int security) {
  if (loading_) return;
  const ServicePorts* ports = PortsOf(service);
  ServiceControls& c = services_[service];
  // A service without standard ports has nothing to follow.
  if (ports == nullptr) return;
  // Only TLS ticks the hidden SSL box; StartTLS and none both clear it.
  c.ssl->setChecked(security == kSecurityTls);
  // The standard port follows the choice; a port of the user's own stays.
  const int32_t from = security == kSecurityTls ? ports->plain : ports->tls;
  const int32_t to = security == kSecurityTls ? ports->tls : ports->plain;
  if (c.port->text().trimmed() == QString::number(from)) c.port->setText(QString::number(to));
}

// Empty while the label is hidden, so old text left in it is not reported.
QString ProvidersDialog::ErrorText() const { return !error_->isHidden() ? error_->text() : QString(); }

void ProvidersDialog::Fill() {
  // Clearing and refilling the list changes its current row; loading_ keeps the row handler from
  // reloading the form meanwhile.
  loading_ = true;
  list_->clear();
  const ConfigProfile& profile = store_.Profile();
  for (const ConfigProvider* p : profile.providers) list_->addItem(Q(p->name));
  loading_ = false;
}

bool ProvidersDialog::Select(const QString& name) {
  // MatchFixedString compares the whole name without regard to letter case.
  const QList<QListWidgetItem*> found = list_->findItems(name, Qt::MatchFixedString);
  if (found.isEmpty()) return false;
  list_->setCurrentItem(found.first());
  current_ = G(found.first()->text());
  adding_ = false;
  LoadCurrent();
  return true;
}

// Only sets what can be used; the remove button is also off while adding, since no stored record
// exists yet.
void ProvidersDialog::ClearForm(bool enabled) {
  pages_->setEnabled(enabled);
  save_->setEnabled(enabled);
  remove_->setEnabled(enabled && !adding_);
}

void ProvidersDialog::LoadCurrent() {
  recorddlg::ShowInfo(error_, QString());
  const ConfigProfile& profile = store_.Profile();
  // While adding there is no live record; a current name no longer found in the profile disables
  // the form.
  const ConfigProvider* live = adding_ ? nullptr : profile.FindProvider(current_);
  if (!adding_ && live == nullptr) {
    ClearForm(false);
    return;
  }
  // While adding, a default record with an empty name fills the form.
  ConfigProvider fresh;
  fresh.name = "";
  const ConfigProvider& p = live != nullptr ? *live : fresh;
  // Set before filling so the security handler and the accept-unverified prompt do not run on
  // loaded values.
  loading_ = true;
  recorddlg::Load(name_, p.name);
  mainMail_->setChecked(live != nullptr && profile.mainMailProvider == live);
  mainNews_->setChecked(live != nullptr && profile.mainNewsProvider == live);
  for (ConfigProvider::Service s : kShownOrder) {
    const ConfigProvider::ServiceRecord& r = p.Get(s);
    ServiceControls& c = services_[s];
    c.enabled->setChecked(r.enabled);
    recorddlg::Load(c.host, r.host);
    recorddlg::LoadInt(c.port, r.port);
    c.ssl->setChecked(r.UseSsl());
    c.auth->setChecked(r.authRequired);
    recorddlg::Load(c.user, r.user);
    recorddlg::Load(c.password, r.password);
    if (c.maxConnections != nullptr) recorddlg::LoadInt(c.maxConnections, r.maxConnections);
    // The check box's signal sets the others' state only when it changes.
    for (QWidget* w : {static_cast<QWidget*>(c.host), static_cast<QWidget*>(c.port), static_cast<QWidget*>(c.ssl),
                       static_cast<QWidget*>(c.auth), static_cast<QWidget*>(c.user),
                       static_cast<QWidget*>(c.password)}) {
      w->setEnabled(r.enabled);
    }
    if (c.maxConnections != nullptr) c.maxConnections->setEnabled(r.enabled);
  }
  // Stored connection settings are read only for a saved provider; a new one starts from defaults.
  const ProviderConnectionSettings tls = live != nullptr ? ProviderConnectionSettings::Read(
                                                               store_.ApplicationProfilePath(), live->name)
                                                         : ProviderConnectionSettings();
  for (ConfigProvider::Service s : kShownOrder) {
    ServiceControls& c = services_[s];
    if (c.security == nullptr) continue;
    const bool startTls = s == ConfigProvider::kPop3 ? tls.pop3StartTls : tls.imapStartTls;
    // TLS follows the record's SSL flag; otherwise the stored StartTLS switch chooses between
    // StartTLS and none.
    const int security = p.Get(s).UseSsl() ? kSecurityTls : startTls ? kSecurityStartTls : kSecurityNone;
    recorddlg::LoadIndex(c.security, c.security->findData(security));
    c.security->setEnabled(p.Get(s).enabled);
  }
  recorddlg::Load(caFile_, tls.caFile);
  acceptUnverified_->setChecked(tls.acceptUnverified);
  loading_ = false;
  // Revision of the record as it was loaded, passed to Commit when an existing provider is saved.
  openedRevision_ = store_.Revision(SettingsStore::Kind::Provider, p.name);
  ClearForm(true);
}

void ProvidersDialog::AddNew() {
  adding_ = true;
  current_ = "";
  loading_ = true;
  // loading_ keeps the row handler from clearing adding_ and reloading the old record.
  list_->clearSelection();
  list_->setCurrentRow(-1);
  loading_ = false;
  LoadCurrent();
  pages_->setCurrentIndex(0);
  name_->setFocus();
}

// Asks before accepting unverified certificates, naming the typed name or current_ when the field
// is empty; a refusal unticks the box with loading_ held, so this handler does not ask again for
// that change.
void ProvidersDialog::AcceptUnverifiedToggled(bool on) {
  if (loading_ || !on) return;
  const GString name = name_->text().isEmpty() ? current_ : G(name_->text());
  if (!ask_(this, recorddlg::Tr(store_, rt::kAcceptUnverifiedWarning, name))) {
    const bool was = loading_;
    loading_ = true;
    acceptUnverified_->setChecked(false);
    loading_ = was;
  }
}

// Reads the form into a copy of the record, checks it, and commits values, rename, main-provider
// flags and connection settings together.
bool ProvidersDialog::Save() {
  recorddlg::ShowInfo(error_, QString());
  ConfigProfile& profile = store_.Profile();
  const ConfigProvider* live = adding_ ? nullptr : profile.FindProvider(current_);
  if (!adding_ && live == nullptr) {
    recorddlg::ShowError(error_, Q(profile.Localise(ConfigProfile::kTextProviderNotFound)));
    return false;
  }
  auto edited = std::make_shared<ConfigProvider>();
  // Starting from the live values keeps the fields the form does not show.
  if (live != nullptr) configcheck::CopyProviderValues(*edited, *live);
  const GString oldName = live != nullptr ? live->name : GString();
  GString newName = oldName;
  recorddlg::Take(name_, newName);
  // While adding, the name is always taken from the field.
  if (adding_) newName = G(name_->text());
  // The copy keeps the old name; the rename itself is applied inside the commit.
  edited->name = oldName;

  auto fail = [this](const char* field, const GString& message) {
    ConfigFieldError e;
    e.field = field;
    e.message = message;
    recorddlg::ShowFieldError(this, error_, store_, e);
    return false;
  };
  if (newName.IsEmpty()) return fail("name", "the name is missing");
  for (ConfigProvider::Service s : kShownOrder) {
    ConfigProvider::ServiceRecord& r = edited->Get(s);
    const ServiceControls& c = services_[s];
    r.enabled = c.enabled->isChecked();
    recorddlg::Take(c.host, r.host);
    // Ports must be 1 to 65535; the first refused field ends the save, and the error names that
    // field.
    if (!recorddlg::TakeInt(c.port, 1, 65535, 1, r.port)) {
      return fail(configcheck::ServiceField(s, "port"),
                  GString("\"") + G(c.port->text()) + "\" is not a port number (1-65535)");
    }
    // Bit 0 of serviceFlags holds SSL; the other bits are kept as they were.
    r.serviceFlags = c.ssl->isChecked() ? (r.serviceFlags | 1) : (r.serviceFlags & ~1);
    r.authRequired = c.auth->isChecked();
    recorddlg::Take(c.user, r.user);
    recorddlg::Take(c.password, r.password);
    // Maximum connections accept any value from 0 up.
    if (c.maxConnections != nullptr && !recorddlg::TakeInt(c.maxConnections, 0, 0x7FFFFFFF, 1, r.maxConnections)) {
      return fail(configcheck::ServiceField(s, "max-connections"),
                  GString("\"") + G(c.maxConnections->text()) + "\" is not a number of connections");
    }
  }
  const ConfigFieldError invalid = configcheck::CheckProvider(*edited, live);
  if (invalid.Failed()) {
    recorddlg::ShowFieldError(this, error_, store_, invalid);
    return false;
  }
  ProviderConnectionSettings tls;
  tls.caFile = G(caFile_->text());
  // When Changed reports the field untouched, the stored CA file is read again and kept rather
  // than the text shown.
  if (!recorddlg::Changed(caFile_) && live != nullptr) {
    tls.caFile = ProviderConnectionSettings::Read(store_.ApplicationProfilePath(), live->name).caFile;
  }
  tls.acceptUnverified = acceptUnverified_->isChecked();
  {
    // The switches not shown (no such service chosen) keep their values.
    const ProviderConnectionSettings stored =
        live != nullptr ? ProviderConnectionSettings::Read(store_.ApplicationProfilePath(), live->name)
                        : ProviderConnectionSettings();
    tls.pop3StartTls = stored.pop3StartTls;
    tls.imapStartTls = stored.imapStartTls;
    const ServiceControls& pop = services_[ConfigProvider::kPop3];
    const ServiceControls& imap = services_[ConfigProvider::kImap4];
    // Only a changed choice overwrites the stored StartTLS switch.
    if (recorddlg::Changed(pop.security)) tls.pop3StartTls = pop.security->currentData().toInt() == kSecurityStartTls;
    if (recorddlg::Changed(imap.security)) {
      tls.imapStartTls = imap.security->currentData().toInt() == kSecurityStartTls;
    }
  }
  // The connection settings' own check is reported on the CA file field.
  if (const GString why = tls.Check(); !why.IsEmpty()) return fail("ca-file", why);

  const bool wantMainMail = mainMail_->isChecked();
  const bool wantMainNews = mainNews_->isChecked();
  const GString iniPath = store_.ApplicationProfilePath();
  std::vector<SettingsStore::Record> records;
  // The commit holds the old record and, when the name changes other than in letter case, the new
  // one too; renaming "Mail" to "mail" adds no second record.
  if (!oldName.IsEmpty()) records.push_back({SettingsStore::Kind::Provider, oldName});
  if (!newName.EqualsNoCase(oldName)) records.push_back({SettingsStore::Kind::Provider, newName});
  // A new provider uses the revision of its name read now; an existing one uses the revision taken
  // when it was loaded.
  const uint64_t opened = adding_ ? store_.Revision(SettingsStore::Kind::Provider, newName) : openedRevision_;

  // What the undo puts back when the file cannot be saved.
  auto before = std::make_shared<ConfigProvider>();
  if (live != nullptr) configcheck::CopyProviderValues(*before, *live);
  // The connection settings as stored before, which the undo writes back.
  auto beforeTls = std::make_shared<ProviderConnectionSettings>(
      live != nullptr ? ProviderConnectionSettings::Read(iniPath, oldName) : ProviderConnectionSettings());
  // The main-provider pointers as they were, restored by the undo.
  auto beforeMainMail = std::make_shared<ConfigProvider*>(profile.mainMailProvider);
  auto beforeMainNews = std::make_shared<ConfigProvider*>(profile.mainNewsProvider);
  // Set by the apply step to the record it changed; it stays null when the apply fails before
  // choosing one, and the undo then does nothing.
  auto target = std::make_shared<ConfigProvider*>(nullptr);
  // Copied so that the lambdas use the mode of this save, not a later value of adding_.
  const bool adding = adding_;

  GString error;
  const bool ok = store_.Commit(
      records, opened,
      [&, edited](ConfigProfile& p, GString& why) {
        ConfigProvider* provider = nullptr;
        if (adding) {
          auto created = std::make_unique<ConfigProvider>();
          configcheck::CopyProviderValues(*created, *edited);
          created->name = newName;
          // A non-empty reply from AddProvider is a refusal: it is shown on the name field and why
          // is cleared, so the caller adds no second message.
          why = p.AddProvider(created.get());
          if (!why.IsEmpty()) {
            ConfigFieldError e;
            e.field = "name";
            e.message = why;
            recorddlg::ShowFieldError(this, error_, store_, e);
            why = "";
            return false;
          }
          // Released only after AddProvider accepted it; on refusal the unique_ptr deletes the
          // record.
          provider = created.release();
        } else {
          provider = p.FindProvider(oldName);
          if (provider == nullptr) {
            why = p.Localise(ConfigProfile::kTextProviderNotFound);
            return false;
          }
          if (newName != oldName) {
            why = p.RenameProvider(*provider, newName);
            if (!why.IsEmpty()) {
              ConfigFieldError e;
              e.field = "name";
              e.message = why;
              recorddlg::ShowFieldError(this, error_, store_, e);
              why = "";
              return false;
            }
            GString iniError;
            // Moves the stored connection settings to the new name; its error text is not used.
            ProviderConnectionSettings::Rename(iniPath, oldName, newName, iniError);
          }
          // Values are copied while the name just set is kept, since edited still carries the old
          // name.
          const GString keep = provider->name;
          configcheck::CopyProviderValues(*provider, *edited);
          provider->name = keep;
        }
        *target = provider;
        // Ticking makes this the main provider; unticking clears the pointer only when it pointed
        // at this record.
        if (wantMainMail) p.mainMailProvider = provider;
        else if (p.mainMailProvider == provider) p.mainMailProvider = nullptr;
        if (wantMainNews) p.mainNewsProvider = provider;
        else if (p.mainNewsProvider == provider) p.mainNewsProvider = nullptr;
        // Written when the settings differ from those stored or when the name changed other than
        // in letter case.
        if (!(tls == *beforeTls) || !newName.EqualsNoCase(oldName)) {
          GString iniError;
          if (!tls.Write(iniPath, newName, iniError)) {
            why = iniError;
            return false;
          }
        }
        return true;
      },
      [&, before](ConfigProfile& p) {
        ConfigProvider* provider = *target;
        if (provider == nullptr) return;
        if (adding) {
          // A provider added by this save is deleted again.
          p.DeleteProvider(provider);
        } else {
          // A renamed provider gets its old name back, with its stored connection settings, before
          // its values are restored.
          if (provider->name != before->name) {
            p.RenameProvider(*provider, before->name);
            GString iniError;
            ProviderConnectionSettings::Rename(iniPath, newName, before->name, iniError);
          }
          configcheck::CopyProviderValues(*provider, *before);
        }
        p.mainMailProvider = *beforeMainMail;
        p.mainNewsProvider = *beforeMainNews;
        GString iniError;
        // Stored settings are rewritten only for an existing provider.
        if (!adding) beforeTls->Write(iniPath, before->name, iniError);
      },
      error);
  if (!ok) {
    // The error is empty when a field error was already shown inside the apply step.
    if (!error.IsEmpty()) recorddlg::ShowError(error_, Q(error));
    return false;
  }
  savedAny_ = true;
  adding_ = false;
  current_ = newName;
  // The list is refilled and the saved name chosen again, so the form shows the record as stored.
  Fill();
  Select(Q(newName));
  recorddlg::ShowInfo(error_, recorddlg::Tr(store_, rt::kSaved));
  return true;
}

bool ProvidersDialog::RemoveSelected() {
  recorddlg::ShowInfo(error_, QString());
  ConfigProfile& profile = store_.Profile();
  ConfigProvider* live = profile.FindProvider(current_);
  // Nothing is removed while adding or when the current name is no longer found.
  if (adding_ || live == nullptr) return false;
  // Refused before asking, with the same text as the configuration gives.
  for (const ConfigMailbox* m : profile.mailboxes) {
    if (m->provider == live) {
      recorddlg::ShowError(error_, Q(profile.Localise(ConfigProfile::kTextProviderInUse)));
      return false;
    }
  }
  if (!ask_(this, Q(profile.Localise(ConfigProfile::kTextDeleteProviderQuestion)))) return false;
  const GString name = live->name;
  // For the undo: the record and what pointed at it.
  auto copy = std::make_shared<ConfigProvider>();
  configcheck::CopyProviderValues(*copy, *live);
  // Position, main-provider flags and the senders naming this provider are kept so the undo can
  // put the record back as it was.
  const int32_t index = profile.providers.IndexOf(live);
  const bool wasMainMail = profile.mainMailProvider == live;
  const bool wasMainNews = profile.mainNewsProvider == live;
  auto senders = std::make_shared<std::vector<GString>>();
  for (const ConfigSignature* s : profile.senders) {
    // Sender provider names are matched without regard to letter case.
    if (s->provider.EqualsNoCase(name)) senders->push_back(s->name);
  }
  GString error;
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Provider, name}}, openedRevision_,
      [&](ConfigProfile& p, GString& why) {
        ConfigProvider* provider = p.FindProvider(name);
        if (provider == nullptr) {
          why = p.Localise(ConfigProfile::kTextProviderNotFound);
          return false;
        }
        why = p.DeleteProvider(provider);
        return why.IsEmpty();
      },
      [&, copy, senders](ConfigProfile& p) {
        auto* provider = new ConfigProvider();
        configcheck::CopyProviderValues(*provider, *copy);
        // Reinserts at the old index while it is still in range, otherwise at the end; if the
        // insert fails the new record is freed and nothing else is restored.
        if (!p.providers.InsertAt(index >= 0 && index <= p.providers.Count() ? index : p.providers.Count(),
                                  provider)) {
          delete provider;
          return;
        }
        if (wasMainMail) p.mainMailProvider = provider;
        if (wasMainNews) p.mainNewsProvider = provider;
        for (const GString& alias : *senders) {
          // Only senders still present get their provider name back.
          if (ConfigSignature* s = p.FindSender(alias)) s->provider = provider->name;
        }
      },
      error);
  if (!ok) {
    recorddlg::ShowError(error_, Q(error));
    return false;
  }
  savedAny_ = true;
  current_ = "";
  Fill();
  // After a removal the first remaining provider is shown, or the form is disabled when none is
  // left.
  if (list_->count() > 0) {
    list_->setCurrentRow(0);
  } else {
    ClearForm(false);
  }
  return true;
}

// Runs the dialog modally; true when anything was saved, including changes saved through the proxy
// dialog.
bool OpenProvidersPage(SettingsStore& store, QWidget* parent) {
  ProvidersDialog dialog(store, parent);
  dialog.exec();
  return dialog.SavedAny();
}
