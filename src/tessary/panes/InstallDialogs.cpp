/*
 * Shows the install assistant's questions, progress and errors as Qt dialogs, and feeds the user's
 * answers back into the assistant. The view subscribes to three flags; when one changes it calls
 * the presenter, which opens or closes the matching dialog. An answer takes the opposite path:
 * button, presenter callback, view, then the assistant, whose flag is lowered before any install
 * starts. A dialog can end by a button, by being closed or by dismissal from code, and the
 * handlers sort these out so that an answer is reported at most once, and not at all after a
 * dismissal. The error alert stands apart from this and blocks its caller.
 */
#include "InstallDialogs.h"

#include "Localization.h"

#include "lodrin/ui/Sheets.h"

#include <QButtonGroup>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace tessary {

namespace {

// A window-modal alert with a title and two buttons: the first does the work, the second cancels.
QMessageBox* makeQuestion(QWidget* window, const QString& title, const QString& actionKey, QPushButton** action)
{
    // The box deletes itself once closed, so callers keep it in a QPointer and must not delete it.
    // The action button is handed back through `action` because the callers tell the answers apart
    // by comparing button pointers.
    auto* box = new QMessageBox(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Question);
    // The title names a bundle in the bundle's own words: shown as written, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    *action = box->addButton(localizedString(actionKey), QMessageBox::AcceptRole);
    box->addButton(localizedString(QStringLiteral("Cancel")), QMessageBox::RejectRole);
    box->setDefaultButton(*action);
    return box;
}

// Puts a widget under the title of a message box, above its buttons. The box rebuilds its layout when
// its texts change, so this comes last.
void placeUnderTitle(QMessageBox* box, QWidget* widget)
{
    // The box's own grid is used so that the widget lines up with the title. If the layout is of
    // another kind or has no button box, the widget simply goes at the end.
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    auto* buttons = box->findChild<QDialogButtonBox*>();
    if (!grid || !buttons) {
        box->layout()->addWidget(widget);
        return;
    }
    // The widget takes over the row of the buttons, which move one row down. With buttons at row 2
    // of a three-column grid, the widget gets row 2, columns 1 and 2, and the buttons row 3.
    // Column 0 is left to the icon.
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(buttons), &row, &column, &rowSpan, &columnSpan);
    grid->removeWidget(buttons);
    grid->addWidget(widget, row, 1, 1, std::max(1, grid->columnCount() - 1));
    grid->addWidget(buttons, row + 1, column, rowSpan, columnSpan);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// WidgetInstallDialogPresenter

WidgetInstallDialogPresenter::WidgetInstallDialogPresenter(QWidget* window)
    : m_window(window)
{
}

// Closes whatever is still open, since the handlers of the dialogs capture this presenter. Being
// dismissals, these closings report no answer.
WidgetInstallDialogPresenter::~WidgetInstallDialogPresenter()
{
    dismissInstallDialog();
    dismissReplaceDialog();
    setInstallingSheetVisible(false);
}

void WidgetInstallDialogPresenter::showInstallDialog(const InstallDialog& dialog,
    std::function<void(bool allUsers)> locationChanged, std::function<void(bool install)> answered)
{
    // At most one install dialog is tracked: an earlier one is closed without an answer before the
    // new one replaces it.
    dismissInstallDialog();
    QPushButton* install = nullptr;
    QMessageBox* box = makeQuestion(m_window, dialog.title, QStringLiteral("Install"), &install);
    if (dialog.showLocationPicker) {
        auto* picker = new QWidget(box);
        picker->setObjectName(QStringLiteral("locationPicker"));
        auto* layout = new QVBoxLayout(picker);
        layout->setContentsMargins(0, 0, 0, 0);
        // The group makes the two radio buttons exclusive, so checking one unchecks the other.
        auto* group = new QButtonGroup(picker);
        auto* thisUser = new QRadioButton(localizedString(QStringLiteral("Install for this user only")), picker);
        auto* allUsers
            = new QRadioButton(localizedString(QStringLiteral("Install for all users on this computer")), picker);
        thisUser->setObjectName(QStringLiteral("thisUserOnly"));
        allUsers->setObjectName(QStringLiteral("allUsers"));
        group->addButton(thisUser);
        group->addButton(allUsers);
        layout->addWidget(thisUser);
        layout->addWidget(allUsers);
        (dialog.allUsers ? allUsers : thisUser)->setChecked(true);
        // One connection covers both choices: picking "this user" unchecks this button, which
        // reports false. It is made after the starting choice is set, so that choice is not
        // reported as a change.
        QObject::connect(allUsers, &QRadioButton::toggled, box, [locationChanged](bool checked) {
            if (locationChanged) locationChanged(checked);
        });
        placeUnderTitle(box, picker);
    }
    // One answer per dialog: a button, or closing the dialog (which counts as "Cancel").
    auto done = std::make_shared<bool>(false);
    // A button press emits buttonClicked first and finished afterwards. The shared `done` flag
    // lets the first of them answer and makes the second return.
    QObject::connect(
        box, &QMessageBox::buttonClicked, box, [this, box, install, answered, done](QAbstractButton* button) {
            if (std::exchange(*done, true)) return;
            // The pointer is cleared before the answer is passed on, so that code run by the
            // answer can open a new dialog without dismissing this one. The comparison protects a
            // newer dialog that may already be tracked.
            if (m_installDialog == box) m_installDialog = nullptr;
            if (answered) answered(button == install);
        });
    QObject::connect(box, &QDialog::finished, box, [this, answered, done, box](int) {
        if (m_installDialog == box) m_installDialog = nullptr;
        // Reached with `done` still false when the dialog was closed without a button, which
        // counts as a cancel. A dismissal from code is recognized by its property and stays
        // silent.
        if (box->property("dismissed").toBool() || std::exchange(*done, true)) return;
        if (answered) answered(false);
    });
    m_installDialog = box;
    lodrin::ui::openOnceOnScreen(m_window, box);
}

void WidgetInstallDialogPresenter::showReplaceDialog(const QString& title, std::function<void(bool replace)> answered)
{
    // Works as the install dialog does, with its own pointer and `done` flag, but has no picker.
    dismissReplaceDialog();
    QPushButton* replace = nullptr;
    QMessageBox* box = makeQuestion(m_window, title, QStringLiteral("Replace"), &replace);
    auto done = std::make_shared<bool>(false);
    QObject::connect(
        box, &QMessageBox::buttonClicked, box, [this, box, replace, answered, done](QAbstractButton* button) {
            if (std::exchange(*done, true)) return;
            if (m_replaceDialog == box) m_replaceDialog = nullptr;
            if (answered) answered(button == replace);
        });
    QObject::connect(box, &QDialog::finished, box, [this, answered, done, box](int) {
        if (m_replaceDialog == box) m_replaceDialog = nullptr;
        if (box->property("dismissed").toBool() || std::exchange(*done, true)) return;
        if (answered) answered(false);
    });
    m_replaceDialog = box;
    lodrin::ui::openOnceOnScreen(m_window, box);
}

void WidgetInstallDialogPresenter::dismissInstallDialog()
{
    // The order matters: closing can run the finished handler at once, and that handler reads the
    // property. Set after close(), the property would come too late and the dismissal would be
    // reported as a cancel. With no dialog open this does nothing.
    if (QMessageBox* box = m_installDialog) {
        m_installDialog = nullptr;
        box->setProperty("dismissed", true);
        box->close();
    }
}

void WidgetInstallDialogPresenter::dismissReplaceDialog()
{
    if (QMessageBox* box = m_replaceDialog) {
        m_replaceDialog = nullptr;
        box->setProperty("dismissed", true);
        box->close();
    }
}

void WidgetInstallDialogPresenter::setInstallingSheetVisible(bool visible)
{
    // Repeated calls are harmless: hiding without a sheet does nothing, and showing while one is
    // up keeps the present sheet.
    if (!visible) {
        if (QDialog* sheet = m_installingSheet) {
            m_installingSheet = nullptr;
            sheet->close();
        }
        return;
    }
    if (m_installingSheet) return;
    auto* sheet = new QDialog(m_window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(m_window ? Qt::WindowModal : Qt::ApplicationModal);
    sheet->setWindowFlag(Qt::WindowCloseButtonHint, false);
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* progress = new QProgressBar(sheet);
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as no progress figure
    // is available here.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    layout->addWidget(progress);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    m_installingSheet = sheet;
    lodrin::ui::openOnceOnScreen(m_window, sheet);
}

// ---------------------------------------------------------------------------------------------
// InstallAssistantView

InstallAssistantView::InstallAssistantView(InstallAssistant& assistant, InstallDialogPresenter& presenter)
    : installAssistant(assistant)
    , m_presenter(presenter)
{
    subscribe();
}

void InstallAssistantView::subscribe()
{
    // The subscriptions capture this view, so they are kept in m_cancellables and dropped first in
    // the destructor.
    installAssistant.showInstallDialog().sink([this](bool shown) { installFlagChanged(shown); }).store(m_cancellables);
    installAssistant.showReplaceDialog().sink([this](bool shown) { replaceFlagChanged(shown); }).store(m_cancellables);
    installAssistant.showInstallingDialog()
        .sink([this](bool shown) {
            // m_sheetShown holds what the presenter was last told, so a repeated value causes no
            // second call.
            if (shown == m_sheetShown) return;
            m_sheetShown = shown;
            m_presenter.setInstallingSheetVisible(shown);
        })
        .store(m_cancellables);
}

// m_ownPresenter is declared before m_presenter in the class, so the presenter exists when the
// reference is bound to it. Swapping the two declarations would bind the reference through an
// empty pointer.
InstallAssistantView::InstallAssistantView(InstallAssistant& assistant, QWidget* window)
    : installAssistant(assistant)
    , m_ownPresenter(std::make_unique<WidgetInstallDialogPresenter>(window))
    , m_presenter(*m_ownPresenter)
{
    subscribe();
}

InstallAssistantView::~InstallAssistantView()
{
    // Subscriptions end first, so that no flag change reaches a view being torn down. Then just
    // the dialogs this view has put up are closed, because a presenter passed in from outside
    // lives on.
    m_cancellables.clear();
    if (m_installShown) m_presenter.dismissInstallDialog();
    if (m_replaceShown) m_presenter.dismissReplaceDialog();
    if (m_sheetShown) m_presenter.setInstallingSheetVisible(false);
}

void InstallAssistantView::installFlagChanged(bool shown)
{
    if (shown == m_installShown) return;
    m_installShown = shown;
    if (!shown) {
        m_presenter.dismissInstallDialog();
        return;
    }
    // The title, the picker's visibility and its choice are read once, at the moment of showing.
    // Later changes in the assistant do not alter an open dialog.
    InstallDialogPresenter::InstallDialog dialog { installAssistant.installMessage(),
        installAssistant.installShowShared(), installAssistant.installShared().get() };
    m_presenter.showInstallDialog(
        dialog, [this](bool allUsers) { installAssistant.setInstallShared(allUsers); },
        [this](bool install) {
            // Any answer closes the dialog, and its flag goes back first.
            m_installShown = false;
            // Lowering the flag can come back through the subscription as false. As m_installShown
            // is already false, installFlagChanged returns at its first check and the presenter is
            // not asked to dismiss a dialog that is already closing.
            installAssistant.dismissInstallDialog();
            if (install) installAssistant.installFromDialog();
        });
}

void InstallAssistantView::replaceFlagChanged(bool shown)
{
    if (shown == m_replaceShown) return;
    m_replaceShown = shown;
    if (!shown) {
        m_presenter.dismissReplaceDialog();
        return;
    }
    // The question uses the assistant's message as it stands now. The answer follows the same
    // order as for the install dialog: own flag, assistant's flag, then the install.
    m_presenter.showReplaceDialog(installAssistant.installMessage(), [this](bool replace) {
        m_replaceShown = false;
        installAssistant.dismissReplaceDialog();
        if (replace) installAssistant.installFromDialog();
    });
}

// ---------------------------------------------------------------------------------------------
// The error alert

void runInstallErrorAlert(const InstallError& error, QWidget* parent)
{
    // The box lives on the stack because exec() returns only after it is closed. An error without
    // a description gets a general text; a domain "abc" with code 5 adds the line "(abc 5)".
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setText(error.description.isEmpty() ? localizedString(QStringLiteral("Preferences Error")) : error.description);
    // Where a failure came from, except for a right that was not obtained: its text says all, in the
    // user's language.
    if (error.domain != QLatin1String(kAuthorizationStatusErrorDomain))
        box.setInformativeText(QStringLiteral("(%1 %2)").arg(error.domain).arg(error.code));
    // The description may quote the install helper or name a bundle: shown as written, never as markup.
    box.setTextFormat(Qt::PlainText);
    box.addButton(localizedString(QStringLiteral("OK")), QMessageBox::AcceptRole);
    box.exec();
}

} // namespace tessary
