#pragma once
// TapToTrekkoDraft: a bug report, pre-filled with what the application knows, for the bug tracker's
// report-drafting tool, which takes drafts as URLs of its scheme "tap-to-trekko". Internal builds only.
//
// The URL is "tap-to-trekko://new?" followed by the query items of the draft, each as name "=" value,
// joined by "&". Names and values are percent-encoded so that only unreserved characters (letters,
// digits, "-", ".", "_", "~") stay as they are: no text can add, split or end an item. Lists are
// written as their elements joined by ","; a draft with an element that holds a comma is refused
// (invalidURL), since the tool would read it as two. The time of the issue is written as
// "yyyy.MM.dd_HH-mm-ss" in the local time zone, in the Gregorian calendar with ASCII digits, whatever
// the user's locale.
//
// launch() hands the URL to the desktop's URL handler (QDesktopServices::openUrl) on the main thread.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

namespace tessary {

class TapToTrekkoDraft {
public:
    struct Component {
        qint64 componentID = 0;
        QString componentName;
        QString componentVersion;
        friend bool operator==(const Component&, const Component&) = default;
    };

    enum class Classification {
        security,
        crashHangDataLoss,
        power,
        performance,
        uiUsability,
        seriousBug,
        otherBug,
        featureNew,
        enhancement,
        task,
    };
    enum class Reproducibility { always, sometimes, rarely, unable, iDidntTry, notApplicable };
    enum class DeviceClass { fennic, tablor, kelvaneWristan, telvin, ambren, dorvat };
    // Which diagnostics the tool gathers; `all` is its default and is not written.
    enum class AutoDiagnostics {
        all,
        skipsVeskan,
        remoteDiagnosticsOnly,
        veskanOnly,
        logArchiveOnly,
        fullLogArchive,
        skipsLocalVeskanOnly,
    };

    // A set of remote devices, as a bit mask.
    struct RemoteDeviceSelections {
        static constexpr quint64 castrel = 1;
        static constexpr quint64 domivoHome = 2;
        static constexpr quint64 mediaSystems = 4;
        static constexpr quint64 togavo = 8;
        static constexpr quint64 nearby = 16;

        quint64 rawValue = 0;

        RemoteDeviceSelections() = default;
        explicit RemoteDeviceSelections(quint64 raw)
            : rawValue(raw)
        {
        }
        RemoteDeviceSelections(std::initializer_list<quint64> options)
        {
            for (quint64 option : options)
                rawValue |= option;
        }
        bool contains(quint64 option) const { return (rawValue & option) == option; }
        bool isEmpty() const { return rawValue == 0; }
        void insert(quint64 option) { rawValue |= option; }
        void remove(quint64 option) { rawValue &= ~option; }
        RemoteDeviceSelections united(RemoteDeviceSelections other) const
        {
            return RemoteDeviceSelections(rawValue | other.rawValue);
        }
        RemoteDeviceSelections intersected(RemoteDeviceSelections other) const
        {
            return RemoteDeviceSelections(rawValue & other.rawValue);
        }
        RemoteDeviceSelections subtracted(RemoteDeviceSelections other) const
        {
            return RemoteDeviceSelections(rawValue & ~other.rawValue);
        }
        bool isSubset(RemoteDeviceSelections other) const { return (rawValue & ~other.rawValue) == 0; }
        bool isDisjoint(RemoteDeviceSelections other) const { return (rawValue & other.rawValue) == 0; }
        friend bool operator==(RemoteDeviceSelections, RemoteDeviceSelections) = default;
    };

    enum class TapToTrekkoError { invalidURL, failedToLaunch };
    static QString description(TapToTrekkoError error);

    struct QueryItem {
        QString name;
        std::optional<QString> value;
        friend bool operator==(const QueryItem&, const QueryItem&) = default;
    };

    std::optional<QString> bundleID;
    std::optional<Component> component;
    std::optional<Classification> classification;
    std::optional<Reproducibility> reproducibility;
    std::optional<QString> title;
    std::optional<QString> problemDescription;
    QList<qint64> keywords;
    std::optional<QDateTime> timeOfIssue;
    QList<QUrl> attachments;
    QStringList extensionIdentifiers;
    bool deleteOnAttach = false;
    QStringList deviceIDs;
    QList<DeviceClass> deviceClasses;
    QStringList deviceModels;
    RemoteDeviceSelections remoteDeviceSelections;
    bool includeDevicePrefixInTitle = false;
    AutoDiagnostics autoDiagnostics = AutoDiagnostics::all;

    // The query items in their fixed order; a field with nothing to say adds none.
    QList<QueryItem> queryItems() const;
    // The draft's URL; none (with invalidURL) when it cannot be written, e.g. a list element holds a
    // comma.
    std::optional<QUrl> url(TapToTrekkoError* error = nullptr) const;

    // Opens the URL in a later turn of the main queue, then calls the completion there with the
    // failure, if any.
    void launch(std::function<void(std::optional<TapToTrekkoError>)> completion) const;
    // Launches a copy of the draft; a failure is logged, not shown.
    void submit() const;

    // Raw values as the tool reads them ("Crash/Hang/Data Loss", "I Didn't Try", "Wristan", "0"...).
    static QString rawValue(Classification value);
    static QString rawValue(Reproducibility value);
    static QString rawValue(DeviceClass value);
    static QString rawValue(AutoDiagnostics value);
    static std::optional<Classification> classificationFromRawValue(const QString& raw);
    static std::optional<Reproducibility> reproducibilityFromRawValue(const QString& raw);
    static std::optional<DeviceClass> deviceClassFromRawValue(const QString& raw);
    static std::optional<AutoDiagnostics> autoDiagnosticsFromRawValue(const QString& raw);

    // "yyyy.MM.dd_HH-mm-ss" in the local time zone, Gregorian, ASCII digits.
    static QString timeStamp(const QDateTime& time);
};

} // namespace tessary
