// The texts of the record dialogs (providers, mailboxes, senders, labels
// and tabs), "#id#Italian" as everywhere.
#pragma once

namespace recordtext {

// Shared.
constexpr const char* kAdd = "#151000#Aggiungi...";
// Dialogs pass each key to recorddlg::Tr, which hands it to the store; the text shown is whatever
// the store gives back.
constexpr const char* kRemove = "#151005#Elimina";
// SendersDialog gives this button the apply role, so pressing it does not close the dialog.
constexpr const char* kSave = "#151010#Salva";
// Takes the reject role, which closes the dialog without saving.
constexpr const char* kClose = "#151015#Chiudi";
// Labels end in ":" for the forms; FieldLabel removes that colon when it names the field in an
// error.
constexpr const char* kName = "#151020#Nome:";
// ShowFieldError puts the label followed by ":", or nothing, into {1} and the message into {2}; a
// translation that lacks a placeholder leaves that piece out.
constexpr const char* kFieldError = "#151025#{1} {2}";
// Shown through ShowInfo after a successful commit, so it appears without the error colour.
constexpr const char* kSaved = "#151030#Salvato.";
constexpr const char* kBrowse = "#151040#Sfoglia...";

// Providers.
constexpr const char* kProvidersTitle = "#151100#Provider";
constexpr const char* kProviderGeneral = "#151105#Generale";
// Several keys here carry ids outside the 151xxx block, like this one and some of the proxy,
// mailbox and sender texts.
constexpr const char* kMainMail = "#12440#Imposta come principale";
constexpr const char* kMainNews = "#151110#Provider principale per i newsgroup";
constexpr const char* kEnabled = "#151115#Servizio attivo";
constexpr const char* kHost = "#151120#Server:";
constexpr const char* kPort = "#151125#Porta:";
constexpr const char* kSsl = "#151130#Usa SSL/TLS";
constexpr const char* kAuth = "#151135#Il server richiede l'autenticazione";
constexpr const char* kUser = "#151140#Utente:";
constexpr const char* kPassword = "#151145#Password:";
// The label states that 0 means no limit; what the value does is up to the code that reads the
// record.
constexpr const char* kMaxConnections = "#151150#Connessioni simultanee (0 = nessun limite):";
constexpr const char* kSecurity = "#151155#Sicurezza";
constexpr const char* kCaFile = "#151160#File di autorità di certificazione aggiuntive:";
constexpr const char* kAcceptUnverified = "#151165#Accetta certificati del server non verificabili";
// Adjacent string literals are joined at compile time, so the id prefix appears only in the first
// piece; {1} is filled by Tr's two-argument form, which leaves two empty.
constexpr const char* kAcceptUnverifiedWarning =
    "#151170#Con questa scelta il programma si collega ai server di {1} anche quando il loro certificato non può "
    "essere verificato. Chiunque si trovi tra te e il server potrà leggere le password e i messaggi. Attivarla "
    "solo per un server di cui si conosce il certificato autofirmato. Continuare?";
// Heading text for the proxy settings; kProxyNote tells the user they apply to every provider.
constexpr const char* kProxy = "#151175#Proxy";
constexpr const char* kProxyNote =
    "#151180#Le impostazioni del proxy valgono per tutti i provider.";
constexpr const char* kProxyEnabled = "#1058220#Attiva";
constexpr const char* kProxyItem = "#151185#Configurazione:";
constexpr const char* kProxyKind = "#151190#Tipo:";
constexpr const char* kProxyAuth = "#151195#Autenticazione";
constexpr const char* kProxyAutoSelect = "#1058275#Seleziona automatica configurazione all'avvio del programma";
// The label names the operating system's proxy setting.
constexpr const char* kProxySystem = "#1058280#Imposta Proxy di Windows";
// Heading text for the relay service settings.
constexpr const char* kRelay = "#151200#Proxy Web Corvastel";
constexpr const char* kRelayActive = "#1058290#Attivo";
constexpr const char* kRelayUrl = "#151205#Indirizzo:";
// Text for a new proxy configuration.
constexpr const char* kProxyNewItem = "#151210#Nuova configurazione";
constexpr const char* kConnectionNote =
    "#151215#Il file di autorità e la scelta sui certificati sono conservati in Orbel.ini.";

// Mailboxes.
constexpr const char* kMailboxesTitle = "#151300#Caselle";
constexpr const char* kKind = "#151305#Tipo:";
constexpr const char* kKindPop3 = "#151310#Casella POP3";
constexpr const char* kKindImap = "#151315#Casella IMAP4";
constexpr const char* kKindNntp = "#151320#Newsgroup";
constexpr const char* kKindRss = "#151325#Canale RSS";
constexpr const char* kKindFolder = "#151330#Cartella locale";
constexpr const char* kKindDbx = "#151335#File DBX";
constexpr const char* kKindMbox = "#151340#File mbox";
constexpr const char* kKindView = "#151345#Vista di ricerca";
// Made from two adjacent literals, one key once compiled.
constexpr const char* kNotCheckedYet =
    "#151350#Le caselle di questo tipo non si possono ancora controllare: le impostazioni sono mostrate in sola "
    "lettura.";
constexpr const char* kAccountTab = "#151355#Account";
constexpr const char* kCheckTab = "#151360#Controllo";
constexpr const char* kCacheTab = "#151365#Cache";
constexpr const char* kWritingTab = "#151370#Scrittura";
constexpr const char* kProvider = "#98115#Provider:";
constexpr const char* kAccount = "#151375#Nome utente:";
constexpr const char* kServerMailbox = "#36160#Casella IMAP4:";
constexpr const char* kNewsgroup = "#151380#Newsgroup:";
constexpr const char* kUrl = "#151385#Indirizzo del canale:";
constexpr const char* kPath = "#151390#File:";
constexpr const char* kActive = "#36020#Attiva";
constexpr const char* kManualCheck = "#36030#Controllo manuale (F5)";
// The label documents 0 as never checking.
constexpr const char* kAutomaticCheck = "#151395#Controllo automatico ogni (minuti, 0 = mai):";
constexpr const char* kCheckMode = "#139065#Modalità di controllo:";
constexpr const char* kDownloadTo = "#36035#Scarica in:";
constexpr const char* kDeleteFromServer = "#36040#Elimina messaggi dal server";
constexpr const char* kDownloadLimit = "#139075#Limite scaricamento in KB  (0 = no limite)";
constexpr const char* kApplyFilters = "#139085#Applica filtri";
constexpr const char* kDownloadUnfiltered = "#139095#Scarica i messaggi non filtrati";
constexpr const char* kMarkFilteredRead = "#139090#Segna già letti i messaggi filtrati";
constexpr const char* kMarkUnfilteredRead = "#139100#Segna già letti i messaggi non filtrati";
constexpr const char* kTab = "#151400#Scheda:";
constexpr const char* kCacheDisk = "#151405#Su disco:";
constexpr const char* kCacheMemory = "#151410#In memoria:";
constexpr const char* kCounters = "#139020#Uso contatori:";
// kCountersYes, kCountersNo and kCountersReset are the three choices offered under kCounters.
constexpr const char* kCountersYes = "#42400#Sì";
constexpr const char* kCountersNo = "#42405#No";
constexpr const char* kCountersReset = "#42410#Sì ma azzera a fine sessione";
constexpr const char* kCapacity = "#139055#Messaggi da conservare dopo riduzione:";
// States that 0 keeps no messages and -1 keeps all of them after a reduction.
constexpr const char* kCapacityNote = "#151415#0 = nessuno, -1 = tutti";
constexpr const char* kSender = "#151420#Mittente:";
constexpr const char* kSaveCopyIn = "#38175#Salva copia in:";
constexpr const char* kNoMainNewsProvider = "#38180#Non usare il provider principale";
constexpr const char* kNone = "#151425#(nessuno)";
// {1} takes the mailbox name.
constexpr const char* kRemoveMailboxQuestion =
    "#151430#Eliminare la casella {1}? Il controllo in corso viene interrotto.";
// Two placeholders, {1} and {2}, filled in that order by Tr's two-argument form.
constexpr const char* kDeleteCacheQuestion =
    "#151435#La casella {1} è stata eliminata. I suoi messaggi conservati in {2} sono ancora sul disco. "
    "Eliminarli?";
// Uses the same two placeholders as kDeleteCacheQuestion.
constexpr const char* kCacheKept = "#151440#I messaggi della casella {1} restano in {2}.";
constexpr const char* kFilterOptions = "#151445#Filtri";
constexpr const char* kReceivedFolder = "#151450#Conta i nuovi messaggi come posta ricevuta";
constexpr const char* kChooseFolder = "#151700#Scegli...";
constexpr const char* kNewKind = "#151705#Tipo della nuova casella:";

// Security of a POP3 or IMAP4 service.
constexpr const char* kSecurityChoice = "#151710#Sicurezza:";
// The four security choices for a POP3 or IMAP4 service; kSecurityStartTls and kSecurityStls are
// separate entries.
constexpr const char* kSecurityNone = "#151715#Nessuna";
constexpr const char* kSecurityTls = "#151720#TLS dal primo byte";
constexpr const char* kSecurityStartTls = "#151725#STARTTLS";
constexpr const char* kSecurityStls = "#151730#STLS";

// The IMAP folder chooser.
constexpr const char* kFoldersTitle = "#151735#Cartelle IMAP4 di {1}";
constexpr const char* kFoldersSearch = "#151740#Cerca:";
constexpr const char* kFoldersRefresh = "#151745#Aggiorna";
constexpr const char* kFoldersChoose = "#151750#Scegli";
constexpr const char* kFoldersAddMailbox = "#151755#Aggiungi come casella";
constexpr const char* kFoldersCreate = "#151760#Crea cartella...";
constexpr const char* kFoldersDelete = "#151765#Elimina cartella";
constexpr const char* kFoldersDeleteQuestion =
    "#151770#Eliminare la cartella {1} sul server? I messaggi che contiene vanno persi.";
constexpr const char* kFoldersNewName = "#151775#Nome della nuova cartella:";
constexpr const char* kFoldersDownloading = "#151780#Scaricamento dell'elenco delle cartelle...";
// {1} takes the failure text.
constexpr const char* kFoldersFailed = "#151785#Operazione non riuscita: {1}";
constexpr const char* kFoldersNone = "#151790#Nessun elenco scaricato: premere Aggiorna.";
// {1} is the count and {2} the second value; kFoldersCountOnly has the count alone.
constexpr const char* kFoldersCount = "#151795#{1} cartelle, scaricate il {2}";
constexpr const char* kFoldersNoSelect = "#151800#Questa cartella non si può aprire: contiene solo altre cartelle.";
constexpr const char* kFoldersAdded = "#151805#Aggiunta la casella {1}.";
constexpr const char* kFoldersNoProvider = "#151810#Scegliere prima un provider.";
constexpr const char* kFoldersCountOnly = "#151815#{1} cartelle";

// Senders.
constexpr const char* kSendersTitle = "#98095#Mittente";
constexpr const char* kAlias = "#98080#Alias:";
constexpr const char* kFullName = "#98055#Nome e cognome:";
constexpr const char* kEMail = "#98070#Posta elettronica:";
constexpr const char* kAutoSignature = "#98100#Inserisci automaticamente la firma in calce ai messaggi";
constexpr const char* kSignature = "#98025#Firma";
constexpr const char* kDefaultMail = "#151500#Mittente predefinito per la posta";
constexpr const char* kDefaultNews = "#151505#Mittente predefinito per i newsgroup";
// SendersDialog asks this through its question callback with the alias as {1}; any answer but yes
// removes nothing.
constexpr const char* kRemoveSenderQuestion = "#151510#Eliminare il mittente {1}?";

// Labels and tabs.
constexpr const char* kLabelsTabsTitle = "#151600#Etichette e schede";
constexpr const char* kTabs = "#151605#Schede della finestra principale";
constexpr const char* kLabels = "#151610#Etichette";
// Tells the user the labels are fixed and are not stored.
constexpr const char* kLabelsNote =
    "#151615#Le etichette sono sempre le cinque predefinite: non sono conservate nella configurazione.";
// Button texts for moving an entry up or down in a list.
constexpr const char* kMoveUp = "#151620#Su";
constexpr const char* kMoveDown = "#151625#Giù";
constexpr const char* kRename = "#151630#Rinomina";
constexpr const char* kTabName = "#151635#Nome della scheda:";
// {1} takes the tab name; the text asks before continuing.
constexpr const char* kTabInUse = "#151640#La scheda {1} contiene caselle: vengono spostate nella prima scheda. Continuare?";
// Message that refuses to remove the only remaining tab.
constexpr const char* kLastTab = "#151645#Deve restare almeno una scheda.";
constexpr const char* kLabelPriority = "#151650#Priorità";
constexpr const char* kLabelColours = "#151655#Colori";

}  // namespace recordtext
