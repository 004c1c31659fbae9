#pragma once
// Sheets: dialogs that belong to one window and block only that window (window-modal), like the
// alerts and the sign-in sheet of the settings window.
//
// SheetTracker follows which sheets are open on a window, oldest first, whoever opened them: any
// window-modal top-level widget whose parent lies in the window counts from the moment it is shown
// until it is hidden or destroyed. The window's owner mirrors sheetPresentedChanged() into what
// refuses outside requests while a sheet is open.
//
// It also keeps where the sheets stand: each centred over the window (within the screen's available
// area) as it shows, and again whenever the window moves or changes size while the sheet is up (the
// window manager placing the window after its first frame, the user dragging it), the sheet changes
// size, or something else moves the sheet (a window manager placing it by its own rule).
//
// A sheet may carry an undo manager of its own (an UndoManager that is a direct child of the sheet);
// while it is the last sheet, the window's undo actions go there. A sheet can be marked as not
// keeping the application from quitting while it is open (it prevents quitting unless marked).
//
// Main thread.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QDialog;

namespace lodrin::ui {

class UndoManager;

class SheetTracker : public QObject {
    Q_OBJECT
public:
    // Follows the sheets of `window` for as long as both live.
    explicit SheetTracker(QWidget* window);
    ~SheetTracker() override;

    // The open sheets, oldest first.
    QList<QWidget*> sheets() const;
    QWidget* lastSheet() const;
    bool isSheetPresented() const { return !m_sheets.isEmpty(); }

    // Whether a widget is a sheet of the window: a shown, window-modal top-level widget whose parent
    // lies in the window.
    static bool isSheetOf(const QWidget* widget, const QWidget* window);

signals:
    // A sheet was shown or closed.
    void sheetsChanged();
    // The first sheet was shown, or the last one closed.
    void sheetPresentedChanged(bool presented);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void add(QWidget* sheet);
    void remove(QObject* sheet);
    void place(QWidget* sheet) const;

    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_sheets;
};

// Shows `sheet` as a sheet of `window` (window-modal, without waiting for it): without a title bar of
// the window manager's (a line drawn around it instead), so without the buttons of a window, opened as
// openOnceOnScreen() opens a dialog. It deletes itself once closed unless the caller kept it alive with
// other means (Qt::WA_DeleteOnClose is set). Once it has gone, its window is the active one again if the
// sheet was.
void presentSheet(QWidget* window, QDialog* sheet);

// Opens `dialog` (QDialog::open()) over `window`: at once, or where `window` is a Window that has not
// been on screen yet, once it is (Window::mapped()), with the keyboard. A first start whose request asks
// a question puts up its dialog before the window shows.
void openOnceOnScreen(QWidget* window, QDialog* dialog);

// The sheet's own undo manager (a direct child), or null.
UndoManager* sheetUndoManager(const QWidget* sheet);

void setPreventsApplicationTermination(QWidget* sheet, bool prevents);
bool preventsApplicationTermination(const QWidget* sheet);

} // namespace lodrin::ui
