#include "PaneIdentifiers.h"

#include "lodrin/search/TextFolding.h"

namespace tessary {

std::optional<QString> itemUUID(const QString& composite)
{
    // Every row is made with it: no list of parts for the identifiers without a "*".
    const qsizetype star = composite.indexOf(u'*');
    if (star < 0) return std::nullopt;
    const qsizetype next = composite.indexOf(u'*', star + 1);
    return composite.mid(star + 1, next < 0 ? -1 : next - star - 1);
}

std::optional<QString> hostIdentifier(const QString& composite)
{
    return composite.section(u'*', 0, 0);
}

std::optional<QString> hostIdentifierIfComposite(const QString& composite)
{
    if (!composite.contains(u'*')) return std::nullopt;
    return composite.section(u'*', 0, 0);
}

QString bundleIdentifier(const QString& anchorID)
{
    const qsizetype amp = anchorID.indexOf(u'&');
    return amp < 0 ? anchorID : anchorID.left(amp);
}

QString normalizedSearchText(const QString& text)
{
    // The search index folds with the same function, so the sidebar and the index agree on matches.
    QString out = lodrin::search::foldSearchText(text);
    static const char16_t removed[] = { u' ', u'\u2010', u'\u2011', u'\u2012', u'\u2013', u'\u2014', u'-', u'_' };
    for (char16_t c : removed)
        out.remove(QChar(c));
    return out;
}

namespace {

// A base-10 integer with an optional sign; anything else (or an overflow) counts as 0.
std::int64_t componentValue(QStringView component)
{
    bool ok = false;
    const qlonglong v = component.toLongLong(&ok, 10);
    if (!ok) return 0;
    // toLongLong accepts surrounding blanks; a component is digits with an optional sign only.
    for (qsizetype i = 0; i < component.size(); ++i) {
        const QChar c = component.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && (c == u'+' || c == u'-'))) return 0;
    }
    return v;
}

} // namespace

std::int64_t versionValue(const QString& version)
{
    const auto parts = QStringView(version).split(u'.', Qt::KeepEmptyParts);
    // Wrapping arithmetic: very long or huge versions wrap instead of overflowing.
    std::uint64_t value = 0;
    for (const auto& part : parts) {
        value = (value << 8) + static_cast<std::uint64_t>(componentValue(part));
    }
    if (parts.size() == 1 || parts.size() == 2) value <<= 8;
    return static_cast<std::int64_t>(value);
}

QString bundleVersion(const QVariantMap* infoDictionary)
{
    if (!infoDictionary) return QString();
    const auto it = infoDictionary->constFind(QStringLiteral("LDBundleVersion"));
    if (it == infoDictionary->constEnd() || it->typeId() != QMetaType::QString) return QString();
    return it->toString();
}

} // namespace tessary
