#pragma once
// SearchBar: a single-line search field of the application that offers the suggested panes
// (SearchSuggestionsModel) in a suggestions window (SearchSuggestionsController). When the field gains
// focus while its text is empty the window opens below it; while it is open, the arrow keys, Return
// and Escape typed in the field steer it; typing closes it. The text is at most 32 characters.
//
// The field's text is bound to a string its owner keeps: typing reports each change with
// searchTextChanged(); the owner pushes its value back with setSearchText(), of which only an empty
// text reaches the field (an outside reset clears it). An optional confirm action receives Return,
// and Down arrow when no suggestions are shown; its answer says whether it handled the key.
//
// Choosing a suggestion selects its pane through the sidebar's list selection, reported as reached
// by "Search Suggestion".
//
// Main thread only.
#include "SearchSuggestionsController.h"

#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessary {

class PPCenter;
class SearchSuggestionsModel;

// What the field tells its delegate while the user edits it.
class SearchFieldDelegate {
public:
    virtual ~SearchFieldDelegate() = default;
    virtual void controlTextDidChange(const QString& text) = 0;
    virtual void controlTextDidEndEditing() = 0;
    // A command typed in the field ("moveDown:", "moveUp:", "insertNewline:", "cancelOperation:",
    // "moveToBeginningOfDocument:", "moveToEndOfDocument:"); true when the delegate handled it and
    // the field must not.
    virtual bool doCommandBy(const QString& selector) = 0;
};

class FocusableSearchFieldDelegate {
public:
    virtual ~FocusableSearchFieldDelegate() = default;
    // The field is about to take the keyboard focus.
    virtual void searchFieldDidBecomeFirstResponder() = 0;
};

// A line edit that reports gaining focus (unless a deep link is being opened) and passes the typed
// commands to its delegate first.
class FocusableSearchField : public QLineEdit {
public:
    explicit FocusableSearchField(QWidget* parent = nullptr);

    std::weak_ptr<SearchFieldDelegate> delegate;
    // Whether the pane center is opening a deep link just now.
    std::function<bool()> openingDeepLink;

    // The command a key press stands for, or an empty string.
    static QString commandFor(const QKeyEvent* event);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

class SearchBar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The pane center whose panes are suggested; the shared one when null. Not owned.
        PPCenter* center = nullptr;
        // The suggested panes; the shared model when null. Not owned.
        SearchSuggestionsModel* model = nullptr;
    };

    class Coordinator;

    explicit SearchBar(std::function<bool()> confirmAction = {}, QWidget* parent = nullptr);
    SearchBar(Options options, std::function<bool()> confirmAction, QWidget* parent = nullptr);
    ~SearchBar() override;

    // The bound text.
    QString searchText() const { return m_searchText; }
    // The owner's value of the bound text.
    void setSearchText(const QString& text);

    FocusableSearchField* field() const { return m_field; }
    Coordinator& coordinator() const { return *m_coordinator; }

signals:
    void searchTextChanged(const QString& text);

private:
    friend class Coordinator;
    void setBoundText(const QString& text);

    QString m_searchText;
    std::function<bool()> m_confirmAction;
    FocusableSearchField* m_field = nullptr;
    std::shared_ptr<Coordinator> m_coordinator;
};

// The field's delegate and the suggestions window's delegate.
class SearchBar::Coordinator : public SearchFieldDelegate,
                               public FocusableSearchFieldDelegate,
                               public SearchSuggestionsDelegate,
                               public std::enable_shared_from_this<SearchBar::Coordinator> {
public:
    Coordinator(SearchBar& parent, PPCenter* center, SearchSuggestionsModel* model);
    ~Coordinator() override;

    // SearchFieldDelegate
    void controlTextDidChange(const QString& text) override;
    void controlTextDidEndEditing() override;
    bool doCommandBy(const QString& selector) override;
    // FocusableSearchFieldDelegate
    void searchFieldDidBecomeFirstResponder() override;
    // SearchSuggestionsDelegate
    QList<SearchSuggestionsGroup> suggestionGroups() override;
    void dismissSuggestions() override;

    // Offers the suggestions below the field; true when they were offered to a field on screen.
    bool showSuggestions();

    SearchSuggestionsController* searchSuggestionsController() const { return m_controller.get(); }

private:
    PPCenter& center() const;
    SearchSuggestionsModel& model() const;

    QPointer<SearchBar> m_parent;
    PPCenter* m_center = nullptr;
    SearchSuggestionsModel* m_model = nullptr;
    std::unique_ptr<SearchSuggestionsController> m_controller;
};

} // namespace tessary
