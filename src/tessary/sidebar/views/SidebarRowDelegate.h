#pragma once
// SidebarRowDelegate: draws the rows of the sidebar list (SidebarItemModel through SidebarView's list
// model) - the row's icon, its label and secondary label, its badge - and leaves a small gap for each
// section (the list shows no section titles).
//
//   icon:   the row's icon in the adaptive sidebar style, centred on the row's height, at half
//           opacity while the window is not active (whatever has the focus inside it); hidden but
//           keeping its place for the anchor rows of a search, whose text lines up under their pane's;
//   title:  the label as written. In a search section the first occurrence of the section's text
//           (case and diacritics ignored) stands out in the primary colour in the active window, the
//           rest of the label in the secondary colour; outside a search the account row's label is
//           semibold, and it takes at most two lines (one for a personality pane's row, no limit for
//           the follow-up rows and one family of personality panes);
//   secondary line: in a smaller font, in the secondary colour in the active window (the inherited
//           one in another), no line limit;
//   badge:  the count when it is above 0;
//   turned off: a row whose pane the administrator turned off is drawn as unavailable, its texts in
//           the toolkit's colour of what cannot be used and its icon at half opacity (it can still be
//           chosen: its pane shows why it is off);
//   chosen: the list style's selection, in a colour on which its text colour reads at WCAG's 4.5:1
//           (the style's own, darkened where it falls short), with every text in that text colour,
//           a turned-off row's too;
//   focus:  a ring inside the row that has the keyboard focus.
// In a right-to-left layout the row is mirrored: the icon at the right edge, the texts aligned to it.
//
// Main thread.
#include "lodrin/ui/Metrics.h"

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QStyledItemDelegate>

#include <optional>

namespace tessary {

class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit SidebarRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where the first occurrence of `text` lies in `label`, case and diacritics ignored: (start,
    // length) in the label's own characters; none when it does not occur.
    static std::optional<std::pair<int, int>> findIgnoringCaseAndDiacritics(const QString& label, const QString& text);
    // How many lines a row's title may take; 0 for no limit.
    static int titleLineLimit(const QModelIndex& index);

    static constexpr int sectionGap = 8;

private:
    // What a row's text height depends on, besides the font.
    struct TextKey {
        QString label;
        std::optional<QString> subLabel;
        int width = 0;
        int lineLimit = 0;
        bool semibold = false;
        bool operator==(const TextKey&) const = default;
        friend size_t qHash(const TextKey& key, size_t seed = 0)
        {
            return qHashMulti(seed, key.label, key.subLabel.value_or(QString()), key.subLabel.has_value(), key.width,
                key.lineLimit, key.semibold);
        }
    };
    // The view asks every row's height at each layout of the list (a row added anywhere lays out all
    // of them): the heights of texts laid out before, for the font they were laid out in.
    mutable QHash<TextKey, int> m_textHeights;
    mutable QFont m_textHeightsFont;
    // The palette the rows are painted with, its selection made readable, and the list's palette it
    // was made of (its cache key).
    mutable QPalette m_readablePalette;
    mutable std::optional<qint64> m_readableFrom;
};

} // namespace tessary
