#pragma once
// Pane bundles for the loader's tests, made in a temporary root from the fixture libraries.
#include "lodrin/prefpanes/LDPrefPanesCenter.h"

#include "TempDir.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ppfixtures {

// Makes "<lodrinFolder>/<name>.prefPane" with a manifest (identifier "test.<name>", name, version,
// executable "<name>.so", plus `overrides`; a null QVariant removes a key) and, when `library` is not
// empty, a copy of it as the executable. Returns the bundle's real path.
QString makePane(const testsupport::TempRoot& root, const QString& lodrinFolder, const QString& name,
    const QString& library, const QVariantMap& overrides = {});

// The header of an ELF shared library of the given class and machine (enough for every check that
// reads headers; nothing can load it).
QByteArray fabricatedElf(int elfClass, int machine);

// Loads the center's panes and waits for the completion; false when it did not come.
bool load(lodrin::prefpanes::LDPrefPanesCenter& center);

// The loaded pane of an identifier, or null.
std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> pane(
    const lodrin::prefpanes::LDPrefPanesCenter& center, const QString& identifier);

struct Instantiation {
    bool objectOnReturn = false; // prefPaneObject() was set when the call returned
    bool completedOnReturn = false;
    int completions = 0;
    std::optional<LDPrefPaneError> error;
};
// Instantiates and waits for the completion (and a little more, to catch a second one).
Instantiation instantiate(lodrin::prefpanes::LDPrefPaneBundle& bundle);

} // namespace ppfixtures
