/*
 * Builds pane bundles and fake executables for the tests, and wraps the asynchronous calls of the
 * center and the bundle so that a test can wait for them. load() and instantiate() spin the event
 * loop for up to five seconds. Their counters and results live on the heap and are shared with the
 * completion, because it may still arrive after such a wait has given up.
 */
#include "PaneFixtures.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"

#include <QFile>
#include <QTest>

#include <elf.h>
#include <memory>

namespace ppfixtures {

QString makePane(const testsupport::TempRoot& root, const QString& lodrinFolder, const QString& name,
    const QString& library, const QVariantMap& overrides)
{
    const QString bundle = lodrinFolder + "/" + name + ".prefPane";
    QVariantMap manifest {
        { "LDBundleIdentifier", "test." + name },
        { "LDBundleName", name },
        { "LDBundleVersion", "1.0" },
        { "LDBundleExecutable", name + ".so" },
    };
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        // An override with an invalid QVariant removes the default key instead of storing an empty
        // value.
        if (it.value().isValid()) {
            manifest.insert(it.key(), it.value());
        } else {
            manifest.remove(it.key());
        }
    }
    root.writeFile(bundle + "/Info.plist", lodrin::plist::writeXml(manifest));
    if (!library.isEmpty()) {
        const QString target = root.real(bundle + "/" + name + ".so");
        // QFile::copy does not overwrite, so without this a library from an earlier call would
        // stay in place.
        QFile::remove(target);
        QFile::copy(library, target);
        QFile::setPermissions(target,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                | QFile::ReadOther | QFile::ExeOther);
    }
    return root.real(bundle);
}

QByteArray fabricatedElf(int elfClass, int machine)
{
    QByteArray data(elfClass == ELFCLASS32 ? sizeof(Elf32_Ehdr) : sizeof(Elf64_Ehdr), '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(data.data());
    bytes[EI_MAG0] = ELFMAG0;
    bytes[EI_MAG1] = ELFMAG1;
    bytes[EI_MAG2] = ELFMAG2;
    bytes[EI_MAG3] = ELFMAG3;
    bytes[EI_CLASS] = static_cast<unsigned char>(elfClass);
    bytes[EI_DATA] = ELFDATA2LSB;
    bytes[EI_VERSION] = EV_CURRENT;
    // ET_DYN is 3 and fits the low byte; the high byte stays 0 from the fill. Type and machine lie
    // at the same offsets in both ELF classes.
    bytes[EI_NIDENT] = ET_DYN; // e_type, little-endian
    // EM_X86_64 is 62, for example, so these two bytes become 0x3e and 0x00.
    bytes[EI_NIDENT + 2] = static_cast<unsigned char>(machine & 0xff);
    bytes[EI_NIDENT + 3] = static_cast<unsigned char>(machine >> 8);
    return data;
}

bool load(lodrin::prefpanes::LDPrefPanesCenter& center)
{
    auto done = std::make_shared<int>(0);
    center.loadPreferencePanes([done] { ++*done; });
    return QTest::qWaitFor([&] { return *done > 0; }, 5000) && *done == 1;
}

std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> pane(
    const lodrin::prefpanes::LDPrefPanesCenter& center, const QString& identifier)
{
    // The first match wins, so of two panes with one identifier the earlier in the center's order
    // is returned.
    for (const auto& p : center.orderedPrefPanes()) {
        if (p->identifier() == identifier) {
            return p;
        }
    }
    return nullptr;
}

Instantiation instantiate(lodrin::prefpanes::LDPrefPaneBundle& bundle)
{
    auto result = std::make_shared<Instantiation>();
    bundle.instantiatePrefPaneObjectWithCompletionBlock([result](std::optional<LDPrefPaneError> error) {
        ++result->completions;
        result->error = error;
    });
    // Both values are taken before the event loop runs, so they show the state at the moment the
    // request returned.
    result->objectOnReturn = bundle.prefPaneObject() != nullptr;
    result->completedOnReturn = result->completions > 0;
    (void)QTest::qWaitFor([&] { return result->completions > 0; }, 5000);
    // A second completion still waiting in the main queue gets counted here.
    lodrin::dispatch::drainMainQueue();
    return *result;
}

} // namespace ppfixtures
