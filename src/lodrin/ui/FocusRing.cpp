#include "lodrin/ui/FocusRing.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace lodrin::ui {

namespace {

constexpr double ringContrast = 3.0;
constexpr int ringWidth = 2;

double luminance(const QColor& colour)
{
    const auto channel
        = [](double value) { return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// The edge the style draws around a text field without the focus, in `palette`: the ring covers it.
QColor plainEdge(const QPalette& palette)
{
    QImage picture(24, 24, QImage::Format_ARGB32_Premultiplied);
    picture.fill(palette.color(QPalette::Active, QPalette::Window));
    QStyleOptionFrame frame;
    frame.rect = picture.rect();
    frame.palette = palette;
    frame.state = QStyle::State_Enabled | QStyle::State_Active;
    frame.lineWidth = 1;
    QPainter painter(&picture);
    QApplication::style()->drawPrimitive(QStyle::PE_FrameLineEdit, &frame, &painter);
    painter.end();
    return picture.pixelColor(0, picture.height() / 2);
}

void drawRing(QPainter* painter, const QRect& rect, const QPalette& palette)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focusRingColor(palette), ringWidth));
    // The pen's middle a pixel inside the edge: the two outermost pixels all round.
    const double inset = ringWidth / 2.0;
    painter->drawRoundedRect(QRectF(rect).adjusted(inset, inset, -inset, -inset), 3, 3);
    painter->restore();
}

class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (element != PE_FrameLineEdit || !frame || !(option->state & State_HasFocus)) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        QStyleOptionFrame plain(*frame);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawPrimitive(element, &plain, painter, widget);
        drawRing(painter, option->rect, option->palette);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        const auto* spinBox = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
        if (control != CC_SpinBox || !spinBox || !spinBox->frame || !(option->state & State_HasFocus)) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        QStyleOptionSpinBox plain(*spinBox);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawComplexControl(control, &plain, painter, widget);
        drawRing(painter, option->rect, option->palette);
    }
};

} // namespace

double contrastRatio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor focusRingColor(const QPalette& palette)
{
    static QHash<qint64, QColor> known;
    if (const auto found = known.constFind(palette.cacheKey()); found != known.cend()) return *found;
    const QColor around[] = { palette.color(QPalette::Active, QPalette::Window),
        palette.color(QPalette::Active, QPalette::Base), plainEdge(palette) };
    const auto weakest = [&](const QColor& colour) {
        double least = 21;
        for (const QColor& next : around)
            least = std::min(least, contrastRatio(colour, next));
        return least;
    };
    // The highlight itself when it stands out, else the nearest shade of it that does, darker or lighter.
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    QColor ring;
    for (int factor = 100; factor <= 400 && !ring.isValid(); factor += 10) {
        for (const QColor& shade : { highlight.darker(factor), highlight.lighter(factor) }) {
            if (weakest(shade) >= ringContrast) {
                ring = shade;
                break;
            }
        }
    }
    if (!ring.isValid()) ring = weakest(Qt::black) >= weakest(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
    if (known.size() > 16) known.clear();
    known.insert(palette.cacheKey(), ring);
    return ring;
}

void installFocusRings()
{
    static const bool installed = [] {
        QStyle* current = QApplication::style();
        QStyle* base = current ? QStyleFactory::create(current->name()) : nullptr;
        QApplication::setStyle(new FocusRingStyle(base));
        return true;
    }();
    (void)installed;
}

} // namespace lodrin::ui
