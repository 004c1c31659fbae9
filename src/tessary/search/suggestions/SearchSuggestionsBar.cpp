/*
 * Turns focus, typing and key presses in a line edit into calls on a coordinator, which updates
 * the bound text and runs the suggestions window. A key command goes first to the open window;
 * Down and Return can then reach the confirm action, and what nobody takes falls through to the
 * line edit. The bar owns the coordinator, while the field and the window get weak pointers, so
 * their calls do nothing once it is gone.
 */
#include "SearchSuggestionsBar.h"

#include "SearchSuggestionsModel.h"

#include "tessary/center/PPCenter.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/services/Services.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>

namespace tessary {

namespace {
constexpr int maximumLength = 32;
}

// ---------------------------------------------------------------------------------------------
// FocusableSearchField

FocusableSearchField::FocusableSearchField(QWidget* parent)
    : QLineEdit(parent)
{
    setMaxLength(maximumLength);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFrame(true);
}

// The document movements are tested first because their key bindings usually carry modifiers,
// which the next test turns away. The keypad flag is let through, so Enter on the number pad still
// gives insertNewline: while Shift+Down gives an empty string.
QString FocusableSearchField::commandFor(const QKeyEvent* event)
{
    if (event->matches(QKeySequence::MoveToStartOfDocument)) return QStringLiteral("moveToBeginningOfDocument:");
    if (event->matches(QKeySequence::MoveToEndOfDocument)) return QStringLiteral("moveToEndOfDocument:");
    if (event->modifiers() & ~Qt::KeypadModifier) return QString();
    switch (event->key()) {
    case Qt::Key_Down:
        return QStringLiteral("moveDown:");
    case Qt::Key_Up:
        return QStringLiteral("moveUp:");
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return QStringLiteral("insertNewline:");
    case Qt::Key_Escape:
        return QStringLiteral("cancelOperation:");
    default:
        return QString();
    }
}

void FocusableSearchField::focusInEvent(QFocusEvent* event)
{
    const bool openingLink = openingDeepLink && openingDeepLink();
    if (!openingLink) {
        if (auto focusDelegate = std::dynamic_pointer_cast<FocusableSearchFieldDelegate>(delegate.lock()))
            focusDelegate->searchFieldDidBecomeFirstResponder();
    }
    QLineEdit::focusInEvent(event);
}

void FocusableSearchField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    if (auto owner = delegate.lock()) owner->controlTextDidEndEditing();
}

void FocusableSearchField::keyPressEvent(QKeyEvent* event)
{
    const QString command = commandFor(event);
    if (!command.isEmpty()) {
        if (auto owner = delegate.lock(); owner && owner->doCommandBy(command)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

// ---------------------------------------------------------------------------------------------
// SearchBar

SearchBar::SearchBar(std::function<bool()> confirmAction, QWidget* parent)
    : SearchBar(Options {}, std::move(confirmAction), parent)
{
}

SearchBar::SearchBar(Options options, std::function<bool()> confirmAction, QWidget* parent)
    : QWidget(parent)
    , m_confirmAction(std::move(confirmAction))
{
    m_coordinator = std::make_shared<Coordinator>(*this, options.center, options.model);
    m_field = new FocusableSearchField(this);
    m_field->delegate = m_coordinator;
    PPCenter* center = options.center;
    // Captures the pointer itself, since options ends with the constructor; the shared center is
    // looked up at each call.
    m_field->openingDeepLink = [center] { return (center ? *center : PPCenter::shared()).openingDeepLink(); };
    // textEdited reports the user's edits and not setText(), so clearing the field from
    // setSearchText() does not come back as a change.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_coordinator) m_coordinator->controlTextDidChange(text);
    });
    m_field->setText(m_searchText);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_field);
    setFocusProxy(m_field);
}

SearchBar::~SearchBar()
{
    // The field goes with this widget; the coordinator must not reach it meanwhile.
    m_field->delegate.reset();
    m_coordinator.reset();
}

void SearchBar::setSearchText(const QString& text)
{
    m_searchText = text;
    if (text.isEmpty()) m_field->setText(text);
}

void SearchBar::setBoundText(const QString& text)
{
    if (text == m_searchText) return;
    // Stored before the signal, so that a slot reading searchText() sees the new value.
    m_searchText = text;
    emit searchTextChanged(text);
}

// ---------------------------------------------------------------------------------------------
// Coordinator

SearchBar::Coordinator::Coordinator(SearchBar& parent, PPCenter* center, SearchSuggestionsModel* model)
    : m_parent(&parent)
    , m_center(center)
    , m_model(model)
{
}

SearchBar::Coordinator::~Coordinator() = default;

PPCenter& SearchBar::Coordinator::center() const
{
    return m_center ? *m_center : PPCenter::shared();
}

SearchSuggestionsModel& SearchBar::Coordinator::model() const
{
    return m_model ? *m_model : SearchSuggestionsModel::shared();
}

void SearchBar::Coordinator::controlTextDidChange(const QString& text)
{
    if (m_parent) m_parent->setBoundText(text);
    dismissSuggestions();
}

void SearchBar::Coordinator::controlTextDidEndEditing()
{
    dismissSuggestions();
}

// A visible suggestions window gets the command first and may decline it, as it does for Return
// with no row highlighted; Return then goes on to the confirm action. With the window hidden, Down
// in an empty field opens it if the model suggests panes, and otherwise asks the confirm action.
bool SearchBar::Coordinator::doCommandBy(const QString& selector)
{
    if (m_controller && m_controller->window()->isVisible()
        && m_controller->viewController().handleSearchCommandBy(selector))
        return true;
    const auto confirm = [this] { return m_parent && m_parent->m_confirmAction ? m_parent->m_confirmAction() : false; };
    if (selector == QLatin1String("moveDown:")) {
        // The field still moves its own cursor when the suggestions open.
        if (m_parent && m_parent->m_searchText.isEmpty() && showSuggestions()) return false;
        return confirm();
    }
    if (selector == QLatin1String("insertNewline:")) return confirm();
    return false;
}

void SearchBar::Coordinator::searchFieldDidBecomeFirstResponder()
{
    if (m_parent && m_parent->m_searchText.isEmpty()) showSuggestions();
}

bool SearchBar::Coordinator::showSuggestions()
{
    if (model().suggestedPanes().isEmpty()) return false;
    // Made on first use and then kept. The constructor could not do this, because weak_from_this()
    // gives an empty pointer until a shared pointer owns the coordinator.
    if (!m_controller) m_controller = std::make_unique<SearchSuggestionsController>(weak_from_this());
    if (!m_parent) return false;
    m_controller->show(m_parent->field());
    return true;
}

// Each suggested name is looked up through the bundle map first and then among the embedded
// bundles; a name found in neither is left out. With three names and one unknown, the group has
// two rows. The group comes back even when no row is left.
QList<SearchSuggestionsGroup> SearchBar::Coordinator::suggestionGroups()
{
    PPCenter& panes = center();
    QList<SearchSuggestionsRow> rows;
    for (const QString& suggested : model().suggestedPanes()) {
        SettingsBundleRef pane = panes.availablePane(panes.ppBundleMap().value(suggested));
        if (!pane) pane = panes.embeddedBundles().value(suggested);
        if (!pane) continue;
        rows.append({ pane->identifier, pane->navigationTitle().get(), pane->icon(), [suggested] {
                         // The name is captured by value because the selection runs later, when
                         // the row may be gone; confirm() can dismiss the window meanwhile.
                         lodrin::dispatch::mainAsync([suggested] {
                             sidebarServices().selectFromSidebar(suggested, NavigationMethods::searchSuggestion);
                         });
                     } });
    }
    return { SearchSuggestionsGroup {
        QStringLiteral("SUGGESTIONS"), localizedString(QStringLiteral("SEARCH_SUGGESTIONS")), rows } };
}

void SearchBar::Coordinator::dismissSuggestions()
{
    if (!m_parent || !m_controller) return;
    m_controller->removeOutsideClickMonitor();
    m_controller->close();
}

} // namespace tessary
