#include "lodrin/ui/FocusRing.h"

#include <QApplication>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <optional>
#include <utility>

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

// The colours that the style draws around a ring and under it, in `palette`: the window, and across
// the middle of a plain text field, button, check box, radio button and slider handle, their edges,
// bevels and insides, and what lies beside them. (Sampled from the style's own drawing: its shades and
// gradients are its own.)
QList<QColor> colorsAroundRings(const QPalette& palette)
{
    QList<QColor> colours { palette.color(QPalette::Active, QPalette::Window) };
    QStyle* style = QApplication::style();
    // A picture of `size` on the window's colour, drawn by `draw` with `option`.
    const auto picture = [&](const QSize& size, QStyleOption& option, const std::function<void(QPainter*)>& draw) {
        QImage drawn(size, QImage::Format_ARGB32_Premultiplied);
        drawn.fill(palette.color(QPalette::Active, QPalette::Window));
        option.rect = drawn.rect();
        option.palette = palette;
        option.state |= QStyle::State_Enabled | QStyle::State_Active;
        QPainter painter(&drawn);
        draw(&painter);
        painter.end();
        return drawn;
    };
    // The colours across the middle of `part` of `drawn`, down and along.
    const auto take = [&](const QImage& drawn, const QRect& part) {
        QList<QColor> across;
        for (int x = part.left(); x <= part.right(); ++x)
            across << drawn.pixelColor(x, part.center().y());
        for (int y = part.top(); y <= part.bottom(); ++y)
            across << drawn.pixelColor(part.center().x(), y);
        for (const QColor& colour : std::as_const(across)) {
            if (!colours.contains(colour)) colours << colour;
        }
    };
    const auto primitive = [&](QStyle::PrimitiveElement element, QStyleOption& option) {
        const QImage drawn = picture(
            QSize(24, 24), option, [&](QPainter* painter) { style->drawPrimitive(element, &option, painter); });
        take(drawn, drawn.rect());
    };
    QStyleOptionFrame field;
    field.lineWidth = 1;
    primitive(QStyle::PE_FrameLineEdit, field);
    QStyleOptionButton button;
    button.state = QStyle::State_Raised;
    primitive(QStyle::PE_PanelButtonCommand, button);
    for (const QStyle::PrimitiveElement box : { QStyle::PE_IndicatorCheckBox, QStyle::PE_IndicatorRadioButton }) {
        QStyleOptionButton off;
        off.state = QStyle::State_Off;
        primitive(box, off);
    }
    QStyleOptionSlider slider;
    slider.orientation = Qt::Horizontal;
    slider.maximum = 2;
    slider.sliderPosition = slider.sliderValue = 1;
    slider.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    const QImage drawn = picture(QSize(60, style->pixelMetric(QStyle::PM_SliderThickness)), slider,
        [&](QPainter* painter) { style->drawComplexControl(QStyle::CC_Slider, &slider, painter); });
    take(drawn, style->subControlRect(QStyle::CC_Slider, &slider, QStyle::SC_SliderHandle));
    return colours;
}

// The ring over the two outermost pixels of `rect`, rounded, or round for an `ellipse`; with a
// `halo`, a pixel of the window's colour around it, which parts it from what lies under the control.
void drawRing(QPainter* painter, const QRect& rect, const QPalette& palette, bool ellipse = false, bool halo = false)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    const auto draw = [&](const QRectF& at) {
        if (ellipse) {
            painter->drawEllipse(at);
        } else {
            painter->drawRoundedRect(at, 3, 3);
        }
    };
    if (halo) {
        painter->setPen(QPen(palette.color(QPalette::Active, QPalette::Window), 1));
        draw(QRectF(rect).adjusted(-0.5, -0.5, 0.5, 0.5));
    }
    painter->setPen(QPen(focusRingColor(palette), ringWidth));
    // The pen's middle a pixel inside the edge: the two outermost pixels all round.
    const double inset = ringWidth / 2.0;
    draw(QRectF(rect).adjusted(inset, inset, -inset, -inset));
    painter->restore();
}

// A copy of `option` of type T without the focus, when it is one and the control has the focus.
template <typename T> std::optional<T> unfocused(const QStyleOption* option)
{
    const auto* typed = qstyleoption_cast<const T*>(option);
    if (!typed || !(option->state & QStyle::State_HasFocus)) return std::nullopt;
    T plain(*typed);
    plain.state &= ~QStyle::State_HasFocus;
    return plain;
}

class FocusRingStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawPrimitive(
        PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const auto plain = element == PE_FrameLineEdit ? unfocused<QStyleOptionFrame>(option) : std::nullopt;
        if (!plain) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, &*plain, painter, widget);
        drawRing(painter, option->rect, option->palette);
    }

    void drawControl(
        ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const override
    {
        const bool button = element == CE_PushButton || element == CE_CheckBox || element == CE_RadioButton;
        const auto plain = button ? unfocused<QStyleOptionButton>(option) : std::nullopt;
        if (!plain) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        // The style's own mark (a frame around a check box's text, an edge in a shade of the highlight)
        // gives way to the ring: around a push button, around the box of a check box or radio button,
        // whether it has a text of its own or not.
        QProxyStyle::drawControl(element, &*plain, painter, widget);
        if (element == CE_PushButton) {
            drawRing(painter, option->rect, option->palette);
        } else if (element == CE_CheckBox) {
            drawRing(painter, proxy()->subElementRect(SE_CheckBoxIndicator, option, widget), option->palette);
        } else {
            drawRing(painter, proxy()->subElementRect(SE_RadioButtonIndicator, option, widget), option->palette, true);
        }
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget) const override
    {
        // Draws the control as it looks without the focus (`plain`, when it has it) and the ring over `mark`.
        const auto ringed = [&](const auto& plain, const QRect& mark, bool halo = false) {
            if (!plain) return false;
            QProxyStyle::drawComplexControl(control, &*plain, painter, widget);
            drawRing(painter, mark, option->palette, false, halo);
            return true;
        };
        switch (control) {
        case CC_SpinBox: {
            auto plain = unfocused<QStyleOptionSpinBox>(option);
            if (plain && !plain->frame) plain.reset();
            if (ringed(plain, option->rect)) return;
            break;
        }
        case CC_ComboBox:
            if (ringed(unfocused<QStyleOptionComboBox>(option), option->rect)) return;
            break;
        case CC_ToolButton:
            if (ringed(unfocused<QStyleOptionToolButton>(option), option->rect)) return;
            break;
        case CC_Slider: {
            // Over the edge of the handle, which the style draws a pixel inside its rectangle, parted from
            // the groove it lies on.
            const QRect handle = proxy()->subControlRect(CC_Slider, option, SC_SliderHandle, widget);
            if (ringed(unfocused<QStyleOptionSlider>(option), handle.adjusted(1, 1, -1, -1), true)) return;
            break;
        }
        default:
            break;
        }
        QProxyStyle::drawComplexControl(control, option, painter, widget);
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
    const QList<QColor> around = colorsAroundRings(palette);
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

void drawFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette)
{
    drawRing(painter, rect, palette);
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
