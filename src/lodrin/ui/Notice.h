#pragma once
// NoticeView: what a pane's area shows instead of the pane when there is none to show (the pane was
// turned off, or it failed): a heading and a text under it, centred in a column at most 250 points
// wide, both in the secondary colour, each wrapped whole at the column's width. The heading is read
// as a heading, and the notice is named by it.
//
// Main thread.
#include <QWidget>

class QLabel;

namespace lodrin::ui {

class NoticeView : public QWidget {
    Q_OBJECT
public:
    explicit NoticeView(QWidget* parent = nullptr);

    // Texts are shown as plain text.
    void setTexts(const QString& title, const QString& text);
    QString title() const;
    QString text() const;

    // The heading ("noticeTitle") and the text ("noticeText").
    QLabel* titleLabel() const { return m_title; }
    QLabel* textLabel() const { return m_text; }

    static constexpr int maximumColumnWidth = 250;

private:
    QLabel* m_title;
    QLabel* m_text;
};

} // namespace lodrin::ui
