/*
 * Turns the preferred languages into a duplicate-free list of normalized tags and ranks a
 * localization by the first tag it fits. The constructor does the normalizing once; rank() then
 * folds only the localization, character by character and without allocating for it.
 */
#include "lodrin/search/LanguagePreference.h"

#include <climits>

namespace lodrin::search {

namespace {

char16_t normalized(char16_t c)
{
    if (c == u'_') return u'-';
    if (c >= u'A' && c <= u'Z') return char16_t(c + 32);
    return c;
}

// Only the localization is folded here; `tag` must already be lower case with "-".
bool sameTag(QStringView localization, const QString& tag)
{
    if (localization.size() != tag.size()) return false;
    for (qsizetype i = 0; i < tag.size(); ++i) {
        if (normalized(localization.at(i).unicode()) != tag.at(i).unicode()) return false;
    }
    return true;
}

QStringView language(QStringView localization)
{
    for (qsizetype i = 0; i < localization.size(); ++i) {
        if (localization.at(i) == u'-' || localization.at(i) == u'_') return localization.first(i);
    }
    return localization;
}

} // namespace

LanguagePreference::LanguagePreference(const QStringList& preferredLanguages)
{
    auto add = [this](const QString& tag) {
        for (const QString& known : m_wanted) {
            if (known == tag) return;
        }
        m_wanted.push_back(tag);
    };
    // "de-DE", "de-AT" becomes "de-de", "de", "de-at".
    for (const QString& preferred : preferredLanguages) {
        QString tag = preferred;
        for (QChar& c : tag)
            c = QChar(normalized(c.unicode()));
        add(tag);
        add(language(tag).toString());
    }
}

int LanguagePreference::rank(QStringView localization) const
{
    const QStringView base = language(localization);
    for (size_t i = 0; i < m_wanted.size(); ++i) {
        // Exact fits get even ranks, language-only fits the odd one after. With "de-de", "de"
        // wanted, "de" ranks 2 and "de-AT" 3.
        if (sameTag(localization, m_wanted[i])) return int(2 * i);
        if (sameTag(base, m_wanted[i])) return int(2 * i + 1);
    }
    if (localization.isEmpty()) return INT_MAX - 3;
    if (sameTag(base, QStringLiteral("en"))) return INT_MAX - 2;
    return INT_MAX - 1;
}

} // namespace lodrin::search
