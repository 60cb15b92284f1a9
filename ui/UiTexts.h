// The windows' own texts, and the way every text of the program reaches a
// widget (translated, then made a QString).
#pragma once

#include <QString>

#include "foundation/GString.h"

class GWinApp;

namespace uitext {

constexpr const char* kCheck = "#150100#Controlla";
constexpr const char* kCheckAll = "#150105#Controlla tutte";
constexpr const char* kAutomatic = "#150110#Controllo automatico";
constexpr const char* kStop = "#150115#Stop";
constexpr const char* kSettings = "#150120#Impostazioni...";
constexpr const char* kOpenMailbox = "#150125#Apri casella";
constexpr const char* kQuit = "#150130#Esci";
constexpr const char* kMenuFile = "#150135#&File";
constexpr const char* kMenuMailboxes = "#150140#&Caselle";
constexpr const char* kMenuTools = "#150145#&Strumenti";
constexpr const char* kColumnMailbox = "#150150#Casella";
constexpr const char* kColumnNew = "#150155#Nuovi";
constexpr const char* kColumnTotal = "#150160#Totale";
constexpr const char* kChecking = "#150165#Controllo in corso...";
constexpr const char* kOpen = "#150170#Apri";
constexpr const char* kNothingOpen = "#150175#Nessuna casella aperta. Fare doppio clic su una casella per aprirla.";
constexpr const char* kCloseMailbox = "#150180#Chiudi casella";
constexpr const char* kNewWaiting = "#150185#Nuova posta in attesa: {1}";
constexpr const char* kNotCheckable = "#150195#Questo tipo di casella non si può ancora controllare.";
constexpr const char* kReady = "#150200#Pronto";
constexpr const char* kMenuHelp = "#150205#&Aiuto";
constexpr const char* kAbout = "#150210#Informazioni su Orbel";
constexpr const char* kPageProviders = "#150410#Provider...";
constexpr const char* kPageMailboxes = "#150415#Caselle...";
constexpr const char* kPageSenders = "#150420#Mittenti e firme...";
constexpr const char* kPageLabelsAndTabs = "#150425#Etichette e schede...";
constexpr const char* kPageNotices = "#150430#Avvisi e suoni...";
constexpr const char* kPageFilters = "#150435#Filtri...";
constexpr const char* kPageAddressBook = "#150440#Rubrica...";
constexpr const char* kPageLanguage = "#150445#Lingua...";
constexpr const char* kPageStartPassword = "#150450#Password di avvio...";
constexpr const char* kPagePasswords = "#150455#Portachiavi delle password...";
constexpr const char* kPageFirstRun = "#150460#Procedura guidata...";
constexpr const char* kMenuMessage = "#150500#&Messaggio";
constexpr const char* kCopyTo = "#150505#Copia in...";
constexpr const char* kMoveTo = "#150510#Sposta in...";
constexpr const char* kCopying = "#150515#Copia di {1} messaggi in {2}...";
constexpr const char* kMoving = "#150520#Spostamento di {1} messaggi in {2}...";
constexpr const char* kCopied = "#150525#{1} messaggi copiati in {2}.";
constexpr const char* kMoved = "#150530#{1} messaggi spostati in {2}.";
constexpr const char* kTransferFailed = "#150535#Copia in {1} non riuscita: {2}";
constexpr const char* kMoveFailed = "#150570#Spostamento in {1} non riuscito: {2}";
constexpr const char* kOpenToTransfer = "#150555#Aprire la casella {1} per copiarne i messaggi.";
constexpr const char* kImapFolders = "#150560#Cartelle IMAP4";
constexpr const char* kNoImapProvider = "#150565#(nessun provider con IMAP4)";

// The translated text (app may be null: the built-in wording).
QString Tr(GWinApp* app, const char* text);
// The same with {1} filled in.
QString Tr(GWinApp* app, const char* text, const GString& one);
// A program text (system code page, UTF-8 here) as a QString.
QString Q(const GString& text);

}  // namespace uitext
