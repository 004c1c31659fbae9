#include "SidebarRowDelegate.h"

#include "IconView.h"
#include "SidebarListModel.h"
#include "tessary/sidebar/model/PPSiderbarItem.h"
#include "tessary/sidebar/model/SidebarItemModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

constexpr int kPadding = 6; // above and below the row's content
constexpr int kLeading = 10;
constexpr int kSpacing = 8; // between icon and text
constexpr int kTrailing = 10;
constexpr qreal focusRingWidth = 2;
// Text heights kept (a few times the rows of a large sidebar, with its search results).
constexpr qsizetype maxTextHeights = 8192;

// A character folded for matching: its base letter without marks, in its case-folded form.
QString folded(QChar c)
{
    QString base = QString(c).normalized(QString::NormalizationForm_KD);
    QString out;
    for (const QChar part : std::as_const(base))
        if (part.category() != QChar::Mark_NonSpacing && part.category() != QChar::Mark_SpacingCombining
            && part.category() != QChar::Mark_Enclosing)
            out += part;
    return out.toCaseFolded();
}

QFont titleFont(const QStyleOptionViewItem& option, bool semibold)
{
    QFont font = option.font;
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QFont secondaryFont(const QStyleOptionViewItem& option)
{
    QFont font = option.font;
    font.setPointSizeF(font.pointSizeF() * 0.88);
    return font;
}

// Lays a text out in lines of `width`, at most `maxLines` (0: any); the last line kept is elided.
struct Laid {
    QList<QString> lines;
    QList<QList<QTextLayout::FormatRange>> formats;
    int height = 0;
};

Laid layOut(const QString& text, const QFont& font, int width, int maxLines,
    const std::optional<std::pair<int, int>>& emphasis = std::nullopt, const QColor& emphasisColour = {})
{
    Laid laid;
    QTextLayout layout(text, font);
    QTextOption textOption;
    textOption.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(textOption);
    layout.beginLayout();
    const QFontMetrics metrics(font);
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(std::max(width, 1));
        const int start = line.textStart();
        int length = line.textLength();
        const bool last = maxLines > 0 && laid.lines.size() + 1 == maxLines;
        QString content = text.mid(start, length);
        if (last && start + length < text.size())
            content = metrics.elidedText(text.mid(start), Qt::ElideRight, std::max(width, 1));
        QList<QTextLayout::FormatRange> formats;
        if (emphasis) {
            const int from = std::max(emphasis->first, start);
            const int to = std::min(emphasis->first + emphasis->second, start + length);
            if (from < to && from - start < content.size()) {
                QTextLayout::FormatRange range;
                range.start = from - start;
                range.length = std::min(to - from, int(content.size()) - range.start);
                range.format.setForeground(emphasisColour);
                formats.append(range);
            }
        }
        laid.lines.append(content.trimmed().isEmpty() && !content.isEmpty() ? content : content.trimmed());
        laid.formats.append(formats);
        laid.height += metrics.lineSpacing();
        if (last) break;
    }
    layout.endLayout();
    return laid;
}

// Draws the lines from the top of `column`, at its leading edge: the left one, or the right one in a
// right-to-left layout.
void drawLines(QPainter* painter, const Laid& laid, const QFont& font, const QRect& column, const QColor& colour,
    Qt::LayoutDirection direction)
{
    const QFontMetrics metrics(font);
    int y = column.top();
    for (qsizetype i = 0; i < laid.lines.size(); ++i) {
        QTextLayout line(laid.lines.at(i), font);
        line.setFormats(laid.formats.at(i));
        line.beginLayout();
        QTextLine textLine = line.createLine();
        textLine.setLineWidth(column.width());
        textLine.setPosition(QPointF(0, 0));
        line.endLayout();
        const qreal x = direction == Qt::RightToLeft ? column.right() + 1 - textLine.naturalTextWidth() : column.left();
        painter->setPen(colour);
        line.draw(painter, QPointF(x, y));
        y += metrics.lineSpacing();
    }
}

int iconLayoutWidth(lodrin::ui::SidebarRowSize rowSize)
{
    const QMargins insets = iconViewInsets(IconStyle::sidebarAdaptive, rowSize, lodrin::ui::isHighResolutionScreen());
    return iconViewSide(IconStyle::sidebarAdaptive, rowSize) + insets.left() + insets.right();
}

// The leading adjustment of a legacy pane's text column.
int textShift(const PPSiderbarItem& row, lodrin::ui::SidebarRowSize rowSize)
{
    if (!row.bundle() || !row.bundle()->isLegacyPane()) return 0;
    switch (rowSize) {
    case lodrin::ui::SidebarRowSize::small:
    case lodrin::ui::SidebarRowSize::medium:
        return -3;
    case lodrin::ui::SidebarRowSize::large:
        return -2;
    }
    return 0;
}

QString badgeText(const QModelIndex& index)
{
    const QVariant count = index.data(SidebarItemModel::BadgeCountRole);
    return count.isValid() && count.toLongLong() > 0 ? QString::number(count.toLongLong()) : QString();
}

int badgeWidth(const QString& text, const QFont& font)
{
    if (text.isEmpty()) return 0;
    const QFontMetrics metrics(font);
    return std::max(metrics.height() + 4, metrics.horizontalAdvance(text) + 12);
}

// The secondary style, as the key window shows it.
QColor secondaryColour(const QPalette& palette, bool selected)
{
    if (selected) return palette.color(QPalette::HighlightedText);
    QColor colour = palette.color(QPalette::Text);
    colour.setAlphaF(0.6);
    return colour;
}

// The contrast ratio of two opaque colours (WCAG 2: by their relative luminance).
double contrastRatio(const QColor& a, const QColor& b)
{
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The selection colour made dark enough under a light text (light enough under a dark one) for the text
// to be read on it: WCAG's 4.5:1 for text. A colour that has it already is kept.
QColor readableSelection(QColor selection, const QColor& text)
{
    const bool lightText = text.lightnessF() >= selection.lightnessF();
    for (int step = 0; step < 50 && contrastRatio(text, selection) < 4.5; ++step)
        selection = lightText ? selection.darker(105) : selection.lighter(105);
    return selection;
}

// Whether the row's window is the active one (the key window). The list's own focus does not count:
// a row looks the same whether the list or another part of the window has the keyboard focus.
bool inActiveWindow(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->isActiveWindow() : bool(option.state & QStyle::State_Active);
}

} // namespace

SidebarRowDelegate::SidebarRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

std::optional<std::pair<int, int>> SidebarRowDelegate::findIgnoringCaseAndDiacritics(
    const QString& label, const QString& text)
{
    QString needle;
    for (const QChar c : text)
        needle += folded(c);
    if (needle.isEmpty()) return std::nullopt;
    for (int start = 0; start < label.size(); ++start) {
        QString seen;
        for (int end = start; end < label.size(); ++end) {
            seen += folded(label.at(end));
            if (!needle.startsWith(seen)) break;
            if (seen.size() == needle.size()) return std::make_pair(start, end - start + 1);
        }
    }
    return std::nullopt;
}

int SidebarRowDelegate::titleLineLimit(const QModelIndex& index)
{
    const PPSiderbarItemRef row = SidebarListModel::rowAt(index);
    if (!row || !row->bundle() || !row->bundle()->representedSidebarItem()) return 2;
    if (row->id.startsWith(QLatin1String("com.kelvane.FollowUpSettings"))) return 0;
    if (row->bundle()->identifier.startsWith(QLatin1String("com.kelvane.Dactrin-Settings"))) return 0;
    return 1;
}

QSize SidebarRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const PPSiderbarItemRef row = SidebarListModel::rowAt(index);
    if (!row) return QSize(option.rect.width(), sectionGap);
    const auto rowSize = lodrin::ui::sidebarRowSize();
    // The tree view asks without a width (for speed): the rows are as wide as the list's viewport.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = option.rect.width() > 0 ? option.rect.width() : view ? view->viewport()->width() : 200;
    const QString badge = badgeText(index);
    const int textWidth = width - kLeading - iconLayoutWidth(rowSize) - kSpacing - textShift(*row, rowSize)
        - badgeWidth(badge, option.font) - kTrailing;
    const QVariant highlighted = index.data(SidebarItemModel::HighlightedTextRole);
    TextKey key { row->label(), row->subLabel(), textWidth, highlighted.isValid() ? 0 : titleLineLimit(index),
        row->isKelvaneID && !highlighted.isValid() };
    if (option.font != m_textHeightsFont || m_textHeights.size() >= maxTextHeights) {
        m_textHeights.clear();
        m_textHeightsFont = option.font;
    }
    auto known = m_textHeights.constFind(key);
    if (known == m_textHeights.constEnd()) {
        int text = layOut(key.label, titleFont(option, key.semibold), textWidth, key.lineLimit).height;
        if (key.subLabel) text += layOut(*key.subLabel, secondaryFont(option), textWidth, 0).height;
        known = m_textHeights.insert(std::move(key), text);
    }
    const int height = std::max(*known, iconViewSide(IconStyle::sidebarAdaptive, rowSize));
    return QSize(width, height + 2 * kPadding);
}

void SidebarRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const PPSiderbarItemRef row = SidebarListModel::rowAt(index);
    if (!row) return;
    // The row draws its own text and icon below: the option takes neither from the model (the icon's
    // size would be asked of its image, which reads and renders the file at the first paint).
    QStyleOptionViewItem opt = option;
    opt.index = index;
    // Texts on the selection are drawn in its text colour, whatever the row's state, on a selection
    // colour that this colour can be read on: made once for each palette the list paints with.
    if (m_readableFrom != option.palette.cacheKey()) {
        m_readablePalette = option.palette;
        for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
            m_readablePalette.setColor(group, QPalette::Highlight,
                readableSelection(option.palette.color(group, QPalette::Highlight),
                    option.palette.color(group, QPalette::HighlightedText)));
        }
        m_readableFrom = option.palette.cacheKey();
    }
    opt.palette = m_readablePalette;
    opt.palette.setCurrentColorGroup(option.palette.currentColorGroup());
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The row's background: selection and hover as the list style draws them.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);

    const auto rowSize = lodrin::ui::sidebarRowSize();
    const bool selected = opt.state & QStyle::State_Selected;
    const bool active = inActiveWindow(opt);
    const bool turnedOff = row->bundle() && row->bundle()->isDisabled().get();
    const QRect rect = opt.rect;
    painter->save();

    // The keyboard focus: a ring inside the row while the list has the focus.
    if (opt.state & QStyle::State_HasFocus) {
        QColor ring = opt.palette.color(QPalette::Active, QPalette::Highlight);
        if (selected) ring = opt.palette.color(QPalette::Active, QPalette::HighlightedText);
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(ring, focusRingWidth));
        painter->setBrush(Qt::NoBrush);
        const qreal inset = focusRingWidth / 2.0 + 1;
        painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), 4, 4);
        painter->setRenderHint(QPainter::Antialiasing, false);
    }

    // The icon, centred on the row's height, at half opacity in an inactive window or for a pane that
    // is turned off; an anchor row keeps its place empty.
    const int side = iconViewSide(IconStyle::sidebarAdaptive, rowSize);
    const QMargins insets = iconViewInsets(IconStyle::sidebarAdaptive, rowSize, lodrin::ui::isHighResolutionScreen());
    const int iconTop = rect.top() + (rect.height() - side) / 2 - insets.top();
    if (!row->searchAnchor) {
        const QRect square = QStyle::visualRect(opt.direction, rect,
            QRect(QPoint(rect.left() + kLeading + insets.left(), iconTop + insets.top()), QSize(side, side)));
        painter->setOpacity(active && !turnedOff ? 1.0 : 0.5);
        paintIcon(*painter, square, row->iconView(IconStyle::sidebarAdaptive), painter->device()->devicePixelRatioF());
        painter->setOpacity(1.0);
    }

    // The badge at the trailing edge.
    const QString badge = badgeText(index);
    const int badgeSpace = badgeWidth(badge, opt.font);
    if (!badge.isEmpty()) {
        const QFontMetrics metrics(opt.font);
        const QRect pill = QStyle::visualRect(opt.direction, rect,
            QRect(rect.right() - kTrailing - badgeSpace + 1, rect.center().y() - (metrics.height() + 2) / 2, badgeSpace,
                metrics.height() + 2));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(selected ? opt.palette.color(QPalette::HighlightedText) : QColor(224, 68, 62));
        painter->drawRoundedRect(pill, pill.height() / 2.0, pill.height() / 2.0);
        painter->setPen(selected ? opt.palette.color(QPalette::Highlight) : QColor(Qt::white));
        painter->drawText(pill, Qt::AlignCenter, badge);
    }

    // The text column.
    const int textLeft = rect.left() + kLeading + iconLayoutWidth(rowSize) + kSpacing + textShift(*row, rowSize);
    const int textWidth = rect.right() - kTrailing - badgeSpace - textLeft;
    // A turned-off pane's row: the toolkit's colour of what cannot be used, except on the selection.
    const QColor primary = selected ? opt.palette.color(QPalette::HighlightedText)
        : turnedOff                 ? opt.palette.color(QPalette::Disabled, QPalette::Text)
                                    : opt.palette.color(QPalette::Text);
    // Secondary texts take the secondary style in the key window only; elsewhere the inherited one.
    const QColor secondary = active && !turnedOff ? secondaryColour(opt.palette, selected) : primary;
    const QVariant highlighted = index.data(SidebarItemModel::HighlightedTextRole);
    Laid title;
    QFont font;
    QColor titleColour = primary;
    if (highlighted.isValid()) {
        // Secondary with the match in primary, only in the active window; inherited colour otherwise.
        font = titleFont(opt, false);
        const auto match = active ? findIgnoringCaseAndDiacritics(row->label(), highlighted.toString()) : std::nullopt;
        if (active) titleColour = secondary;
        title = layOut(row->label(), font, textWidth, 0, match, primary);
    } else {
        font = titleFont(opt, row->isKelvaneID);
        title = layOut(row->label(), font, textWidth, titleLineLimit(index));
    }
    int contentHeight = title.height;
    Laid sub;
    const QFont subFont = secondaryFont(opt);
    if (const auto subLabel = row->subLabel()) {
        sub = layOut(*subLabel, subFont, textWidth, 0);
        contentHeight += sub.height;
    }
    int y = rect.top() + (rect.height() - contentHeight) / 2;
    // In a right-to-left layout the column and its lines are mirrored.
    const auto column = [&](int top, int height) {
        return QStyle::visualRect(opt.direction, rect, QRect(textLeft, top, textWidth, height));
    };
    drawLines(painter, title, font, column(y, title.height), titleColour, opt.direction);
    y += title.height;
    if (!sub.lines.isEmpty()) drawLines(painter, sub, subFont, column(y, sub.height), secondary, opt.direction);

    painter->restore();
}

} // namespace tessary
