#pragma once
// An application window: a main window with an identifier, an undo manager of its own, the sheets
// open on it (Sheets.h), a default size for its first opening, and notice of what it draws.
//
// A window starts hidden. orderFront() shows it (at its default size the first time, within its
// screen's available area), raises it and gives it the focus; a window the user closed opens again
// the same way.
//
// drawn() comes after each time the window's content reached the screen (its first showing included),
// in the same or the next turn of the event loop; mapped() once, the first time.
//
// Main thread.
#include <QMainWindow>
#include <QSize>
#include <QString>

namespace lodrin::ui {

class SheetTracker;
class UndoManager;

class Window : public QMainWindow {
    Q_OBJECT
public:
    explicit Window(const QString& identifier, QWidget* parent = nullptr);
    ~Window() override;

    QString identifier() const { return objectName(); }
    UndoManager* undoManager() const { return m_undoManager; }
    SheetTracker* sheetTracker() const { return m_sheets; }

    void setDefaultSize(const QSize& size) { m_defaultSize = size; }
    QSize defaultSize() const { return m_defaultSize; }
    // The largest size the window can have on its screen: the screen's available area less the
    // window's frame (once the window has one).
    QSize availableSize() const;
    // Makes the window, frame included, lie within its screen's available area: smaller (down to its
    // minimum size) and moved. The frame is known once the window was mapped.
    void fitToScreen();

    void orderFront();
    bool hasBeenMapped() const { return m_mapped; }

signals:
    void mapped();
    void drawn();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void contentDrawn();

    UndoManager* m_undoManager;
    SheetTracker* m_sheets;
    QSize m_defaultSize;
    bool m_sizedOnce = false;
    bool m_mapped = false;
    bool m_drawnScheduled = false;
};

} // namespace lodrin::ui
