#pragma once
// Settings pages of the legacy panes: a form whose controls are bound to keys of the pane's preference
// domain. A change of a control is written at once; showing the page again (or synchronising) reads the
// values back, so whatever the user set comes back in the next session.
//
// Every bound control carries the dynamic property "settingsKey" (the key it stands for), which lets
// tools and tests find the settings of a page without knowing its layout.
//
// A pane's texts are written in English and shown in the user's language through localized().
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QSpinBox>
#include <QString>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace legacypanes {

inline constexpr char kSettingsKeyProperty[] = "settingsKey";

// The text in the user's language, from the pane's bundle: "Resources/<language>.lproj/
// Localizable.strings", a property-list dictionary from the English text to the text in that language.
// The language is chosen as for the bundle's name (the user's languages in their order, then English);
// a text the table lacks stays English.
inline QString localized(const char* english)
{
    static const QVariantMap table = [] {
        // The bundle holds this library (each pane has its own copy of this function and its data).
        static const char self = 0;
        Dl_info info {};
        if (!dladdr(&self, &info) || !info.dli_fname) return QVariantMap();
        const QString resources = QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath() + "/Resources/";
        for (const QString& language : QLocale::system().uiLanguages()) {
            QString underscored = language;
            underscored.replace('-', '_');
            for (const QString& name : { underscored, language, language.section(QRegularExpression("[-_]"), 0, 0) }) {
                if (name.isEmpty()) continue;
                if (name == QLatin1String("en")) return QVariantMap();
                const QString path = resources + name + ".lproj/Localizable.strings";
                if (!QFileInfo::exists(path)) continue;
                const std::optional<QVariant> read = lodrin::plist::readFile(path);
                if (read && read->typeId() == QMetaType::QVariantMap) return read->toMap();
            }
        }
        return QVariantMap();
    }();
    const QString text = QString::fromUtf8(english);
    const QVariant found = table.value(text);
    return found.typeId() == QMetaType::QString ? found.toString() : text;
}

class SettingsPage {
public:
    // The page of a domain; `title` heads it, `explanation` (optional) stands under the title.
    SettingsPage(const QString& domain, const QString& title, const QString& explanation)
        : m_domain(std::make_unique<lodrin::prefs::Domain>(domain))
    {
        m_page = new QWidget;
        m_page->setObjectName(domain);
        auto* outer = new QVBoxLayout(m_page);
        auto* heading = new QLabel;
        heading->setProperty(LDPrefPaneHeadingProperty, true);
        heading->setText(title);
        QFont font = heading->font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.3);
        heading->setFont(font);
        outer->addWidget(heading);
        if (!explanation.isEmpty()) {
            auto* text = new QLabel(explanation);
            text->setWordWrap(true);
            outer->addWidget(text);
        }
        m_form = new QFormLayout;
        outer->addLayout(m_form);
        outer->addStretch(1);
    }
    // Deletes the page first, so no control outlives the domain its bindings write to.
    ~SettingsPage() { delete m_page.data(); }
    SettingsPage(const SettingsPage&) = delete;
    SettingsPage& operator=(const SettingsPage&) = delete;

    // The page widget (the pane's main view); deleted with this object unless deleted before.
    QWidget* widget() const { return m_page; }
    lodrin::prefs::Domain& domain() { return *m_domain; }

    QCheckBox* addToggle(const QString& key, const QString& text, bool defaultValue)
    {
        auto* box = new QCheckBox(text);
        bind(box, key);
        m_refresh.push_back([this, box, key, defaultValue] {
            const QVariant v = m_domain->value(key);
            box->setChecked(v.typeId() == QMetaType::Bool ? v.toBool() : defaultValue);
        });
        QObject::connect(box, &QCheckBox::toggled, box, [this, key](bool on) { write(key, on); });
        m_form->addRow(box);
        return box;
    }

    // A choice among fixed values; the stored value is the choice's value, the shown one its text.
    QComboBox* addChoice(const QString& key, const QString& label,
        const std::vector<std::pair<QString, QString>>& choices, const QString& defaultValue)
    {
        auto* combo = new QComboBox;
        for (const auto& [value, text] : choices) {
            combo->addItem(text, value);
        }
        bind(combo, key);
        m_refresh.push_back([this, combo, key, defaultValue] {
            int index = combo->findData(m_domain->value(key).toString());
            if (index < 0) index = combo->findData(defaultValue);
            combo->setCurrentIndex(index);
        });
        QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this, combo, key](int index) {
            if (index >= 0) write(key, combo->itemData(index).toString());
        });
        m_form->addRow(label, combo);
        return combo;
    }

    QSpinBox* addNumber(const QString& key, const QString& label, int minimum, int maximum, int defaultValue,
        const QString& suffix = {})
    {
        auto* spin = new QSpinBox;
        spin->setRange(minimum, maximum);
        spin->setSuffix(suffix);
        bind(spin, key);
        m_refresh.push_back([this, spin, key, defaultValue] {
            bool ok = false;
            const qint64 v = m_domain->value(key).toLongLong(&ok);
            spin->setValue(ok ? static_cast<int>(v) : defaultValue);
        });
        QObject::connect(spin, &QSpinBox::valueChanged, spin, [this, key](int v) { write(key, qint64(v)); });
        m_form->addRow(label, spin);
        return spin;
    }

    QLineEdit* addText(const QString& key, const QString& label, const QString& placeholder)
    {
        auto* edit = new QLineEdit;
        edit->setPlaceholderText(placeholder);
        bind(edit, key);
        m_refresh.push_back([this, edit, key] { edit->setText(m_domain->value(key).toString()); });
        // Written when editing ends, not at every key stroke.
        QObject::connect(edit, &QLineEdit::editingFinished, edit, [this, edit, key] { write(key, edit->text()); });
        m_form->addRow(label, edit);
        return edit;
    }

    // A time of day, stored as minutes after midnight.
    QTimeEdit* addTime(const QString& key, const QString& label, int defaultMinutes)
    {
        auto* edit = new QTimeEdit;
        edit->setDisplayFormat("HH:mm");
        bind(edit, key);
        m_refresh.push_back([this, edit, key, defaultMinutes] {
            bool ok = false;
            const qint64 v = m_domain->value(key).toLongLong(&ok);
            const int minutes = ok && v >= 0 && v < 24 * 60 ? static_cast<int>(v) : defaultMinutes;
            edit->setTime(QTime(minutes / 60, minutes % 60));
        });
        QObject::connect(edit, &QTimeEdit::timeChanged, edit, [this, key](QTime t) {
            if (t.isValid()) write(key, qint64(t.hour() * 60 + t.minute()));
        });
        m_form->addRow(label, edit);
        return edit;
    }

    // Runs after every refresh (enabling controls that depend on others).
    void onRefresh(std::function<void()> fn) { m_afterRefresh.push_back(std::move(fn)); }

    // Reads the values again (after another process may have changed them) and shows them.
    void refresh(bool synchronize)
    {
        if (!m_page) return;
        if (synchronize) m_domain->synchronize();
        m_refreshing = true;
        for (const auto& fn : m_refresh) {
            fn();
        }
        m_refreshing = false;
        for (const auto& fn : m_afterRefresh) {
            fn();
        }
    }

private:
    void bind(QWidget* control, const QString& key)
    {
        control->setProperty(kSettingsKeyProperty, key);
        control->setObjectName(key);
    }

    void write(const QString& key, const QVariant& value)
    {
        if (m_refreshing) return; // showing a stored value is no change
        m_domain->setValue(key, value);
        for (const auto& fn : m_afterRefresh) {
            fn();
        }
    }

    std::unique_ptr<lodrin::prefs::Domain> m_domain;
    QPointer<QWidget> m_page;
    QFormLayout* m_form = nullptr;
    std::vector<std::function<void()>> m_refresh;
    std::vector<std::function<void()>> m_afterRefresh;
    bool m_refreshing = false;
};

// A legacy pane that shows one settings page: the page is built once, with the values read back
// whenever the pane is shown or reloaded.
class SettingsPagePane : public LDPreferencePane {
public:
    void didSelect() override
    {
        if (m_page) m_page->refresh(true);
    }

    void reloadMainViewWithCompletionBlock(ErrorCompletion completion) override
    {
        if (m_page) m_page->refresh(true);
        completion(std::nullopt);
    }

protected:
    // Builds the pane's page: its controls and what a refresh adjusts.
    virtual std::unique_ptr<SettingsPage> makePage() = 0;

    QWidget* loadMainView() override
    {
        m_page = makePage();
        m_page->refresh(false);
        return m_page->widget();
    }

private:
    std::unique_ptr<SettingsPage> m_page;
};

} // namespace legacypanes
