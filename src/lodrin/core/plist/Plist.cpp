/*
 * Converts between property-list bytes and QVariant trees by way of libplist nodes, and loads and
 * replaces files on disk. On the way in, readFile() hands a file's bytes to read(), which checks
 * size and nesting before the parser sees them and then has toVariant() copy the node tree into Qt
 * values. On the way out, canonical() first reduces a value to the few types that toNode() can
 * build, and the writers serialise the result. A value that cannot be kept is dropped rather than
 * failing its container: reading marks it with an invalid QVariant, writing with nullopt.
 * writeFileAtomically() deals in plain bytes and does not depend on the conversion.
 */
#include "lodrin/core/plist/Plist.h"

#include "lodrin/core/log/Log.h"
#include "lodrin/core/plist/BinaryCheck.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace lodrin::plist {

namespace {

const log::Logger& logger()
{
    static const log::Logger l("com.lodrin.core", "plist");
    return l;
}

// Callers may pass a null error pointer, so failures in this file are reported through here
// instead of by writing to *error directly.
void setError(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
}

// Seconds between 1970-01-01 and 2001-01-01.
constexpr qint64 epoch2001 = 978307200;

// plist_free releases a node together with its children, so only the root of a tree may be held in
// a Node. Children obtained from a container are borrowed and must not be wrapped.
struct NodeDeleter {
    void operator()(plist_t node) const
    {
        if (node) {
            plist_free(node);
        }
    }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// ---- reading ----

bool toVariant(plist_t node, int depth, QVariant& out, QString* error)
{
    // The root is at depth 0, so with a limit of 512 a scalar inside 512 nested containers, itself
    // at depth 512, still passes. This bounds the recursion of this function as well as the depth
    // of the result.
    if (depth > maxDepth) {
        setError(error, QStringLiteral("property list nested deeper than %1 levels").arg(maxDepth));
        return false;
    }
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t v = 0;
        plist_get_bool_val(node, &v);
        out = QVariant(v != 0);
        return true;
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        out = QVariant(qint64(v)); // signed by convention, see Plist.h
        return true;
    }
    case PLIST_REAL: {
        double v = 0;
        plist_get_real_val(node, &v);
        out = QVariant(v);
        return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        uint64_t length = 0;
        const char* p = plist_get_string_ptr(node, &length);
        // The explicit length keeps text after an embedded NUL, which is what lets the check below
        // find one. A null pointer gives a null QString, which still makes a valid QVariant and so
        // is not taken for a value left out.
        QString text = p ? QString::fromUtf8(p, qsizetype(length)) : QString();
        if (text.contains(QChar(0))) {
            // The writer cannot keep such a text either: it is left out on both sides.
            logger().write(log::Level::Error, "Property list: left out a text holding a NUL character");
            // Success with an invalid QVariant means "left out": the container cases skip such an
            // item, and read() turns it into an error when it is the root.
            out = QVariant();
            return true;
        }
        out = QVariant(std::move(text));
        return true;
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        // The bytes are copied because the pointer belongs to the node, which is freed when read()
        // returns.
        out = QVariant(p ? QByteArray(p, qsizetype(length)) : QByteArray());
        return true;
    }
    case PLIST_DATE: {
        int32_t sec = 0;
        int32_t usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The library narrows its stored seconds to 32 bits, and a date beyond that range comes out at
        // one of the limits (or the seconds' fraction does). The limits themselves are outside the
        // range the writer accepts, so such a date is left out, as the writer would leave it out.
        constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
        constexpr int32_t highest = std::numeric_limits<int32_t>::max();
        if (sec == lowest || sec == highest || usec == lowest || usec == highest) {
            logger().write(log::Level::Error, "Property list: left out a date out of range");
            out = QVariant();
            return true;
        }
        // The parser reports the magnitude of the fraction; its sign is that of the seconds.
        qint64 ms = qint64(sec) * 1000 + (usec + 500) / 1000 * (sec < 0 ? -1 : 1);
        // Example: sec = -1 and usec = 500000 give ms = -1000 - 500 = -1500, one and a half
        // seconds before 2001. Adding 500 before the division rounds the microseconds to the
        // nearest millisecond, so 499999 also counts as 500.
        out = QVariant(QDateTime::fromMSecsSinceEpoch((epoch2001 * 1000) + ms, Qt::UTC));
        return true;
    }
    case PLIST_ARRAY: {
        QVariantList list;
        list.reserve(plist_array_get_size(node));
        // By iterator: fetching the items by index walks the array from its start each time.
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        bool ok = true;
        while (it && ok) {
            plist_t child = nullptr;
            plist_array_next_item(node, it, &child);
            // The iteration has no separate end signal: a null child means that the array is
            // exhausted. The child remains the property of the array and is not freed here.
            if (!child) {
                break;
            }
            QVariant item;
            ok = toVariant(child, depth + 1, item, error);
            // Later items move up when one is left out: three items whose second is dropped become
            // a list of two, so positions in the result need not match those in the file.
            if (ok && item.isValid()) { // invalid: a value left out
                list.append(std::move(item));
            }
        }
        // The iterator is allocated by the library but owned by the caller, so it is released
        // before either return below.
        free(it);
        if (!ok) {
            return false;
        }
        out = QVariant(std::move(list));
        return true;
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        bool ok = true;
        while (it) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            QVariant item;
            ok = toVariant(value, depth + 1, item, error);
            if (ok && item.isValid()) {
                // Inserting replaces an earlier entry, so the last of several equal keys wins.
                map.insert(QString::fromUtf8(key ? key : ""), std::move(item));
            }
            // The key is a copy made for the caller on each step, unlike the value, which stays
            // with the dictionary. It is freed before the test of ok so that a failed conversion
            // does not leak it.
            free(key);
            if (!ok) {
                break;
            }
        }
        free(it);
        if (ok) {
            out = QVariant(std::move(map));
        }
        // No error is set here on failure, because the nested toVariant() call has already stored
        // the reason.
        return ok;
    }
    case PLIST_UID: {
        uint64_t v = 0;
        plist_get_uid_val(node, &v);
        // toNode() has no UID form, so a value read this way is an ordinary one-entry dictionary
        // from here on, also when it is written again.
        out = QVariantMap { { QStringLiteral("CF$UID"), QVariant(qint64(v)) } };
        return true;
    }
    case PLIST_NONE:
        break;
    }
    // Unlike a value left out, an unknown type fails the whole read, at whatever depth it occurs.
    setError(error, QStringLiteral("property list holds a value of unknown type"));
    return false;
}

// Nesting of <array> and <dict> in XML text, counted conservatively: every opening tag that is
// not self-closing counts, comments and processing instructions are skipped.
bool xmlDepthWithin(const QByteArray& data, int limit)
{
    const char* p = data.constData();
    const char* end = p + data.size();
    int depth = 0;
    while (p < end) {
        const char* lt = static_cast<const char*>(std::memchr(p, '<', size_t(end - p)));
        // Running out of tags, or meeting an unfinished one further down, ends the count with
        // success: this function judges only depth and leaves malformed text to the parser.
        if (!lt) {
            break;
        }
        const auto startsWith = [&](const char* at, const char* s) {
            const size_t n = std::strlen(s);
            return size_t(end - at) >= n && std::memcmp(at, s, n) == 0;
        };
        const char* gt = static_cast<const char*>(std::memchr(lt, '>', size_t(end - lt)));
        // Comments are handled before the tag's '>' is used, because a comment may itself contain
        // '>' and tags. In "<!-- a > <dict> -->" the first '>' would end the skip too early and
        // the commented <dict> would be counted.
        if (startsWith(lt, "<!--")) {
            const char* q = lt + 4;
            while (q < end && !startsWith(q, "-->")) {
                ++q;
            }
            if (q >= end) {
                break;
            }
            p = q + 3;
            continue;
        }
        if (!gt) {
            break;
        }
        if (startsWith(lt, "</")) {
            if (startsWith(lt, "</array") || startsWith(lt, "</dict")) {
                // Stopping at zero keeps stray closing tags from building up credit: with a
                // negative depth, two leading "</dict>" would let two more levels through later.
                depth = std::max(0, depth - 1);
            }
        } else if ((startsWith(lt, "<array") || startsWith(lt, "<dict")) && gt[-1] != '/') {
            // Depth counts open containers from 1, so with a limit of 512 the 513th one open at
            // the same time is refused.
            if (++depth > limit) {
                return false;
            }
        }
        p = gt + 1;
    }
    return true;
}

// ---- writing ----

void dropped(const char* what, const QVariant& value)
{
    // The type name is null for an invalid QVariant, and building a std::string from a null
    // pointer is undefined, hence the substitute text.
    logger().write(log::Level::Error, "Property list: left out a value of type %{public}s (%{public}s)",
        { std::string(value.metaType().name() ? value.metaType().name() : "invalid"), std::string(what) });
}

// Rebuilds a value from only bool, qint64, double, QString, QByteArray, UTC QDateTime,
// QVariantList and QVariantMap, the types toNode() handles. A type added here needs a matching
// case there. nullopt makes the enclosing container omit the entry, or makes canonical() fail when
// it concerns the value itself.
std::optional<QVariant> canonicalAt(const QVariant& value, int depth)
{
    // Counts levels as toVariant() does, from 0 at the root, so both directions apply the same
    // limit.
    if (depth > maxDepth) {
        dropped("nested too deeply", value);
        return std::nullopt;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant(qint64(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        // The library keeps C strings: a text would end at its first NUL. It is left out instead, as
        // reading leaves it out.
        if (value.toString().contains(QChar(0))) {
            dropped("a text holding a NUL character", value);
            return std::nullopt;
        }
        return value;
    case QMetaType::QByteArray:
        return value;
    case QMetaType::QUrl:
        // The type is not kept: a URL is stored as its percent-encoded text, with a space as %20
        // for instance, and reads back as a QString.
        return QVariant(value.toUrl().toString(QUrl::FullyEncoded));
    case QMetaType::QDate: {
        const QDate d = value.toDate();
        if (!d.isValid()) {
            dropped("invalid date", value);
            return std::nullopt;
        }
        // Going through the QDateTime case applies its range check too, so a valid QDate such as
        // 2100-01-01 is still dropped. The depth stays the same because no container was entered.
        return canonicalAt(QVariant(d.startOfDay(Qt::UTC)), depth);
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        if (!dt.isValid()) {
            dropped("invalid date", value);
            return std::nullopt;
        }
        const qint64 ms = dt.toMSecsSinceEpoch() - epoch2001 * 1000;
        const qint64 sec = ms / 1000;
        // Both limits are excluded because toVariant() takes them as the sign of a clamped date.
        // The check is also what makes the int32_t cast in toNode() lossless.
        if (sec <= std::numeric_limits<int32_t>::min() || sec >= std::numeric_limits<int32_t>::max()) {
            dropped("date out of range", value);
            return std::nullopt;
        }
        // Keeps the instant but drops the time zone: 02:00 at UTC+2 becomes 00:00 UTC.
        return QVariant(QDateTime::fromMSecsSinceEpoch(dt.toMSecsSinceEpoch(), Qt::UTC));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
    case QMetaType::QByteArrayList: {
        QVariantList out;
        // toList() turns the typed lists into QVariants, so that strings and byte arrays take the
        // same path through canonicalAt() as the items of a general list.
        const QVariantList in = value.toList();
        out.reserve(in.size());
        for (const QVariant& item : in) {
            if (auto c = canonicalAt(item, depth + 1)) {
                out.append(std::move(*c));
            }
        }
        return QVariant(std::move(out));
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        QVariantMap out;
        // For a hash this also puts the entries in key order, so the hash's arbitrary order does
        // not reach toNode().
        const QVariantMap in = value.toMap();
        for (auto it = in.cbegin(); it != in.cend(); ++it) {
            // The library takes keys as C strings, so "a\0b" would be cut to "a" and could replace
            // a genuine entry of that name.
            if (it.key().contains(QChar(0))) {
                dropped("a key holding a NUL character", it.value());
                continue;
            }
            if (auto c = canonicalAt(it.value(), depth + 1)) {
                out.insert(it.key(), std::move(*c));
            }
        }
        return QVariant(std::move(out));
    }
    default:
        dropped("no property-list form", value);
        return std::nullopt;
    }
}

// Builds the node of a canonical value.
plist_t toNode(const QVariant& value)
{
    // The caller owns the returned node until it is put into a container or a Node. The input must
    // come from canonical(), because the casts and the C strings below depend on what was filtered
    // out there.
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::LongLong:
        // The cast keeps the bits: -1 is stored as 18446744073709551615, and toVariant() casts it
        // back to -1.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
        return plist_new_real(value.toDouble());
    case QMetaType::QString: {
        // No NUL inside: canonical() has left such texts out.
        const QByteArray utf8 = value.toString().toUtf8();
        return plist_new_string(utf8.constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QDateTime: {
        // Never change a date node in place: always make a new one.
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - epoch2001 * 1000;
        const qint64 sec = ms / 1000; // truncates towards zero, as does the fraction
        // Both parts carry the sign of ms: -1500 gives sec = -1 and usec = -500000, which add up
        // to -1.5 seconds. toVariant() relies on this split when it takes the fraction's sign from
        // the seconds.
        const qint64 usec = (ms % 1000) * 1000;
        return plist_new_date(int32_t(sec), int32_t(usec));
    }
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            // Appending hands the item to the array, which frees it with itself. The same holds
            // for plist_dict_set_item below, so the child nodes are not freed separately.
            plist_array_append_item(array, toNode(item));
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            plist_dict_set_item(dict, it.key().toUtf8().constData(), toNode(it.value()));
        }
        return dict;
    }
    default:
        return nullptr; // not reached for canonical values
    }
}

// The common first step of both writers. Converting here means toNode() never meets an unfiltered
// value, and an empty Node tells the writer that the value has no property-list form.
Node nodeOf(const QVariant& value)
{
    const std::optional<QVariant> c = canonical(value);
    if (!c) {
        return Node();
    }
    return Node(toNode(*c));
}

} // namespace

std::optional<QVariant> read(const QByteArray& data, QString* error)
{
    if (data.isEmpty()) {
        setError(error, QStringLiteral("empty property list"));
        return std::nullopt;
    }
    // Besides bounding memory, this makes the uint32_t casts of the size below lossless: the limit
    // of 67108864 bytes is far below 2^32.
    if (data.size() > maxInputSize) {
        setError(
            error, QStringLiteral("property list too large (%1 bytes, at most %2)").arg(data.size()).arg(maxInputSize));
        return std::nullopt;
    }
    plist_t root = nullptr;
    if (data.startsWith("bplist")) {
        if (!data.startsWith("bplist00")) {
            setError(error, QStringLiteral("unsupported binary property list version"));
            return std::nullopt;
        }
        if (!detail::checkBinary(data, maxDepth, maxExpandedObjects, error)) {
            return std::nullopt;
        }
        plist_from_bin(data.constData(), uint32_t(data.size()), &root);
        // The parser's return code is not consulted; a root that is still null is the sign of
        // failure.
        if (!root) {
            setError(error, QStringLiteral("malformed binary property list"));
            return std::nullopt;
        }
    } else {
        qsizetype start = data.startsWith("\xEF\xBB\xBF") ? 3 : 0;
        // The cast is needed because std::isspace is undefined for negative values, which bytes
        // from 0x80 up become where char is signed. The skipping serves only to recognise the
        // format: the parser below still receives the data from its first byte.
        while (start < data.size() && std::isspace(static_cast<unsigned char>(data[start]))) {
            ++start;
        }
        if (start >= data.size() || data[start] != '<') {
            setError(error, QStringLiteral("not a property list"));
            return std::nullopt;
        }
        // The nesting is counted on the raw text because the depth check in toVariant() runs only
        // after the parser has already recursed through the document.
        if (!xmlDepthWithin(data, maxDepth)) {
            setError(error, QStringLiteral("property list nested deeper than %1 levels").arg(maxDepth));
            return std::nullopt;
        }
        plist_from_xml(data.constData(), uint32_t(data.size()), &root);
        if (!root) {
            setError(error, QStringLiteral("malformed XML property list"));
            return std::nullopt;
        }
    }
    // Frees the tree on each return below. The result may outlive it because toVariant() copies
    // texts and bytes out of the nodes.
    Node owner(root);
    QVariant out;
    if (!toVariant(root, 0, out, error)) {
        return std::nullopt;
    }
    // Happens when the root itself is, for example, a text holding a NUL or a date out of range.
    // Inside a container the same value would merely be missing.
    if (!out.isValid()) {
        setError(error, QStringLiteral("property list holds only a value that was left out"));
        return std::nullopt;
    }
    return out;
}

namespace {

// The expected size is only a hint. A correct one needs no regrowth: the data fills all but the
// spare byte, and the next read returns 0. With 0 the buffer starts at one byte and doubles when
// full, up to maxInputSize + 1.
std::optional<QByteArray> readContents(int fd, qint64 expected, QString* error)
{
    // One byte more than expected tells a file that grew since, or one of unknown size, from the rest.
    QByteArray data(qsizetype(std::clamp<qint64>(expected, 0, maxInputSize)) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    for (;;) {
        if (filled == data.size()) {
            // A buffer of maxInputSize + 1 bytes that is full proves the input too large. Reading
            // stops there, and the extra byte lets the caller see it by comparing the size with
            // maxInputSize.
            if (data.size() > maxInputSize) {
                break;
            }
            data.resize(std::min<qsizetype>(data.size() * 2, maxInputSize + 1));
        }
        const ssize_t n = ::read(fd, data.data() + filled, size_t(data.size() - filled));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            setError(error, QString::fromLocal8Bit(std::strerror(errno)));
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        filled += n;
    }
    // The buffer was created uninitialised, so the part that was never filled must be cut off
    // before the data is handed out.
    data.truncate(filled);
    return data;
}

} // namespace

std::optional<QByteArray> readContents(int fd, QString* error)
{
    struct stat st { };
    // A size of 0 stands for "unknown", used when fstat fails or the descriptor is a pipe or
    // device; the buffer then grows as data arrives.
    return readContents(fd, ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? qint64(st.st_size) : 0, error);
}

std::optional<QVariant> readFile(const QString& path, QString* error)
{
    // Without blocking: a FIFO or a device in place of a property list must not hang the reader.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        setError(error, QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return std::nullopt;
    }
    struct stat st { };
    // The check uses the open descriptor instead of the path, so it concerns the same file that is
    // read below even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        setError(error, QStringLiteral("cannot open %1: not a regular file").arg(path));
        return std::nullopt;
    }
    const auto tooLarge = [&] {
        setError(error, QStringLiteral("%1: property list too large (at most %2 bytes)").arg(path).arg(maxInputSize));
        return std::nullopt;
    };
    if (st.st_size > maxInputSize) {
        ::close(fd);
        return tooLarge();
    }
    // The reason is collected separately so that the path can be put in front of it, whether or
    // not the caller asked for an error text.
    QString why;
    const std::optional<QByteArray> data = readContents(fd, qint64(st.st_size), &why);
    ::close(fd);
    if (!data) {
        setError(error, QStringLiteral("cannot read %1: %2").arg(path, why));
        return std::nullopt;
    }
    // Reached when the file grew past the limit after fstat reported its size; readContents() then
    // returns maxInputSize + 1 bytes.
    if (data->size() > maxInputSize) {
        return tooLarge();
    }
    auto value = read(*data, &why);
    if (!value) {
        setError(error, QStringLiteral("%1: %2").arg(path, why));
    }
    return value;
}

std::optional<QVariant> canonical(const QVariant& value)
{
    return canonicalAt(value, 0);
}

QByteArray writeBinary(const QVariant& value)
{
    Node node = nodeOf(value);
    // An empty result therefore means that there was nothing to write, whereas an empty dictionary
    // still produces a complete document.
    if (!node) {
        return {};
    }
    char* buffer = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &buffer, &length);
    QByteArray out(buffer ? buffer : "", buffer ? qsizetype(length) : 0);
    free(buffer);
    return out;
}

QByteArray writeXml(const QVariant& value)
{
    Node node = nodeOf(value);
    if (!node) {
        return {};
    }
    char* buffer = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &buffer, &length);
    QByteArray out(buffer ? buffer : "", buffer ? qsizetype(length) : 0);
    free(buffer);
    // The parser's writer adds a document type line that points at a foreign DTD; readers need none.
    if (const qsizetype start = out.indexOf("<!DOCTYPE"); start >= 0) {
        // Text content cannot hold a raw '<', so the first match is the declaration itself. The
        // newline is removed with it so that no blank line remains; without a newline the removal
        // runs to the end of the data.
        const qsizetype end = out.indexOf('\n', start);
        out.remove(start, (end < 0 ? out.size() : end + 1) - start);
    }
    return out;
}

bool isNumber(const QVariant& value)
{
    // Covers what read() and canonical() produce (Bool, LongLong, Double) and a few common Qt
    // types. A float or a short counts only once canonical() has converted it.
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

// Arrays that were read arrive as QVariantList, so their elements are checked one by one: ["a", 1]
// gives none, not a shortened list. An empty array gives an empty list, which differs from none.
std::optional<QStringList> stringList(const QVariant& value)
{
    if (value.typeId() == QMetaType::QStringList) return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList) return std::nullopt;
    QStringList list;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QString) return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    // The temporary file goes into the target's own folder because rename cannot cross file
    // systems.
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const auto failWith = [&](const QString& what, int err) {
        setError(error, QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(err))));
        return false;
    };

    struct stat existing { };
    const bool exists = ::stat(target.constData(), &existing) == 0;

    QByteArray temp;
    int fd = -1;
    // Only a name that is already taken is worth another try; other errors end the loop at once.
    // O_EXCL makes sure that an existing file or link is never opened and overwritten.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = folder + "/." + QFile::encodeName(info.fileName()) + ".tmp-"
            + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            return failWith(QStringLiteral("cannot create a temporary file for"), errno);
        }
    }
    if (fd < 0) {
        return failWith(QStringLiteral("cannot create a temporary file for"), EEXIST);
    }
    const auto abandon = [&](const QString& what) {
        // errno is saved first because close and unlink may change it before the message is built.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.constData());
        return failWith(what, err);
    };
    // Done on the descriptor before any data is written, so the contents never appear under the
    // target's name with other permissions. The mask drops the file type: 0100600 becomes 0600.
    if (exists && ::fchmod(fd, existing.st_mode & 07777) != 0) {
        return abandon(QStringLiteral("cannot set the mode of"));
    }
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        // write may accept fewer bytes than asked, so the loop advances by what was taken until
        // nothing is left.
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return abandon(QStringLiteral("cannot write"));
        }
        p += n;
        left -= n;
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(fd) != 0) {
        return abandon(QStringLiteral("cannot sync"));
    }
    // close can report a delayed write error, so its result counts. The descriptor must not be
    // closed a second time, which is why this path does not use abandon().
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failWith(QStringLiteral("cannot write"), err);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int err = errno;
        ::unlink(temp.constData());
        return failWith(QStringLiteral("cannot replace"), err);
    }
    // Syncing the folder makes the rename itself durable. A failure here is not reported, because
    // the new contents are already in place under the target's name.
    const int dirfd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

} // namespace lodrin::plist
