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

    struct Heard {
        QAccessible::Event type;
        QPointer<QObject> object; // the widget the event is about
        int child; // its child the event is about; -1: the widget itself
        QAccessible::Role role;
        QString name;
        bool focused; // the element has the focus
    };
    QList<Heard> heard;

    // The focus events heard for an element that has the focus then, as "role name" of their element.
    // (Qt also sends a focus event for an element whose focus is taken away, with nowhere for it to go;
    // the focus does not move to it then.)
    QStringList focusEvents() const;
};
