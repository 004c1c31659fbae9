#pragma once
// HistoryItem: one place the user has been - a pane, optionally a page inside it (the navigation token
// the pane's extension reported), or, as HistorySubpaneItem, a scene of one extension shown as a
// subpane inside another pane.
//
// Entries are immutable and shared (HistoryItemRef). Two relations tell them apart:
//   - identity (the object, `id()`): what the history menus list and jump to;
//   - equality (operator==): the same key (`bundleID`) and the same place - both tokens at the same
//     navigation path, neither with a token, or one without a token and the other at the pane's root
//     page. Titles take no part, nor do a subpane's scene and parent.
//
// Icons. An extension's token may carry an icon; what the history takes of it is limited:
//   - icon data only as PNG or SVG bytes of at most maxIconDataSize, decoded with an allocation limit
//     (navigationISIcon());
//   - an icon text only as an image of the extension's own bundle ("image_asset:<name>", or a "file:"
//     URL whose path lies inside that bundle), never a file elsewhere (navigationIcon()).
// A pane's row in the sidebar comes first: a follow-up row has no icon of its own, and a scene pane
// that names an image asset shows it.
//
// Main thread (the icon lookups read the pane center and the sidebar).
#include "tessary/services/HistorySidebar.h"

#include "lodrin/extensions/NavigationToken.h"

#include <QIcon>
#include <QString>

#include <memory>
#include <optional>

namespace tessary {

class PPCenter;
class HistorySubpaneItem;

class HistoryItem {
public:
    // The size at which entries' icons are drawn, in points.
    static constexpr int iconSize = 24;
    // The most bytes of icon data decoded.
    static constexpr qsizetype maxIconDataSize = 256 * 1024;
    // Sidebar rows of follow-up items begin with this.
    static inline const QString followUpPrefix = QStringLiteral("com.kelvane.FollowUpSettings");

    HistoryItem(std::optional<lodrin::extensions::NavigationToken> token, QString bundleID, bool isFollowUp,
        QString navigationTitle, QString bundleNavigationTitle, std::optional<QString> navigationTitlePrimary);
    virtual ~HistoryItem();
    HistoryItem(const HistoryItem&) = delete;
    HistoryItem& operator=(const HistoryItem&) = delete;

    // The page inside the pane; none for an entry of a whole pane.
    const std::optional<lodrin::extensions::NavigationToken> token;
    // The key: the pane's identifier (a personality pane's "<host>*<personality>"), the follow-up row's
    // identifier for a follow-up entry, the supplying extension's for a subpane entry.
    const QString bundleID;
    // Reopened by selecting its follow-up row in the sidebar.
    const bool isFollowUp;
    // Shown in the history menus and handed back to the pane when the entry is reopened.
    const QString navigationTitle;
    const QString bundleNavigationTitle;
    const std::optional<QString> navigationTitlePrimary;

    const HistoryItem* id() const { return this; }

    // "<key>: <token>" (for the log).
    virtual QString description() const;
    // No token, or the token shows no pushed content.
    virtual bool isRootPage() const;
    // The subpane entry, when this is one.
    virtual const HistorySubpaneItem* subpane() const { return nullptr; }

    // The icon decoded from the token's icon data; null when there is none or it is refused.
    virtual QIcon navigationISIcon() const;
    // The entry's icon from its sidebar row or its token's icon text (see above); null when none.
    virtual QIcon navigationIcon(const PPCenter& center, const HistorySidebar& sidebar) const;
};

using HistoryItemRef = std::shared_ptr<const HistoryItem>;

class HistorySubpaneItem final : public HistoryItem {
public:
    HistorySubpaneItem(QString bundleID, QString title, QString parentIdentifier, QString sceneID);

    // The pane that shows the subpane, and the scene's name.
    const QString parentIdentifier;
    const QString sceneID;

    // "<key> scene: <scene> parent: <parent>"
    QString description() const override;
    bool isRootPage() const override { return false; }
    const HistorySubpaneItem* subpane() const override { return this; }
    QIcon navigationISIcon() const override { return {}; }
    QIcon navigationIcon(const PPCenter&, const HistorySidebar&) const override { return {}; }
};

// Same key and same place (see above).
bool operator==(const HistoryItem& left, const HistoryItem& right);

// The image of icon data: PNG or SVG bytes within the size limit, decoded with an allocation limit;
// null, with the reason, otherwise.
QIcon decodeIconData(const QByteArray& data, QString* error = nullptr);

} // namespace tessary
