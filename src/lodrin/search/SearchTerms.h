#pragma once
// How the index compares words (internal to the index; see SearchIndex.h for the rule).
//
// A text is folded (foldSearchText), cut into words at ICU's word breaks (which also find the words of
// Chinese, Japanese and Thai text), and kept as its "compact" form: only its letters, marks and digits,
// with the offsets in that form at which each word begins. An underscore inside a word begins a new
// word, as a blank does; an apostrophe or a decimal point inside a word is left out ("don't" is
// "dont"). A query matches a text when the compact form of the query is a prefix of the text's
// compact form read from one of its word starts.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <vector>

namespace lodrin::search::terms {

// The longest term kept, in UTF-8 bytes. Longer word-start suffixes are cut at a character boundary;
// a longer query is looked up by its cut form and checked against the full text.
inline constexpr int maxTermBytes = 64;

struct CompactText {
    QString text;
    std::vector<int> wordStarts; // ascending offsets into text
};

// The compact form of a text, with its word starts.
CompactText compactWords(QStringView text);
// The compact form of a query: its letters, marks and digits, folded.
QString compactQuery(QStringView text);

// The UTF-8 form of a compact string, cut to at most maxTermBytes at a character boundary.
QByteArray termKey(QStringView compact);
// Appends the term of every word start of the text (duplicates included).
void appendTerms(QStringView text, std::vector<QByteArray>& out);

// Whether the compact query begins one of the text's words (the full check, without the byte cap).
bool matchesWordPrefix(QStringView text, QStringView compactQueryText);

} // namespace lodrin::search::terms
