#pragma once
// The search items of a settings extension: the places inside its pane that search can reach, read
// from the search-terms file that the extension ships in each of its localizations.
//
// The file "<searchTermsFileName>.searchTerms" of a localization is a property list: a dictionary
// from anchor to { "localizableStrings": [ { "title", "index", "portableOnly"?, "desktopOnly"? } ] },
// "title" the title and "index" the keyword text in that localization. The titles of one anchor in the
// different localizations belong together by position in the array. Entries for computers with a
// battery only ("portableOnly") or without one only ("desktopOnly") are left out on the other kind of
// computer. Beside the items comes a title item for the pane itself, made from the bundle's names (or,
// for an extension with personalities, from a sidebar representation's name), unless the file has an
// entry titled exactly like the pane, which then stands for the pane (isEmbeddedTitleItem).
//
// Localizations are keyed by their canonical language identifier ("en", "pt-BR"; the base
// localization by ""), the title item included. Anchors come out in sorted order, each anchor's items
// in the order of its array. A search-terms file must be a regular file of at most 1 MiB.
//
// Reads the bundle afresh at every call, on the caller's thread; touches no shared state.
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsSearchItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace tessary {

class SettingsRepresentation;

struct TessarySearchItem {
    lodrin::extensions::SettingsSearchItem searchItem;
    // This entry carries the pane's own name and so stands for the pane itself.
    bool isEmbeddedTitleItem = false;
};

struct ExtensionSearchItems {
    QList<TessarySearchItem> items;
    // The pane's own title item (anchored at the bundle identifier), when one is left.
    std::optional<lodrin::extensions::SettingsSearchItem> titleItem;
};

// None when the extension has no bundle. An extension without a search-terms file gives an empty list.
std::optional<ExtensionSearchItems> searchItems(
    const lodrin::extensions::SettingsExtension& extension, const SettingsRepresentation* representation = nullptr);

// The canonical language identifier of a localization name: "en", "pt_BR" -> "pt-BR",
// "zh_hans" -> "zh-Hans", "Base" -> "base", the old-style "English" -> "en"; none for a name that is
// not one.
std::optional<QString> canonicalLanguageIdentifier(const QString& name);

} // namespace tessary
