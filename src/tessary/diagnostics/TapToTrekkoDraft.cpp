/*
 * Turns the filled-in fields of a bug report draft into one URL and hands that URL to the desktop.
 * The tables at the top pair enumerators with the texts written for them, and the same tables
 * serve both directions of the raw-value conversions. launch() copies the draft onto the main
 * queue, where url() first refuses lists that cannot be joined unambiguously, then percent-encodes
 * what queryItems() lists. A failure travels back as an error value to the completion, while its
 * detailed reason goes to the application log.
 */
#include "TapToTrekkoDraft.h"

#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include <QDesktopServices>

#include <algorithm>
#include <array>
#include <utility>

namespace tessary {

using Draft = TapToTrekkoDraft;

namespace {

// N must equal the number of entries. Too small does not compile; too large leaves trailing
// entries with a null name, which valueOf() would match for an empty string.
template <class E, size_t N> using Names = std::array<std::pair<E, const char*>, N>;

// These texts go into the URL, so changing one changes what is sent. The order of entries has no
// effect, because lookups compare values rather than positions.
constexpr Names<Draft::Classification, 10> classificationNames { {
    { Draft::Classification::security, "Security" },
    { Draft::Classification::crashHangDataLoss, "Crash/Hang/Data Loss" },
    { Draft::Classification::power, "Power" },
    { Draft::Classification::performance, "Performance" },
    { Draft::Classification::uiUsability, "UI/Usability" },
    { Draft::Classification::seriousBug, "Serious Bug" },
    { Draft::Classification::otherBug, "Other Bug" },
    { Draft::Classification::featureNew, "Feature (New)" },
    { Draft::Classification::enhancement, "Enhancement" },
    { Draft::Classification::task, "Task" },
} };

constexpr Names<Draft::Reproducibility, 6> reproducibilityNames { {
    { Draft::Reproducibility::always, "Always" },
    { Draft::Reproducibility::sometimes, "Sometimes" },
    { Draft::Reproducibility::rarely, "Rarely" },
    { Draft::Reproducibility::unable, "Unable" },
    { Draft::Reproducibility::iDidntTry, "I Didn't Try" },
    { Draft::Reproducibility::notApplicable, "Not Applicable" },
} };

constexpr Names<Draft::DeviceClass, 6> deviceClassNames { {
    { Draft::DeviceClass::fennic, "Fennic" },
    { Draft::DeviceClass::tablor, "Tablor" },
    { Draft::DeviceClass::kelvaneWristan, "Wristan" },
    { Draft::DeviceClass::telvin, "Telvin" },
    { Draft::DeviceClass::ambren, "Ambren" },
    { Draft::DeviceClass::dorvat, "Dorvat" },
} };

// "0" and "-1" are matched as text, not as numbers, so "00" names nothing. The entry for `all`
// serves the raw-value conversions only, since queryItems() skips that value.
constexpr Names<Draft::AutoDiagnostics, 7> autoDiagnosticsNames { {
    { Draft::AutoDiagnostics::all, "all" },
    { Draft::AutoDiagnostics::skipsVeskan, "0" },
    { Draft::AutoDiagnostics::remoteDiagnosticsOnly, "-1" },
    { Draft::AutoDiagnostics::veskanOnly, "veskan-only" },
    { Draft::AutoDiagnostics::logArchiveOnly, "log-archive-only" },
    { Draft::AutoDiagnostics::fullLogArchive, "full-log-archive" },
    { Draft::AutoDiagnostics::skipsLocalVeskanOnly, "skips-local-veskan-only" },
} };

// The remote device options in the order they are written.
constexpr std::array<std::pair<quint64, const char*>, 5> remoteDeviceNames { {
    { Draft::RemoteDeviceSelections::castrel, "Castrel" },
    { Draft::RemoteDeviceSelections::domivoHome, "DomivoHome" },
    { Draft::RemoteDeviceSelections::mediaSystems, "MediaSystems" },
    { Draft::RemoteDeviceSelections::togavo, "Togavo" },
    { Draft::RemoteDeviceSelections::nearby, "Nearby" },
} };

// An enumerator missing from its table yields a null string without any error, and queryItems()
// would then write the item with an empty value. Extend the table together with the enum.
template <class E, size_t N> QString nameOf(const Names<E, N>& names, E value)
{
    for (const auto& [entry, name] : names) {
        if (entry == value) return QString::fromLatin1(name);
    }
    return QString();
}

// The comparison is exact and case-sensitive: "Power" is found, "power" gives nullopt.
template <class E, size_t N> std::optional<E> valueOf(const Names<E, N>& names, const QString& raw)
{
    for (const auto& [entry, name] : names) {
        if (raw == QLatin1String(name)) return entry;
    }
    return std::nullopt;
}

// Both branches return decoded text, so "%2C" in a URL comes back as a comma. For a URL that is
// not a local file only the path remains; scheme, host and query are dropped.
QString attachmentPath(const QUrl& url)
{
    return url.isLocalFile() ? url.toLocalFile() : url.path();
}

// The name of the first list field with an element that holds a comma.
std::optional<QString> listWithComma(const Draft& draft)
{
    const auto holdsComma = [](const QStringList& list) {
        return std::any_of(list.begin(), list.end(), [](const QString& s) { return s.contains(QLatin1Char(',')); });
    };
    // The check runs on the converted paths because those are what queryItems() joins: a file URL
    // ending in "a%2Cb.txt" looks harmless until it decodes to "a,b.txt".
    QStringList paths;
    for (const QUrl& url : draft.attachments)
        paths.append(attachmentPath(url));
    if (holdsComma(paths)) return QStringLiteral("Attachments");
    if (holdsComma(draft.extensionIdentifiers)) return QStringLiteral("ExtensionIdentifiers");
    if (holdsComma(draft.deviceIDs)) return QStringLiteral("DeviceIDs");
    if (holdsComma(draft.deviceModels)) return QStringLiteral("DeviceModels");
    // Keywords, device classes and remote devices need no check: they are written as numbers or as
    // table names, none of which holds a comma.
    return std::nullopt;
}

QString flag(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

} // namespace

QString Draft::description(TapToTrekkoError error)
{
    switch (error) {
    case TapToTrekkoError::invalidURL:
        return QStringLiteral("Unable to construct URL from query items");
    case TapToTrekkoError::failedToLaunch:
        break;
    }
    return QStringLiteral("Failed to launch Tap-to-Trekko");
}

QString Draft::rawValue(Classification value)
{
    return nameOf(classificationNames, value);
}
QString Draft::rawValue(Reproducibility value)
{
    return nameOf(reproducibilityNames, value);
}
QString Draft::rawValue(DeviceClass value)
{
    return nameOf(deviceClassNames, value);
}
QString Draft::rawValue(AutoDiagnostics value)
{
    return nameOf(autoDiagnosticsNames, value);
}
std::optional<Draft::Classification> Draft::classificationFromRawValue(const QString& raw)
{
    return valueOf(classificationNames, raw);
}
std::optional<Draft::Reproducibility> Draft::reproducibilityFromRawValue(const QString& raw)
{
    return valueOf(reproducibilityNames, raw);
}
std::optional<Draft::DeviceClass> Draft::deviceClassFromRawValue(const QString& raw)
{
    return valueOf(deviceClassNames, raw);
}
std::optional<Draft::AutoDiagnostics> Draft::autoDiagnosticsFromRawValue(const QString& raw)
{
    return valueOf(autoDiagnosticsNames, raw);
}

QString Draft::timeStamp(const QDateTime& time)
{
    // Not a locale's formatter: those may use another calendar or other digits.
    const QDateTime local = time.toLocalTime();
    // Date and clock must both come from the converted value, as the conversion can change the
    // day: 23:30 UTC is 01:30 on the next day in a zone two hours ahead.
    const QDate date = local.date();
    const QTime clock = local.time();
    return QString::asprintf("%04d.%02d.%02d_%02d-%02d-%02d", date.year(), date.month(), date.day(), clock.hour(),
        clock.minute(), clock.second());
}

// An optional field counts as present once it is set, even to an empty string, whereas an empty
// list adds no item. The two flags are written in either state, so a default draft gives
// "DeleteOnAttach=0" and "IncludeDevicePrefixInTitle=0" and nothing else.
QList<Draft::QueryItem> Draft::queryItems() const
{
    QList<QueryItem> items;
    const auto joined = [](const QStringList& list) { return list.join(QLatin1Char(',')); };
    if (bundleID) items.append({ QStringLiteral("BundleID"), *bundleID });
    if (component) {
        items.append({ QStringLiteral("ComponentID"), QString::number(component->componentID) });
        items.append({ QStringLiteral("ComponentName"), component->componentName });
        items.append({ QStringLiteral("ComponentVersion"), component->componentVersion });
    }
    if (classification) items.append({ QStringLiteral("Classification"), rawValue(*classification) });
    if (reproducibility) items.append({ QStringLiteral("Reproducibility"), rawValue(*reproducibility) });
    if (title) items.append({ QStringLiteral("Title"), *title });
    if (problemDescription) items.append({ QStringLiteral("Description"), *problemDescription });
    if (!keywords.isEmpty()) {
        QStringList numbers;
        for (qint64 keyword : keywords)
            numbers.append(QString::number(keyword));
        items.append({ QStringLiteral("Keywords"), joined(numbers) });
    }
    if (timeOfIssue) items.append({ QStringLiteral("TimeOfIssue"), timeStamp(*timeOfIssue) });
    if (!attachments.isEmpty()) {
        QStringList paths;
        for (const QUrl& url : attachments)
            paths.append(attachmentPath(url));
        items.append({ QStringLiteral("Attachments"), joined(paths) });
    }
    if (!extensionIdentifiers.isEmpty())
        items.append({ QStringLiteral("ExtensionIdentifiers"), joined(extensionIdentifiers) });
    items.append({ QStringLiteral("DeleteOnAttach"), flag(deleteOnAttach) });
    if (!deviceIDs.isEmpty()) items.append({ QStringLiteral("DeviceIDs"), joined(deviceIDs) });
    if (!deviceClasses.isEmpty()) {
        QStringList names;
        for (DeviceClass device : deviceClasses)
            names.append(rawValue(device));
        items.append({ QStringLiteral("DeviceClasses"), joined(names) });
    }
    if (!deviceModels.isEmpty()) items.append({ QStringLiteral("DeviceModels"), joined(deviceModels) });
    if (!remoteDeviceSelections.isEmpty()) {
        QStringList names;
        // Walking the table rather than the mask fixes the order and ignores bits without a name:
        // nearby and castrel, mask 17, become "Castrel,Nearby" whichever was inserted first.
        for (const auto& [option, name] : remoteDeviceNames) {
            if (remoteDeviceSelections.contains(option)) names.append(QString::fromLatin1(name));
        }
        items.append({ QStringLiteral("RemoteDeviceSelections"), joined(names) });
    }
    items.append({ QStringLiteral("IncludeDevicePrefixInTitle"), flag(includeDevicePrefixInTitle) });
    if (autoDiagnostics != AutoDiagnostics::all)
        items.append({ QStringLiteral("AutoDiagnostics"), rawValue(autoDiagnostics) });
    return items;
}

// `error` may be null and is written only on failure, so its earlier value survives a success.
std::optional<QUrl> Draft::url(TapToTrekkoError* error) const
{
    const auto fail = [error](const QString& why) -> std::optional<QUrl> {
        AppLog::shared().error(description(TapToTrekkoError::invalidURL) + QStringLiteral(": ") + why);
        if (error) *error = TapToTrekkoError::invalidURL;
        return std::nullopt;
    };
    // This has to come before encoding. Joining commas are encoded like any other, so the single
    // element "a,b" and the two elements "a" and "b" would both end up as "a%2Cb".
    if (const auto field = listWithComma(*this)) return fail(*field + QStringLiteral(" has an element with a comma"));

    QByteArray query;
    for (const QueryItem& item : queryItems()) {
        if (!query.isEmpty()) query += '&';
        // Encoding each part separately keeps the literal "&" and "=" as the only separators: the
        // title "A&B=1" becomes "Title=A%26B%3D1".
        query += QUrl::toPercentEncoding(item.name);
        if (item.value) query += '=' + QUrl::toPercentEncoding(*item.value);
    }
    // The text is already encoded, hence fromEncoded(); strict mode reports malformed input as
    // invalid instead of repairing it.
    const QUrl result = QUrl::fromEncoded("tap-to-trekko://new?" + query, QUrl::StrictMode);
    if (!result.isValid()) return fail(result.errorString());
    return result;
}

void Draft::launch(std::function<void(std::optional<TapToTrekkoError>)> completion) const
{
    // The closure owns a copy of the draft, so the caller may change or destroy its own before the
    // main queue gets to it.
    lodrin::dispatch::mainAsync([draft = *this, completion = std::move(completion)] {
        TapToTrekkoError error = TapToTrekkoError::invalidURL;
        std::optional<TapToTrekkoError> failure;
        if (const auto url = draft.url(&error)) {
            if (!QDesktopServices::openUrl(*url)) failure = TapToTrekkoError::failedToLaunch;
        } else {
            failure = error;
        }
        // Runs after success too, with nullopt; an empty completion is allowed.
        if (completion) completion(failure);
    });
}

void Draft::submit() const
{
    launch([](std::optional<TapToTrekkoError> failure) {
        // A draft whose URL cannot be built leaves two log entries: the detailed reason from
        // url(), then this one.
        if (failure) AppLog::shared().error(QStringLiteral("Bug report draft not opened: ") + description(*failure));
    });
}

} // namespace tessary
