// Assembles settings-extension bundles from pane definitions (see ../README.md).
//
//   tessary-pane-assembler bundle <Pane.json> <generic-executable> <output-folder>
//       Writes <output-folder>/<bundle>.extension: the manifest, the definition, the string tables
//       and search-terms files of every language, the images, and the executable.
//   tessary-pane-assembler bench-root <count> <generic-executable> <base-root> <destination>
//       Copies the system root <base-root> (may be "-" for none) to <destination> and adds generated
//       panes under "/System/Library/Morvex/Extensions" until the root holds <count> extensions.
//
// Files are written with mode 0644 (0755 for the executable) and folders with 0755, as the trust
// check of system content wants them.
#include "PaneDefinition.h"

#include "lodrin/core/plist/Plist.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unistd.h>

using namespace tessary::settingspanes;

namespace {

constexpr QFileDevice::Permissions fileMode
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
constexpr QFileDevice::Permissions executableMode
    = fileMode | QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;

// Callers need no return path after a failure, as the process ends here with status 1. Nothing is
// cleaned up, so what was written before stays on disk.
[[noreturn]] void fail(const QString& message)
{
    std::fprintf(stderr, "tessary-pane-assembler: %s\n", qPrintable(message));
    std::exit(1);
}

void makeFolder(const QString& path)
{
    // mkpath() also creates missing parents and succeeds when the folder exists. The mode is set
    // afterwards because the process's umask narrows what mkpath() creates; it is set for the last
    // folder of the path only, not for parents made along the way.
    if (!QDir().mkpath(path)) fail(QStringLiteral("cannot create %1").arg(path));
    QFile::setPermissions(path, executableMode | QFileDevice::WriteOwner);
}

void writeFile(const QString& path, const QByteArray& data, QFileDevice::Permissions mode = fileMode)
{
    // The parent folder is made on demand, so callers can write into a new language folder without
    // preparing it.
    makeFolder(QFileInfo(path).path());
    QFile file(path);
    // A short write counts as a failure, just like a file that cannot be opened. An existing file
    // is emptied first.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size())
        fail(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    file.setPermissions(mode);
}

// The tile's colour, of the given hue at 55 % saturation and 48 % lightness, as "#rrggbb": the toolkit's
// SVG renderer reads no hsl() colours and would draw the tile black.
QString tileColour(uint hue)
{
    const double saturation = 0.55, lightness = 0.48;
    // The usual conversion from HSL: a channel swings around the lightness by at most this amount.
    // Here it is 0.55 * 0.48 = 0.264, so channels lie between 0.216 and 0.744.
    const double amount = saturation * std::min(lightness, 1 - lightness);
    const auto channel = [&](int n) {
        // The offsets 0, 8 and 4 place red, green and blue a third of the twelve-part colour
        // circle apart. For hue 0, red has k = 0 and gets 0.744 * 255, rounded to 190; green (k =
        // 8) and blue (k = 4) get 0.216 * 255, rounded to 55. The tile is "#be3737".
        const double k = std::fmod(n + (hue % 360) / 30.0, 12.0);
        const double value = lightness - amount * std::max(-1.0, std::min({ k - 3, 9 - k, 1.0 }));
        return std::clamp(int(std::lround(value * 255)), 0, 255);
    };
    return QString::asprintf("#%02x%02x%02x", channel(0), channel(8), channel(4));
}

// A small square icon: a rounded tile in a colour of the image's name, with the first letter of the
// text it stands beside.
QByteArray iconImage(const QString& name, const QString& beside)
{
    // The colour depends on the image's name and not on the text beside it, so the copies of one
    // image for different languages differ in their letter but not in their colour.
    const uint hue = qHash(name) % 360;
    // The letter is placed in XML text, where a bare "&" or "<" would make the image unreadable,
    // so it is escaped.
    const QString letter = beside.isEmpty() ? QStringLiteral("?") : beside.left(1).toUpper().toHtmlEscaped();
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\" viewBox=\"0 0 64 64\">"
                          "<rect x=\"2\" y=\"2\" width=\"60\" height=\"60\" rx=\"14\" fill=\"%1\"/>"
                          "<text x=\"32\" y=\"44\" font-family=\"sans-serif\" font-size=\"34\" text-anchor=\"middle\" "
                          "fill=\"#ffffff\">%2</text></svg>\n")
        .arg(tileColour(hue))
        .arg(letter)
        .toUtf8();
}

// Writes the bundle and answers the path of its executable. With `hardLink`, the executable is a hard
// link to the file `executable` where the file system allows (benchmark roots: one file for 1000
// bundles), else a copy.
QString assemble(
    const PaneDefinition& definition, const QString& executable, const QString& outputFolder, bool hardLink = false)
{
    const QJsonObject json = definition.json();
    const QString bundle = outputFolder + QLatin1Char('/') + definition.bundleName() + QStringLiteral(".extension");
    // An earlier bundle of the same name is removed whole, so that images or tables the definition
    // no longer names do not linger. The executable to copy must therefore not lie inside that
    // bundle.
    QDir(bundle).removeRecursively();
    makeFolder(bundle);

    QVariantMap extension;
    extension.insert(QStringLiteral("LDExtensionPointIdentifier"), QStringLiteral("com.kelvane.Settings.extension.ui"));
    // toPlistValue() makes qint64 of whole numbers, so an attribute written as 1 in the JSON
    // reaches the property-list writer as an integer and not as a double.
    extension.insert(QStringLiteral("LDExtensionAttributes"),
        QVariantMap { { QStringLiteral("SettingsExtensionAttributes"), toPlistValue(definition.attributes()) } });
    const QVariantMap info {
        { QStringLiteral("LDBundleIdentifier"), definition.identifier() },
        { QStringLiteral("LDBundleName"), definition.bundleName() },
        { QStringLiteral("LDBundleDisplayName"),
            localized(json.value(QLatin1String("displayName")), QStringLiteral("en")) },
        { QStringLiteral("LDBundleVersion"), QStringLiteral("1.0") },
        { QStringLiteral("LDBundleExecutable"), definition.bundleName() },
        { QStringLiteral("LDBundleIconFile"), definition.iconName() },
        { QStringLiteral("LDBundleDevelopmentRegion"), paneLanguages().first() },
        { QStringLiteral("LDExtension"), extension },
    };
    writeFile(bundle + QStringLiteral("/Info.plist"), lodrin::plist::writeXml(info));
    // The definition is written from the parsed object and not copied from the input file, so the
    // layout and the order of keys may differ from the source. This also serves generated
    // definitions, which have no file.
    writeFile(bundle + QStringLiteral("/Resources/Pane.json"), QJsonDocument(json).toJson(QJsonDocument::Indented));

    // The images, each with the letter of the text it stands beside in each language (in the language's
    // folder, the development language's also outside any): the pane's name beside its icon, a scene's
    // label beside the scene's image, else the image's own name.
    const QJsonObject strings = json.value(QLatin1String("strings")).toObject();
    // The icon is put in the list first, as it need not be named under "images". If it is named
    // there as well, its files are just written twice with the same content.
    QStringList images { definition.iconName() };
    for (const QJsonValue& image : json.value(QLatin1String("images")).toArray())
        images << image.toString();
    const QJsonObject scenes = definition.attributes().value(QLatin1String("scenes")).toObject();
    const auto beside = [&](const QString& image, const QString& language) {
        // The icon is tested before the scenes, so it carries the pane's name even when a scene
        // uses the same image.
        if (image == definition.iconName()) return localized(json.value(QLatin1String("displayName")), language);
        for (const QJsonValue& scene : scenes) {
            // The first scene with this image, in the order of the object's keys, gives the
            // letter; later scenes that share the image are not looked at.
            if (scene[QLatin1String("image_asset")].toString() != image) continue;
            const QString label = scene[QLatin1String("label")].toString();
            // A scene's label may be a key of "strings" or the text itself: a key is looked up in
            // the language, and a label without an entry is used as it stands.
            return strings.contains(label) ? localized(strings.value(label), language) : label;
        }
        return image;
    };
    for (const QString& image : images) {
        // An image named Sound gives Resources/Sound.svg with the letter for English, then
        // en.lproj/Sound.svg and de.lproj/Sound.svg with the letters for their own languages.
        writeFile(bundle + QStringLiteral("/Resources/%1.svg").arg(image),
            iconImage(image, beside(image, paneLanguages().first())));
        for (const QString& language : paneLanguages())
            writeFile(bundle + QStringLiteral("/Resources/%1.lproj/%2.svg").arg(language, image),
                iconImage(image, beside(image, language)));
    }

    for (const QString& language : paneLanguages()) {
        const QString folder = bundle + QStringLiteral("/Resources/%1.lproj/").arg(language);
        const QString displayName = localized(json.value(QLatin1String("displayName")), language);
        writeFile(folder + QStringLiteral("InfoPlist.strings"),
            lodrin::plist::writeXml(QVariantMap { { QStringLiteral("LDBundleDisplayName"), displayName },
                { QStringLiteral("LDBundleName"), definition.bundleName() } }));
        QVariantMap table;
        // Every key gets a text in every table, because a definition whose strings lack a language
        // does not get past PaneDefinition::fromJson().
        for (auto it = strings.begin(); it != strings.end(); ++it)
            table.insert(it.key(), localized(it.value(), language));
        writeFile(folder + QStringLiteral("Localizable.strings"), lodrin::plist::writeXml(table));
        // The file takes its name from the attribute that the manifest also carries, so the two
        // agree. The check of the definition refuses an empty name.
        writeFile(folder + definition.searchTermsFileName() + QStringLiteral(".searchTerms"),
            lodrin::plist::writeXml(definition.searchTerms(language)));
    }

    const QString target = bundle + QLatin1Char('/') + definition.bundleName();
    QFile::remove(target);
    // link() fails across file systems, among other cases; that is no error here, because the copy
    // below takes over. encodeName() gives the path in the bytes the system call expects.
    const bool linked
        = hardLink && ::link(QFile::encodeName(executable).constData(), QFile::encodeName(target).constData()) == 0;
    if (!linked && !QFile::copy(executable, target))
        fail(QStringLiteral("cannot copy %1 into %2").arg(executable, bundle));
    // A copy takes over the permissions of its source, so the mode is set explicitly. With a hard
    // link the mode belongs to the shared file and thus changes for each bundle linked to it.
    QFile::setPermissions(target, executableMode | QFileDevice::WriteOwner);
    return target;
}

// One generated pane of a benchmark root: a root page of ten rows, a sub-page, search terms, and
// every fifth one a conditional extension, every seventh one with a scene.
PaneDefinition benchPane(int number)
{
    // Padded with zeros to four digits, so 7 gives "0007" and the bundles sort by number; larger
    // numbers simply grow longer.
    const QString n = QStringLiteral("%1").arg(number, 4, 10, QLatin1Char('0'));
    QJsonArray rows;
    for (int r = 0; r < 10; ++r) {
        // Ten rows over five kinds give each kind twice: rows 0 and 5 are toggles, rows 4 and 9
        // are texts.
        static const char* kinds[] = { "toggle", "choice", "slider", "textField", "text" };
        QJsonObject row { { "kind", kinds[r % 5] }, { "id", QStringLiteral("setting%1").arg(r) },
            { "title",
                QJsonObject { { "en", QStringLiteral("Setting %1 of pane %2").arg(r).arg(n) },
                    { "de", QStringLiteral("Einstellung %1 von Bereich %2").arg(r).arg(n) } } } };
        // Rows 1 and 6, the ones of kind "choice".
        if (r % 5 == 1) row.insert("choices", QJsonArray { "One", "Two", "Three" });
        // Rows 0, 3, 6 and 9 get an anchor and keywords, which makes four search terms for each
        // pane. The anchors differ, as the check of the definition demands.
        if (r % 3 == 0) {
            row.insert("anchor", QStringLiteral("anchor%1").arg(r));
            row.insert("keywords",
                QJsonObject { { "en", QStringLiteral("setting pane %1 option").arg(n) },
                    { "de", QStringLiteral("einstellung bereich %1 option").arg(n) } });
        }
        rows << row;
    }
    // The destination has to match the id of the second page below, or the check refuses the pane.
    rows << QJsonObject { { "kind", "link" }, { "id", "more" }, { "title", "More" }, { "destination", "more" } };
    QJsonObject attributes { { "searchTermsFileName", QStringLiteral("BenchPane%1").arg(n) } };
    QJsonArray pages { QJsonObject { { "id", "root" }, { "title", QStringLiteral("Pane %1").arg(n) },
                           { "groups", QJsonArray { QJsonObject { { "header", "Settings" }, { "rows", rows } } } } },
        QJsonObject { { "id", "more" }, { "title", "More" },
            { "groups",
                QJsonArray { QJsonObject { { "rows",
                    QJsonArray {
                        QJsonObject { { "kind", "toggle" }, { "id", "extra" }, { "title", "Extra" } } } } } } } } };
    QJsonObject json { { "identifier", QStringLiteral("org.example.bench.pane%1").arg(n) },
        { "bundle", QStringLiteral("BenchPane%1").arg(n) },
        { "displayName",
            QJsonObject { { "en", QStringLiteral("Pane %1").arg(n) }, { "de", QStringLiteral("Bereich %1").arg(n) } } },
        { "icon", QStringLiteral("BenchPane%1").arg(n) } };
    // Panes 5, 10, 15 and so on; pane 35 falls under this and the next condition and gets both
    // additions.
    if (number % 5 == 0) {
        attributes.insert("providesAvailabilityCheck", true);
        json.insert("availability", "always");
    }
    if (number % 7 == 0) {
        attributes.insert("scenes", QJsonObject { { "more", QJsonObject { { "label", "More" } } } });
    }
    // The object is copied on insertion, so this has to follow the changes above; an attribute set
    // later would not reach the definition.
    json.insert("attributes", attributes);
    json.insert("pages", pages);
    QString error;
    // The object is turned into text and parsed again, so that a generated pane passes the same
    // check as one read from a file. A failure points to a mismatch between this generator and the
    // rules of check().
    auto definition = PaneDefinition::fromJson(QJsonDocument(json).toJson(), &error);
    if (!definition) fail(QStringLiteral("generated pane %1: %2").arg(number).arg(error));
    return *definition;
}

// Copies a folder tree with the modes of system content.
void copyTree(const QString& from, const QString& to)
{
    makeFolder(to);
    // Links to folders are not followed, and the loop copies nothing for them. Hidden entries are
    // included.
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // Cuts the source root off the path: with from = "/base", "/base/System/a" leaves
        // "/System/a". For this, from must come without a trailing slash, which would be cut off
        // as well and join the two names.
        const QString target = to + source.mid(from.size());
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            makeFolder(target);
        } else if (info.isFile()) {
            // QFile::copy() neither overwrites a file nor creates folders, so an old target is
            // removed and the parent is made first.
            QFile::remove(target);
            makeFolder(QFileInfo(target).path());
            if (!QFile::copy(source, target)) fail(QStringLiteral("cannot copy %1").arg(source));
            // The copied mode is replaced by one of two: executable if this process may execute
            // the source, plain otherwise. Finer differences between the source's modes are not
            // carried over.
            QFile::setPermissions(target, info.isExecutable() ? executableMode | QFileDevice::WriteOwner : fileMode);
        }
    }
}

int countExtensions(const QString& root)
{
    int count = 0;
    for (const char* folder : { "/System/Library/Morvex/Extensions", "/System/Applications/Tessary.app/PlugIns",
             "/Library/Morvex/Extensions" }) {
        // Counts folders by their name alone, without looking inside. A folder that does not exist
        // adds 0, so a fresh root gives 0.
        count += QDir(root + QLatin1String(folder)).entryList({ QStringLiteral("*.extension") }, QDir::Dirs).size();
    }
    return count;
}

} // namespace

int main(int argc, char** argv)
{
    // The exit status is 0 on success, 1 from fail() and 2 when the arguments match neither
    // command.
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // The number of arguments includes the command itself: "bundle" and its three operands make 4.
    if (args.size() == 4 && args[0] == QLatin1String("bundle")) {
        QString error;
        const auto definition = PaneDefinition::load(args[1], &error);
        if (!definition) fail(error);
        assemble(*definition, args[2], args[3]);
        return 0;
    }
    if (args.size() == 5 && args[0] == QLatin1String("bench-root")) {
        bool ok = false;
        const int count = args[1].toInt(&ok);
        // Zero is accepted; text that is no whole number and values beyond the range of int are
        // refused.
        if (!ok || count < 0) fail(QStringLiteral("not a count: %1").arg(args[1]));
        const QString destination = QDir(args[4]).absolutePath();
        if (args[3] != QLatin1String("-")) {
            if (!QFileInfo(args[3]).isDir()) fail(QStringLiteral("no base root at %1").arg(args[3]));
            copyTree(QDir(args[3]).absolutePath(), destination);
        }
        // Counted in the destination after copying, so bundles left there by an earlier run count
        // as well as those of the base root. For a count of 1000 with 12 present, 988 panes are
        // generated, numbered from 1.
        const int existing = countExtensions(destination);
        if (existing > count)
            fail(QStringLiteral("the base root already holds %1 extensions, more than %2").arg(existing).arg(count));
        const QString folder = destination + QStringLiteral("/System/Library/Morvex/Extensions");
        // makeFolder() sets the mode of just the folder it is given, so the levels are named one
        // by one. A single call for the deepest path would leave the parents it creates with the
        // mode the umask allows.
        for (const QString& part : { QStringLiteral(""), QStringLiteral("/System"), QStringLiteral("/System/Library"),
                 QStringLiteral("/System/Library/Morvex"), QStringLiteral("/System/Library/Morvex/Extensions") })
            makeFolder(destination + part);
        // The first bundle gets a real copy of the given executable, and the later ones link to
        // that copy. It lies in the same root as they do, so linking can work even when the given
        // executable is on another file system.
        QString shared = args[2];
        for (int i = 1; i <= count - existing; ++i) {
            const QString executable = assemble(benchPane(i), shared, folder, i > 1);
            if (i == 1) shared = executable;
        }
        std::printf("%s: %d extensions (%d generated)\n", qPrintable(destination), count, count - existing);
        return 0;
    }
    std::fprintf(stderr,
        "usage: tessary-pane-assembler bundle <Pane.json> <executable> <output-folder>\n"
        "       tessary-pane-assembler bench-root <count> <executable> <base-root|-> <destination>\n");
    return 2;
}
