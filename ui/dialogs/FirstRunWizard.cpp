/*
 * Sets up a first POP3 account and a choice of predefined filters in three pages: welcome, account
 * form and filter check boxes. Save checks the form, moves the passwords to the desktop keyring
 * when that was chosen, then adds the provider, the mailbox and the chosen filters in one store
 * commit whose undo removes all three. accept runs Save and, on a refusal, steps back to the
 * account page where the message is shown.
 */
#include "ui/dialogs/FirstRunWizard.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizardPage>
#include <algorithm>
#include <memory>
#include <vector>

#include "config/ConfigFileIO.h"
#include "config/ConfigKeyring.h"
#include "config/ConfigProfile.h"
#include "ui/UiTexts.h"
#include "ui/dialogs/SettingsStore.h"

namespace {

constexpr const char* kTitle = "#152800#Procedura guidata";
constexpr const char* kWelcome =
    "#152805#Questa procedura configura il primo account di posta (POP3) e i filtri predefiniti.";
constexpr const char* kAccountTitle = "#152810#Account di posta";
constexpr const char* kAccountText = "#152815#I dati del server POP3 del fornitore di posta.";
constexpr const char* kProvider = "#152820#Nome del provider";
constexpr const char* kHost = "#152825#Server POP3";
constexpr const char* kPort = "#152830#Porta";
constexpr const char* kTls = "#152835#Connessione protetta (TLS)";
constexpr const char* kUser = "#152840#Utente";
constexpr const char* kPassword = "#152845#Password";
constexpr const char* kMailbox = "#152850#Nome della casella";
constexpr const char* kFiltersTitle = "#152855#Filtri predefiniti";
constexpr const char* kFiltersText = "#152860#I filtri da creare; le caselle che scaricano messaggi vi sono aggiunte.";
constexpr const char* kProblem = "#152865#{1}: {2}";
constexpr const char* kMissing = "#152870#il campo è vuoto.";
constexpr const char* kTooLong = "#152875#il testo è troppo lungo.";
constexpr const char* kUnsafe = "#152880#contiene un a capo, che non può andare in un comando al server.";
constexpr const char* kDefaultMailbox = "#152885#Posta";
constexpr const char* kKeyring = "#152910#Conserva le password nel portachiavi del desktop";
constexpr const char* kKeyringLabel = "#152915#Portachiavi";

// One predefined-filter check box: bit is ORed into the mask passed to CreatePredefinedFilters,
// and on is its initial state.
struct PredefinedChoice {
  int bit;
  const char* name;
  bool on;
};
constexpr PredefinedChoice kChoices[] = {
    {64, "#42340#Posta - Anti-virus", true},
    {1, "#42265#Posta - Mittenti bloccati", true},
    {2, "#42270#Posta - Mittenti sconosciuti", false},
    {4, "#42275#Newsgroup - Mittenti bloccati", true},
    {8, "#42280#Newsgroup - Risposte ai miei messaggi", true},
    {16, "#42285#Newsgroup - Discussioni da seguire", true},
    {32, "#42290#Newsgroup - Discussioni da ignorare", true},
};

GString ToText(const QString& text) { return GString(text.toUtf8().constData()); }

}  // namespace

FirstRunWizard::FirstRunWizard(SettingsStore& store, QWidget* parent) : QWizard(parent), store_(store) {
  setObjectName(QStringLiteral("FirstRunWizard"));
  setWindowTitle(T(kTitle));
  setWizardStyle(QWizard::ClassicStyle);
  setOption(QWizard::NoBackButtonOnStartPage);

  auto* welcome = new QWizardPage();
  welcome->setTitle(T(kTitle));
  auto* welcomeLayout = new QVBoxLayout(welcome);
  auto* welcomeText = new QLabel(T(kWelcome));
  welcomeText->setWordWrap(true);
  welcomeLayout->addWidget(welcomeText);
  addPage(welcome);

  auto* account = new QWizardPage();
  account->setObjectName(QStringLiteral("accountPage"));
  account->setTitle(T(kAccountTitle));
  account->setSubTitle(T(kAccountText));
  auto* form = new QFormLayout(account);
  auto edit = [](const char* name) {
    auto* e = new QLineEdit();
    e->setObjectName(QString::fromLatin1(name));
    return e;
  };
  provider_ = edit("provider");
  host_ = edit("host");
  port_ = new QSpinBox();
  port_->setObjectName(QStringLiteral("port"));
  // The spin box accepts more than a port can be; Save refuses anything outside 1-65535.
  port_->setRange(0, 99999);
  port_->setValue(ConfigProvider::DefaultPort(ConfigProvider::kPop3));
  tls_ = new QCheckBox(T(kTls));
  tls_->setObjectName(QStringLiteral("tls"));
  user_ = edit("user");
  password_ = edit("password");
  password_->setEchoMode(QLineEdit::Password);
  mailbox_ = edit("mailbox");
  mailbox_->setText(uitext::Q(store_.Tr(kDefaultMailbox)));
  problem_ = new QLabel();
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000;"));
  form->addRow(T(kProvider), provider_);
  form->addRow(T(kHost), host_);
  form->addRow(T(kPort), port_);
  form->addRow(QString(), tls_);
  form->addRow(T(kUser), user_);
  form->addRow(T(kPassword), password_);
  form->addRow(T(kMailbox), mailbox_);
  keyring_ = new QCheckBox(T(kKeyring));
  keyring_->setObjectName(QStringLiteral("keyring"));
  {
    // Without a session bus there is no desktop keyring; asking would make
    // the D-Bus library launch a bus of its own.
    GString why;
    // The keyring is offered only when a session bus is advertised, the secret store reports it
    // ready, and the profile does not already use a password store.
    const bool available = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") &&
                           CreateDesktopSecretStore()->Status(why) == SecretResult::kOk;
    // A hidden, disabled box makes KeyringChosen false, so Save skips the keyring step.
    const bool offered = available && store_.Profile().PasswordStore() == nullptr;
    // Checked unless the user declined the keyring before.
    keyring_->setChecked(offered &&
                         ReadKeyringChoice(store_.ApplicationProfilePath().Buffer()) != KeyringChoice::kFile);
    keyring_->setEnabled(offered);
    keyring_->setVisible(offered);
  }
  form->addRow(QString(), keyring_);
  form->addRow(problem_);
  addPage(account);
  // TLS from the first byte has its own standard port.
  connect(tls_, &QCheckBox::toggled, this, [this](bool on) {
    // Only the two standard values switch over; a port the user typed stays as it is.
    if (port_->value() == 110 && on) port_->setValue(995);
    else if (port_->value() == 995 && !on) port_->setValue(110);
  });
  // The provider is named after its host until the user names it.
  connect(host_, &QLineEdit::textEdited, this, [this](const QString& host) {
    // isModified turns true only when the user types into the provider field, so setText here
    // keeps following the host.
    if (!provider_->isModified()) provider_->setText(host);
  });

  auto* filters = new QWizardPage();
  filters->setObjectName(QStringLiteral("filtersPage"));
  filters->setTitle(T(kFiltersTitle));
  filters->setSubTitle(T(kFiltersText));
  auto* filtersLayout = new QVBoxLayout(filters);
  for (size_t i = 0; i < std::size(kChoices); ++i) {
    auto* box = new QCheckBox(T(kChoices[i].name));
    box->setObjectName(QStringLiteral("filter%1").arg(kChoices[i].bit));
    box->setChecked(kChoices[i].on);
    filters_[i] = box;
    filtersLayout->addWidget(box);
  }
  filtersLayout->addStretch();
  addPage(filters);
  resize(560, 440);
}

QString FirstRunWizard::T(const char* text) const { return uitext::Q(store_.Tr(text)); }

// Disabled after a successful move in Save, so retrying after a later refusal does not move again.
bool FirstRunWizard::KeyringChosen() const { return keyring_->isEnabled() && keyring_->isChecked(); }

int FirstRunWizard::FilterMask() const {
  int mask = 0;
  for (size_t i = 0; i < std::size(kChoices); ++i) {
    if (filters_[i]->isChecked()) mask |= kChoices[i].bit;
  }
  return mask;
}

QString FirstRunWizard::Save() {
  // Focuses the refused field, shows the label and reason under the form, and returns that text as
  // Save's result.
  auto fail = [this](QWidget* where, const char* label, const QString& why) {
    where->setFocus();
    problem_->setText(T(kProblem).replace(QStringLiteral("{1}"), T(label)).replace(QStringLiteral("{2}"), why));
    return problem_->text();
  };
  struct Text {
    QLineEdit* edit;
    const char* label;
    bool required;
    int32_t maxBytes;
  };
  // Limits are measured in UTF-8 bytes; only the password may be empty, and it has its own
  // maximum.
  const Text texts[] = {{provider_, kProvider, true, 65535}, {host_, kHost, true, 65535},
                        {user_, kUser, true, 65535}, {password_, kPassword, false, ConfigReader::kMaxPlainLength},
                        {mailbox_, kMailbox, true, 65535}};
  for (const Text& t : texts) {
    const GString value = ToText(t.edit->text());
    if (t.required && value.IsEmpty()) return fail(t.edit, t.label, T(kMissing));
    if (value.Length() > t.maxBytes) return fail(t.edit, t.label, T(kTooLong));
    // Provider and mailbox names are never sent to the server, so only host, user and password are
    // checked for line breaks.
    if (t.edit != provider_ && t.edit != mailbox_ && !ConfigProvider::IsCommandSafe(value)) {
      return fail(t.edit, t.label, T(kUnsafe));
    }
  }
  // A refused port returns this literal text rather than a translated one.
  if (port_->value() < 1 || port_->value() > 65535) {
    return fail(port_, kPort, QStringLiteral("\"%1\" is not a port number (1-65535)").arg(port_->value()));
  }
  auto provider = std::make_unique<ConfigProvider>();
  provider->name = ToText(provider_->text());
  // Only the POP3 service is set up; the others stay without a host. The
  // user and password live on the mailbox (they win over the service's), so
  // the password is stored once.
  provider->SetService(ConfigProvider::kPop3, true, ToText(host_->text()), port_->value(), true, "", "", 0,
                       tls_->isChecked());
  auto mailbox = std::make_unique<ConfigMailbox>(ConfigMailbox::kPop3, ToText(mailbox_->text()));
  mailbox->syncOptions = ConfigMailbox::kSyncList;
  mailbox->account = ToText(user_->text());
  mailbox->password = ToText(password_->text());
  const int mask = FilterMask();

  // The keyring first, so the account's password never reaches the file.
  if (KeyringChosen()) {
    // The save function writes the whole profile to the config folder's file once the passwords
    // have moved.
    const GString ini = store_.ApplicationProfilePath();
    const GString path = store_.Profile().ConfigFolder() + ConfigProfile::kFileName;
    GString why;
    // A separate commit on the Passwords options record, taken at its current revision and with no
    // undo.
    const bool moved = store_.Commit(
        {{SettingsStore::Kind::Options, "Passwords"}}, store_.Revision(SettingsStore::Kind::Options, "Passwords"),
        [&ini, &path](ConfigProfile& profile, GString& e) {
          const ConfigSaveFunction save = [&profile, &path](GString& saveError) {
            return profile.Save(path, saveError);
          };
          return MovePasswordsToKeyring(profile, ini, CreateDesktopSecretStore(), save, e);
        },
        nullptr, why);
    if (!moved) return fail(keyring_, kKeyringLabel, uitext::Q(why));
    keyring_->setEnabled(false);  // done; a second Save does not move again
  }

  // Which field a refusal of the profile's own checks belongs to.
  QWidget* refused = nullptr;
  const char* refusedLabel = nullptr;
  GString error;
  ConfigProvider* addedProvider = provider.get();
  ConfigMailbox* addedMailbox = mailbox.get();
  auto addedFilters = std::make_shared<std::vector<ConfigFilter*>>();
  // Revision 0 is passed for the new provider and mailbox records.
  const bool ok = store_.Commit(
      {{SettingsStore::Kind::Provider, provider->name}, {SettingsStore::Kind::Mailbox, mailbox->name}}, 0,
      [&](ConfigProfile& profile, GString& why) {
        GString problem = profile.AddProvider(provider.get());
        if (!problem.IsEmpty()) {
          refused = provider_, refusedLabel = kProvider, why = problem;
          return false;
        }
        // The profile owns the provider only once AddProvider has accepted it; until then the
        // unique_ptr still deletes it on refusal.
        provider.release();
        addedMailbox->provider = addedProvider;
        problem = profile.AddMailbox(mailbox.get());
        if (!problem.IsEmpty()) {
          // A refused mailbox also takes back the provider added just before, so a refusal leaves
          // the profile as it was.
          profile.DeleteProvider(addedProvider);
          refused = mailbox_, refusedLabel = kMailbox, why = problem;
          return false;
        }
        mailbox.release();
        // Filters present before CreatePredefinedFilters are excluded, so undo removes only the
        // ones this call added.
        std::vector<ConfigFilter*> before(profile.filters.begin(), profile.filters.end());
        profile.CreatePredefinedFilters(mask);
        for (ConfigFilter* f : profile.filters) {
          if (std::find(before.begin(), before.end(), f) == before.end()) addedFilters->push_back(f);
        }
        return true;
      },
      [addedProvider, addedMailbox, addedFilters](ConfigProfile& profile) {
        // Removes the added filters, then the mailbox before the provider it points to.
        for (ConfigFilter* f : *addedFilters) {
          GLockGuard hold(profile.filters);
          profile.filters.DeleteAt(profile.filters.IndexOf(f));
        }
        profile.DeleteMailbox(addedMailbox);
        profile.DeleteProvider(addedProvider);
      },
      error);
  if (ok) return QString();
  // refused is set only when the profile refused a value; other failures come from the store and
  // show its message without a field.
  if (refused != nullptr) return fail(refused, refusedLabel, uitext::Q(error));
  problem_->setText(uitext::Q(error));
  return problem_->text();
}

void FirstRunWizard::accept() {
  if (!Save().isEmpty()) {
    // Back to the page that holds the refused field.
    while (currentPage() != nullptr && currentPage()->objectName() != QStringLiteral("accountPage")) back();
    return;
  }
  QWizard::accept();
}
