#pragma once
// How well a localization identifier suits the preferred languages (internal to the index): each
// preferred language in order, each followed by its language alone ("de-DE", then "de"), a
// localization of a wanted language as the second choice ("en_GB" for "en"), then text without a
// localization, then English, then anything. "-" and "_" compare alike, case is ignored.
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

namespace lodrin::search {

class LanguagePreference {
public:
    explicit LanguagePreference(const QStringList& preferredLanguages);
    // Lower is better.
    int rank(QStringView localization) const;

private:
    std::vector<QString> m_wanted; // lower case, "-" separated
};

} // namespace lodrin::search
