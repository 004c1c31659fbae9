/*
 * Checks how a feedback draft becomes a tap-to-trekko URL, and how the view model chooses the
 * draft for the pane on screen. Drafts come from the view model's factories or are filled in field
 * by field; their query items are compared directly and again after decoding the finished URL,
 * which covers the texts and the escaping separately. A launch answers later through a callback,
 * so the tests that launch wait on the event loop. The component list is read from a property list
 * below a temporary root, and its entries then decide which component a pane's draft names.
 */
#include "tessary/diagnostics/TapToTrekkoDraft.h"
#include "tessary/diagnostics/TapToTrekkoViewModel.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"

#include "TempDir.h"
#include "UrlCatcher.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <QTest>

using tessary::TapToTrekkoDraft;
using tessary::TapToTrekkoViewModel;
using Item = TapToTrekkoDraft::QueryItem;
using Error = TapToTrekkoDraft::TapToTrekkoError;

namespace {

// The items a URL's query holds, decoded.
QList<Item> decodedItems(const QUrl& url)
{
    QList<Item> items;
    // The split on "&" and "=" comes before the percent decoding, so an escaped separator stays
    // inside its value: "Title=a%26Keywords%3D1" gives one item, Title with "a&Keywords=1".
    // Decoding first would make two items of it.
    for (const QByteArray& part : url.query(QUrl::FullyEncoded).toLatin1().split('&')) {
        const qsizetype equals = part.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(equals < 0 ? part : part.left(equals));
        // An item without "=" has no value, while "Title=" has an empty one; the comparisons below
        // tell the two apart. Only the first "=" divides the part, and later ones belong to the
        // value.
        if (equals < 0) {
            items.append({ name, std::nullopt });
        } else {
            items.append({ name, QUrl::fromPercentEncoding(part.mid(equals + 1)) });
        }
    }
    return items;
}

} // namespace

TEST(TapToTrekkoDraft, WritesTheQueryItemsInOrder)
{
    const TapToTrekkoDraft app = TapToTrekkoViewModel::settingsAppDraft();
    // Title and Description stand here with empty values because this draft sets them to empty
    // strings. A field that is not set gives no item at all, as the sparse draft below shows.
    EXPECT_EQ(app.url()->toString(QUrl::FullyEncoded),
        "tap-to-trekko://new?ComponentID=219293&ComponentName=Tessary%20App&ComponentVersion=Lodrin&Title=&"
        "Description=&DeleteOnAttach=0&IncludeDevicePrefixInTitle=0");

    TapToTrekkoDraft everything;
    everything.bundleID = "com.kelvane.A";
    everything.component = TapToTrekkoDraft::Component { -5, "Name", "1.0" };
    everything.classification = TapToTrekkoDraft::Classification::crashHangDataLoss;
    everything.reproducibility = TapToTrekkoDraft::Reproducibility::iDidntTry;
    everything.title = "T";
    everything.problemDescription = "D";
    everything.keywords = { 12, 345 };
    // Month, day, hour, minute and second all have one digit, so the expected 2024.03.09_07-05-03
    // also shows the padding with zeros.
    everything.timeOfIssue = QDateTime(QDate(2024, 3, 9), QTime(7, 5, 3));
    everything.attachments = { QUrl::fromLocalFile("/tmp/a b.log"), QUrl::fromLocalFile("/tmp/ü.txt") };
    everything.extensionIdentifiers = { "x.one", "x.two" };
    everything.deleteOnAttach = true;
    everything.deviceIDs = { "id1" };
    everything.deviceClasses = { TapToTrekkoDraft::DeviceClass::fennic, TapToTrekkoDraft::DeviceClass::dorvat };
    everything.deviceModels = { "M1", "M2" };
    // Nearby is named first here but the expected text is "Castrel,Nearby", so the order of these
    // names does not follow the initializer. The device classes above do keep the order they were
    // given in.
    everything.remoteDeviceSelections
        = { TapToTrekkoDraft::RemoteDeviceSelections::nearby, TapToTrekkoDraft::RemoteDeviceSelections::castrel };
    everything.includeDevicePrefixInTitle = true;
    everything.autoDiagnostics = TapToTrekkoDraft::AutoDiagnostics::remoteDiagnosticsOnly;
    // The lists are compared position by position, so the order of these rows is checked as well
    // as their texts.
    const QList<Item> expected {
        { "BundleID", "com.kelvane.A" },
        { "ComponentID", "-5" },
        { "ComponentName", "Name" },
        { "ComponentVersion", "1.0" },
        { "Classification", "Crash/Hang/Data Loss" },
        { "Reproducibility", "I Didn't Try" },
        { "Title", "T" },
        { "Description", "D" },
        { "Keywords", "12,345" },
        { "TimeOfIssue", "2024.03.09_07-05-03" },
        { "Attachments", "/tmp/a b.log,/tmp/ü.txt" },
        { "ExtensionIdentifiers", "x.one,x.two" },
        { "DeleteOnAttach", "1" },
        { "DeviceIDs", "id1" },
        { "DeviceClasses", "Fennic,Dorvat" },
        { "DeviceModels", "M1,M2" },
        { "RemoteDeviceSelections", "Castrel,Nearby" },
        { "IncludeDevicePrefixInTitle", "1" },
        { "AutoDiagnostics", "-1" },
    };
    EXPECT_EQ(everything.queryItems(), expected);
    // The second comparison goes through the URL and back. It catches wrong escaping, such as that
    // of the space and the "ü" in the attachment paths, which the first one cannot see.
    EXPECT_EQ(decodedItems(*everything.url()), expected);

    TapToTrekkoDraft sparse;
    // The bits 32 and 64 give no names, yet the item is written with an empty value because the
    // field is set. The two Boolean items appear as 0 although nothing here sets them.
    sparse.remoteDeviceSelections = TapToTrekkoDraft::RemoteDeviceSelections(32 | 64);
    sparse.autoDiagnostics = TapToTrekkoDraft::AutoDiagnostics::skipsVeskan;
    EXPECT_EQ(sparse.queryItems(),
        (QList<Item> { { "DeleteOnAttach", "0" }, { "RemoteDeviceSelections", "" },
            { "IncludeDevicePrefixInTitle", "0" }, { "AutoDiagnostics", "0" } }));
}

// Puts each text into two items, the bundle identifier and the description of a search draft. A
// separator that was not escaped would cut one item short or add another, and the decoded list
// would no longer match.
TEST(TapToTrekkoDraft, HostileTextsStayInsideTheirItem)
{
    const QString hostile[] = {
        "a&Keywords=1",
        "x=y",
        "#fragment",
        "plus+sign and %41 percent",
        "line\nbreak\ttab",
        "é ü 漢字 🙂",
        "semi;colon/slash?query",
        QString("nul") + QChar(0) + "inside",
        "'quotes\" <tags>",
        "",
    };
    // "&" and "=" may occur only as separators and "%" only as the start of an escape. "+" is not
    // in the set because form decoders read it as a space, so "plus+sign" has to arrive with its
    // plus escaped.
    static const QRegularExpression allowed("^[A-Za-z0-9._~%&=-]*$");
    for (const QString& text : hostile) {
        SCOPED_TRACE(text.toStdString());
        TapToTrekkoDraft draft = TapToTrekkoViewModel::searchDraft(text);
        draft.bundleID = text;
        const auto url = draft.url();
        // An assertion, not an expectation, because the lines below dereference the optional.
        ASSERT_TRUE(url);
        const QString query = url->query(QUrl::FullyEncoded);
        EXPECT_TRUE(allowed.match(query).hasMatch()) << query.toStdString();
        EXPECT_EQ(decodedItems(*url), draft.queryItems());
    }
}

// List fields are joined with commas, so an element "x,two" would read back as the two elements
// "x" and "two". The draft therefore gives no URL instead of an ambiguous one.
TEST(TapToTrekkoDraft, RefusesListElementsWithACommaAndLogsIt)
{
    const std::function<void(TapToTrekkoDraft&)> setters[] = {
        [](TapToTrekkoDraft& d) {
            d.extensionIdentifiers = { "x.one", "x,two" };
        },
        [](TapToTrekkoDraft& d) { d.deviceIDs = { "a,b" }; },
        [](TapToTrekkoDraft& d) { d.deviceModels = { "M,1" }; },
        [](TapToTrekkoDraft& d) { d.attachments = { QUrl::fromLocalFile("/tmp/a,b.log") }; },
    };
    for (const auto& set : setters) {
        lodrin::log::LogCapture capture;
        // Each round starts from a fresh draft that is known to give a URL, so the refusal comes
        // from the one list the setter fills.
        TapToTrekkoDraft draft = TapToTrekkoViewModel::settingsAppDraft();
        set(draft);
        // Preset to the other error, so that finding invalidURL afterwards proves that url() wrote
        // it.
        Error error = Error::failedToLaunch;
        EXPECT_FALSE(draft.url(&error));
        EXPECT_EQ(error, Error::invalidURL);
        EXPECT_TRUE(capture.contains("Unable to construct URL from query items"));
    }
    // A comma in a text field is only text.
    TapToTrekkoDraft draft = TapToTrekkoViewModel::searchDraft("a,b");
    EXPECT_TRUE(draft.url());
}

TEST(TapToTrekkoDraft, TimeStampsUseGregorianAsciiDigitsInAnyLocale)
{
    // A default-constructed QLocale takes on the current default, which is put back at the end.
    // Otherwise later tests in the same process would run under a Persian locale.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
    EXPECT_EQ(TapToTrekkoDraft::timeStamp(QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58))), "2024.12.31_23-59-58");
    // A year below 1000 is padded to four digits, 987 becoming 0987.
    EXPECT_EQ(TapToTrekkoDraft::timeStamp(QDateTime(QDate(987, 1, 2), QTime(0, 0, 0))), "0987.01.02_00-00-00");
    QLocale::setDefault(QLocale(QLocale::Persian, QLocale::Iran));
    // This day is the first of the year 1403 in the Persian calendar, so a stamp written by that
    // calendar would differ in year, month and day.
    EXPECT_EQ(TapToTrekkoDraft::timeStamp(QDateTime(QDate(2024, 3, 20), QTime(12, 0, 0))), "2024.03.20_12-00-00");
    // The checks above are expectations, which do not leave the test when they fail, so this line
    // is still reached.
    QLocale::setDefault(previous);
}

TEST(TapToTrekkoDraft, LaunchHandsTheUrlToTheDesktopAndReportsFailures)
{
    // The outer optional tells whether the callback has run, the inner one whether it reported an
    // error. A success is thus an outer value that holds nothing, which a single optional could
    // not tell from "not yet called".
    std::optional<std::optional<Error>> result;
    {
        // The catcher takes the scheme only for the length of this block; the launches after it
        // depend on its being gone.
        UrlCatcher catcher("tap-to-trekko");
        TapToTrekkoViewModel::settingsAppDraft().launch([&](std::optional<Error> failure) { result = failure; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
        EXPECT_EQ(*result, std::nullopt);
        ASSERT_EQ(catcher.urls.size(), 1);
        EXPECT_EQ(catcher.urls[0], *TapToTrekkoViewModel::settingsAppDraft().url());
    }

    // Nothing takes the scheme here: the launch fails, and a submitted draft logs it.
    result.reset();
    TapToTrekkoViewModel::settingsAppDraft().launch([&](std::optional<Error> failure) { result = failure; });
    // The result was reset before this launch. With the success of the first launch still in it,
    // the wait would end at once and check the old answer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    EXPECT_EQ(*result, Error::failedToLaunch);

    lodrin::log::LogCapture capture;
    // No callback is passed to submit(), so the log entry is what shows the failure, and the test
    // waits for it.
    TapToTrekkoViewModel::settingsAppDraft().submit();
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.contains("Failed to launch Tap-to-Trekko"); }, 5000));
}

TEST(TapToTrekkoViewModel, ReadsTheComponentsListOffTheMainThread)
{
    // An entry with too few strings costs only itself: of the lengths 2, 1, 0 and 3 in the first
    // case, "a" and "d" stay. An entry of the wrong type costs the whole list, the good "a"
    // included.
    const struct {
        const char* name;
        QByteArray data;
        QStringList keys;
    } cases[] = {
        { "entries with fewer than two strings are left out",
            lodrin::plist::writeXml(QVariantMap { { "a", QStringList { "12", "A" } }, { "b", QStringList { "5" } },
                { "c", QStringList {} }, { "d", QStringList { "1", "D", "extra" } } }),
            { "a", "d" } },
        { "not a dictionary", lodrin::plist::writeXml(QVariantList { "a" }), {} },
        { "an entry that is no list of strings",
            lodrin::plist::writeXml(
                QVariantMap { { "a", QStringList { "12", "A" } }, { "b", QVariantList { 1, "B" } } }),
            {} },
        { "not a property list", "garbage", {} },
        { "empty", "", {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList keys = TapToTrekkoViewModel::parseComponents(c.data).keys();
        // Sorted so that the comparison does not depend on the container's order; the expected
        // keys are written in sorted order.
        keys.sort();
        EXPECT_EQ(keys, c.keys);
    }

    testsupport::TempRoot temp;
    TapToTrekkoViewModel model;
    // An entry put in beforehand tells "left alone" from "cleared", which would look the same on
    // an empty model.
    model.componentsByBundle.insert("kept", { "1", "Kept" });
    // Returns whether the completion arrived within five seconds. The wait keeps the event loop
    // running, so the completion can be delivered to this thread.
    const auto load = [&model] {
        bool done = false;
        model.loadComponents([&] { done = true; });
        return QTest::qWaitFor([&] { return done; }, 5000);
    };
    ASSERT_TRUE(load());
    EXPECT_EQ(model.componentsByBundle.keys(), QStringList { "kept" }); // no list: nothing changes

    temp.writeFile(TapToTrekkoViewModel::componentsListPath(),
        lodrin::plist::writeBinary(QVariantMap { { "com.kelvane.A", QStringList { "100", "Alpha" } } }));
    ASSERT_TRUE(load());
    // A list that was read replaces the former entries instead of being merged with them, so
    // "kept" is gone.
    EXPECT_EQ(model.componentsByBundle.keys(), QStringList { "com.kelvane.A" });

    // A file that exists but cannot be parsed empties the entries, unlike a missing file, which
    // leaves them as they were.
    temp.writeFile(TapToTrekkoViewModel::componentsListPath(), "garbage");
    ASSERT_TRUE(load());
    EXPECT_TRUE(model.componentsByBundle.isEmpty());
}

TEST(TapToTrekkoViewModel, FilesTheCurrentPaneAgainstItsComponent)
{
    TapToTrekkoViewModel model;
    // "com.kelvane.Bad" has a number that does not parse, and "org.other.Pane" has a good entry
    // that must be passed over because the pane is another maker's.
    model.componentsByBundle = {
        { "com.kelvane.A", { "100", "Alpha" } },
        { "com.kelvane.Appearance-Settings.extension", { "1415928", "Tessary - Appearance" } },
        { "com.kelvane.Family-Settings.extension", { "5", "com.kelvane.Family-Settings.extension*Family" } },
        { "com.kelvane.Bad", { "x12", "Bad" } },
        { "org.other.Pane", { "7", "Other" } },
    };
    using Choice = TapToTrekkoViewModel::Choice;
    using Component = TapToTrekkoDraft::Component;
    const Component thirdParty = TapToTrekkoViewModel::thirdPartyPanes;
    // A row without a component expects no draft at all, as with the two alert choices. The first
    // row selects a listed pane too, which shows that search text takes precedence over the
    // selection.
    const struct {
        const char* name;
        QString searchText;
        std::optional<QString> selected;
        Choice choice;
        std::optional<Component> component;
    } cases[] = {
        { "search text asks first", "dock", "com.kelvane.A", Choice::searchAlert, std::nullopt },
        { "the appearance component asks", "", "com.kelvane.Appearance-Settings.extension", Choice::appearanceAlert,
            std::nullopt },
        { "a maker's pane", "", "com.kelvane.A", Choice::draft, Component { 100, "Alpha", "Lodrin" } },
        { "a personality of it, by its host", "", "com.kelvane.A*1234", Choice::draft,
            Component { 100, "Alpha", "Lodrin" } },
        { "the family pane files for every version", "", "com.kelvane.Family-Settings.extension", Choice::draft,
            Component { 5, "com.kelvane.Family-Settings.extension*Family", "All" } },
        { "a number that is not decimal", "", "com.kelvane.Bad", Choice::draft, Component { 219293, "Bad", "Lodrin" } },
        { "a pane without an entry", "", "com.kelvane.Unlisted", Choice::draft,
            Component { 219293, "Tessary App", "Lodrin" } },
        { "another maker's pane, whatever the list says", "", "org.other.Pane", Choice::draft, thirdParty },
        { "the maker's name without its dot", "", "com.kelvaneX.Pane", Choice::draft, thirdParty },
        { "the maker's name inside another maker's", "", "org.com.kelvane.Pane", Choice::draft, thirdParty },
        { "no pane selected", "", std::nullopt, Choice::draft, thirdParty },
    };
    // Two rows traced: "com.kelvane.A*1234" is looked up by the part before the asterisk and gets
    // 100 and "Alpha". "com.kelvane.Bad" keeps its name, but "x12" is no number, so 219293 stands
    // in for it. paneDraft(), called directly further down, gives 0 for that same entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decision = model.currentPaneDraft({ c.searchText, c.selected });
        EXPECT_EQ(decision.choice, c.choice);
        EXPECT_EQ(decision.draft.has_value(), c.component.has_value());
        if (decision.draft) {
            EXPECT_EQ(decision.draft->component, c.component);
        }
    }

    // The alerts' buttons.
    EXPECT_EQ(model.paneDraft(QString("com.kelvane.Bad")).component, (Component { 0, "Bad", "Lodrin" }));
    EXPECT_EQ(TapToTrekkoViewModel::appearanceDraft().component, TapToTrekkoViewModel::appearance);
    const TapToTrekkoDraft search = TapToTrekkoViewModel::searchDraft("dock");
    EXPECT_EQ(search.title, "[Search] - ");
    // The search text stands between single quotes, and the blanks before the line breaks and at
    // the end are part of the template, so the comparison is exact to the space.
    EXPECT_EQ(search.problemDescription, "Searched: 'dock' \n\nReceived: \n\nExpected: ");
    EXPECT_EQ(search.component, TapToTrekkoViewModel::settingsApp);
}
