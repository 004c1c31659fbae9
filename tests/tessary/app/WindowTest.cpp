// The application in this process on the staged default root, with a home of its own and real
// extension processes, its window offscreen: what the window shows as panes are chosen, disabled, fail
// or need an account, how a sheet holds back links from outside, and how the width limits follow the
// pane.
#include "ScopedEnv.h"

#include "tessary/app/AlertManager.h"
#include "tessary/app/ContentView.h"
#include "tessary/app/KelvaneAccountAlertManager.h"
#include "tessary/app/PaneToolbar.h"
#include "tessary/app/PreferencePaneView.h"
#include "tessary/app/ToolbarManager.h"
#include "tessary/app/VelvixApp.h"
#include "tessary/center/PPCenter.h"

#include "lodrin/extensions/ExtensionProcessManager.h"
#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/Beep.h"
#include "lodrin/ui/Window.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

using namespace tessary;
using lodrin::extensions::SettingsExtensionHostView;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kAppearance = QStringLiteral("com.kelvane.Appearance-Settings.extension");
const QString kNetwork = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kDisplays = QStringLiteral("com.kelvane.Displays-Settings.extension");
const QString kFamily = QStringLiteral("com.kelvane.Family-Settings.extension");
// A third-party legacy pane that needs the wide layout, installed for the user (see below).
const QString kWidePane = QStringLiteral("org.example.WideHours");
constexpr int kLimit = 30000;

// Copies the root's third-party legacy pane into the home under another identifier, asking for a
// content width that only the legacy layout gives.
void installWidePane(const QString& home)
{
    const QString source = kStagedRoot + QStringLiteral("/Library/PreferencePanes/QuietHours.prefPane");
    const QString target = home + QStringLiteral("/Library/PreferencePanes/WideHours.prefPane");
    QDir().mkpath(target + QStringLiteral("/Resources/en.lproj"));
    QFile::copy(source + QStringLiteral("/QuietHours.so"), target + QStringLiteral("/QuietHours.so"));
    QFile::copy(source + QStringLiteral("/Resources/en.lproj/InfoPlist.strings"),
        target + QStringLiteral("/Resources/en.lproj/InfoPlist.strings"));
    QFile in(source + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QString info = QString::fromUtf8(in.readAll());
    info.replace(QStringLiteral("org.example.QuietHours"), kWidePane)
        .replace(QStringLiteral("<integer>420</integer>"), QStringLiteral("<integer>800</integer>"))
        .replace(QStringLiteral("quiethours"), QStringLiteral("widehours"));
    QFile out(target + QStringLiteral("/Info.plist"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(info.toUtf8());
}

// One application for the whole binary, as in the real program.
class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        m_root = std::make_unique<ScopedEnv>("LODRIN_ROOT", kStagedRoot);
        m_homeEnv = std::make_unique<ScopedEnv>("LODRIN_HOME", m_home.path());
        installWidePane(m_home.path());
        lodrin::ui::setBeepSoundForTesting([this] { ++beeps; });
        app = std::make_unique<VelvixApp>();
        app->launch();
    }
    void TearDown() override
    {
        lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
        app.reset();
        lodrin::ui::setBeepSoundForTesting({});
    }

    std::unique_ptr<VelvixApp> app;
    int beeps = 0;

private:
    QTemporaryDir m_home;
    std::unique_ptr<ScopedEnv> m_root;
    std::unique_ptr<ScopedEnv> m_homeEnv;
};

AppEnvironment* g_environment = static_cast<AppEnvironment*>(::testing::AddGlobalTestEnvironment(new AppEnvironment));

class WindowTest : public ::testing::Test {
protected:
    VelvixApp& app() { return *g_environment->app; }
    PPCenter& center() { return PPCenter::shared(); }
    ContentView& content() { return app().contentView(); }
    PreferencePaneView& paneView() { return content().paneView(); }

    // The window shows the pane's own content (its page drawn, its placeholder, its legacy view).
    bool shows(const QString& identifier)
    {
        const SettingsBundleRef shown = paneView().bundle();
        return shown && shown->identifier == identifier && paneView().showsPaneContent();
    }
    void showPane(const QString& identifier)
    {
        center().select(identifier, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return shows(identifier); }, kLimit)) << identifier.toStdString();
    }

    void SetUp() override
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().isVisible() && center().sidebarIsReady(); }, kLimit));
    }
};

} // namespace

TEST_F(WindowTest, TheInitialPaneIsDrawnFromItsExtensionProcess)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kAppearance); }, kLimit));
    EXPECT_EQ(paneView().content(), PreferencePaneView::Content::extensionHost);
    const auto controller = paneView().hostView()->controller();
    ASSERT_TRUE(controller->extension());
    EXPECT_EQ(controller->extension()->id(), kAppearance);
    ASSERT_TRUE(controller->currentPage());
    EXPECT_FALSE(controller->currentPage()->groups.isEmpty());
    // Drawn by an extension process of its own.
    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(kAppearance);
    ASSERT_TRUE(peer);
    EXPECT_GT(peer->pid, 0);
    // The pane's title in the toolbar and the window's title.
    EXPECT_FALSE(content().toolbar().title().isEmpty());
    EXPECT_EQ(app().window().windowTitle(), content().toolbar().title());
    EXPECT_EQ(app().window().size().width(), standardContentWidth());
}

TEST_F(WindowTest, ChoosingAnotherPaneHostsIt)
{
    showPane(kNetwork);
    EXPECT_EQ(paneView().hostView()->controller()->extension()->id(), kNetwork);
    showPane(kDisplays);
    EXPECT_EQ(center().currentBundleFinal().get()->identifier, kDisplays);
}

TEST_F(WindowTest, APaneThePolicyDisablesShowsItsPlaceholder)
{
    showPane(kNetwork);
    const SettingsBundleRef pane = center().ppBundleMap().value(kDisplays);
    ASSERT_TRUE(pane);
    center().setPolicyDisabled(pane, true);
    center().select(kDisplays, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return paneView().bundle() == pane
                && paneView().content() == PreferencePaneView::Content::disabledPlaceholder;
        },
        kLimit));
    const auto* title = paneView().placeholder()->findChild<QLabel*>(QStringLiteral("disabledTitle"));
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->text().contains(pane->iconLabel.get()));
    EXPECT_TRUE(paneView().title().contains(paneView().bundle()->navigationTitle.get()));
    center().setPolicyDisabled(pane, false);
    showPane(kNetwork);
}

TEST_F(WindowTest, APaneWhoseExtensionFailsShowsTheAlert)
{
    showPane(kNetwork);
    const auto peer = lodrin::extensions::ExtensionProcessManager::shared().peer(kNetwork);
    ASSERT_TRUE(peer);
    ::kill(pid_t(peer->pid), SIGKILL);

    ASSERT_TRUE(QTest::qWaitFor([&] { return content().alert() && content().alert()->isVisible(); }, kLimit));
    EXPECT_TRUE(AlertManager::shared().isPresented().get());
    EXPECT_EQ(content().alert()->text(), AlertManager::shared().title().get());
    EXPECT_TRUE(ToolbarManager::shared().isSheetPresented.get());

    // Its one button dismisses it.
    QTest::mouseClick(content().alert()->button(QMessageBox::Ok), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content().alert(); }, kLimit));
    EXPECT_FALSE(AlertManager::shared().isPresented().get());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !ToolbarManager::shared().isSheetPresented.get(); }, kLimit));
    showPane(kDisplays);
}

TEST_F(WindowTest, TheSignInSheetHoldsBackLinksAndLeadsToTheAccountPane)
{
    showPane(kDisplays);
    center().select(kFamily, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return content().signInSheet() && content().signInSheet()->isVisible(); }, kLimit));
    KelvaneIDSignupAlert* sheet = content().signInSheet();
    // The pane's own texts, from its extension's strings.
    EXPECT_EQ(sheet->titleText(), QStringLiteral("Sign in to use Family"));
    EXPECT_FALSE(sheet->explanationText().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolbarManager::shared().isSheetPresented.get(); }, kLimit));

    // A link from outside while the sheet is up: a beep, and the pane center never hears of it. (The
    // network pane takes links from outside.)
    const int beeps = g_environment->beeps;
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    EXPECT_EQ(g_environment->beeps, beeps + 1);
    QTest::qWait(200); // nothing is to come: give a stray request the chance to show
    EXPECT_EQ(center().currentBundle()->identifier, kDisplays);
    EXPECT_EQ(paneView().bundle()->identifier, kDisplays);

    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("signIn")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(KelvaneAccountAlertManager::accountPaneIdentifier); }, kLimit));
    EXPECT_FALSE(KelvaneAccountAlertManager::shared().isPresented().get());
    EXPECT_EQ(KelvaneAccountAlertManager::shared().requestingBundle().get(), nullptr);
    EXPECT_FALSE(ToolbarManager::shared().isSheetPresented.get());

    // Without a sheet a link goes to the pane center.
    content().handleOpenURL(QStringLiteral("x-kelvane.pravell:") + kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shows(kNetwork); }, kLimit));
    EXPECT_EQ(g_environment->beeps, beeps + 1);
}

TEST_F(WindowTest, TheWidthLimitsFollowTheLegacyLayout)
{
    showPane(kWidePane);
    EXPECT_EQ(paneView().content(), PreferencePaneView::Content::legacy);
    ASSERT_TRUE(QTest::qWaitFor([&] { return center().usesLegacyWidth().get(); }, kLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().minimumWidth() == 884; }, kLimit));
    EXPECT_EQ(app().window().maximumWidth(), 884);
    EXPECT_EQ(app().window().width(), 884);

    showPane(kNetwork);
    ASSERT_TRUE(QTest::qWaitFor([&] { return app().window().maximumWidth() == standardContentWidth(); }, kLimit));
    EXPECT_EQ(app().window().minimumWidth(), standardContentWidth());
    EXPECT_EQ(app().window().width(), standardContentWidth());
}
