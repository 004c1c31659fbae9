#include "SidebarView.h"

#include "IconView.h"
#include "SidebarListModel.h"
#include "SidebarListView.h"
#include "SidebarRowDelegate.h"
#include "SidebarSuggestions.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"

#include "tessary/center/PPCenter.h"
#include "tessary/diagnostics/QLNTestManager.h"
#include "tessary/panes/InstallAssistant.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/search/suggestions/SearchSuggestionsModel.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/ui/Accessibility.h"
#include "lodrin/ui/AccessibilityBus.h"
#include "lodrin/ui/Icons.h"
#include "lodrin/ui/PerformanceTests.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>

namespace tessary {

namespace {

const QString kGeneralPane = QStringLiteral("com.kelvane.pravell.GeneralSettings");
constexpr int kSuggestionIdRole = Qt::UserRole + 1;

// The application's style with scroll bars that take no room: drawn over the content while it scrolls,
// faded out soon after.
class ScrollBarsWhileScrolling : public QProxyStyle {
public:
    explicit ScrollBarsWhileScrolling(QObject* parent)
        : QProxyStyle(QApplication::style()->name())
    {
        setParent(parent);
    }
    int styleHint(
        StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* returnData) const override
    {
        if (hint == SH_ScrollBar_Transient) return 1;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

int SidebarView::sidebarWidth(lodrin::ui::SidebarRowSize rowSize, bool alwaysShowScrollBars, double widthFactor)
{
    using lodrin::ui::SidebarRowSize;
    double base = rowSize == SidebarRowSize::large ? 229 : 215;
    if (alwaysShowScrollBars) {
        if (rowSize == SidebarRowSize::medium) base += 8;
        if (rowSize == SidebarRowSize::large) base += 15;
    }
    return int(std::ceil(base * widthFactor));
}

SidebarView::SidebarView(SidebarViewModel& model, PPCenter& center, Options options, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_center(center)
    , m_options(std::move(options))
    , m_itemModel(std::make_unique<SidebarItemModel>(model))
    , m_listModel(new SidebarListModel(*m_itemModel, this))
    , m_searchField(new QLineEdit(this))
    , m_stack(new QStackedWidget(this))
    , m_list(new SidebarListView(m_stack))
    , m_noResults(new QLabel(m_stack))
    , m_suggestionModel(new QStandardItemModel(this))
{
    setObjectName(QStringLiteral("sidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_searchField->setObjectName(QStringLiteral("sidebarSearchField"));
    m_searchField->setPlaceholderText(localizedString(QStringLiteral("Search")));
    m_searchField->setAccessibleName(localizedString(QStringLiteral("Search")));
    // The clear button comes with the field's first text: it shows only then, and its icon is looked up
    // in the desktop's icon theme, which the window's first frame need not wait for. It is the field's
    // only button.
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (text.isEmpty() || m_searchField->isClearButtonEnabled()) return;
        m_searchField->setClearButtonEnabled(true);
        for (QToolButton* button : m_searchField->findChildren<QToolButton*>())
            button->setAccessibleName(localizedString(QStringLiteral("CLEAR_SEARCH_AX_LABEL")));
    });
    m_searchField->installEventFilter(this);
    connect(m_searchField, &QLineEdit::returnPressed, this, &SidebarView::openFirstResult);
    auto* fieldArea = new QWidget(this);
    auto* fieldLayout = new QVBoxLayout(fieldArea);
    fieldLayout->setContentsMargins(8, 8, 8, 8);
    fieldLayout->addWidget(m_searchField);
    layout->addWidget(fieldArea);
    layout->addWidget(m_stack, 1);

    SidebarListView* list = m_list;
    list->setObjectName(QStringLiteral("sidebarList"));
    list->setAccessibleName(localizedString(QStringLiteral("Sidebar")));
    list->setModel(m_listModel);
    list->setItemDelegate(new SidebarRowDelegate(list));
    list->setHeaderHidden(true);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setExpandsOnDoubleClick(false);
    list->setIndentation(0);
    list->setUniformRowHeights(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setFrameShape(QFrame::NoFrame);
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    list->setFocusPolicy(Qt::StrongFocus);
    list->reselect = [this](const QModelIndex& index) { reselect(index); };
    list->installEventFilter(this);
    list->expandSections();
    // Every section stays open; the list has no branches to open or close. Results fetched as the list
    // scrolls may hold the selected row.
    connect(m_listModel, &QAbstractItemModel::rowsInserted, list,
        [this, list](const QModelIndex& parent, int first, int last) {
            if (parent.isValid()) return;
            for (int row = first; row <= last; ++row)
                list->expand(list->model()->index(row, 0));
            m_refresh.schedule();
        });
    connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SidebarView::selectionChanged);
    // A row that went may have taken the list's selection to a neighbour: the list follows the model's
    // selection again.
    connect(m_listModel, &QAbstractItemModel::rowsRemoved, this, [this] { m_refresh.schedule(); });
    connect(list, &QWidget::customContextMenuRequested, this, &SidebarView::showContextMenu);
    m_stack->addWidget(list);

    m_noResults->setObjectName(QStringLiteral("noResults"));
    m_noResults->setAlignment(Qt::AlignCenter);
    m_noResults->setWordWrap(true);
    m_noResults->setTextFormat(Qt::PlainText);
    m_noResults->setForegroundRole(QPalette::PlaceholderText);
    m_noResults->setMargin(12);
    m_stack->addWidget(m_noResults);

    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (m_followingModel) return;
        if (!text.isEmpty() && m_suggestions) m_suggestions->dismiss();
        // Return waited for the results of the text typed before it.
        m_openFirstResultOf.reset();
        if (m_model.searchString().get() != text) m_model.setSearchString(text);
    });

    const auto changed = m_lifetime.guarded([this](auto) { m_refresh.schedule(); });
    m_model.objectWillChange().sink(changed).store(m_subscriptions);
    m_model.contentDidChange().sink(changed).store(m_subscriptions);
    m_model.searchOutcomes()
        .sink(m_lifetime.guarded([this](const SidebarViewModel::SearchOutcome& outcome) {
            m_untoldOutcome = outcome;
            m_refresh.schedule();
        }))
        .store(m_subscriptions);
    m_model.scrollToPublisher()
        .sink(m_lifetime.guarded([this](const QString& rowId) { scrollTo(rowId); }))
        .store(m_subscriptions);
    m_model.followUpActionUUID()
        .sink(m_lifetime.guarded([this](const QString& uuid) { runFollowUpAction(uuid); }))
        .store(m_subscriptions);
    m_center.navigationStackChanges()
        .sink(m_lifetime.guarded([this](const SettingsBundleRef& pane) {
            if (pane) m_pushed.insert(pane->identifier, pane->hasPushedContent().get());
        }))
        .store(m_subscriptions);
    connect(&IconImages::shared(), &IconImages::rendered, list->viewport(), qOverload<>(&QWidget::update));
    // The desktop's sidebar row size: the column's width and the rows' icons and heights.
    connect(&lodrin::ui::DesktopMetrics::shared(), &lodrin::ui::DesktopMetrics::sidebarRowSizeChanged, this, [this] {
        refresh();
        m_list->doItemsLayout();
    });

    // The performance tests a harness can run in the window (for as long as this view lives).
    lodrin::ui::PerformanceTests::registerTest(
        QStringLiteral("ScrollSidebar"), this, [list = QPointer<SidebarListView>(m_list)](const auto& test) {
            lodrin::dispatch::after(std::chrono::milliseconds(200), [test, list] {
                AppLog::shared().debug(QStringLiteral("Start Sidebar scroll perf test"));
                // The test scrolls as a user would: no row is kept in view against it.
                if (list) list->keepInView(QString());
                test->runScrollTest(list);
            });
        });
    lodrin::ui::PerformanceTests::registerTest(
        QLNTestManager::testName, this, [](const auto& test) { QLNTestManager::shared().runTest(test); });

    refresh();
}

SidebarView::~SidebarView()
{
    m_lifetime.end();
}

void SidebarView::refresh()
{
    m_itemModel->refresh();
    m_followingModel = true;
    const QString text = m_model.searchString().get();
    if (m_searchField->text() != text) m_searchField->setText(text);

    const bool noResults = !m_model.searchStringIsEmpty() && m_model.filteredSidebarList().isEmpty();
    m_noResults->setText(noResultsText(text));
    m_stack->setCurrentWidget(noResults ? static_cast<QWidget*>(m_noResults) : m_list);
    if (m_untoldOutcome) {
        tellSearchOutcome(*m_untoldOutcome);
        m_untoldOutcome.reset();
    } else if (m_model.searchStringIsEmpty() && !m_searchField->accessibleDescription().isEmpty()) {
        m_searchField->setAccessibleDescription(QString());
    }

    const int width = sidebarWidth(
        lodrin::ui::sidebarRowSize(), m_model.alwaysShowScrollBars(), lodrin::ui::localizedWidthFactor());
    if (m_center.allowHResizing()) {
        setMinimumWidth(width);
        setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        setFixedWidth(width);
    }
    // The desktop's scroll-bar setting: always there, or shown only while the list scrolls.
    const bool always = m_model.alwaysShowScrollBars();
    QScrollBar* bar = m_list->verticalScrollBar();
    if (always == bar->testAttribute(Qt::WA_SetStyle)) {
        if (!always && !m_scrollingStyle) m_scrollingStyle = new ScrollBarsWhileScrolling(this);
        bar->setStyle(always ? nullptr : m_scrollingStyle.data());
    }
    m_list->setVerticalScrollBarPolicy(always ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);

    // The list follows the model's selection.
    const std::optional<QString> selected = m_model.selectedBundleID();
    const QModelIndex index = selected ? m_listModel->indexOf(*selected) : QModelIndex();
    if (index.isValid()) {
        if (m_list->currentIndex() != index || !m_list->selectionModel()->isSelected(index))
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else if (m_list->selectionModel()->hasSelection()) {
        m_list->selectionModel()->clearSelection();
    }
    m_followingModel = false;

    // Return in the field opens the first result once the results of its text are in.
    if (m_openFirstResultOf && !m_model.searchStringIsEmpty() && m_model.resultsText() == m_openFirstResultOf) {
        m_openFirstResultOf.reset();
        const QModelIndex first = m_list->firstRow();
        if (first.isValid()) m_list->activate(first);
    }
}

QString SidebarView::noResultsText(const QString& text)
{
    return localizedString(QStringLiteral("No Results for “%@”"), { text.trimmed() });
}

void SidebarView::tellSearchOutcome(const SidebarViewModel::SearchOutcome& outcome)
{
    // Told as a change of the field's description (each time it is set, also to the text it had),
    // which a reader says while the focus is in the field.
    m_searchField->setAccessibleDescription(outcome.rows == 0
            ? noResultsText(outcome.text)
            : localizedPluralString(
                QStringLiteral("SEARCH_RESULTS_AX_LABEL"), outcome.rows, { QString::number(outcome.rows) }));
    lodrin::ui::tellDescriptionChanged(m_searchField);
}

void SidebarView::openFirstResult()
{
    const QString text = m_searchField->text();
    if (!SidebarViewModel::searchesFor(text) || (m_suggestions && m_suggestions->isShown())) return;
    m_openFirstResultOf = text;
    refresh();
}

NavigationMethods SidebarView::navigationMethod() const
{
    return m_model.searchStringIsEmpty() ? NavigationMethods::sidebar : NavigationMethods::typingInSearchField;
}

void SidebarView::selectionChanged(const QItemSelection& newlySelected)
{
    // The list's own moves choose nothing: it selects a neighbour when the selected row goes, and tells
    // of its selection again, selecting nothing new, when a row before the selected one goes.
    if (m_followingModel || m_list->isRemovingRows() || newlySelected.isEmpty()) return;
    const QModelIndexList selected = m_list->selectionModel()->selectedRows();
    if (selected.isEmpty()) return;
    const PPSiderbarItemRef row = SidebarListModel::rowAt(selected.first());
    if (!row) return;
    m_model.selectFromSidebar(row->id, navigationMethod());
}

void SidebarView::reselect(const QModelIndex& index)
{
    const PPSiderbarItemRef row = SidebarListModel::rowAt(index);
    if (!row) return;
    const SettingsBundleRef& pane = row->bundle();
    // A pane whose hosting failed (its extension quit) opens anew.
    const SettingsBundleRef& current = m_center.currentBundle();
    if (pane && current && m_center.currentBundleIsStale()
        && (current == pane || current->identifier == bundleIdentifier(row->id))) {
        m_center.select(current->identifier, nullptr);
        return;
    }
    const bool pushed = pane && m_pushed.value(hostIdentifier(pane->identifier).value_or(pane->identifier));
    const bool general = pane && pane->identifier == kGeneralPane;
    if ((pushed && !row->searchAnchor) || general) m_center.popNavigationStack(pane);
}

std::optional<QString> SidebarView::removalTitle(const PPSiderbarItem& row)
{
    if (!row.bundle() || !row.bundle()->legacyBundlePath()) return std::nullopt;
    return localizedString(QStringLiteral("Remove “%@” Settings Pane"), { row.label() });
}

void SidebarView::showContextMenu(const QPoint& position)
{
    const PPSiderbarItemRef row = SidebarListModel::rowAt(m_list->indexAt(position));
    const std::optional<QString> title = row ? removalTitle(*row) : std::nullopt;
    if (!title) return;
    const SettingsBundleRef pane = row->bundle();
    const QString path = pane->legacyBundlePath().value_or(QString());
    QMenu menu(this);
    QAction* remove = menu.addAction(lodrin::ui::literalText(*title));
    if (menu.exec(m_list->viewport()->mapToGlobal(position)) != remove) return;
    PPCenter& center = m_center;
    lodrin::dispatch::mainAsync([&center, pane, url = QUrl::fromLocalFile(path)] {
        // The install assistant reports failures itself; its completion comes only after a removal.
        center.installAssistant().uninstall(
            url, [&center, pane] { lodrin::dispatch::mainAsync([&center, pane] { center.updateSidebar(pane); }); });
    });
}

void SidebarView::scrollTo(const QString& rowId)
{
    AppLog::shared().log(rowId);
    if (rowId == SidebarViewModel::scrollViewTop) {
        m_list->keepInView(QString());
        m_list->scrollToTop();
        return;
    }
    // A row asked for is fetched with the results before it. It stays in view while rows still come
    // (start-up adds panes above it after it was selected), or it shows once its row comes.
    m_itemModel->fetchUpTo(rowId);
    m_list->keepInView(rowId);
}

void SidebarView::runFollowUpAction(const QString& uuid)
{
    AppLog::shared().log(QString());
    QWidget* shown = window();
    if (!shown || !shown->isVisible()) {
        AppLog::shared().error(QStringLiteral("no window !"));
        return;
    }
    followUpService().runSingleAction(
        uuid, shown, [this, mainQueue = m_lifetime.mainQueue()](bool, const std::optional<QString>& error) {
            if (error) AppLog::shared().error(*error);
            mainQueue([this] { m_list->viewport()->update(); });
        });
}

QList<std::pair<QString, QString>> SidebarView::suggestionRows() const
{
    QList<std::pair<QString, QString>> rows;
    for (int row = 0; row < m_suggestionModel->rowCount(); ++row) {
        const QStandardItem* item = m_suggestionModel->item(row);
        if (item->data(kSuggestionIdRole).isValid())
            rows.append({ item->data(kSuggestionIdRole).toString(), item->text() });
    }
    return rows;
}

void SidebarView::offerSuggestions()
{
    if (!m_searchField->text().isEmpty() || (m_suggestions && m_suggestions->isShown())) return;
    m_suggestionModel->clear();
    QList<QStandardItem*> rows;
    for (const QString& pane : SearchSuggestionsModel::shared().suggestedPanes()) {
        // The available pane that stands for the suggestion, else a pane shown inside a container.
        SettingsBundleRef shown = m_center.availablePane(m_center.ppBundleMap().value(pane));
        if (!shown) shown = m_center.embeddedBundles().value(pane);
        if (!shown) continue;
        auto* item = new QStandardItem(shown->navigationTitle().get());
        item->setData(pane, kSuggestionIdRole);
        item->setAccessibleText(shown->navigationTitle().get());
        item->setEditable(false);
        const int side = iconViewSide(IconStyle::sidebarAdaptive, lodrin::ui::sidebarRowSize());
        std::optional<QPixmap> icon;
        if (const auto descriptor = shown->isIcon().get())
            icon = IconImages::shared().pixmap(IconObject::fromPaneIcon(*descriptor), side, devicePixelRatioF());
        if (!icon || icon->isNull()) {
            // Without an icon the row keeps the icon's place, so that the titles line up.
            QPixmap blank(QSize(side, side) * devicePixelRatioF());
            blank.setDevicePixelRatio(devicePixelRatioF());
            blank.fill(Qt::transparent);
            icon = blank;
        }
        item->setIcon(QIcon(*icon));
        rows.append(item);
    }
    if (rows.isEmpty()) return;
    auto* header = new QStandardItem(localizedString(QStringLiteral("SEARCH_SUGGESTIONS")));
    header->setFlags(Qt::ItemIsEnabled);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    m_suggestionModel->appendRow(header);
    for (QStandardItem* row : rows)
        m_suggestionModel->appendRow(row);
    if (!m_suggestions) {
        // Made the first time it is needed, in the window the field shows in.
        m_suggestions = new SidebarSuggestions(m_searchField, m_suggestionModel);
        connect(m_suggestions, &SidebarSuggestions::chosen, this, [this](const QModelIndex& index) {
            const QVariant pane = index.data(kSuggestionIdRole);
            if (!pane.isValid()) return;
            m_lifetime.mainAsync([this, pane = pane.toString()] {
                m_model.selectFromSidebar(pane, NavigationMethods::searchSuggestion);
            });
        });
    }
    m_suggestions->view()->setAccessibleName(header->text());
    m_suggestions->present();
}

void SidebarView::focusSearchField()
{
    // The focus first, then the selection, so that a reader hears of the field before its selection.
    // Given the focus for a shortcut, the field selects its text as it takes the focus, and a reader
    // is told of the selection and the caret before the field: it takes the caret's move for the focus
    // arriving and says nothing of the field.
    m_searchField->setFocus(Qt::OtherFocusReason);
    m_searchField->selectAll();
}

bool SidebarView::hasRows() const
{
    for (int section = 0; section < m_listModel->rowCount(); ++section)
        if (m_listModel->rowCount(m_listModel->index(section, 0)) > 0) return true;
    return false;
}

bool SidebarView::showsNoResults() const
{
    return m_stack->currentWidget() == m_noResults;
}

void SidebarView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_attachedWindow) return;
    m_attachedWindow = true;
    // The list holds the keyboard focus when the window opens.
    m_list->setFocus(Qt::OtherFocusReason);
    if (m_options.windowAccessor) m_options.windowAccessor(window());
}

bool SidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        // Escape in the results goes back to the search field, whose text stays.
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && !m_searchField->text().isEmpty()) {
            m_searchField->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    if (watched != m_searchField) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        // A click into the empty field offers the suggestions (not the focus moving in by Tab).
        if (m_searchField->text().isEmpty()) {
            m_lifetime.mainAsync([this] {
                if (m_searchField->hasFocus()) offerSuggestions();
            });
        }
        break;
    case QEvent::FocusOut:
        if (m_suggestions) m_suggestions->dismiss();
        break;
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (m_suggestions && m_suggestions->handleKey(key)) return true;
        if (key->key() == Qt::Key_Escape) {
            if (!m_searchField->text().isEmpty())
                m_searchField->clear();
            else
                m_list->setFocus(Qt::OtherFocusReason);
            return true;
        }
        if (key->key() == Qt::Key_Down) {
            // Nothing found: nothing to go to. The focus stays, and a reader hears again what the
            // search found.
            if (showsNoResults()) {
                tellSearchOutcome({ m_model.searchString().get(), 0 });
                return true;
            }
            // In the empty field Down offers the suggestions, when there are any; otherwise it goes to
            // the list: to its first row while results are shown.
            if (m_searchField->text().isEmpty()) {
                offerSuggestions();
                if (m_suggestions && m_suggestions->isShown()) return true;
            }
            if (m_model.searchStringIsEmpty())
                m_list->setFocus(Qt::OtherFocusReason);
            else
                m_list->focusRow(m_list->firstRow());
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tessary
