/*
 * Builds an extension's search items from its bundle: one for the pane's title and one for each
 * title in its search terms files. searchItems() walks the bundle's localizations once. For each
 * it derives a language key with canonicalLanguageIdentifier(), adds the pane title in that
 * language, then reads the terms file and merges its titles into the items by anchor and position.
 * The title step has to come before the file, because a file entry with the same title replaces
 * the title item. Malformed values are skipped one by one, so a bad entry costs only itself.
 */
#include "TessarySearchItem.h"

#include "SearchLog.h"

#include "tessary/panes/SettingsRepresentation.h"
#include "tessary/panes/shared/AppLog.h"
#include "tessary/panes/shared/PaneIdentifiers.h"

#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/system/System.h"
#include "lodrin/extensions/ExtensionBundle.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <map>
#include <vector>

namespace tessary {

using lodrin::extensions::SettingsExtension;
using lodrin::extensions::SettingsSearchItem;

namespace {

// The limit itself is allowed: a file of exactly 1,048,576 bytes is read, one byte more is
// refused.
constexpr qint64 kMaxSearchTermsSize = 1024 * 1024;

// Checks the stored type instead of converting, since QVariant would turn a number into text. A
// missing key yields an invalid variant and so none.
std::optional<QString> stringValue(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

// Only a real boolean counts: the number 1 or the text "true" reads as false, and so does a
// missing key.
bool isTrue(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

// The file's dictionary; none (with a log entry for a refused file) when it is not a regular file of
// a sensible size or not a dictionary.
std::optional<QVariantMap> readSearchTerms(const QString& path)
{
    // Size and kind are checked before reading, so an oversized file is not loaded. A path where
    // nothing exists fails isFile() and is logged as refused too.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxSearchTermsSize) {
        logWithPrivateText(lodrin::log::Level::Error,
            QStringLiteral("Refusing search terms file (not a regular file "
                           "or larger than 1 MiB): "),
            path);
        return std::nullopt;
    }
    const std::optional<QVariant> value = lodrin::plist::readFile(path);
    if (!value || value->typeId() != QMetaType::QVariantMap) return std::nullopt;
    return value->toMap();
}

} // namespace

// Brings the spellings of one language to a single key, so that texts from differently named
// localizations meet: "pt_br" and "pt-BR" both give "pt-BR", and "zh_hant_tw" gives "zh-Hant-TW".
// Old-style names are mapped first, as they would fail the length check below. None means the name
// does not have this form.
std::optional<QString> canonicalLanguageIdentifier(const QString& name)
{
    if (std::optional<QString> code = lodrin::extensions::oldStyleLocalizationLanguage(name)) return code;
    static const QRegularExpression letters(QStringLiteral("^[A-Za-z]+$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{3}$"));
    static const QRegularExpression variant(QStringLiteral("^[A-Za-z0-9]{5,8}$"));
    const QStringList parts = name.split(QRegularExpression(QStringLiteral("[-_]")));
    const QString language = parts.first();
    // "base" has four letters and would fail the language check, so it is let through by name, but
    // only alone: "Base-US" gives none.
    const bool isBase = language.compare(QLatin1String("base"), Qt::CaseInsensitive) == 0 && parts.size() == 1;
    if (!isBase && (!letters.match(language).hasMatch() || language.size() < 2 || language.size() > 3))
        return std::nullopt;
    QStringList out { language.toLower() };
    // The length and characters of a part decide its case: four letters are capitalized, two
    // letters or three digits go to upper case, five to eight letters or digits to lower case.
    // Anything else rejects the whole name, including the empty part in "en-" and the four digits
    // in "de-1996". The order of the parts is not checked.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.size() == 4 && letters.match(part).hasMatch())
            out << part.left(1).toUpper() + part.mid(1).toLower();
        else if ((part.size() == 2 && letters.match(part).hasMatch()) || digits.match(part).hasMatch())
            out << part.toUpper();
        else if (variant.match(part).hasMatch())
            out << part.toLower();
        else
            return std::nullopt;
    }
    return out.join(QLatin1Char('-'));
}

std::optional<ExtensionSearchItems> searchItems(
    const SettingsExtension& extension, const SettingsRepresentation* representation)
{
    auto& log = AppLog::shared();
    const auto& bundle = extension.bundle();
    if (!bundle) {
        log.error(QStringLiteral("No bundle for ") + extension.description());
        return std::nullopt;
    }

    enum class TitleSource { bundleNames, sidebarName, none };
    const bool hasPersonalities
        = extension.attribute<bool>(SettingsExtension::Attribute::hasPersonalities).value_or(false);
    // The bundle's own names are the default, also for an extension with personalities whose
    // representation has no sidebar name. With personalities but no representation there is no
    // title item at all.
    TitleSource source = TitleSource::bundleNames;
    if (hasPersonalities && representation && representation->sidebarName())
        source = TitleSource::sidebarName;
    else if (hasPersonalities && !representation)
        source = TitleSource::none;

    // Asked once, so that the filters below treat every localization alike; a change halfway would
    // shift the slots between languages.
    const bool battery = lodrin::system::hasBattery();
    log.log(QStringLiteral("hasBattery: ") + (battery ? QStringLiteral("true") : QStringLiteral("false")));

    const QString bundleID = bundle->identifier();
    const std::optional<QString> fileName
        = extension.attribute<QString>(SettingsExtension::Attribute::searchTermsFileName);
    std::optional<SettingsSearchItem> titleItem;
    // Once an entry of the file has stood for the pane, no title item is made again.
    bool titleItemDropped = false;
    // By anchor, so that anchors come out sorted; each anchor's items by slot. A slot that no
    // localization has filled yet stays empty, so that a later localization's title at that position
    // still lands in its own item.
    std::map<QString, std::vector<std::optional<TessarySearchItem>>> byAnchor;

    // The first name creates the title item, with the bundle identifier as its anchor; names from
    // later localizations become translations of that same item. Each language gets an empty
    // keyword in slot 0. Without a bundle identifier no title item is made.
    auto addName = [&](const QString& name, const QString& key) {
        // Without this check the next localization would create the title item anew after a file
        // entry had replaced it.
        if (titleItemDropped) return;
        if (titleItem) {
            titleItem->setTitle(name, key);
            titleItem->setKeyword(QString(), 0, key);
            return;
        }
        if (bundleID.isEmpty()) {
            log.error(QStringLiteral("Bundle identifier is nil for ") + bundle->description());
            return;
        }
        titleItem.emplace(name, key, bundleID, QStringList { QString() });
    };

    for (const QString& localization : bundle->localizations()) {
        // The key under which this localization's texts are kept; the title item uses the same key, so
        // that the check below compares like with like.
        QString key = localization;
        bool titleStep = false;
        if (const std::optional<QString> canonical = canonicalLanguageIdentifier(localization)) {
            // The base localization supplies no pane title, only search terms, and keeps them
            // under the empty key. A name that cannot be made canonical also skips the title step,
            // but keeps its raw name as key.
            titleStep = *canonical != QLatin1String("base");
            key = titleStep ? *canonical : QString();
        }

        bool compareWithTitle = false;
        if (titleStep && source == TitleSource::bundleNames) {
            if (const std::optional<QVariantMap> info = bundle->localizedInfoDictionary(localization)) {
                // The display name wins over the plain name, and the bundle's own name is the last
                // resort.
                std::optional<QString> name = stringValue(*info, lodrin::extensions::manifest::DisplayName);
                if (!name) name = stringValue(*info, lodrin::extensions::manifest::Name);
                if (!name) name = bundle->name();
                addName(*name, key);
            }
            // Set only for titles from the bundle's names, so a title taken from the sidebar name
            // is never replaced by a file entry.
            compareWithTitle = true;
        } else if (titleStep && source == TitleSource::sidebarName) {
            // This is a key into the bundle's strings, not the title itself; the next statement
            // looks it up for this localization.
            const QString nameKey = representation->selectedRepresentation()
                                        .value_or(QVariantMap())
                                        .value(QStringLiteral("sidebar-name"))
                                        .toString();
            addName(bundle->localizedString(nameKey, QString(), QString(), localization), key);
        }

        // Comes after the title step, so an extension without search terms still gets its title in
        // each language.
        if (!fileName) continue;
        const std::optional<QString> path
            = bundle->pathForResource(*fileName, QStringLiteral("searchTerms"), localization);
        // Skips the terms of this localization only; the titles already added stay.
        if (!path) {
            log.error(QStringLiteral("no resource in bundle for ") + *fileName + QLatin1Char(' ') + localization);
            continue;
        }
        const std::optional<QVariantMap> terms = readSearchTerms(*path);
        if (!terms) continue;

        for (auto entry = terms->constBegin(); entry != terms->constEnd(); ++entry) {
            const QString& anchor = entry.key();
            if (entry.value().typeId() != QMetaType::QVariantMap) continue;
            const QVariant strings = entry.value().toMap().value(QStringLiteral("localizableStrings"));
            if (strings.typeId() != QMetaType::QVariantList) continue;
            const QVariantList elements = strings.toList();

            auto& positions = byAnchor[anchor];
            // The slots that earlier localizations have made for this anchor, noted before this
            // one can add more; 0 means there is nothing to compare with yet.
            const qsizetype earlier = static_cast<qsizetype>(positions.size());
            qsizetype kept = 0;
            int filtered = 0;
            for (qsizetype position = 0; position < elements.size(); ++position) {
                // A malformed element still uses up its position, unlike a filtered one, so the
                // elements after it keep their slots.
                if (elements.at(position).typeId() != QMetaType::QVariantMap) continue;
                const QVariantMap element = elements.at(position).toMap();
                const std::optional<QString> title = stringValue(element, "title");
                const std::optional<QString> index = stringValue(element, "index");
                if (!title || !index) continue;
                // An element marked both portableOnly and desktopOnly is dropped on every machine,
                // since one of the two tests always applies.
                if (isTrue(element, "portableOnly") && !battery) {
                    log.log(QStringLiteral("Skipping portableOnly ") + optionalDescription(bundleID) + QLatin1Char(' ')
                        + *title);
                    ++filtered;
                    continue;
                }
                if (isTrue(element, "desktopOnly") && battery) {
                    log.log(QStringLiteral("Skipping desktopOnly ") + optionalDescription(bundleID) + QLatin1Char(' ')
                        + *title);
                    ++filtered;
                    continue;
                }
                // Closes the gaps that filtered elements leave: with position 1 filtered out,
                // positions 0 and 2 fill slots 0 and 1. If position 1 were malformed instead, they
                // would fill slots 0 and 2.
                const qsizetype slot = position - filtered;
                // One past the highest slot used, so holes in the middle count and malformed
                // elements at the end do not.
                kept = std::max(kept, slot + 1);

                bool embeddedTitle = false;
                // This entry already shows the pane's title, so the separate title item goes, with
                // the translations gathered so far, and the pane is not listed twice. The
                // comparison uses the title in this localization's language.
                if (compareWithTitle && titleItem && titleItem->title(key) == *title) {
                    titleItem.reset();
                    titleItemDropped = true;
                    embeddedTitle = true;
                    compareWithTitle = false;
                }
                // Must come before the reference below is taken, because growing the vector may
                // move its elements. Going from size 1 to slot 3 gives size 4, with slots 1 and 2
                // empty.
                if (static_cast<size_t>(slot) >= positions.size()) positions.resize(slot + 1);
                std::optional<TessarySearchItem>& existing = positions[slot];
                if (existing) {
                    // A later localization adds its texts under its own key; the anchor and the
                    // embedded-title mark stay as the first one set them.
                    existing->searchItem.setTitle(*title, key);
                    existing->searchItem.setKeyword(*index, 0, key);
                } else {
                    existing = TessarySearchItem { SettingsSearchItem(*title, key, anchor, QStringList { *index }),
                        embeddedTitle };
                }
            }
            // Titles pair up by position: a localization that lists another number of them pairs some
            // wrongly or leaves some without a translation.
            if (earlier > 0 && kept != earlier) {
                logWithPrivateText(lodrin::log::Level::Error,
                    QStringLiteral("Search terms of %1 list %2 titles in %3 but %4 in other localizations for the "
                                   "anchor ")
                        .arg(bundleID)
                        .arg(kept)
                        .arg(localization)
                        .arg(earlier),
                    anchor);
            }
        }
    }

    // Flattened by anchor and then by slot, leaving out the slots that no localization filled.
    ExtensionSearchItems result;
    for (const auto& [anchor, positions] : byAnchor) {
        for (const auto& item : positions) {
            if (item) result.items << *item;
        }
    }
    // None when a file entry replaced it, or when no localization supplied a name.
    result.titleItem = std::move(titleItem);
    return result;
}

} // namespace tessary
