#pragma once
// One application for a whole test binary, as in the real program: the application object on the
// staged default root, with a home of its own and real extension processes, its window offscreen. A
// binary registers one with ::testing::AddGlobalTestEnvironment(); prepareHome() adds what its tests
// need in the home before the application starts.
//
// At the end it lets the search index finish: the extensions' search items are read and filed on
// threads that the end of the process does not wait for, so the process must not end while they work.
#include "ScopedEnv.h"
#include "Waiter.h"

#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/shared/PaneIdentifiers.h"
#include "tessary/search/SXIndexer.h"
#include "tessary/sidebar/model/SidebarItemModel.h"
#include "tessary/sidebar/model/SidebarViewModel.h"
#include "tessary/sidebar/views/SidebarListModel.h"
#include "tessary/sidebar/views/SidebarView.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Icons.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

class StagedAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_root = std::make_unique<ScopedEnv>("LODRIN_ROOT", TESSARY_STAGED_ROOT);
        m_homeEnv = std::make_unique<ScopedEnv>("LODRIN_HOME", m_home.path());
        prepareHome(m_home.path());
        // The icons of content types, as the application object of the program sets them up.
        lodrin::ui::setUpIconTheme();
        app = std::make_unique<tessary::VelvixApp>();
        app->launch();
    }
    void TearDown() override
    {
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        app.reset();
        // The items of the extensions filed (a word of the Network pane's search terms is found), and
        // every write submitted made.
        const auto filed = [] {
            testsupport::Waiter<bool> answer;
            const auto query = tessary::SXIndexer::shared().query(
                QStringLiteral("hotspot"), [&answer](const auto& found) { answer.set(!found.isEmpty()); });
            return answer.wait(std::chrono::seconds(10)).value_or(false);
        };
        EXPECT_TRUE(QTest::qWaitFor(filed, 30000));
        testsupport::Waiter<bool> written;
        tessary::SXIndexer::shared().applyChanges({}, [&written](const auto&) { written.set(true); });
        EXPECT_TRUE(written.wait());
    }

    std::unique_ptr<tessary::VelvixApp> app;

protected:
    virtual void prepareHome(const QString&) { }

private:
    QTemporaryDir m_home;
    std::unique_ptr<ScopedEnv> m_root;
    std::unique_ptr<ScopedEnv> m_homeEnv;
};

// Whether the application's window shows the pane's own content (its page drawn, its placeholder, its
// legacy view).
inline bool windowShowsPane(tessary::VelvixApp& app, const QString& identifier)
{
    tessary::PreferencePaneView& paneView = app.contentView().paneView();
    const tessary::SettingsBundleRef shown = paneView.bundle();
    return shown && shown->identifier == identifier && paneView.showsPaneContent();
}

// The rows of the window's sidebar, section by section, each by its pane (a personality row by its host).
inline QList<QStringList> sidebarRowsByPane(tessary::VelvixApp& app)
{
    const tessary::SidebarListModel& list = app.contentView().sidebar().listModel();
    QList<QStringList> sections;
    for (int section = 0; section < list.rowCount(); ++section) {
        QStringList rows;
        const QModelIndex parent = list.index(section, 0);
        for (int row = 0; row < list.rowCount(parent); ++row) {
            const QString id = list.index(row, 0, parent).data(tessary::SidebarItemModel::IdentifierRole).toString();
            rows << tessary::hostIdentifier(id).value_or(id);
        }
        sections << rows;
    }
    return sections;
}

// Whether the sidebar shows its whole list with the rows of the staged root that come after the first
// ones, each in its own time: the account's first (its pane's extension publishes it), the headphones'
// (their extension first says whether they are there) and the legacy panes' (loaded last). A test that
// reads the whole list, or its first or last row, waits for this.
inline bool sidebarShowsItsLateRows(tessary::VelvixApp& app)
{
    if (!tessary::SidebarViewModel::shared().searchStringIsEmpty()) return false;
    const QList<QStringList> sections = sidebarRowsByPane(app);
    if (sections.isEmpty() || sections.first().isEmpty() || sections.first().first() != tessary::accountPaneIdentifier)
        return false;
    QStringList rows;
    for (const QStringList& section : sections)
        rows << section;
    for (const char* late : { "com.kelvane.HeadphoneSettings", "com.kelvane.Brevanto", "org.example.QuietHours" }) {
        if (!rows.contains(QLatin1String(late))) return false;
    }
    return true;
}

// Writes a picture of the window, with a sheet on it drawn where it stands, to
// "<build>/screenshots/<name>.png" for people to look at. Answers the file's path.
inline QString saveScreenshot(const QString& name, QWidget& window, QWidget* sheet = nullptr)
{
    QImage picture = window.grab().toImage();
    if (sheet && sheet->isVisible()) {
        QPainter painter(&picture);
        const QPoint at = sheet->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
        painter.drawPixmap(at, sheet->grab());
    }
    const QString folder = QString::fromLocal8Bit(qgetenv("TESSARY_BINARY_DIR")) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    picture.save(path);
    return path;
}

// Selects the pane through the pane center and waits until the window shows it.
inline ::testing::AssertionResult selectPaneAndWait(
    tessary::VelvixApp& app, const QString& identifier, int limitMs = 30000)
{
    tessary::PPCenter::shared().select(identifier, nullptr);
    if (QTest::qWaitFor([&] { return windowShowsPane(app, identifier); }, limitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the window does not show " << identifier.toStdString();
}
