#include "lodrin/search/SearchTerms.h"

#include "lodrin/search/TextFolding.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

namespace lodrin::search::terms {

namespace {

// One word-break iterator per thread: creating one costs far more than using it.
icu::BreakIterator* wordBreaker()
{
    thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return breaker.get();
}

bool isWordCharacter(UChar32 c)
{
    switch (u_charType(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
        return true;
    default:
        return false;
    }
}

// Appends the word characters of folded[from, to), one ICU word; an underscore (or another connector)
// inside it begins a new word, other characters inside it (an apostrophe, a decimal point) are left out.
void appendWord(const QString& folded, int from, int to, CompactText& out)
{
    bool wordStart = true;
    for (int i = from; i < to;) {
        char32_t c = folded.at(i).unicode();
        int width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < to && folded.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(folded.at(i), folded.at(i + 1));
            width = 2;
        }
        if (isWordCharacter(static_cast<UChar32>(c))) {
            if (wordStart) out.wordStarts.push_back(static_cast<int>(out.text.size()));
            wordStart = false;
            out.text.append(folded.constData() + i, width);
        } else if (u_charType(static_cast<UChar32>(c)) == U_CONNECTOR_PUNCTUATION) {
            wordStart = true;
        }
        i += width;
    }
}

// The UTF-8 length of the code point that starts at s[i], and its width in UTF-16 units.
int utf8Length(QStringView s, qsizetype i, int& width)
{
    const char16_t u = s.at(i).unicode();
    width = 1;
    if (u < 0x80) return 1;
    if (u < 0x800) return 2;
    if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode())) {
        width = 2;
        return 4;
    }
    return 3;
}

} // namespace

CompactText compactWords(QStringView text)
{
    CompactText out;
    const QString folded = foldSearchText(text);
    out.text.reserve(folded.size());
    icu::BreakIterator* breaker = wordBreaker();
    if (!breaker) {
        appendWord(folded, 0, static_cast<int>(folded.size()), out);
        return out;
    }
    // An alias of the folded text, not a copy; it lives until the loop ends.
    const icu::UnicodeString alias(
        false, reinterpret_cast<const UChar*>(folded.utf16()), static_cast<int32_t>(folded.size()));
    breaker->setText(alias);
    int32_t start = breaker->first();
    for (int32_t end = breaker->next(); end != icu::BreakIterator::DONE; start = end, end = breaker->next()) {
        if (breaker->getRuleStatus() >= UBRK_WORD_NONE_LIMIT) appendWord(folded, start, end, out);
    }
    // Leave no pointer to the alias behind.
    breaker->setText(icu::UnicodeString());
    return out;
}

QString compactQuery(QStringView text)
{
    return compactWords(text).text;
}

QByteArray termKey(QStringView compact)
{
    QByteArray out;
    qsizetype end = 0;
    int bytes = 0;
    while (end < compact.size()) {
        int width = 1;
        const int length = utf8Length(compact, end, width);
        if (bytes + length > maxTermBytes) break;
        bytes += length;
        end += width;
    }
    return compact.first(end).toUtf8();
}

void appendTerms(QStringView text, std::vector<QByteArray>& out)
{
    const CompactText compact = compactWords(text);
    for (const int start : compact.wordStarts)
        out.push_back(termKey(QStringView(compact.text).mid(start)));
}

bool matchesWordPrefix(QStringView text, QStringView compactQueryText)
{
    if (compactQueryText.isEmpty()) return false;
    const CompactText compact = compactWords(text);
    for (const int start : compact.wordStarts) {
        if (QStringView(compact.text).mid(start).startsWith(compactQueryText)) return true;
    }
    return false;
}

} // namespace lodrin::search::terms
