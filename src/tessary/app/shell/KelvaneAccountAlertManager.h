#pragma once
// KelvaneAccountAlertManager: the account sign-in sheet - whether it is up and the pane that asked for
// it. The pane center raises it (through the pane model's AppServices) when it is asked to open a
// pane that needs a signed-in account while nobody is signed in; it keeps the request aside itself.
// The window's content (ContentView) shows KelvaneIDSignupAlert while isPresented() is true.
//
// Dismissing the sheet lets go of the requesting pane: the sheet is the only user of it.
//
// Main thread.
#include "tessary/panes/PPBundle.h"

#include "lodrin/core/reactive/Reactive.h"

#include <QDialog>

class QLabel;

namespace tessary {

class IconView;

class KelvaneAccountAlertManager : public lodrin::reactive::ObservableObject {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    // Created on first use, kept for the process.
    static KelvaneAccountAlertManager& shared();

    const Published<bool>& isPresented() const { return m_isPresented; }
    const Published<SettingsBundleRef>& requestingBundle() const { return m_requestingBundle; }

    // Remembers the pane and presents the sheet (a second request replaces the pane shown).
    void show(const SettingsBundleRef& forBundle);
    // The sheet went: not presented, no requesting pane.
    void dismiss();

private:
    Published<bool> m_isPresented { *this, false };
    Published<SettingsBundleRef> m_requestingBundle { *this };
};

// The sheet: the pane's icon, a title (the pane's own sign-in title, else "Sign in with your account to
// use <pane>"), the pane's explanation when it has one, and the buttons Cancel (Escape) and Sign In
// (Return), which closes the sheet and opens the account pane. It is 260 points wide and at least 210
// high; long texts wrap and make it taller.
class KelvaneIDSignupAlert : public QDialog {
    Q_OBJECT
public:
    KelvaneIDSignupAlert(const SettingsBundleRef& requestingBundle, QWidget* parent = nullptr);

    // Shows another pane's texts (a new request while the sheet is up).
    void setRequestingBundle(const SettingsBundleRef& requestingBundle);

    QString titleText() const;
    QString explanationText() const;

private:
    IconView* m_icon;
    QLabel* m_title;
    QLabel* m_explanation;
};

} // namespace tessary
