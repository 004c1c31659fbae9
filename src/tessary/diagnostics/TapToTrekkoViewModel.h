#pragma once
// TapToTrekkoViewModel: which tracker component a bug report about the pane shown belongs to, and the
// drafts that the pane view's bug-report button and its two choice alerts file.
//
// The components come from the internal list "/KelvaneInternal/Tessary/Components.plist" under the
// system root: a dictionary from pane identifier to an array of strings, of which the first is the
// component's number (decimal) and the second its name. The list is read off the main thread; an
// entry with fewer than two strings is skipped. Without a readable list every pane belongs to the
// settings application's own component.
//
// Main thread only (the file is read on a worker, the result applied on the main thread).
#include "TapToTrekkoDraft.h"

#include "lodrin/core/dispatch/Lifetime.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

class TapToTrekkoViewModel {
public:
    static const TapToTrekkoDraft::Component settingsApp; // 219293 "Tessary App" "Lodrin"
    static const TapToTrekkoDraft::Component appearance; // 1415928 "Tessary - Appearance" "Lodrin"
    static const TapToTrekkoDraft::Component thirdPartyPanes; // 160889 "3rd Party App Compatibility" "Lodrin"

    // The Lodrin path of the components list.
    static QString componentsListPath();

    TapToTrekkoViewModel();
    ~TapToTrekkoViewModel();
    TapToTrekkoViewModel(const TapToTrekkoViewModel&) = delete;
    TapToTrekkoViewModel& operator=(const TapToTrekkoViewModel&) = delete;

    // Pane identifier -> (number, name, ...), every entry with at least two strings.
    QHash<QString, QStringList> componentsByBundle;

    // Reads the components list on a worker thread and applies it on the main thread, then runs the
    // completion there. A missing file leaves the map as it is; an unreadable or malformed one empties it.
    void loadComponents(std::function<void()> completion = {});
    // The map a components list's contents give: empty unless they are a property list of the
    // expected shape; entries with fewer than two strings left out.
    static QHash<QString, QStringList> parseComponents(const QByteArray& data);

    // The number and name of the selected pane's component (by its host's identifier), or the
    // settings application's.
    QStringList currentComponent(const std::optional<QString>& selectedBundleID) const;

    // What the pane view shows when the bug-report button is pressed.
    struct Snapshot {
        // The sidebar's search text.
        QString searchText;
        // The pane selected in the pane center; its component and the maker test both use it.
        std::optional<QString> selectedBundleID;
    };
    enum class Choice { searchAlert, appearanceAlert, draft };
    struct Decision {
        Choice choice = Choice::draft;
        std::optional<TapToTrekkoDraft> draft;
    };
    Decision currentPaneDraft(const Snapshot& snapshot) const;

    // The drafts of the alerts' buttons.
    static TapToTrekkoDraft appearanceDraft();
    static TapToTrekkoDraft settingsAppDraft();
    TapToTrekkoDraft paneDraft(const std::optional<QString>& selectedBundleID) const;
    static TapToTrekkoDraft searchDraft(const QString& searchText);

    // A draft for a component, with every other field empty.
    static TapToTrekkoDraft draft(const TapToTrekkoDraft::Component& component);

private:
    // The components list is read on a worker; its answer is taken only while the model lives.
    lodrin::dispatch::Lifetime m_lifetime;
};

} // namespace tessary
