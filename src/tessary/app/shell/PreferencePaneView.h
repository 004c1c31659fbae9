#pragma once
// PreferencePaneView: the detail column of the main window - one pane and what belongs to it:
//
//   content: a pane the administrator's policy disabled shows its placeholder, a notice with the look
//            of a failed pane's (the policy's own title and subtitle, else "<pane> is turned off" and
//            the standard note); an extension or personality pane shows the extension host view of
//            the shared host view controller, or the host view of its open subpane, with its
//            accessory view kept out of sight (at most 1 by 1); a legacy pane shows its content view;
//   title:   the pane's primary title, else its title; for a disabled pane without policy texts
//            "<title> (Turned Off)" (the plain title when that text is missing); an open subpane's
//            own title when it has one (an empty one clears it). Shown in the toolbar and as the
//            window title;
//   subtitle: the pane's rich subtitle, else its plain one;
//   toolbar:  on internal builds, while "enableTTK" is on, the bug-report button and its two choice
//            alerts.
//
// It follows every published change of its pane and redraws in the next turn.
//
// Main thread.

#include "tessary/panes/PPBundle.h"

#include "lodrin/core/reactive/Reactive.h"
#include "lodrin/ui/CoalescedRefresh.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedWidget;
class QVBoxLayout;

namespace lodrin::extensions {
class SettingsExtensionHostView;
}
namespace lodrin::ui {
class NoticeView;
}

namespace tessary {

class PaneToolbar;
class TapToTrekkoViewModel;

class PreferencePaneView : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The sidebar's search text, read by the bug-report button.
        std::function<QString()> searchText;
        // The bug-report components; made and loaded once per window. Null leaves the button out.
        TapToTrekkoViewModel* tapToTrekkoVM = nullptr;
        // Whether the build has internal user interface; the platform's internal-build check when
        // empty.
        std::function<bool()> hasInternalUI;
    };

    PreferencePaneView(PaneToolbar& toolbar, Options options, QWidget* parent = nullptr);
    ~PreferencePaneView() override;

    // The pane shown; none shows nothing.
    void setBundle(const SettingsBundleRef& bundle);
    const SettingsBundleRef& bundle() const { return m_bundle; }

    enum class Content { none, disabledPlaceholder, extensionHost, subpane, legacy };
    Content content() const { return m_content; }
    // Whether the pane's own content is on screen: its placeholder, its legacy view, or a page of its
    // extension (not the loading or error state of the host view).
    bool showsPaneContent() const;

    // The title and subtitle the view shows for its pane now.
    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }

    // The title of a pane: see above (subpane titles aside).
    static QString title(const SettingsBundle& bundle);
    static QString subtitle(const SettingsBundle& bundle);

    lodrin::extensions::SettingsExtensionHostView* hostView() const { return m_hostView; }
    lodrin::ui::NoticeView* placeholder() const { return m_placeholder; }
    // Moves the keyboard focus into the pane `identifier` once this view shows its content: to its first
    // control, else to the content itself, which assistive technology reads by the name of the pane
    // shown. The focus in content that the view replaces leaves it rather than moving on through the
    // window, and comes back with the content that follows in the same way: also the focus that the
    // window gives back when it becomes active, when the content was replaced while another window was.
    void focusPane(const QString& identifier);
    // Applies the pane's values now instead of in the next turn.
    void refresh();

signals:
    // What the view shows changed (after a refresh).
    void contentChanged();

protected:
    bool event(QEvent* event) override;

private:
    void showContent(Content content);
    void embed(QWidget* view, QVBoxLayout* into);
    void releaseEmbedded();
    // Takes the focus out of a view that goes (lodrin::ui::takeFocusFrom()); it comes back with the content
    // that follows.
    void takeFocusFrom(QWidget* view);
    // The focus left content that went: it comes back with the content that follows, unless a pane
    // asked for it already.
    void focusLeftContent();
    // The application's focus moved to `now`.
    void focusMoved(QWidget* now);
    // A view of the pane that the view shows no longer: taken out, the focus leaving it as above.
    void letGo(QWidget* view);
    void updateToolbar();
    // Whether the focus, where it is, tells a reader nothing of the page now shown, with the window
    // renamed (the pane the same as before, or another).
    bool focusTellsNothingOfPage(bool samePane) const;
    void reportBug();
    // Whether the view shows the content of the pane `identifier`, of any pane when it is empty.
    bool showsContentOf(const QString& identifier) const;
    void takeRequestedFocus();

    PaneToolbar& m_toolbar;
    Options m_options;
    SettingsBundleRef m_bundle;
    lodrin::reactive::CancellableSet m_bundleSubscriptions;
    lodrin::ui::CoalescedRefresh m_refresh { [this] { refresh(); } };

    QStackedWidget* m_stack;
    QWidget* m_empty;
    lodrin::ui::NoticeView* m_placeholder;
    QWidget* m_extensionPage;
    QVBoxLayout* m_extensionLayout;
    lodrin::extensions::SettingsExtensionHostView* m_hostView = nullptr;
    QWidget* m_accessoryHolder;
    QWidget* m_legacyPage;
    QVBoxLayout* m_legacyLayout;
    // Views of the pane that this view embeds but does not own.
    QPointer<QWidget> m_subpane;
    QPointer<QWidget> m_accessory;
    QPointer<QWidget> m_legacy;

    Content m_content = Content::none;
    // Where the focus goes once the content it waits for is shown (takeRequestedFocus()).
    struct FocusRequest {
        enum class To {
            none,
            // The content shown next: the focus was in content that went. Cancelled by the focus
            // moving elsewhere in the window (focusMoved()).
            nextContent,
            // The pane `pane` once its content is shown (focusPane()). Cancelled by another pane shown.
            pane,
        };
        To to = To::none;
        QString pane;
    };
    FocusRequest m_focusRequest;
    // The window became active in this turn, and the focus it gives is not yet given (event()).
    bool m_windowBecomesActive = false;
    QString m_title;
    QString m_subtitle;
    // The pane whose title the window shows.
    QString m_titledPane;
};

} // namespace tessary
