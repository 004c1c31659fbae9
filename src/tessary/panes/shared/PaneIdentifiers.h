#pragma once
// Composite pane identifiers and the small helpers shared by every subsystem.
//
//   personality pane       host identifier "*" item uuid
//   scene of an extension  extension identifier ":" scene name
//   search-hit sidebar row bundle identifier "&" anchor "&" title
//   index title entry      <pane identifier> "*title"
//   index anchor entry     bundle identifier "*" anchor
//
// Separators are single characters and are never escaped.
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace tessary {

// Panes the application names itself: the account pane, and the pane shown when nothing else is asked
// for.
inline constexpr QLatin1String accountPaneIdentifier("com.kelvane.pravell.KelvaneIDSettings");
inline constexpr QLatin1String appearancePaneIdentifier("com.kelvane.Appearance-Settings.extension");

// The second "*"-separated component; none when there is no "*".
std::optional<QString> itemUUID(const QString& composite);
// The first "*"-separated component (the whole string when it holds no "*").
std::optional<QString> hostIdentifier(const QString& composite);
// The first "*"-separated component when the string holds a "*"; none otherwise.
std::optional<QString> hostIdentifierIfComposite(const QString& composite);
// The characters before the first "&" (the whole string when it holds none).
QString bundleIdentifier(const QString& anchorID);

// Folds text for matching: case-, diacritic- and width-insensitive in the current locale (the search
// index's folding, lodrin::search::foldSearchText), with blanks, hyphens, dashes and underscores removed.
QString normalizedSearchText(const QString& text);

// The numeric value of a dotted version: each component takes 8 bits; one- and two-component
// versions are shifted once more, so "10.15" compares below "10.15.1".
std::int64_t versionValue(const QString& version);

// The bundle's build version ("LDBundleVersion" of its information dictionary) or "".
QString bundleVersion(const QVariantMap* infoDictionary);

} // namespace tessary
