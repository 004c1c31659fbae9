// Open requests: deep links of the application's own scheme, URLs of other schemes that a pane
// declares, "file" URLs of pane bundles and of files that a pane takes, and the selection of a pane
// that was just installed.
//
// Until start-up is complete a request waits in the single slot (a later one replaces it): once the
// sidebar is ready it is tried at once, and each readiness step replays it, as does a personality
// host's answer with its rows; the last try comes when start-up is complete. A waiting request
// is delivered once: when one of its runs reaches an outcome (the pane is selected, the URL handed to an
// extension, or the request refused), the slot is emptied and runs of it that are still queued end
// without doing anything. While it waits, a registered pane that is not offered yet may be offered at a
// later step of start-up: only the last run hands the URL to such a pane's extension or refuses it.
// A personality host is offered through its rows alone: a link to it opens one of them, or is refused.
// A refusal is logged when the request has a sender to tell.
//
// Requests from outside the application (source url, and dock, whose origin nobody has checked) open
// a pane only when it is signed by the maker and accepts the application's scheme.
#include "PPCenter.h"

#include "tessary/panes/InstallAssistant.h"
#include "tessary/panes/Localization.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

namespace tessary {

namespace {

const QString kOwnScheme = QStringLiteral("x-kelvane.pravell");
const QString kOpenIfNotSeen = QStringLiteral("__OpenIfNotSeen");
const QString kDidShowPrefBundleIDs = QStringLiteral("DidShowPrefBundleIDs");
const QString kLegacyPaneFile = QStringLiteral("com.kelvane.preference");
const QString kFileScheme = QStringLiteral("file");

// The text after the first "?" of the URL as sent, unchanged; none without "?".
std::optional<QString> rawQuery(const QString& text)
{
    const qsizetype mark = text.indexOf(QLatin1Char('?'));
    if (mark < 0) return std::nullopt;
    return text.mid(mark + 1);
}

std::optional<NavigationMethods> navigationMethod(PPCenter::openURLSource source)
{
    switch (source) {
    case PPCenter::openURLSource::url:
        return NavigationMethods::openViaURL;
    case PPCenter::openURLSource::coreOrvisk:
        return NavigationMethods::orviskSearch;
    case PPCenter::openURLSource::dock:
        return NavigationMethods::dock;
    case PPCenter::openURLSource::viewMenu:
        return NavigationMethods::viewMenu;
    case PPCenter::openURLSource::search:
        return std::nullopt;
    }
    return std::nullopt;
}

// Sources whose origin was not verified: their requests pass the signature and scheme gate.
bool isOutsideRequest(PPCenter::openURLSource source)
{
    return source == PPCenter::openURLSource::url || source == PPCenter::openURLSource::dock;
}

QString describeOptional(const std::optional<QString>& value)
{
    return value ? QStringLiteral("Optional(\"") + *value + QStringLiteral("\")") : QStringLiteral("nil");
}

} // namespace

struct PPCenter::OpenTask {
    QUrl url;
    // The URL as sent.
    QString text;
    std::optional<KEDescCodable> passThruParams;
    openURLSource source = openURLSource::url;
    // The waiting slot's serial when this run replays it; 0 for a request that never waited.
    quint64 serial = 0;
    // The sender's answer, shared by the runs of one request and told once.
    std::shared_ptr<TrustedKEReply> reply;
    // Why this run opened nothing, when it leaves the request undelivered.
    QString undelivered;
};

void PPCenter::openURL(const QUrl& url, const std::optional<KEDescCodable>& passThruParams, openURLSource source)
{
    openURL(url.toString(QUrl::FullyEncoded), passThruParams, source);
}

void PPCenter::openURL(const QString& text, const std::optional<KEDescCodable>& passThruParams, openURLSource source,
    const TrustedKEReply& reply)
{
    const QUrl url(text);
    auto answer = reply ? std::make_shared<TrustedKEReply>(reply) : nullptr;
    // Once the sidebar is ready, a request of the waiting slot's text and source is a run of it: its
    // sender hears the outcome with the waiting one's.
    const bool waitingOne = m_sidebarIsReady && m_pendingOpenURL && m_pendingOpenURL->text == text
        && m_pendingOpenURL->source == source;
    if (waitingOne && answer) {
        if (auto& waiting = m_pendingOpenURL->reply; waiting && *waiting) {
            *waiting = [first = *waiting, second = *answer](const std::optional<QString>& refusal) {
                first(refusal);
                second(refusal);
            };
        } else {
            waiting = answer;
        }
        answer.reset();
    }
    // Until start-up is complete a later step of it may still bring the pane: the request waits in the
    // slot, and once the sidebar is ready it is also tried at once.
    if (!m_startUpIsComplete.get() && !waitingOne) {
        if (m_pendingOpenURL) answerOpenURL(m_pendingOpenURL->reply, QStringLiteral("a later request replaced it"));
        m_pendingOpenURL = PendingOpenURL { url, text, source, passThruParams, ++m_openURLSerial, answer };
        answer.reset();
    }
    if (!m_sidebarIsReady) return;
    auto task = std::make_shared<OpenTask>(OpenTask { url, text, passThruParams, source, 0, answer, {} });
    if (m_pendingOpenURL && m_pendingOpenURL->text == text && m_pendingOpenURL->source == source) {
        task->serial = m_pendingOpenURL->serial;
        if (!task->reply) task->reply = m_pendingOpenURL->reply;
    }
    mainTask([this, task] { performOpenURL(task); });
}

void PPCenter::replayWaitingOpenURL()
{
    if (!m_sidebarIsReady || !m_pendingOpenURL) return;
    const PendingOpenURL waiting = *m_pendingOpenURL;
    openURL(waiting.text, waiting.passThruParams, waiting.source);
}

bool PPCenter::isWaiting(const OpenTask& task) const
{
    return task.serial != 0 && m_pendingOpenURL && m_pendingOpenURL->serial == task.serial;
}

void PPCenter::answerOpenURL(const std::shared_ptr<TrustedKEReply>& reply, const std::optional<QString>& refusal)
{
    if (!reply || !*reply) return;
    if (refusal) AppLog::shared().error(QStringLiteral("Not opening a link: ") + *refusal);
    std::exchange(*reply, nullptr)(refusal);
}

void PPCenter::openRequestDelivered(const std::shared_ptr<OpenTask>& task)
{
    m_pendingOpenURL.reset();
    if (task->serial > m_deliveredOpenURLSerial) m_deliveredOpenURLSerial = task->serial;
}

void PPCenter::reportNavigation(const std::shared_ptr<OpenTask>& task, const QString& identifier)
{
    reportNavigation(task->source, identifier);
}

void PPCenter::reportNavigation(openURLSource source, const QString& identifier)
{
    const auto method = navigationMethod(source);
    if (!method) return;
    mainTask([method = *method, identifier] { analyticsServices().recordNavigation(method, identifier); });
}

void PPCenter::performOpenURL(const std::shared_ptr<OpenTask>& task)
{
    // A replay of a request that an earlier run already delivered.
    if (task->serial != 0 && task->serial <= m_deliveredOpenURLSerial) return;
    // The sender hears how the request ended: when this run delivered it (chosen, taken or refused
    // above), or when no later run will try it again (it never waited, or start-up is over).
    const auto answerWhenUndelivered = qScopeGuard([this, task] {
        if (!isWaiting(*task)) answerOpenURL(task->reply, task->undelivered);
        // At a first start the initial pane comes up where the request loads no pane, also while it waits.
        showInitialPaneIfNoneLoads();
    });
    task->undelivered = QStringLiteral("it is not a link Tessary opens");
    if (!task->url.isValid()) return;

    AppLog::shared().infoPrivate(task->url.toString());
    m_openingDeepLink = true;

    const QString scheme = task->url.scheme();
    if (scheme == kOwnScheme) {
        openOwnScheme(task);
    } else if (scheme.isEmpty()) {
        return;
    } else if (scheme == kFileScheme) {
        openFileURL(task);
        answerOpenURL(task->reply, std::nullopt);
    } else {
        openOtherScheme(task, scheme);
    }
}

void PPCenter::openOwnScheme(const std::shared_ptr<OpenTask>& task)
{
    auto& log = AppLog::shared();
    const QString path = task->url.path(QUrl::FullyDecoded);

    std::optional<QString> aliasPath;
    QString target = path;
    if (const auto alias = m_urlAliases.constFind(path); alias != m_urlAliases.constEnd()) {
        target = *alias;
        aliasPath = path;
    }

    SettingsBundleRef found = m_ppBundleMap.value(target);
    if (!found) found = bundle(std::optional<QString>(target), true);
    if (!found) {
        if (const auto host = hostIdentifierIfComposite(target)) found = m_ppBundleMap.value(*host);
    }
    if (!found) {
        if (const auto replacement = extensionMap().extensionIDForLegacyBundleID(target)) {
            found = m_ppBundleMap.value(*replacement);
            if (!found) found = bundle(replacement, true);
            if (!found) found = m_embeddedBundles.value(*replacement);
        } else {
            found = m_embeddedBundles.value(target);
        }
    }

    const SettingsBundleRef pane = availablePane(found);
    if (!pane) {
        if (!found) {
            task->undelivered = QStringLiteral("no pane has the identifier ") + target;
            return;
        }
        // Registered and not offered. While the request waits, a later step of start-up may still offer
        // the pane (a host's rows, an answer that it is available), and tries it again. Then the URL goes
        // to the pane's extension, unless the pane is a personality host: offered only through its rows,
        // it shows nothing of a URL without them.
        const SettingsBundleRef registered = m_ppBundleMap.value(found->identifier);
        const bool takesURL = registered && !isWaiting(*task) && task->source != openURLSource::coreOrvisk
            && !registered->publishesPersonalityPanes();
        if (takesURL && registered->openURLInExtension(task->url)) {
            openRequestDelivered(task);
            answerOpenURL(task->reply, std::nullopt);
            reportNavigation(task, found->identifier);
            return;
        }
        SettingsBundleRef named = m_ppBundleMap.value(found->identifier);
        if (!named) named = m_ppDisabledBundleMap.value(found->identifier);
        const QString label = named ? named->iconLabel().get() : found->identifier;
        log.infoPrivate(localizedString(QStringLiteral("PREF_PANE_HIDDEN_TITLE "), { label }));
        task->undelivered = QStringLiteral("the sidebar does not offer ") + found->identifier;
        return;
    }

    openRequestDelivered(task);
    if (isOutsideRequest(task->source) && !(pane->isSignedByKelvane() && pane->allowsXKelvanePravellURLScheme())) {
        log.infoPrivate(pane->identifier + QStringLiteral(" does not take URLs from outside"));
        answerOpenURL(task->reply, pane->identifier + QStringLiteral(" does not take links from outside"));
        return;
    }
    answerOpenURL(task->reply, std::nullopt);

    const std::optional<QString> query = rawQuery(task->text);
    std::optional<QString> anchor;
    if (query == kOpenIfNotSeen) {
        lodrin::prefs::Domain defaults(managedPreferenceDomain());
        QStringList seen = lodrin::plist::stringList(defaults.value(kDidShowPrefBundleIDs)).value_or(QStringList());
        if (seen.contains(pane->identifier)) {
            makeInitialBundle();
            return;
        }
        seen.append(pane->identifier);
        defaults.setValue(kDidShowPrefBundleIDs, seen);
        defaults.synchronize();
    } else {
        anchor = query;
        // The desktop search's entries come as links whose parts are percent-encoded
        // (tessary/app/SearchContinuation.h); every other sender's query reaches the pane as sent.
        if (anchor && task->source == openURLSource::coreOrvisk) anchor = QUrl::fromPercentEncoding(anchor->toUtf8());
    }

    std::optional<QString> keyString;
    if (!aliasPath) {
        keyString = anchor;
    } else if (!anchor) {
        keyString = aliasPath;
    } else {
        keyString = *aliasPath + QLatin1Char('?') + *anchor;
    }

    // Data an open event carried for the pane (its trusted marker) is handed over as it came.
    selectBundle(
        pane->identifier, std::make_shared<OpenBundleArguments>(keyString, std::nullopt, task->passThruParams));
    if (task->source != openURLSource::search) m_pendingURLOpenedBundleID = pane->identifier;
    const bool namesPane = keyString && keyString->startsWith(QStringLiteral("com.kelvane."));
    reportNavigation(task, namesPane ? *keyString : pane->identifier);
}

void PPCenter::openOtherScheme(const std::shared_ptr<OpenTask>& task, const QString& scheme)
{
    const SettingsBundleRef pane = bundleForURLScheme(scheme);
    if (!pane) {
        task->undelivered = QStringLiteral("no pane takes \"%1\" links").arg(scheme);
        return;
    }
    openRequestDelivered(task);
    if (!pane->isSignedByKelvane()) {
        answerOpenURL(task->reply, pane->identifier + QStringLiteral(" does not take links from outside"));
        return;
    }
    const QList<SettingsBundleRef> offered = m_availablePanes.get();
    const bool isOffered = std::any_of(offered.cbegin(), offered.cend(),
        [&](const SettingsBundleRef& entry) { return entry && entry->identifier == pane->identifier; });
    if (!isOffered && !m_embeddedBundles.contains(pane->identifier)) {
        answerOpenURL(task->reply, QStringLiteral("the sidebar does not offer ") + pane->identifier);
        return;
    }
    answerOpenURL(task->reply, std::nullopt);
    selectBundle(pane->id, std::make_shared<OpenBundleArguments>(rawQuery(task->text)));
    reportNavigation(task, pane->id);
}

// -------------------------------------------------------------------------------------------------
// "file" URLs

std::optional<QString> PPCenter::extensionIDForFile(const QString& fileExtension, const QString& realPath) const
{
    const auto configuration = extensionMap().configuration(fileExtension);
    if (!configuration || !configuration->bundleID) return std::nullopt;
    if (configuration->openOnly) return ExtensionMap::redirectedBundleID(*configuration->bundleID);

    // The file is in place when its canonical path lies in one of the folders, compared by whole
    // components; an empty folder holds nothing.
    const auto lodrinPath = lodrin::paths::toLodrin(realPath);
    if (!lodrinPath) return std::nullopt;
    for (const auto& folder :
        { configuration->localInstallPath, configuration->sharedInstallPath, configuration->systemInstallPath }) {
        if (!folder) break;
        if (folder->isEmpty()) continue;
        if (lodrin::paths::isInside(*lodrinPath, QDir::cleanPath(*folder)))
            return ExtensionMap::redirectedBundleID(*configuration->bundleID);
    }
    return std::nullopt;
}

void PPCenter::openFileURL(const std::shared_ptr<OpenTask>& task)
{
    // A bundle is a folder, and its URL may end in "/" (as a shell completes it); the file-name
    // extension and the bundle's name are those of the last component either way.
    QString path = task->url.toLocalFile();
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        task->url = QUrl::fromLocalFile(path);
    }
    if (path.isEmpty()) {
        installOrOpenFile(task);
        return;
    }
    const auto identifier = extensionIDForFile(QFileInfo(path).suffix().toLower(), path);
    if (!identifier) {
        installOrOpenFile(task);
        return;
    }
    AppLog::shared().infoPrivate(task->url.toString());

    if (*identifier == kLegacyPaneFile) {
        openLegacyPaneFile(task);
        return;
    }
    if (!isSelectable(*identifier)) {
        installOrOpenFile(task);
        return;
    }
    if (selectBundle(*identifier, std::make_shared<OpenBundleArguments>(std::nullopt, task->url)))
        openRequestDelivered(task);
    reportNavigation(task, *identifier);
}

void PPCenter::openLegacyPaneFile(const std::shared_ptr<OpenTask>& task)
{
    const QString path = task->url.toLocalFile();
    const QString name = QFileInfo(path).fileName();
    const auto redirect = extensionMap().extensionIDForLegacyBundleAt(path);
    if (!redirect) {
        // A pane of the maker's own folder that nothing replaces opens nothing but the initial pane.
        const QString systemFolder
            = lodrin::paths::canonicalize(lodrin::paths::toReal(QStringLiteral("/System/Library/PreferencePanes")));
        const bool isKelvane = QFileInfo(lodrin::paths::canonicalize(path)).path() == systemFolder;
        const auto legacy = lodrin::prefpanes::LDPrefPaneBundle::open(path, isKelvane);
        if (legacy && !isAcceptedLegacyPane(*legacy)) {
            makeInitialBundle();
            return;
        }
        installOrOpenFile(task);
        return;
    }

    std::optional<QString> target;
    SettingsBundleRef pane = bundle(redirect, true);
    if (!pane) {
        pane = bundleHostingLegacyID(*redirect);
        target = redirect;
    }
    AppLog::shared().infoPrivate(QStringLiteral("legacyName: ") + name + QStringLiteral(" redirectBundleID: ")
        + *redirect + QStringLiteral(" targetBundleIdentifier: ") + describeOptional(target)
        + QStringLiteral(" bundle.id: ")
        + describeOptional(pane ? std::optional<QString>(pane->identifier) : std::nullopt)
        + QStringLiteral(" passThruParams: ")
        + (task->passThruParams ? QStringLiteral("Optional(KEDescCodable)") : QStringLiteral("nil")));
    if (!pane) return;

    openRequestDelivered(task);
    selectBundle(pane->identifier, std::make_shared<OpenBundleArguments>(target, std::nullopt, task->passThruParams));
    mainTask([identifier = target.value_or(pane->identifier)] {
        analyticsServices().recordNavigation(NavigationMethods::prefPaneBundlePath, identifier);
    });
}

void PPCenter::installOrOpenFile(const std::shared_ptr<OpenTask>& task)
{
    // The file goes to the install flow once: a replay of the waiting request must not begin a second
    // install while the first one's dialogs are still being prepared.
    openRequestDelivered(task);
    makeInitialBundle();
    auto otherwise = [this, task] { openOtherScheme(task, kFileScheme); };
    // The assistant calls installDidFinish() of the center it is handed once an install succeeded.
    beginPrefPaneInstall(task->url, installAssistant(), *this, m_lifetime.guarded([otherwise](bool taken) {
        if (!taken) otherwise();
    }));
}

// -------------------------------------------------------------------------------------------------
// Installed panes

void PPCenter::installDidFinish(const QString& bundleID, const QString& path)
{
    mainTask([this, bundleID, path] { openInstalledPane(bundleID, path); });
}

void PPCenter::openInstalledPane(const QString& bundleID, const QString& path)
{
    loadLegacy([this, bundleID, path] {
        const auto identifier = extensionIDForFile(QFileInfo(path).suffix().toLower(), path);
        if (!identifier) return;
        if (*identifier == kLegacyPaneFile) {
            // A pane that failed before may load once it was installed again.
            m_failedPrefPanes.removeAll(bundleID);
            selectBundle(bundleID, nullptr);
            return;
        }
        selectBundle(*identifier, std::make_shared<OpenBundleArguments>(std::nullopt, QUrl::fromLocalFile(path)));
    });
}

} // namespace tessary
