#pragma once
// AlertManager: the one application alert - its title, its optional message and whether it is up.
//
// What is not a view (the pane center, the pane bundles, the install assistant, through the pane
// model's AppServices) fills it in and presents it; the window's content (ContentView) shows it as a
// sheet and marks it dismissed when the user closes it. A new alert while one is up replaces its
// texts. The texts stay after dismissal until the next alert.
//
// Texts that come from a pane, a policy or an error are shown as they are, never looked up or read
// as markup. A write of a value equal to the one held notifies nobody.
//
// Main thread.
#include "tessary/panes/PPBundle.h"

#include "lodrin/core/reactive/Reactive.h"

#include <QString>

#include <optional>

namespace tessary {

class AlertManager : public lodrin::reactive::ObservableObject {
public:
    template <class T> using Published = lodrin::reactive::Published<T>;

    // Created on first use, kept for the process.
    static AlertManager& shared();

    const Published<bool>& isPresented() const { return m_isPresented; }
    const Published<QString>& title() const { return m_title; }
    const Published<std::optional<QString>>& description() const { return m_description; }

    void setPresented(bool presented);
    void setTitle(const QString& title);
    void setDescription(const std::optional<QString>& description);

    // The title; the description, else for a pane "CouldNotLoad " with its display name, else none;
    // presented.
    void show(const QString& title, const std::optional<QString>& description, const SettingsBundleRef& bundle);
    // "Preferences Error" with the error's description (or no message); presented.
    void show(const std::optional<QString>& errorDescription);

private:
    Published<bool> m_isPresented { *this, false };
    Published<QString> m_title { *this };
    Published<std::optional<QString>> m_description { *this };
};

} // namespace tessary
