#include "PreferencePaneView.h"

#include "PaneToolbar.h"
#include "tessary/app/navigation/AppPreferences.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/TapToTrekkoViewModel.h"
#include "tessary/panes/Localization.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"
#include "lodrin/ui/MenuButton.h"
#include "lodrin/ui/Notice.h"
#include "lodrin/ui/Sheets.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <utility>

namespace tessary {

using lodrin::extensions::SettingsExtensionHostView;
using lodrin::extensions::SettingsExtensionHostViewController;

namespace {

const QString disabledNavTitleKey = QStringLiteral("PREF_PANE_DISABLED_NAV_TITLE");

QString paneTitle(const SettingsBundle& bundle)
{
    return bundle.navigationTitlePrimary().get().value_or(bundle.navigationTitle().get());
}

} // namespace

QString PreferencePaneView::title(const SettingsBundle& bundle)
{
    const QString title = paneTitle(bundle);
    if (bundle.isDisabled().get() && !bundle.disabledLabel().get() && !bundle.disabledSubLabel().get()) {
        // A missing text falls back to the plain title rather than an empty one.
        const QString format = localizedString(disabledNavTitleKey);
        if (format != disabledNavTitleKey) return formatLocalized(format, { title });
    }
    return title;
}

QString PreferencePaneView::subtitle(const SettingsBundle& bundle)
{
    if (const auto rich = bundle.navigationSubtitleAttributed().get()) return *rich;
    if (const auto plain = bundle.navigationSubTitle().get()) return plain->toHtmlEscaped();
    return {};
}

PreferencePaneView::PreferencePaneView(PaneToolbar& toolbar, Options options, QWidget* parent)
    : QWidget(parent)
    , m_toolbar(toolbar)
    , m_options(std::move(options))
    , m_stack(new QStackedWidget(this))
    , m_empty(new QWidget(m_stack))
    , m_placeholder(new lodrin::ui::NoticeView(m_stack))
    , m_extensionPage(new QWidget(m_stack))
    , m_extensionLayout(new QVBoxLayout(m_extensionPage))
    , m_accessoryHolder(new QWidget(m_extensionPage))
    , m_legacyPage(new QWidget(m_stack))
    , m_legacyLayout(new QVBoxLayout(m_legacyPage))
{
    setObjectName(QStringLiteral("preferencePaneView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    m_extensionLayout->setContentsMargins(0, 0, 0, 0);
    m_extensionLayout->setSpacing(0);
    m_hostView = new SettingsExtensionHostView(SettingsExtensionHostViewController::shared(), m_extensionPage);
    m_hostView->setObjectName(QStringLiteral("extensionHostView"));
    m_extensionLayout->addWidget(m_hostView, 1);
    // The accessory view takes no visible room.
    m_accessoryHolder->setMaximumSize(1, 1);
    new QVBoxLayout(m_accessoryHolder);
    m_accessoryHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_extensionLayout->addWidget(m_accessoryHolder, 0, Qt::AlignCenter);
    connect(m_hostView->controller().get(), &SettingsExtensionHostViewController::stateChanged, this,
        &PreferencePaneView::contentChanged);
    connect(m_hostView->controller().get(), &SettingsExtensionHostViewController::pagesChanged, this,
        &PreferencePaneView::contentChanged);
    // The focus in the content that the host view replaced comes back with the content that follows,
    // unless it goes somewhere else before (focusMoved()).
    connect(m_hostView, &SettingsExtensionHostView::focusLeft, this, &PreferencePaneView::focusLeftContent);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { focusMoved(now); });
    connect(this, &PreferencePaneView::contentChanged, this, &PreferencePaneView::takeRequestedFocus);

    m_legacyLayout->setContentsMargins(0, 0, 0, 0);

    for (QWidget* page : { m_empty, static_cast<QWidget*>(m_placeholder), m_extensionPage, m_legacyPage })
        m_stack->addWidget(page);
    m_stack->setCurrentWidget(m_empty);

    // The bug-report button follows the switch of the View menu.
    auto* preferences = new lodrin::prefs::Domain(appPreferenceDomain, this);
    connect(preferences, &lodrin::prefs::Domain::changed, this, [this](const QStringList& keys) {
        if (keys.contains(enableTTKKey)) updateToolbar();
    });
}

PreferencePaneView::~PreferencePaneView()
{
    // The pane's views go back to it: the pane deletes them, not this view's children.
    releaseEmbedded();
    for (QPointer<QWidget>* view : { &m_subpane, &m_accessory })
        if (*view) (*view)->setParent(nullptr);
}

void PreferencePaneView::setBundle(const SettingsBundleRef& bundle)
{
    if (bundle == m_bundle) {
        refresh();
        return;
    }
    m_bundleSubscriptions.clear();
    // Another pane than the one asked for: the focus is no longer asked for.
    if (m_focusRequest.to == FocusRequest::To::pane && (!bundle || bundle->identifier != m_focusRequest.pane))
        m_focusRequest = {};
    m_bundle = bundle;
    if (m_bundle)
        m_bundle->objectWillChange().sink([this](auto) { m_refresh.schedule(); }).store(m_bundleSubscriptions);
    refresh();
}

void PreferencePaneView::refresh()
{
    if (!m_bundle) {
        showContent(Content::none);
        m_title.clear();
        m_subtitle.clear();
        updateToolbar();
        emit contentChanged();
        return;
    }
    const SettingsBundle& pane = *m_bundle;
    m_title = title(pane);
    m_subtitle = subtitle(pane);
    // A page that takes the focus itself (focusPane()) is read by the name of the pane it shows.
    const QString name = pane.iconLabel().get();
    for (QWidget* page : { m_extensionPage, m_legacyPage }) {
        if (page->accessibleName() != name) page->setAccessibleName(name);
    }

    if (pane.isDisabled().get()) {
        m_placeholder->setTexts(pane.disabledLabel().get().value_or(localizedString(
                                    QStringLiteral("PREF_PANE_DISABLED_TITLE "), { pane.iconLabel().get() })),
            pane.disabledSubLabel().get().value_or(localizedString(QStringLiteral("MDMDisabledSettingsPane"))));
        showContent(Content::disabledPlaceholder);
    } else if (!pane.usesLegacyWidth()) {
        // An extension or personality pane.
        QWidget* subpane = pane.subpaneView().get();
        if (subpane) {
            if (const auto subpaneTitle = pane.subpaneViewTitle().get()) m_title = *subpaneTitle;
            if (m_subpane != subpane) {
                if (m_subpane && m_subpane->parentWidget() == m_extensionPage) letGo(m_subpane);
                m_subpane = subpane;
                m_extensionLayout->insertWidget(0, subpane, 1);
            }
        } else if (m_subpane) {
            if (m_subpane->parentWidget() == m_extensionPage) letGo(m_subpane);
            m_subpane.clear();
        }
        m_hostView->setVisible(!subpane);
        QWidget* accessory = pane.accessoryView().get();
        if (accessory != m_accessory) {
            if (m_accessory && m_accessory->parentWidget() == m_accessoryHolder) letGo(m_accessory);
            m_accessory = accessory;
            if (accessory) embed(accessory, static_cast<QVBoxLayout*>(m_accessoryHolder->layout()));
        }
        showContent(subpane ? Content::subpane : Content::extensionHost);
    } else {
        QWidget* legacy = m_bundle->legacyContentView();
        if (legacy != m_legacy) {
            releaseEmbedded();
            m_legacy = legacy;
            if (legacy) embed(legacy, m_legacyLayout);
        }
        showContent(Content::legacy);
    }
    updateToolbar();
    emit contentChanged();
}

void PreferencePaneView::embed(QWidget* view, QVBoxLayout* into)
{
    into->addWidget(view);
    view->show();
}

void PreferencePaneView::releaseEmbedded()
{
    // A legacy view whose pane let go of it (its main view taken out) is ours to delete; one its pane
    // still holds goes back to the pane, which deletes it when the pane is left.
    if (m_legacy) {
        QWidget* legacy = m_legacy.data();
        m_legacy.clear();
        auto* scroll = qobject_cast<QScrollArea*>(legacy);
        if (scroll && !scroll->widget()) {
            takeFocusFrom(legacy);
            legacy->deleteLater();
        } else {
            letGo(legacy);
        }
    }
}

void PreferencePaneView::showContent(Content content)
{
    if (content != Content::legacy) releaseEmbedded();
    if (content != Content::extensionHost && content != Content::subpane) {
        if (m_subpane && m_subpane->parentWidget() == m_extensionPage) letGo(m_subpane);
        m_subpane.clear();
        if (m_accessory && m_accessory->parentWidget() == m_accessoryHolder) letGo(m_accessory);
        m_accessory.clear();
    }
    m_content = content;
    QWidget* page = m_empty;
    switch (content) {
    case Content::none:
        break;
    case Content::disabledPlaceholder:
        page = m_placeholder;
        break;
    case Content::extensionHost:
    case Content::subpane:
        page = m_extensionPage;
        break;
    case Content::legacy:
        page = m_legacyPage;
        break;
    }
    // The focus in the content that goes comes back with the pane's.
    if (lodrin::ui::showStackedPage(m_stack, page)) focusLeftContent();
}

void PreferencePaneView::takeFocusFrom(QWidget* view)
{
    // The focus in content that goes comes back with the pane's content that follows.
    if (lodrin::ui::takeFocusFrom(view)) focusLeftContent();
}

void PreferencePaneView::focusLeftContent()
{
    if (m_focusRequest.to == FocusRequest::To::none) m_focusRequest = { FocusRequest::To::nextContent, {} };
}

void PreferencePaneView::letGo(QWidget* view)
{
    takeFocusFrom(view);
    view->setParent(nullptr);
}

bool PreferencePaneView::event(QEvent* event)
{
    // The window tells its widgets that it became active before it gives the focus (focusMoved()), in
    // the same turn.
    if (event->type() == QEvent::WindowActivate) {
        m_windowBecomesActive = true;
        QMetaObject::invokeMethod(
            this, [this] { m_windowBecomesActive = false; }, Qt::QueuedConnection);
    }
    return QWidget::event(event);
}

void PreferencePaneView::focusMoved(QWidget* now)
{
    if (!now || now->window() != window()) return;
    // The focus a window gives as it becomes active with nothing to give it back to (it was in content
    // that went while another window was active) is not the user's choice: it comes back all the same.
    if (std::exchange(m_windowBecomesActive, false)) return;
    // The focus that the content took with it went somewhere else in the window: it does not come back.
    if (m_focusRequest.to == FocusRequest::To::nextContent) m_focusRequest = {};
}

bool PreferencePaneView::showsPaneContent() const
{
    switch (m_content) {
    case Content::none:
        return false;
    case Content::disabledPlaceholder:
    case Content::subpane:
        return true;
    case Content::extensionHost:
        return m_hostView->display() == SettingsExtensionHostView::Display::Page;
    case Content::legacy:
        return m_legacy != nullptr;
    }
    return false;
}

bool PreferencePaneView::showsContentOf(const QString& identifier) const
{
    if (!m_bundle || (!identifier.isEmpty() && m_bundle->identifier != identifier) || !showsPaneContent()) return false;
    if (m_content != Content::extensionHost) return true;
    // The host view shows the page of the pane shown before until the pane's extension takes its place.
    const auto& hosted = m_hostView->controller()->extension();
    const lodrin::extensions::SettingsExtension* own = m_bundle->searchItemsExtension();
    return hosted && own && *hosted == *own;
}

void PreferencePaneView::focusPane(const QString& identifier)
{
    m_focusRequest = { FocusRequest::To::pane, identifier };
    takeRequestedFocus();
}

void PreferencePaneView::takeRequestedFocus()
{
    if (m_focusRequest.to == FocusRequest::To::none) return;
    if (!showsContentOf(m_focusRequest.to == FocusRequest::To::pane ? m_focusRequest.pane : QString())) return;
    m_focusRequest = {};
    QWidget* content = m_stack->currentWidget();
    // The first control of the pane, in the pane's Tab order (a page put in later comes later in the
    // window's order, not right after the content).
    for (QWidget* candidate = content->nextInFocusChain(); candidate && candidate != content;
         candidate = candidate->nextInFocusChain()) {
        if (!content->isAncestorOf(candidate)) continue;
        if ((candidate->focusPolicy() & Qt::TabFocus) && candidate->isVisible() && candidate->isEnabled()) {
            candidate->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // No control (yet, or at all): the page itself, named by the pane.
    content->setFocus(Qt::OtherFocusReason);
}

void PreferencePaneView::updateToolbar()
{
    m_toolbar.setTitle(m_title);
    m_toolbar.setSubtitle(m_subtitle);
    if (QWidget* shownIn = window()) {
        // Without a pane the window is named by the application (its frame shows that name alone), or
        // a reader would name it by its role only.
        const QString windowTitle = m_title.isEmpty() ? QApplication::applicationDisplayName() : m_title;
        const bool renamed = shownIn->windowTitle() != windowTitle;
        shownIn->setWindowTitle(windowTitle);
        const QString pane = m_bundle ? m_bundle->identifier : QString();
        const bool samePane = std::exchange(m_titledPane, pane) == pane;
        // The window's new name, which a reader says of the active window, tells the page arrived in
        // where nothing else does.
        if (renamed && focusTellsNothingOfPage(samePane)) lodrin::ui::tellNameChanged(shownIn);
    }
    const bool internalUI = m_options.hasInternalUI ? m_options.hasInternalUI() : hasInternalUI();
    if (m_options.tapToTrekkoVM && internalUI && enableTTK()) {
        m_toolbar.setBugReportAction([this] { reportBug(); });
    } else {
        m_toolbar.setBugReportAction({});
    }
}

bool PreferencePaneView::focusTellsNothingOfPage(bool samePane) const
{
    // The focus in the content that went comes into the page shown, and is said with it.
    QWidget* focused = QApplication::focusWidget();
    if (!focused || focused->window() != window() || isAncestorOf(focused)) return false;
    // Outside the pane (the toolbar's Back or Forward pressed, the sidebar or its search field with the
    // history walked by Alt+Left or Alt+Right), it says nothing new of the page, but for a list, which
    // says the row it moves to: the sidebar's list, which selects another pane's row.
    return samePane || !qobject_cast<QAbstractItemView*>(focused);
}

void PreferencePaneView::reportBug()
{
    TapToTrekkoViewModel* vm = m_options.tapToTrekkoVM;
    if (!vm) return;
    TapToTrekkoViewModel::Snapshot snapshot;
    snapshot.searchText = m_options.searchText ? m_options.searchText() : QString();
    snapshot.selectedBundleID = PPCenter::shared().selectedBundleID();
    const TapToTrekkoViewModel::Decision decision = vm->currentPaneDraft(snapshot);
    if (decision.choice == TapToTrekkoViewModel::Choice::draft) {
        if (decision.draft) decision.draft->submit();
        return;
    }

    // One of the two choice alerts, each with a Cancel button.
    auto* box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("bugReportChoice"));
    box->setTextFormat(Qt::PlainText);
    QList<std::pair<QString, std::function<void()>>> choices;
    if (decision.choice == TapToTrekkoViewModel::Choice::appearanceAlert) {
        box->setText(localizedString(QStringLiteral("File Trekko against Appearance pane or Tessary App?")));
        choices = { { localizedString(QStringLiteral("Appearance")),
                        [] { TapToTrekkoViewModel::appearanceDraft().submit(); } },
            { localizedString(QStringLiteral("Settings App")),
                [] { TapToTrekkoViewModel::settingsAppDraft().submit(); } } };
    } else {
        const QString component = vm->currentComponent(snapshot.selectedBundleID).value(1);
        box->setText(localizedString(QStringLiteral("File Trekko against %@ or Settings Search bar?"), { component }));
        choices = { { localizedString(QStringLiteral("Current pane")),
                        [vm, selected = snapshot.selectedBundleID] { vm->paneDraft(selected).submit(); } },
            { localizedString(QStringLiteral("Search bar")),
                [text = snapshot.searchText] { TapToTrekkoViewModel::searchDraft(text).submit(); } } };
    }
    for (const auto& [label, action] : choices) {
        QPushButton* button = box->addButton(label, QMessageBox::ActionRole);
        connect(button, &QPushButton::clicked, box, [action] { action(); });
    }
    box->addButton(localizedString(QStringLiteral("CANCEL")), QMessageBox::RejectRole);
    lodrin::ui::presentSheet(window(), box);
}

} // namespace tessary
