#pragma once
// Structural check of binary property-list data before it is handed to the parser, which
// recurses without limit and expands shared objects into copies.
#include <QByteArray>
#include <QString>

#include <cstdint>

namespace lodrin::plist::detail {

// True when the trailer, the offset table and every reference are in range, the object graph
// has no cycle, nesting is at most maxDepth and the expanded tree has at most maxObjects values.
// Otherwise false and *error says why.
bool checkBinary(const QByteArray& data, int maxDepth, std::uint64_t maxObjects, QString* error);

} // namespace lodrin::plist::detail
