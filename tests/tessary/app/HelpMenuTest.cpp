// The Help menu: its items and titles, the links they open for a table of locales and model facts, and
// the help book through the desktop's handler or the bundled page.
#include "tessary/app/navigation/HelpMenu.h"
#include "tessary/app/navigation/DorvatVariantInfo.h"
#include "tessary/panes/Localization.h"

#include "Printing.h"
#include "ScopedEnv.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QUrlQuery>

using tessary::DorvatVariantInfo;
using tessary::HelpMenuItem;

namespace {

// The callbacks in `facts` capture the fixture and read its members when called, so a test can
// change `region` or `helpViewer` after building a DorvatVariantInfo. Such an object must not
// outlive the fixture.
class Help : public ::testing::Test {
protected:
    Help()
    {
        // Titles are compared as English text, so the locale is fixed first and the cache reset
        // after it; otherwise texts loaded under an earlier test's locale could be reused.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        tessary::resetLocalizationCache();
        facts.osVersion = "12.8.0";
        // The space, "&" and "#" are deliberate: left unencoded in a link, "&" would start another
        // parameter and "#" would start the fragment.
        facts.configCode = "X1 Carbon & Co#9";
        facts.modelName = [this] { return model; };
        facts.preferredLanguages = [this] { return languages; };
        facts.regionCode = [this] { return region; };
        // Records the link in place of opening it, and reports success.
        facts.openURL = [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
        facts.hasHelpViewer = [this] { return helpViewer; };
    }
    ~Help() override
    {
        QLocale::setDefault(QLocale::system());
        tessary::resetLocalizationCache();
    }

    // The query of the last link opened, value by name.
    QString lastQuery(const QString& name) const
    {
        // Needs at least one opened link, since last() on an empty list is invalid. Full decoding
        // lets a test compare with the plain value, "&" and "#" included.
        return QUrlQuery(opened.last()).queryItemValue(name, QUrl::FullyDecoded);
    }

    // Members are initialised before the constructor's body runs and destroyed after the
    // destructor's, so the staged root is in place for both cache resets.
    ScopedEnv stagedRoot { "LODRIN_ROOT", TESSARY_STAGED_ROOT };
    DorvatVariantInfo::Facts facts;
    QString model = "Lapdrel Pro";
    QStringList languages { "fr-CA", "en" };
    QString region = "CA";
    bool helpViewer = false;
    QList<QUrl> opened;
};

} // namespace

TEST(HelpLocale, LanguageAndRegionOfTheLinks)
{
    struct Case {
        QStringList languages;
        QString region;
        QString code;
    };
    // Only the first language counts, and it keeps its own region: "de-DE" with "AT" gives
    // "de-DE_AT". An empty list falls back to "en" and an empty region to "US", each independently
    // of the other.
    const Case cases[] = {
        { { "fr-CA", "en" }, "CA", "fr-CA_CA" },
        { {}, "", "en_US" },
        { { "de-DE" }, "AT", "de-DE_AT" },
        { { "pt-BR" }, "", "pt-BR_US" },
        { {}, "JP", "en_JP" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(DorvatVariantInfo::localeCode(c.languages, c.region), c.code);
}

// The links of the locale the user's environment gives (LANG; unset LANG is the C locale).
TEST(HelpLocale, TheLinksFollowTheEnvironmentsLocale)
{
    const struct {
        const char* locale;
        // The code; a real locale's language may come in a longer form of its own ("en-Latn-GB").
        QRegularExpression code;
    } cases[] = {
        { "C.UTF-8", QRegularExpression("^en_US$") },
        { "C", QRegularExpression("^en_US$") },
        { "POSIX", QRegularExpression("^en_US$") },
        { "en_GB.UTF-8", QRegularExpression("^en-[A-Za-z-]+_GB$") },
        { "de_AT.UTF-8", QRegularExpression("^de-[A-Za-z-]+_AT$") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Set before the facts are built, because no language or region callback is supplied below
        // and the code must come from the default locale.
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        DorvatVariantInfo::Facts facts;
        facts.osVersion = "12.8.0";
        facts.configCode = "";
        DorvatVariantInfo info(facts);
        EXPECT_TRUE(c.code.match(info.localeCode()).hasMatch()) << info.localeCode().toStdString();
    }
    // This test has no fixture to put the locale back, so it does so itself for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
}

TEST_F(Help, EachItemOpensItsPageWithTheComputersFacts)
{
    DorvatVariantInfo info(facts);
    struct Case {
        HelpMenuItem item;
        QString page;
        QString key;
        QString value;
    };
    // Two items share the page "psp" and differ in what they send: one the system version as
    // "osver", the other the configuration code as "cc".
    const Case cases[] = {
        { HelpMenuItem::userManual, "cpuuserguides", "cc", "X1 Carbon & Co#9" },
        { HelpMenuItem::lodrinSupport, "psp", "osver", "12.8.0" },
        { HelpMenuItem::lapdrelSpecs, "cpuspec", "cc", "X1 Carbon & Co#9" },
        { HelpMenuItem::hardwareSupport, "psp", "cc", "X1 Carbon & Co#9" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page.toStdString() + " " + c.key.toStdString());
        tessary::perform(c.item, info);
        const QUrl& url = opened.last();
        EXPECT_EQ(url.scheme(), "https");
        EXPECT_FALSE(url.host().isEmpty());
        EXPECT_EQ(url.path(), "/sp/index");
        EXPECT_EQ(url.fragment(), QString()) << "a value cannot end the link early";
        // The three are "page", "lang" and the case's own key; an unencoded "&" in the
        // configuration code would raise the count.
        EXPECT_EQ(QUrlQuery(url).queryItems().size(), 3) << "nor add parameters";
        EXPECT_EQ(lastQuery("page"), c.page);
        EXPECT_EQ(lastQuery(c.key), c.value);
        EXPECT_EQ(lastQuery("lang"), "fr-CA_CA");
    }

    // A change of region reaches the next link without a restart.
    region = "FR";
    // The same `info` is used again, so the region has to be read for each link. The language list
    // is unchanged, hence only the suffix moves, from "fr-CA_CA" to "fr-CA_FR".
    tessary::perform(HelpMenuItem::lodrinSupport, info);
    EXPECT_EQ(lastQuery("lang"), "fr-CA_FR");
}

TEST_F(Help, TitlesNameTheModel)
{
    DorvatVariantInfo info(facts);
    EXPECT_EQ(tessary::title(HelpMenuItem::lapdrelSpecs, info), "Lapdrel Pro Specifications");
    model.clear();
    DorvatVariantInfo unnamed(facts);
    // An empty model name leaves the leading space in the title, as nothing trims it.
    EXPECT_EQ(tessary::title(HelpMenuItem::lapdrelSpecs, unnamed), " Specifications");
    EXPECT_EQ(tessary::title(HelpMenuItem::userManual, info), "User Manual");

    QMenu menu;
    QAction* about = menu.addAction("About");
    // The items go in before `about`, which therefore stays last and is counted in the seven
    // entries below. Three entries come before the separator at index 3.
    tessary::addHelpMenuItems(&menu, about);
    QStringList texts;
    for (QAction* action : menu.actions())
        texts.append(action->isSeparator() ? "|" : action->text());
    EXPECT_EQ(texts.size(), 7);
    EXPECT_EQ(texts[3], "|") << texts.join(", ").toStdString();
    EXPECT_EQ(texts.last(), "About");
}

TEST_F(Help, TheHelpBookOpensInTheDesktopsViewerOrAsTheBundledPage)
{
    DorvatVariantInfo info(facts);
    tessary::perform(HelpMenuItem::lodrinHelp, info);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_TRUE(opened.last().isLocalFile());
    EXPECT_TRUE(QFileInfo::exists(opened.last().toLocalFile())) << opened.last().toString().toStdString();

    // The viewer's presence is asked again on each request, so the same `info` now switches from
    // the local file to a "help" link.
    helpViewer = true;
    tessary::perform(HelpMenuItem::lodrinHelp, info);
    EXPECT_EQ(opened.last().scheme(), "help");

    // Whether the desktop has a viewer is read from its MIME associations.
    testsupport::TempRoot home;
    const QString config = home.mkdir("~/config");
    const QString data = home.mkdir("~/data");
    // Both the home and the system-wide search paths point into the temporary root, so
    // associations installed on the machine running the test cannot change the answers.
    ScopedEnv configHome { "XDG_CONFIG_HOME", config.toLocal8Bit().constData() };
    ScopedEnv configDirs { "XDG_CONFIG_DIRS", config.toLocal8Bit().constData() };
    ScopedEnv dataHome { "XDG_DATA_HOME", data.toLocal8Bit().constData() };
    ScopedEnv dataDirs { "XDG_DATA_DIRS", data.toLocal8Bit().constData() };
    // A failed ASSERT_TRUE in here returns from the lambda only, not from the test. The file is
    // flushed and closed as the lambda ends, so the next check reads its full text.
    auto write = [](const QString& path, const QByteArray& text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    };
    EXPECT_FALSE(DorvatVariantInfo::desktopHandlesScheme("help"));
    // Naming the scheme is not enough: an entry under the removed associations does not count as a
    // handler.
    write(config + "/mimeapps.list", "[Removed Associations]\nx-scheme-handler/help=viewer.desktop\n");
    EXPECT_FALSE(DorvatVariantInfo::desktopHandlesScheme("help"));
    // No viewer.desktop is written, so the listing alone decides. The answer changes within one
    // process, so it cannot be kept from the earlier calls.
    write(data + "/applications/mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/help=viewer.desktop;\n");
    EXPECT_TRUE(DorvatVariantInfo::desktopHandlesScheme("help"));
    // The scheme has to match as a whole: "ghelp" ends in "help" but has no entry of its own.
    EXPECT_FALSE(DorvatVariantInfo::desktopHandlesScheme("ghelp"));
}
