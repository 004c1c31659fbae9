#include "lodrin/search/TextFolding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace lodrin::search {

namespace {

icu::UnicodeString toIcu(QStringView text)
{
    return icu::UnicodeString(reinterpret_cast<const UChar*>(text.utf16()), static_cast<int32_t>(text.size()));
}

QString fromIcu(const icu::UnicodeString& text)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

// Plain ASCII needs none of the Unicode steps: lower case is its folded form. (Not so for "I" in a
// Turkic locale, which folds to the dotless i.)
bool foldAscii(QStringView text, bool turkic, QString& out)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80 || (turkic && c == u'I')) return false;
    }
    out.resize(text.size());
    QChar* dst = out.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        *dst++ = QChar(u >= u'A' && u <= u'Z' ? char16_t(u + 32) : u);
    }
    return true;
}

} // namespace

bool usesTurkicCaseFolding(const QLocale& locale)
{
    return locale.language() == QLocale::Turkish || locale.language() == QLocale::Azerbaijani;
}

QString foldSearchText(QStringView text)
{
    return foldSearchText(text, QLocale());
}

QString foldSearchText(QStringView text, const QLocale& locale)
{
    const bool turkic = usesTurkicCaseFolding(locale);
    QString ascii;
    if (foldAscii(text, turkic, ascii)) return ascii;

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text.toString().toCaseFolded();
    const uint32_t foldOptions = turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT;

    // Case first, on the composed text: the Turkic rules apply to "İ" as one character, before its
    // dot becomes a separate mark.
    icu::UnicodeString folded = toIcu(text);
    folded.foldCase(foldOptions);
    const icu::UnicodeString decomposed = nfkd->normalize(folded, status);
    if (U_FAILURE(status)) return fromIcu(folded);

    icu::UnicodeString stripped;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) stripped.append(c);
        i += U16_LENGTH(c);
    }
    // Compatibility forms may decompose to capitals ("ℌ" -> "H").
    stripped.foldCase(foldOptions);
    icu::UnicodeString composed = nfc->normalize(stripped, status);
    if (U_FAILURE(status)) composed = stripped;
    return fromIcu(composed);
}

} // namespace lodrin::search
