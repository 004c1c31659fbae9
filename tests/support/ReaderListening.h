#pragma once
// A screen reader listening to the application while it lives: the platform's accessibility is on (as
// a reader's bridge turns it on when the reader starts; the offscreen platform's own is off), so that
// what depends on it acts and the accessibility events are sent - and heard here, each with what a
// reader would say of its element at that moment. One at a time; main thread.
#include <QAccessible>
#include <QList>
#include <QPointer>
#include <QString>

class ReaderListening {
public:
    ReaderListening();
    ~ReaderListening();
    ReaderListening(const ReaderListening&) = delete;
    ReaderListening& operator=(const ReaderListening&) = delete;

    // An element of the accessibility tree as it was when an event was heard.
    struct Element {
        QAccessible::Role role;
        QString name;
        QAccessible::Id id; // unique while the element lives
    };
    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object; // the widget the event is about
        int child; // its child the event is about; -1: the widget itself
        QAccessible::Role role;
        QString name;
        bool focused; // the element has the focus
        QAccessible::Id id = 0;
        // For a focus event of a focused element: its ancestors, nearest first, its window left out.
        QList<Element> ancestors;
    };
    QList<Heard> heard;

    // The focus events heard for an element that has the focus then, as "role name" of their element.
    // (Qt also sends a focus event for an element whose focus is taken away, with nowhere for it to go;
    // the focus does not move to it then.)
    QStringList focusEvents() const;

    // What a reader says as the focus lands, for each of those focus events: the containers the focus
    // came into, outermost first, then the element, each as "Role name" (Role as QAccessible names it),
    // joined by " > ". A reader names the ancestors of the element that the element focused before
    // (the focus when the listening began, for the first) does not share, less those it passes over as
    // layout: plain containers (Client, which scroll areas are too), and containers of any other role
    // without a name, but for layered panes, which it names by their role when they have no name.
    QStringList focusUtterances() const;

private:
    // The element that had the focus when the listening began, and its ancestors.
    QList<QAccessible::Id> m_startFocus;
};
