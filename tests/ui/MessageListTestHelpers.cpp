/*
 * Supplies the fake mailbox source that list tests drive and the builders of the rows they feed
 * it. SetRows replaces the shared, read-only snapshot and only then emits rowsChanged, so a list
 * that calls Rows() from its handler sees the new rows. AnswerPreview emits previewReady whenever
 * the test chooses, standing in for the worker's reply. FakeListRow fills one MessageRow from
 * plain values, and both bulk builders call it for each row: ManyFakeListRows draws every field
 * from a fixed-seed generator, while RealisticFakeListRows dates a fixed table relative to today.
 */
#include "MessageListTestHelpers.h"

#include <QDateTime>

// Starts with an empty, non-null snapshot, so Rows() can be dereferenced before the first SetRows.
FakeListSource::FakeListSource() : rows_(std::make_shared<const std::vector<MessageRow>>()) {}

void FakeListSource::SetRows(std::vector<MessageRow> rows) {
  // A fresh vector is made on each call, so a snapshot handed out earlier by Rows() keeps its old
  // contents: it is const and the shared pointer keeps it alive.
  rows_ = std::make_shared<const std::vector<MessageRow>>(std::move(rows));
  // Emitted after rows_ is replaced, so any receiver that reads Rows() gets the new snapshot.
  emit rowsChanged();
}

void FakeListSource::AnswerPreview(const GString& id, const QString& path, int lineLimit, bool complete,
                                      const QString& error) {
  // Nothing is matched against previews requested earlier; the list receives whatever id, path and
  // limit the test passes.
  emit previewReady(id, path, lineLimit, complete, error);
}

MessageRow FakeListRow(const char* id, const char* from, const char* subject, int32_t size, int year, int month, int day,
                   int hour, int minute) {
  MessageRow row;
  row.id = id;
  row.from = from;
  row.subject = subject;
  row.size = size;
  // The ints are narrowed to uint16_t without range checks, so out-of-range values are stored
  // reduced modulo 65536 rather than refused.
  row.date.year = static_cast<uint16_t>(year);
  row.date.month = static_cast<uint16_t>(month);
  row.date.day = static_cast<uint16_t>(day);
  row.date.hour = static_cast<uint16_t>(hour);
  row.date.minute = static_cast<uint16_t>(minute);
  return row;
}

std::vector<MessageRow> ManyFakeListRows(int count) {
  static const char* const kSenders[] = {"Anna Bianchi", "bob@example.org", "Carla Neri", "dario@example.it",
                                         "Élodie Martin", "Zoë Adams", "mario rossi", "Jörg Müller"};
  static const char* const kSubjects[] = {"Riunione di lunedì", "Re: Preventivo", "invoice 2024-17", "Fotografie",
                                          "RE: re: Ordine", "Newsletter", "Biglietti", "Aggiornamento"};
  static const char* const kLabels[] = {"", "", "", "Important 1", "", "Important 3", "", "Important 5"};
  std::vector<MessageRow> rows;
  // count is expected to be zero or more; it is cast to size_t for the reservation.
  rows.reserve(static_cast<size_t>(count));
  // The seed is a local reset to 12345 on every call, so equal counts give equal rows, and a
  // smaller count gives a prefix of a larger one.
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // Keeps bits 16 to 30 of the new state, a value in 0..32767; callers reduce it with % to pick
    // from tables and ranges.
    return (seed >> 16) & 0x7FFF;
  };
  for (int i = 0; i < count; ++i) {
    const std::string id = "m" + std::to_string(i);
    // next() is at most 32767, so the size is at most 32767 * 37 = 1212379 and the % 5000000 never
    // changes it. Years fall in 2015..2024, months in 1..12, days in 1..28 so every date exists,
    // hours in 0..23, minutes in 0..59.
    MessageRow row = FakeListRow(id.c_str(), kSenders[next() % 8], kSubjects[next() % 8],
                             static_cast<int32_t>(next() * 37 % 5000000), 2015 + static_cast<int>(next() % 10),
                             1 + static_cast<int>(next() % 12), 1 + static_cast<int>(next() % 28),
                             static_cast<int>(next() % 24), static_cast<int>(next() % 60));
    // About one row in five is marked; a marked row is always unread and draws no extra value,
    // while an unmarked row is read when its draw is not a multiple of 3, about two in three.
    row.mark = next() % 5 == 0 ? 1 : 0;
    row.read = row.mark == 1 ? 0 : static_cast<int32_t>(next() % 3 != 0);
    static const int32_t kLevels[] = {5, 10, 20, 30};
    // Cache levels come only from these four values.
    row.cacheLevel = kLevels[next() % 4];
    // Five of the eight label slots are empty, so about five rows in eight carry no label.
    row.label = kLabels[next() % 8];
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<MessageRow> RealisticFakeListRows() {
  // daysAgo counts back from today's date; mark, read and level are copied unchanged into the row.
  struct Item {
    const char* from;
    const char* subject;
    int32_t size;
    int daysAgo;
    int hour, minute;
    int mark, read, level;
    const char* label;
  };
  static const Item kItems[] = {
      {"Anna Bianchi", "Verbale della riunione di lunedì", 14320, 0, 9, 41, 1, 0, 30, ""},
      {"GitHub", "[orbel/orbel] Release 0.9.2 is out", 8120, 0, 8, 15, 1, 0, 20, ""},
      {"Marco Ferri", "Re: Preventivo ristrutturazione cucina", 45800, 0, 7, 2, 0, 0, 30, "Important 1"},
      {"Banca Popolare", "Estratto conto di marzo disponibile", 22100, 1, 18, 30, 0, 1, 10, ""},
      {"Lucia Romano", "Foto del matrimonio 📷", 4823000, 1, 16, 5, 0, 0, 20, "Important 4"},
      {"Jörg Müller", "Einladung: Projekttreffen am Donnerstag", 9650, 1, 11, 47, 0, 1, 30, ""},
      {"Trenitalia", "Il tuo biglietto Milano - Roma", 61200, 2, 21, 12, 0, 1, 30, ""},
      {"Élodie Martin", "Traduction du manuel, chapitre 4", 128700, 2, 14, 3, 0, 1, 30, "Important 3"},
      {"Amazon.it", "Il tuo ordine è stato spedito", 35400, 3, 10, 20, 0, 1, 10, ""},
      {"Paolo Greco", "Re: Re: Cena di sabato?", 3100, 3, 9, 58, 0, 1, 30, ""},
      {"Linux Weekly News", "LWN.net Weekly Edition for this week", 96300, 4, 6, 0, 0, 1, 5, ""},
      {"Sara Colombo", "Bozza del contratto di affitto", 312000, 4, 15, 33, 0, 0, 20, "Important 2"},
      {"noreply@poste.it", "Avviso di giacenza", 12800, 5, 12, 12, 0, 1, 10, ""},
      {"Giulia Ricci", "Compleanno di Marta 🎂", 5400, 6, 19, 45, 0, 1, 30, ""},
      {"Stefano Conti", "Fattura n. 2024/118", 88200, 7, 8, 30, 0, 1, 30, "Important 1"},
      {"Dropbox", "Hai condiviso una cartella con Anna", 17300, 8, 13, 10, 0, 1, 5, ""},
      {"Francesca De Luca", "Appunti corso di fotografia", 1540000, 9, 20, 21, 0, 1, 20, ""},
      {"Comune di Milano", "Rinnovo carta d'identità elettronica", 26500, 10, 9, 5, 0, 1, 10, ""},
      {"Andrea Moretti", "Re: Guasto caldaia", 4100, 11, 17, 55, 0, 1, 30, ""},
      {"Mailing list Debian", "[debian-italian] Problema con Wi-Fi dopo aggiornamento", 7600, 12, 22, 40, 0, 1, 5,
       ""},
      {"Chiara Galli", "Ricetta della torta di mele", 6200, 14, 10, 10, 0, 1, 30, "Important 5"},
      {"Assicurazioni Generali", "Scadenza polizza auto", 41900, 16, 8, 0, 0, 1, 10, ""},
      {"Roberto Lombardi", "Partita di calcetto giovedì", 2900, 18, 18, 18, 0, 1, 30, ""},
      {"Booking.com", "Conferma prenotazione: Hotel Bellavista", 73100, 21, 11, 11, 0, 1, 20, ""},
      {"Valentina Costa", "Presentazione progetto (versione finale)", 2210000, 25, 16, 45, 0, 1, 30, "Important 2"},
      {"IKEA Italia", "Le novità di primavera", 155000, 28, 7, 30, 0, 1, 5, ""},
      {"Matteo Fontana", "Re: Viaggio in Sicilia", 5800, 33, 21, 3, 0, 1, 30, ""},
      {"Enel Energia", "La tua bolletta è pronta", 39200, 40, 9, 15, 0, 1, 10, ""},
      {"Alessia Rizzo", "Libri consigliati", 3700, 47, 14, 50, 0, 1, 30, ""},
      {"Federico Barbieri", "Backup del NAS completato", 2400, 55, 3, 0, 0, 1, 30, ""},
  };
  // Today is read once, so every row is dated from the same day; ids and order stay fixed across
  // runs while the calendar dates move with the clock.
  const QDate today = QDate::currentDate();
  std::vector<MessageRow> rows;
  int n = 0;
  for (const Item& item : kItems) {
    // QDate crosses month and year ends, so a row 55 days back can fall in an earlier month or
    // year.
    const QDate date = today.addDays(-item.daysAgo);
    // Ids r0, r1, ... follow table order and never collide with the m-prefixed ids of
    // ManyFakeListRows.
    const std::string id = "r" + std::to_string(n++);
    MessageRow row = FakeListRow(id.c_str(), item.from, item.subject, item.size, date.year(), date.month(), date.day(),
                             item.hour, item.minute);
    row.mark = item.mark;
    row.read = item.read;
    row.cacheLevel = item.level;
    row.label = item.label;
    rows.push_back(std::move(row));
  }
  return rows;
}
