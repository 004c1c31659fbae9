/*
 * Stacks a heading and a text in a column of limited width, which stretches on all four sides keep
 * in the middle of the widget. The constructor does the layout and styling once; setTexts() only
 * changes the strings and what depends on them. The labels are the only store of the strings, and
 * title() and text() read them back.
 */
#include "lodrin/ui/Notice.h"

#include "lodrin/ui/Accessibility.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lodrin::ui {

NoticeView::NoticeView(QWidget* parent)
    : QWidget(parent)
    , m_title(new HeadingLabel(this))
    , m_text(new QLabel(this))
{
    // The column is centred by the space beside it rather than by an alignment, which would give the
    // wrapped texts the height of a single line.
    auto* column = new QWidget(this);
    column->setMaximumWidth(maximumColumnWidth);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(16);
    for (QLabel* label : { m_title, m_text }) {
        label->setParent(column);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignHCenter);
        // A palette role rather than a fixed colour, so the labels follow a change of palette.
        label->setForegroundRole(QPalette::PlaceholderText);
        columnLayout->addWidget(label);
    }
    m_title->setObjectName(QStringLiteral("noticeTitle"));
    m_text->setObjectName(QStringLiteral("noticeText"));
    QFont headline = m_title->font();
    headline.setBold(true);
    // With a 10 point default font the heading gets 11 points and the text below it 9.
    headline.setPointSizeF(headline.pointSizeF() * 1.1);
    m_title->setFont(headline);
    QFont subheadline = m_text->font();
    subheadline.setPointSizeF(subheadline.pointSizeF() * 0.9);
    m_text->setFont(subheadline);

    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addWidget(column);
    centred->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    layout->addLayout(centred);
    layout->addStretch(1);
}

void NoticeView::setTexts(const QString& title, const QString& text)
{
    m_title->setText(title);
    m_text->setText(text);
    // A hidden label takes neither height nor spacing in the column, so a heading without a text
    // is centred by itself.
    m_text->setVisible(!text.isEmpty());
    setAccessibleName(title);
}

QString NoticeView::title() const
{
    return m_title->text();
}

QString NoticeView::text() const
{
    return m_text->text();
}

} // namespace lodrin::ui
