#pragma once
// Folding of text for search: the one place that decides when two texts are "the same" to a search.
// The sidebar's filter and the desktop search index both fold with it, so a text that one of them
// matches the other matches too.
//
// foldSearchText() makes text case-, diacritic- and width-insensitive:
//   - full case folding ("Straße" -> "strasse", "ẞ" -> "ss", final sigma -> sigma); in a Turkish or
//     Azerbaijani locale the dotted and dotless i fold as those languages write them ("I" -> "ı",
//     "İ" -> "i"), elsewhere both fold to "i";
//   - compatibility decomposition (full-width and half-width forms, ligatures, superscripts become
//     their plain letters and digits);
//   - combining marks that carry diacritics are removed ("é" -> "e", "Å" -> "a").
// The result is in composed form (NFC). Blanks and punctuation are kept; callers that compare words
// decide what separates them.
//
// Thread-safe; the locale is the process's default QLocale at the time of the call.
#include <QLocale>
#include <QString>
#include <QStringView>

namespace lodrin::search {

QString foldSearchText(QStringView text);
QString foldSearchText(QStringView text, const QLocale& locale);

// Whether the locale folds the i as Turkish does.
bool usesTurkicCaseFolding(const QLocale& locale);

} // namespace lodrin::search
