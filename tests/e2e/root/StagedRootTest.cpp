// The staged default system root, read the way the application reads it: legacy panes through the real
// loader and trust check, the string tables, the sidebar layouts, the feature switches, the managed-
// preferences examples, and the modes the staging gave every file.
#include "lodrin/core/features/Features.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/core/system/Trust.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"
#include "lodrin/security/Trust.h"
#include "lodrin/security/installhelper/InstallHelperProtocol.h"

#include "TempDir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantList>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace lodrin;

namespace {

// Both paths are built during static initialisation, in the order they are written, so
// kAppResources must stay below kStagedRoot. TESSARY_STAGED_ROOT has to come from the build as a
// string literal, as QStringLiteral accepts nothing else.
const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kAppResources = kStagedRoot + "/System/Applications/Tessary.app/Resources";

std::string str(const QString& s)
{
    return s.toStdString();
}

// A copy that owns its characters: a string made by a pane may point into the pane's library, which
// is unloaded with the pane.
QString owned(const QString& s)
{
    // The constructor from pointer and size copies the characters. Returning s itself would only
    // share its data, and for a literal compiled into the pane that data lies in the library and
    // dangles once it is unloaded.
    return QString(s.constData(), s.size());
}

// Points LODRIN_ROOT at the staged root and LODRIN_HOME at a fresh home while it lives.
class StagedRoot {
public:
    StagedRoot()
    {
        // The old values are read before setenv overwrites them. An unset variable leaves its
        // optional empty, so restore can tell it from one set to an empty string and unsets it
        // again.
        save("LODRIN_ROOT", m_oldRoot);
        save("LODRIN_HOME", m_oldHome);
        setenv("LODRIN_ROOT", QFile::encodeName(kStagedRoot).constData(), 1);
        setenv("LODRIN_HOME", QFile::encodeName(m_home.path()).constData(), 1);
        // Domains cached under the previous root and home must go, and only after both variables
        // name the new places.
        prefs::Domain::clearCache();
    }
    // The variables are put back in the body, before m_home is destroyed and its folder removed,
    // so the environment does not name a deleted home. Clearing the cache keeps values read here
    // from later tests.
    ~StagedRoot()
    {
        restore("LODRIN_ROOT", m_oldRoot);
        restore("LODRIN_HOME", m_oldHome);
        prefs::Domain::clearCache();
    }
    StagedRoot(const StagedRoot&) = delete;
    StagedRoot& operator=(const StagedRoot&) = delete;

private:
    static void save(const char* name, std::optional<std::string>& out)
    {
        if (const char* v = std::getenv(name)) out = v;
    }
    static void restore(const char* name, const std::optional<std::string>& v)
    {
        if (v) {
            setenv(name, v->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    QTemporaryDir m_home;
    std::optional<std::string> m_oldRoot;
    std::optional<std::string> m_oldHome;
};

// Reports a failure with EXPECT because ASSERT needs a function returning void. Callers still have
// to test the result before they dereference it.
std::optional<QVariant> readPlist(const QString& path)
{
    QString error;
    auto value = plist::readFile(path, &error);
    EXPECT_TRUE(value) << str(path) << ": " << str(error);
    return value;
}

struct LegacyPane {
    const char* identifier;
    const char* bundle; // Lodrin path
    bool isKelvane; // found among the system's own panes, and trusted as such
    bool admitted; // the application lists it: other makers' panes, and of the maker's only this one
};

// This is the full list: the first test compares the found identifiers with it as a set, so a
// legacy pane added to the staged root needs a row here. Network shows the case of a pane that is
// found and trusted and yet not admitted.
const LegacyPane kLegacyPanes[] = {
    { "com.kelvane.Brevanto", "/System/Library/PreferencePanes/Brevanto.prefPane", true, true },
    { "com.kelvane.preference.network", "/System/Library/PreferencePanes/Network.prefPane", true, false },
    { "org.example.QuietHours", "/Library/PreferencePanes/QuietHours.prefPane", false, true },
};

bool loadPanes(prefpanes::LDPrefPanesCenter& center)
{
    // The counter is shared with the callback, since the wait may give up after 10 s and return
    // while the callback is still to come. A captured local would be gone by then.
    auto done = std::make_shared<int>(0);
    center.loadPreferencePanes([done] { ++*done; });
    return QTest::qWaitFor([&] { return *done > 0; }, 10000);
}

// A pane without an identifier matches no id. The result shares ownership, so the caller may keep
// the bundle while it uses the pane object.
std::shared_ptr<prefpanes::LDPrefPaneBundle> findPane(const prefpanes::LDPrefPanesCenter& center, const QString& id)
{
    for (const auto& p : center.orderedPrefPanes()) {
        if (p->identifier() == id) return p;
    }
    return nullptr;
}

// Instantiates the pane object and waits for the completion; the error when it failed.
std::optional<QString> instantiate(prefpanes::LDPrefPaneBundle& bundle)
{
    // The two optionals keep three states apart: outer empty means no completion yet, outer set
    // with inner empty means success, and both set means an error. The parameter's type matters
    // too: assigning an empty optional error still sets the outer one, while a bare nullopt would
    // clear it.
    auto done = std::make_shared<std::optional<std::optional<LDPrefPaneError>>>();
    bundle.instantiatePrefPaneObjectWithCompletionBlock(
        [done](std::optional<LDPrefPaneError> error) { *done = std::move(error); });
    if (!QTest::qWaitFor([&] { return done->has_value(); }, 10000)) return QStringLiteral("no completion");
    // The first star goes through the shared pointer and the second through the outer optional,
    // which leaves the inner optional to be tested for an error.
    if (**done) return (**done)->localizedDescription;
    if (!bundle.prefPaneObject()) return QStringLiteral("no pane object");
    return std::nullopt;
}

// Searches all descendants, not just direct children, and keeps those that carry a settingsKey
// property. A widget without it yields an invalid variant, which reads as an empty string and is
// passed over.
QList<QWidget*> settingsControls(QWidget* page)
{
    QList<QWidget*> controls;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->property("settingsKey").toString().isEmpty()) controls << w;
    }
    return controls;
}

} // namespace

TEST(StagedRoot, LegacyPanesAreFoundTrustedAndShowTheirPage)
{
    StagedRoot env;
    prefpanes::LDPrefPanesCenter center;
    ASSERT_TRUE(loadPanes(center));

    // Comparing sets ignores the order of the panes and fails on a missing as well as on a surplus
    // one. A pane without an identifier enters as an empty string, which no row has, so it fails
    // too.
    QSet<QString> found;
    for (const auto& p : center.orderedPrefPanes()) {
        found << p->identifier().value_or(QString());
    }
    QSet<QString> expected;
    for (const auto& pane : kLegacyPanes) {
        expected << pane.identifier;
    }
    EXPECT_EQ(found, expected);

    for (const auto& expect : kLegacyPanes) {
        SCOPED_TRACE(expect.identifier);
        auto bundle = findPane(center, expect.identifier);
        ASSERT_TRUE(bundle);
        ASSERT_TRUE(bundle->path());
        // The bundle reports a path on the host, while the table holds Lodrin paths. A path that
        // can't be mapped back becomes empty and fails the comparison.
        EXPECT_EQ(paths::toLodrin(*bundle->path()).value_or(QString()), expect.bundle);
        EXPECT_EQ(bundle->isKelvane(), expect.isKelvane);
        const security::TrustResult trust = security::isTrustedBundle(*bundle->path());
        // QuietHours is expected to be untrusted, and it is still instantiated below: loading a
        // pane doesn't depend on this answer being true.
        EXPECT_EQ(trust.trusted, expect.isKelvane) << str(trust.reason);
        EXPECT_EQ(bundle->isSignedByKelvane(), expect.isKelvane);
        // Works the admission rule out from the bundle's own values. For Network, isKelvane is
        // true and the identifier differs, so false || false gives false; for QuietHours the first
        // half alone gives true.
        EXPECT_EQ(!bundle->isKelvane() || bundle->identifier() == "com.kelvane.Brevanto", expect.admitted);
        EXPECT_FALSE(bundle->iconLabel().value_or(QString()).isEmpty());

        const auto error = instantiate(*bundle);
        ASSERT_FALSE(error) << str(*error);
        QWidget* page = bundle->prefPaneObject()->mainView();
        ASSERT_TRUE(page);
        page->resize(600, 400);
        page->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(page, 5000));
        EXPECT_GE(settingsControls(page).size(), 3) << "a page of settings, not a placeholder";
        page->hide();
    }
}

// Sets values through the pane's own controls and looks for them in three places: a second page of
// the same pane, the preferences domain read directly, and the page of a pane loaded again from
// scratch.
TEST(StagedRoot, LegacyPaneSettingsComeBack)
{
    StagedRoot env;
    for (const auto& expect : kLegacyPanes) {
        SCOPED_TRACE(expect.identifier);
        // These outlive the inner block, and with it the pane's library, which is why each string
        // taken from the page passes through owned().
        QString domainName;
        QString toggleKey;
        bool toggled = false;
        QString choiceKey;
        QString chosen;
        {
            prefpanes::LDPrefPanesCenter center;
            ASSERT_TRUE(loadPanes(center));
            auto bundle = findPane(center, expect.identifier);
            ASSERT_TRUE(bundle);
            ASSERT_FALSE(instantiate(*bundle));
            LDPreferencePane* pane = bundle->prefPaneObject();
            QWidget* page = pane->mainView();
            // The page's object name doubles as the name of the preferences domain in which the
            // pane keeps its settings.
            domainName = owned(page->objectName());
            ASSERT_FALSE(domainName.isEmpty());

            // A null name matches any check box, so this takes the first one found. The later
            // lookups search by toggleKey as object name, so a control must carry its settings key
            // in both places.
            auto* box = page->findChild<QCheckBox*>(QString(), Qt::FindChildrenRecursively);
            ASSERT_TRUE(box);
            toggleKey = owned(box->property("settingsKey").toString());
            toggled = !box->isChecked();
            box->setChecked(toggled);
            if (auto* combo = page->findChild<QComboBox*>()) {
                choiceKey = owned(combo->property("settingsKey").toString());
                // Moves to the last entry, or to the first if the last is already chosen. With
                // three entries, index 0 becomes 2 and index 2 becomes 0.
                combo->setCurrentIndex(combo->count() - 1 == combo->currentIndex() ? 0 : combo->count() - 1);
                chosen = owned(combo->currentData().toString());
            }

            // A new page, as after the host dropped the old one, shows what was set.
            delete page;
            // box and combo died with the deleted page, so from here on only the copied keys and
            // values may be used. The pane has to notice that its page is gone and build another.
            QWidget* again = pane->mainView();
            ASSERT_TRUE(again);
            ASSERT_NE(again->findChild<QCheckBox*>(toggleKey), nullptr);
            EXPECT_EQ(again->findChild<QCheckBox*>(toggleKey)->isChecked(), toggled);
        } // the pane object and its library go away

        // Another reader, in a later session, sees the values on disk.
        prefs::Domain::clearCache();
        // The cache was emptied just before, so the values can't come from a domain object left in
        // memory by the pane.
        prefs::Domain domain(domainName);
        EXPECT_EQ(domain.value(toggleKey), QVariant(toggled));
        if (!choiceKey.isEmpty()) {
            EXPECT_EQ(domain.value(choiceKey).toString(), chosen);
        }

        // And the pane, loaded afresh, shows them.
        prefpanes::LDPrefPanesCenter center;
        ASSERT_TRUE(loadPanes(center));
        auto bundle = findPane(center, expect.identifier);
        ASSERT_TRUE(bundle);
        ASSERT_FALSE(instantiate(*bundle));
        QWidget* page = bundle->prefPaneObject()->mainView();
        ASSERT_NE(page->findChild<QCheckBox*>(toggleKey), nullptr);
        EXPECT_EQ(page->findChild<QCheckBox*>(toggleKey)->isChecked(), toggled);
        if (!choiceKey.isEmpty()) {
            ASSERT_NE(page->findChild<QComboBox*>(choiceKey), nullptr);
            EXPECT_EQ(page->findChild<QComboBox*>(choiceKey)->currentData().toString(), chosen);
        }
    }
}

TEST(StagedRoot, StringTablesAgreeOnKeysAndPlaceholders)
{
    const auto en = readPlist(kAppResources + "/en.lproj/Localizable.strings");
    const auto de = readPlist(kAppResources + "/de.lproj/Localizable.strings");
    ASSERT_TRUE(en && de);
    ASSERT_EQ(en->typeId(), QMetaType::QVariantMap);
    ASSERT_EQ(de->typeId(), QMetaType::QVariantMap);
    const QVariantMap enMap = en->toMap();
    const QVariantMap deMap = de->toMap();
    // QVariantMap keeps its keys sorted, so the order of entries in the files doesn't matter. The
    // loop below walks the English keys only and relies on this check for German keys that English
    // lacks.
    EXPECT_EQ(enMap.keys(), deMap.keys());

    // Keys that the application forms itself, with the blank that belongs to them.
    for (const char* key :
        { "Preferences Error", "CouldNotLoad ", "CouldNotLoad_ArchMisMatch ", "PREF_PANE_HIDDEN_TITLE ",
            "PREF_PANE_DISABLED_TITLE ", "ERR_LOADING_MISSING_TITLE ", "KELVANEID_SIGN_IN_TITLE ",
            "MDMDisabledSettingsPane", "BADGE_AX_LABEL", "SEARCH_SUGGESTIONS", "Remove “%@” Settings Pane",
            "PrefPane_INSTALL_ASSISTANT_CAPTION", "INSTALL_FOR_ALL_USERS_NOT_AUTHORIZED" }) {
        // The trailing blank is part of the key: "CouldNotLoad" without it would be a different
        // entry and fail here.
        EXPECT_TRUE(enMap.contains(key)) << key;
    }

    // Matches %@, %d, %ld and %lld, each with an optional position as in %2$@. Capture 1 is the
    // position, empty if none is given, and capture 2 the type.
    static const QRegularExpression placeholder(QStringLiteral("%(?:(\\d+)\\$)?(@|l?l?d)"));
    const auto placeholders = [](const QString& text) {
        QStringList found;
        int next = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const auto m = it.next();
            // Arguments without a position are numbered as they come. "%@ of %lld" gives 1@ and
            // 2lld, and so does "%2$lld, %1$@" once sorted, so a translation may change the word
            // order but not an argument's type.
            const int index = m.captured(1).isEmpty() ? ++next : m.captured(1).toInt();
            found << QString::number(index) + m.captured(2);
        }
        found.sort();
        return found;
    };
    // A text, or the forms of one that agrees with a number (by plural category, "other" among them).
    const auto forms = [](const QVariant& text) {
        if (text.typeId() != QMetaType::QVariantMap) return QStringList { text.toString() };
        const QVariantMap byCategory = text.toMap();
        // "other" goes first because the caller takes the first form as the reference. The loop
        // adds it a second time, which only repeats a check. If the category is missing, the first
        // entry is empty and the test fails.
        QStringList all { byCategory.value("other").toString() };
        for (const QVariant& form : byCategory)
            all << form.toString();
        return all;
    };
    for (auto it = enMap.cbegin(); it != enMap.cend(); ++it) {
        SCOPED_TRACE(str(it.key()));
        const QString english = forms(it.value()).first();
        EXPECT_FALSE(english.isEmpty());
        // Every form of both languages takes the same arguments; a key that ends in a blank takes the
        // pane's name.
        for (const QString& form : forms(deMap.value(it.key())) + forms(it.value())) {
            // A key missing from the German table gives an invalid variant, which forms() turns
            // into one empty text, so it is caught here as well.
            EXPECT_FALSE(form.isEmpty());
            EXPECT_EQ(placeholders(english), placeholders(form)) << str(english) << " / " << str(form);
        }
        if (it.key().endsWith(' ')) {
            // Exactly one argument, and an object: 1@ stands for a single %@ or %1$@.
            EXPECT_EQ(placeholders(english), QStringList { "1@" }) << str(english);
        }
    }
}

// Every kind of file that the application offers to install for all users is a kind the install
// helper serves, in the folder where the application looks for it.
TEST(StagedRoot, TheInstallHelperServesEveryKindInstalledForAllUsers)
{
    const auto fileKinds = readPlist(kAppResources + "/ExtensionDict.xml");
    ASSERT_TRUE(fileKinds);
    const QVariantMap kinds = fileKinds->toMap();
    QStringList checked;
    for (auto it = kinds.cbegin(); it != kinds.cend(); ++it) {
        const QVariant folder = it.value().toMap().value("sharedInstallPath");
        // Kinds without a sharedInstallPath aren't offered for all users, so the helper need not
        // know them.
        if (!folder.isValid()) continue;
        // The helper is asked by file name, so the kind is tried as the ending of a made-up one,
        // such as Sample.prefpane.
        const auto* kind = security::installhelper::bundleKindOf(("Sample." + it.key()).toUtf8());
        ASSERT_TRUE(kind) << str(it.key());
        EXPECT_EQ(str(folder.toString()), kind->allUsersFolder) << str(it.key());
        checked << it.key();
    }
    // Guards against a loop that checked nothing. The map iterates in key order, so the expected
    // list has to be sorted too.
    EXPECT_EQ(checked, (QStringList { "prefpane", "screeneffect" }));
}

TEST(StagedRoot, SidebarLayoutsListEveryPaneOnce)
{
    QSet<QString> previous;
    for (const char* name : { "Sidebar", "Sidebar124" }) {
        SCOPED_TRACE(name);
        const auto layout = readPlist(kAppResources + "/" + name + ".plist");
        ASSERT_TRUE(layout);
        ASSERT_EQ(layout->typeId(), QMetaType::QVariantList);
        // Collected across all sections of one layout, so a pane listed in two different sections
        // is caught as well as one repeated within a section.
        QSet<QString> identifiers;
        int catchAll = 0;
        for (const QVariant& section : layout->toList()) {
            ASSERT_EQ(section.typeId(), QMetaType::QVariantMap);
            const QVariantMap dict = section.toMap();
            for (auto it = dict.cbegin(); it != dict.cend(); ++it) {
                if (it.key() == "catch_all") {
                    // The type is checked first because toBool would also convert strings and
                    // numbers.
                    ASSERT_EQ(it->typeId(), QMetaType::Bool);
                    // A true value adds 1 and a false one 0, so the total counts the sections that
                    // really take the remaining panes.
                    catchAll += it->toBool();
                    continue;
                }
                ASSERT_TRUE(it.key() == "ordered_content" || it.key() == "sortable_content") << str(it.key());
                ASSERT_EQ(it->typeId(), QMetaType::QVariantList);
                for (const QVariant& id : it->toList()) {
                    ASSERT_EQ(id.typeId(), QMetaType::QString);
                    EXPECT_FALSE(identifiers.contains(id.toString())) << "listed twice: " << str(id.toString());
                    identifiers << id.toString();
                }
            }
        }
        EXPECT_EQ(catchAll, 1) << "one section takes the panes no other section takes";
        EXPECT_TRUE(identifiers.contains("com.kelvane.pravell.GeneralSettings"));
        EXPECT_TRUE(identifiers.contains("com.kelvane.Appearance-Settings.extension"));
        // The first layout has nothing to be compared with; the second must hold the same
        // identifiers, whatever their order or section.
        if (!previous.isEmpty()) {
            EXPECT_EQ(identifiers, previous) << "the two orders show the same panes";
        }
        previous = identifiers;
    }
}

TEST(StagedRoot, EveryFeatureSwitchIsPresentAndOff)
{
    const struct {
        const char* domain;
        QStringList features;
    } switches[] = {
        { "PravellApp", { "Olvarin", "UpdatedPrimaryListOrdering" } },
        { "Sorvanth", { "SemanticSearch" } },
        { "Morvex", { "extensible_enablement" } },
        { "Quarivel", { "UplevelPasswordManagement" } },
    };
    const QString folder = "/System/Library/FeatureFlags/Domain/";
    // Ties the table to the folder: a new domain file without a row here fails, even though the
    // loop below would never open it.
    EXPECT_EQ(QDir(kStagedRoot + folder).entryList(QDir::Files).size(), std::size(switches));

    // The staged files belong to whoever built them; let the reader trust them as if root owned them.
    system::setTrustedOwnerUidForTesting(::getuid());
    for (const auto& s : switches) {
        SCOPED_TRACE(s.domain);
        const QString file = kStagedRoot + folder + s.domain + ".plist";
        const auto value = readPlist(file);
        ASSERT_TRUE(value);
        QStringList listed = value->toMap().keys();
        listed.sort();
        QStringList wanted = s.features;
        wanted.sort();
        EXPECT_EQ(listed, wanted);

        // Read from the staged root: present, trusted, parsed, off. No complaint in the log.
        {
            // Lives in its own block so that the environment is restored before the temporary root
            // takes over.
            StagedRoot env;
            log::LogCapture capture;
            for (const QString& feature : s.features) {
                // The answer false alone says little about whether the file was read, so the empty
                // log and the flipped copy below belong to the same proof.
                EXPECT_FALSE(features::isEnabled(s.domain, feature, false)) << str(feature);
            }
            // The streamed message is evaluated only when the expectation fails, so front() isn't
            // called on an empty list.
            EXPECT_TRUE(capture.entries().empty()) << capture.entries().front().message;
        }
        // The same file with a switch turned on answers true: the reader understands its format.
        testsupport::TempRoot root;
        QVariantMap flipped = value->toMap();
        // value() returns a copy, so the changed entry has to be inserted back into flipped.
        QVariantMap entry = flipped.value(s.features.first()).toMap();
        entry.insert("Enabled", true);
        flipped.insert(s.features.first(), entry);
        const QString copy = root.writeFile(folder + s.domain + ".plist", plist::writeXml(flipped));
        // Sets mode 0644 outright, so the outcome doesn't depend on the umask of whoever runs the
        // test.
        QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        EXPECT_TRUE(features::isEnabled(s.domain, s.features.first(), false));
    }
    // The override would otherwise stay in force for tests that run later in this process.
    system::setTrustedOwnerUidForTesting(std::nullopt);
}

TEST(StagedRoot, ManagedPreferenceExamplesTakeEffectWhereTheDocsSay)
{
    const struct {
        const char* file; // in resources/examples/managed-preferences
        const char* key;
        const char* listed;
    } examples[] = {
        { "com.kelvane.pravell.plist", "DisabledTessary", "com.kelvane.Wallpaper-Settings.extension" },
        { "by-legacy-identifier/com.kelvane.pravell.plist", "DisabledPreferencePanes",
            "com.kelvane.preference.network" },
    };
    // Never active in the staged root itself.
    EXPECT_FALSE(QFileInfo::exists(kStagedRoot + "/Library/Managed Preferences"));

    system::setTrustedOwnerUidForTesting(::getuid());
    for (const auto& example : examples) {
        SCOPED_TRACE(example.file);
        QFile source(QStringLiteral(TESSARY_RESOURCES_DIR "/examples/managed-preferences/") + example.file);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        testsupport::TempRoot root;
        prefs::setManagedFolder({});
        const QString folder = root.mkdir("/Library/Managed Preferences");
        // Both examples are installed under the same file name, since the domain read below is the
        // same. The by-legacy-identifier folder only keeps the sources apart.
        const QString installed
            = root.writeFile("/Library/Managed Preferences/com.kelvane.pravell.plist", source.readAll());
        // Mode 0755 for the folder and 0644 for the file, set explicitly so that the umask has no
        // say in who may write to them.
        const auto dirMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
            | QFile::ReadOther | QFile::ExeOther;
        QFile::setPermissions(folder, dirMode);
        QFile::setPermissions(installed, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        // Both rounds use the same domain name, so values cached for the first example mustn't
        // answer for the second.
        prefs::Domain::clearCache();
        prefs::Domain domain("com.kelvane.pravell");
        const QVariant value = domain.managedValue(example.key);
        // The type is checked before toStringList, which would turn a plain string into a list of
        // one and hide a wrong format.
        ASSERT_EQ(value.typeId(), QMetaType::QVariantList);
        EXPECT_TRUE(value.toStringList().contains(example.listed));
    }
    prefs::Domain::clearCache();
    system::setTrustedOwnerUidForTesting(std::nullopt);
}

TEST(StagedRoot, NothingIsWritableButByItsOwner)
{
    const uid_t owner = ::getuid();
    int checked = 0;
    // Hidden and System add dot files, broken links and special files, which the listing would
    // otherwise leave out and so leave unchecked.
    QDirIterator it(kStagedRoot, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st { };
        // lstat looks at the entry itself. With stat, a link would report its target's owner and
        // mode, and the S_ISLNK check below could never fail.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << str(path);
        EXPECT_EQ(st.st_uid, owner) << str(path);
        // Only the write bits of group and others count: 0755 leaves 0, while 0775 leaves 020 and
        // fails.
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << str(path);
        EXPECT_FALSE(S_ISLNK(st.st_mode)) << str(path);
        ++checked;
    }
    // An empty or missing root would pass the loop without a single check; this lower bound makes
    // it fail.
    EXPECT_GT(checked, 20);
    EXPECT_TRUE(security::isTrustedBundleIn(kStagedRoot + "/System/Applications/Tessary.app", kStagedRoot + "/System"));
}

TEST(StagedRoot, SettingsPanesShareOneExecutableFile)
{
    // Hard links of one file: the panes' processes share its pages.
    std::optional<std::pair<dev_t, ino_t>> shared;
    int panes = 0;
    for (const QString& folder : { QStringLiteral("/System/Library/Morvex/Extensions"),
             QStringLiteral("/System/Applications/Tessary.app/PlugIns") }) {
        for (const QString& bundle : QDir(kStagedRoot + folder).entryList({ "*.extension" }, QDir::Dirs)) {
            // ".extension" has 10 characters, so chopping them off "Name.extension" gives "Name",
            // the executable directly inside the bundle.
            const QString executable = kStagedRoot + folder + "/" + bundle + "/" + bundle.chopped(10);
            struct stat st { };
            ASSERT_EQ(::stat(QFile::encodeName(executable).constData(), &st), 0) << str(executable);
            // Device and inode together identify a file. The first executable found sets the pair
            // that those in both folders must match, so the two folders have to be on one file
            // system.
            if (!shared) shared.emplace(st.st_dev, st.st_ino);
            EXPECT_EQ(std::make_pair(st.st_dev, st.st_ino), *shared) << str(executable);
            ++panes;
        }
    }
    EXPECT_GT(panes, 20);
}

TEST(StagedRoot, StagingAFileAgainLeavesItAloneUnlessItChanged)
{
    QTemporaryDir dir;
    const QString source = dir.path() + "/libPane.so";
    const QString staged = dir.path() + "/root/System/Library/PreferencePanes/Pane.prefPane/libPane.so";
    // The file is closed when the lambda returns, so its content is on disk before CMake reads it.
    // An ASSERT in here leaves only the lambda, not the test.
    const auto writeSource = [&](const QByteArray& content) {
        QFile file(source);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    const auto stage = [&] {
        QProcess cmake;
        // Runs the staging script as the build would, in CMake's script mode. The -D definitions
        // must stand before -P, or the script doesn't see them.
        cmake.start(QStringLiteral(TESSARY_CMAKE),
            { "-DMODE=executables", "-DSRC=" + source, "-DDEST=" + QFileInfo(staged).path(),
                "-DROOT=" + dir.path() + "/root", "-DNAME_AS=", "-P", QStringLiteral(TESSARY_ROOT_SCRIPT) });
        ASSERT_TRUE(cmake.waitForFinished(30000));
        ASSERT_EQ(cmake.exitCode(), 0) << cmake.readAllStandardError().toStdString();
    };
    // A file that can't be opened reads as empty, which equals neither "first" nor "second" and so
    // fails the comparison.
    const auto stagedFile = [&] {
        QFile file(staged);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    writeSource("first");
    stage();
    ASSERT_EQ(stagedFile(), "first");
    // An old time, so a copy made again would show even on a coarse clock.
    const QDateTime old = QDateTime::currentDateTime().addDays(-1);
    {
        QFile file(staged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Qt changes a file's time only through an open file, hence the open above. ReadWrite
        // keeps the content, where WriteOnly alone would truncate it.
        ASSERT_TRUE(file.setFileTime(old, QFileDevice::FileModificationTime));
    }
    stage();
    // Compared in whole seconds, as a file system may store less than the milliseconds in old. A
    // fresh copy would be about a day newer.
    EXPECT_EQ(QFileInfo(staged).lastModified().toSecsSinceEpoch(), old.toSecsSinceEpoch()) << "staged again";
    EXPECT_EQ(QFileInfo(staged).permissions() & (QFile::WriteGroup | QFile::WriteOther), 0);

    writeSource("second");
    stage();
    EXPECT_EQ(stagedFile(), "second");
    // The source was written as an ordinary file without execute permission, so the bit must come
    // from the staging itself.
    EXPECT_TRUE(QFileInfo(staged).isExecutable());
}
