#pragma once
// Continuing an entry of the desktop search: the user picked one of the application's entries in the
// desktop's search (GNOME Shell's overview, KRunner), which hands back the entry's identifier. The
// identifier becomes a deep link of the application's scheme that the pane center opens with the
// source coreOrvisk, so that the pane, and the place in it, that the entry stands for opens.
//
// Identifiers are those of the search index (tessary/search/SXIndexer.h): the pane identifier,
// optionally "*" and a second part, further "*"-separated parts ignored, except for a personality
// pane's title entry "<host>*<uuid>*title", which stands for the personality pane "<host>*<uuid>".
// A second part "title" marks the pane's own entry; any other second part is an anchor.
//
// The link is "x-kelvane.pravell:<pane>" with "?<anchor>" when there is an anchor, each part
// percent-encoded, so that identifiers and anchors holding blanks, "?", "#", "&" or "%" arrive whole
// (the pane center decodes the anchor of links of this source).
#include "tessary/center/PPCenter.h"

#include <QString>

#include <optional>

namespace tessary {

// The pane an entry stands for (a personality pane's title entry: "<host>*<uuid>"); none for an
// empty identifier or one without a pane.
std::optional<QString> searchItemPane(const QString& identifier);

// None for an empty identifier or one without a pane.
std::optional<QString> searchItemURL(const QString& identifier);

// Opens the entry through the pane center in a later turn of the main loop; false (and nothing
// opens) when the identifier names no pane. Sheets are not looked at.
bool continueSearchItem(PPCenter& center, const QString& identifier);

} // namespace tessary
