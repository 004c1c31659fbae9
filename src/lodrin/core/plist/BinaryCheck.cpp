/*
 * Rejects binary property lists whose structure is broken, that nest too deeply or that would
 * expand into too many values. checkBinary() first validates the trailer and the offset table,
 * then walks the object graph from the top object; Graph::children() and isKey() read single
 * objects and depend on those earlier checks for their array and byte accesses. Objects that the
 * top one does not reach are checked only for their offset. The first problem found ends the
 * check, with its message written through fail().
 */
#include "lodrin/core/plist/BinaryCheck.h"

#include <algorithm>
#include <vector>

namespace lodrin::plist::detail {

namespace {

constexpr qsizetype headerSize = 8;
constexpr qsizetype trailerSize = 32;

// Big-endian: the bytes 01 02 give 1 * 256 + 2 = 258. size must not exceed 8, or the high bytes
// are shifted out.
std::uint64_t readBE(const unsigned char* p, int size)
{
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

bool fail(QString* error, const QString& message)
{
    if (error) {
        *error = message;
    }
    return false;
}

struct Graph {
    const unsigned char* bytes = nullptr;
    qsizetype size = 0;
    qsizetype tableOffset = 0;
    int refSize = 0;
    // Each lies between the header and tableOffset, so bytes[offsets[i]] can be read without
    // another check.
    std::vector<std::uint64_t> offsets;

    // The references held by object `index` (none for scalars), or false when malformed.
    bool children(std::uint64_t index, std::vector<std::uint64_t>& out, QString* error) const
    {
        out.clear();
        const std::uint64_t at = offsets[index];
        const unsigned kind = bytes[at] >> 4;
        // Only arrays (0xA), sets (0xC) and dictionaries (0xD) are followed; other kinds are
        // leaves of the walk.
        if (kind != 0xA && kind != 0xC && kind != 0xD) {
            return true;
        }
        std::uint64_t count = bytes[at] & 0x0F;
        std::uint64_t pos = at + 1;
        // A low nibble of 15 means the count follows as an integer object: its marker 0x1n
        // announces 2^n bytes, so 0x11 0x01 0x00 is a count of 256.
        if (count == 0x0F) {
            if (pos >= std::uint64_t(tableOffset)) {
                return fail(error, QStringLiteral("binary property list: truncated object %1").arg(index));
            }
            const unsigned marker = bytes[pos];
            if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3) {
                return fail(error, QStringLiteral("binary property list: bad length of object %1").arg(index));
            }
            const int n = 1 << (marker & 0x0F);
            if (pos + 1 + n > std::uint64_t(tableOffset)) {
                return fail(error, QStringLiteral("binary property list: truncated object %1").arg(index));
            }
            count = readBE(bytes + pos + 1, n);
            pos += 1 + n;
        }
        const std::uint64_t refs = kind == 0xD ? count * 2 : count;
        const std::uint64_t available = (std::uint64_t(tableOffset) - pos) / std::uint64_t(refSize);
        // count is compared as well as refs, because count * 2 can wrap: a count of 2^63 would
        // give 0 refs. This also bounds the reserve() below by the size of the data.
        if (count > available || refs > available) {
            return fail(error, QStringLiteral("binary property list: object %1 runs past its data").arg(index));
        }
        out.reserve(refs);
        for (std::uint64_t i = 0; i < refs; ++i) {
            const std::uint64_t ref = readBE(bytes + pos + i * refSize, refSize);
            if (ref >= offsets.size()) {
                return fail(
                    error, QStringLiteral("binary property list: reference out of range in object %1").arg(index));
            }
            // A dictionary stores all its key references first, then as many values, so only the
            // first half is tested.
            if (kind == 0xD && i < count && !isKey(ref)) {
                return fail(
                    error, QStringLiteral("binary property list: a key of object %1 is not a string").arg(index));
            }
            out.push_back(ref);
        }
        return true;
    }

    // Dictionary keys must be strings without NUL characters (the parser cannot hold others).
    bool isKey(std::uint64_t index) const
    {
        const std::uint64_t at = offsets[index];
        const unsigned kind = bytes[at] >> 4;
        if (kind != 0x5 && kind != 0x6) {
            return false;
        }
        std::uint64_t count = bytes[at] & 0x0F;
        std::uint64_t pos = at + 1;
        if (count == 0x0F) {
            if (pos >= std::uint64_t(tableOffset) || (bytes[pos] >> 4) != 0x1 || (bytes[pos] & 0x0F) > 3) {
                return false;
            }
            const int n = 1 << (bytes[pos] & 0x0F);
            if (pos + 1 + n > std::uint64_t(tableOffset)) {
                return false;
            }
            count = readBE(bytes + pos + 1, n);
            pos += 1 + n;
        }
        // Kind 0x6 is UTF-16, two bytes per unit with the count given in units; 0x5 has one byte
        // per character.
        const std::uint64_t unit = kind == 0x6 ? 2 : 1;
        if (count > (std::uint64_t(tableOffset) - pos) / unit) {
            return false;
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            const unsigned char* c = bytes + pos + i * unit;
            // In UTF-16 both bytes must be zero: 00 41 is the letter A.
            if (c[0] == 0 && (unit == 1 || c[1] == 0)) {
                return false;
            }
        }
        return true;
    }
};

} // namespace

bool checkBinary(const QByteArray& data, int maxDepth, std::uint64_t maxObjects, QString* error)
{
    // Makes the trailer reads below valid and keeps tableEnd from falling below the header's end.
    if (data.size() < headerSize + trailerSize) {
        return fail(error, QStringLiteral("binary property list: truncated (%1 bytes)").arg(data.size()));
    }
    Graph g;
    g.bytes = reinterpret_cast<const unsigned char*>(data.constData());
    g.size = data.size();
    const unsigned char* trailer = g.bytes + g.size - trailerSize;
    const int offsetSize = trailer[6];
    g.refSize = trailer[7];
    const std::uint64_t objectCount = readBE(trailer + 8, 8);
    const std::uint64_t top = readBE(trailer + 16, 8);
    const std::uint64_t tableOffset = readBE(trailer + 24, 8);
    // Writers use as few bytes as the largest offset or reference needs: any size from 1 to 8.
    const auto validSize = [](int s) { return s >= 1 && s <= 8; };
    if (!validSize(offsetSize) || !validSize(g.refSize)) {
        return fail(error, QStringLiteral("binary property list: bad trailer"));
    }
    const std::uint64_t tableEnd = std::uint64_t(g.size - trailerSize);
    // Order matters: tableOffset <= tableEnd is settled before the subtraction, and dividing
    // instead of multiplying avoids overflow. objectCount is thus bounded by the table's bytes,
    // which limits the allocations that follow.
    if (objectCount == 0 || top >= objectCount || tableOffset < std::uint64_t(headerSize) || tableOffset > tableEnd
        || objectCount > (tableEnd - tableOffset) / std::uint64_t(offsetSize)) {
        return fail(error, QStringLiteral("binary property list: bad trailer"));
    }
    // With one-byte references at most 256 objects can be addressed. Eight bytes are left out
    // since a shift by 64 is undefined.
    if (g.refSize < 8 && objectCount > (std::uint64_t(1) << (8 * g.refSize))) {
        return fail(error, QStringLiteral("binary property list: bad trailer"));
    }
    g.tableOffset = qsizetype(tableOffset);
    g.offsets.resize(objectCount);
    for (std::uint64_t i = 0; i < objectCount; ++i) {
        const std::uint64_t off = readBE(g.bytes + tableOffset + i * offsetSize, offsetSize);
        if (off < std::uint64_t(headerSize) || off >= tableOffset) {
            return fail(error, QStringLiteral("binary property list: offset of object %1 out of range").arg(i));
        }
        g.offsets[i] = off;
    }

    // Depth-first walk from the top object without recursion. Each object is finished once;
    // its depth and expanded size are kept, so shared objects cost nothing twice.
    enum : unsigned char { Unseen, Open, Done };
    // Open marks objects on the current path, so meeting one again is a cycle; a Done object
    // reached again is merely shared.
    std::vector<unsigned char> state(objectCount, Unseen);
    std::vector<std::uint32_t> depth(objectCount, 0);
    std::vector<std::uint64_t> expanded(objectCount, 0);
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> refs;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto open = [&](std::uint64_t index) {
        Frame f { index, {}, 0 };
        if (!g.children(index, f.refs, error)) {
            return false;
        }
        state[index] = Open;
        stack.push_back(std::move(f));
        if (stack.size() > std::size_t(maxDepth)) {
            return fail(error, QStringLiteral("binary property list: nested deeper than %1 levels").arg(maxDepth));
        }
        return true;
    };
    if (!open(top)) {
        return false;
    }
    while (!stack.empty()) {
        // open() may reallocate the stack and leave f dangling, so the loop starts over after it
        // instead of using f again.
        Frame& f = stack.back();
        if (f.next < f.refs.size()) {
            const std::uint64_t child = f.refs[f.next++];
            if (state[child] == Open) {
                return fail(error, QStringLiteral("binary property list: object %1 contains itself").arg(child));
            }
            if (state[child] == Unseen && !open(child)) {
                return false;
            }
            continue;
        }
        // A leaf has depth 0 and size 1. An array referring twice to an array of three leaves
        // expands to 1 + 4 + 4 = 9 values.
        std::uint32_t d = 0;
        std::uint64_t n = 1;
        for (std::uint64_t child : f.refs) {
            d = std::max(d, depth[child] + 1);
            n += expanded[child];
            if (n > maxObjects) {
                return fail(
                    error, QStringLiteral("binary property list: expands into more than %1 values").arg(maxObjects));
            }
        }
        // The stack size misses levels below a Done child, which is not entered again; the
        // computed depth includes them.
        if (d > std::uint32_t(maxDepth)) {
            return fail(error, QStringLiteral("binary property list: nested deeper than %1 levels").arg(maxDepth));
        }
        depth[f.index] = d;
        expanded[f.index] = n;
        state[f.index] = Done;
        stack.pop_back();
    }
    return true;
}

} // namespace lodrin::plist::detail
