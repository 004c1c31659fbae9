/*
 * Checks how preflight() sorts libraries into loadable, wrong architecture, missing dependency and
 * not loadable, and what neededLibraries() reads from a library. A table pairs a builder, which
 * puts one library into a new temporary root, with the expected status and pieces of the error
 * text. The builders range from copies of real fixture panes to hand-made ELF images whose headers
 * claim impossible sizes. An environment variable is cleared before the table runs and must still
 * be unset after it, which shows that no pane code ran.
 */
#include "lodrin/prefpanes/Preflight.h"

#include "PaneFixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include <elf.h>

using namespace lodrin::prefpanes;

namespace {

// One row of the table. For an Ok row the error must be empty and texts is not looked at; for the
// others each of the texts must occur in the error.
struct Case {
    const char* name;
    std::function<QString(const testsupport::TempRoot&)> make; // returns the library's real path
    PreflightStatus status;
    QStringList texts; // parts of the error; the path always begins it
};

// The path is fixed, so a root holds one such library at a time.
QString writeLibrary(const testsupport::TempRoot& root, const QByteArray& data)
{
    return root.writeFile("/Library/PreferencePanes/X.prefPane/X.so", data);
}

// A 64-bit library of this machine with the given program headers right after its header, then the
// bytes of `tail`. Sizes and offsets in it are what a hostile file may claim.
QByteArray elfWithPrograms(const std::vector<Elf64_Phdr>& programs, std::uint64_t programOffset = sizeof(Elf64_Ehdr),
    const QByteArray& tail = {})
{
    // The process's own machine is used so that the architecture check passes and preflight() gets
    // as far as the program headers.
    QByteArray data = ppfixtures::fabricatedElf(ELFCLASS64, processElfIdentity().machine);
    // This pointer must not be used after the append() below, which may move the buffer.
    auto* header = reinterpret_cast<Elf64_Ehdr*>(data.data());
    header->e_phoff = programOffset;
    header->e_phentsize = sizeof(Elf64_Phdr);
    header->e_phnum = static_cast<Elf64_Half>(programs.size());
    data.append(reinterpret_cast<const char*>(programs.data()), qsizetype(programs.size() * sizeof(Elf64_Phdr)));
    return data + tail;
}

// Fields that are not set here, such as flags and alignment, stay zero.
Elf64_Phdr program(Elf64_Word type, std::uint64_t offset, std::uint64_t size, std::uint64_t address = 0)
{
    Elf64_Phdr p {};
    p.p_type = type;
    p.p_offset = offset;
    p.p_vaddr = address;
    p.p_filesz = size;
    p.p_memsz = size;
    return p;
}

// The pane is the same in both cases; only the file beside it decides between Ok and
// LibraryNotLoaded.
QString copyDepPane(const testsupport::TempRoot& root, bool withDependency)
{
    const QString bundle = ppfixtures::makePane(root, "/Library/PreferencePanes", "Dep", PP_DEP_PANE);
    if (withDependency) {
        QFile::copy(PP_FIXTURE_DEP, bundle + "/" + PP_FIXTURE_DEP_NAME);
    }
    return bundle + "/Dep.so";
}

} // namespace

TEST(Preflight, ClassifiesLibrariesWithoutLoadingThem)
{
    // A value left over from the environment would make the check after the loop fail though
    // nothing was loaded.
    qunsetenv("PP_FIXTURE_GOOD_PANE_RAN");
    const std::vector<Case> cases = {
        { "good pane",
            [](auto& r) { return ppfixtures::makePane(r, "/Library/PreferencePanes", "G", PP_GOOD_PANE) + "/G.so"; },
            PreflightStatus::Ok, {} },
        { "dependency next to the library ($ORIGIN)", [](auto& r) { return copyDepPane(r, true); }, PreflightStatus::Ok,
            {} },
        { "missing dependency", [](auto& r) { return copyDepPane(r, false); }, PreflightStatus::LibraryNotLoaded,
            { "Library not loaded: " PP_FIXTURE_DEP_NAME, "needed by" } },
        { "32-bit library", [](auto& r) { return writeLibrary(r, ppfixtures::fabricatedElf(ELFCLASS32, EM_386)); },
            PreflightStatus::ArchitectureMismatch, { "GC capability mismatch", "32-bit i386" } },
        { "64-bit library of another machine",
            [](auto& r) {
                // Picks a machine that differs from the process's, so the row holds on x86-64 and
                // on AArch64.
                const int other = processElfIdentity().machine == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
                return writeLibrary(r, ppfixtures::fabricatedElf(ELFCLASS64, other));
            },
            PreflightStatus::ArchitectureMismatch, { "GC capability mismatch" } },
        { "no ELF file", [](auto& r) { return writeLibrary(r, "#!/bin/sh\necho hello\n"); },
            PreflightStatus::NotLoadable, { "not an ELF file" } },
        { "truncated ELF file",
            [](auto& r) {
                // 20 bytes hold the 16 identification bytes, e_type and e_machine, so the file is
                // still recognizable as ELF while the rest of its 64-byte header is gone.
                return writeLibrary(r, ppfixtures::fabricatedElf(ELFCLASS64, processElfIdentity().machine).left(20));
            },
            PreflightStatus::NotLoadable, { "truncated" } },
        { "missing file", [](auto& r) { return r.real("/Library/PreferencePanes/None.so"); },
            PreflightStatus::NotLoadable, { "No such file" } },
        // Sizes and offsets that a hostile library claims: unsigned 64-bit values beyond any file.
        { "dynamic section of 2^63 bytes",
            [](auto& r) { return writeLibrary(r, elfWithPrograms({ program(PT_DYNAMIC, 64, 1ull << 63) })); },
            PreflightStatus::NotLoadable, { "dynamic section" } },
        { "string table of 2^63 bytes",
            [](auto& r) {
                // The section itself is well-formed; only the string table's claimed size is
                // impossible.
                const Elf64_Dyn dynamic[]
                    = { { DT_NEEDED, { 1 } }, { DT_STRTAB, { 0 } }, { DT_STRSZ, { 1ull << 63 } }, { DT_NULL, { 0 } } };
                const QByteArray tail(reinterpret_cast<const char*>(dynamic), sizeof dynamic);
                // The entries follow the two program headers: 64 + 2 * 56 = 176. The PT_LOAD
                // header claims to map 2^63 bytes from offset 0, so it seems to cover the string
                // table.
                const std::uint64_t at = sizeof(Elf64_Ehdr) + 2 * sizeof(Elf64_Phdr);
                return writeLibrary(r,
                    elfWithPrograms({ program(PT_DYNAMIC, at, sizeof dynamic), program(PT_LOAD, 0, 1ull << 63) },
                        sizeof(Elf64_Ehdr), tail));
            },
            PreflightStatus::NotLoadable, { "string table" } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempRoot root;
        const QString library = c.make(root);
        const PreflightResult result = preflight(library);
        EXPECT_EQ(result.status, c.status) << result.error.toStdString();
        if (c.status == PreflightStatus::Ok) {
            EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
            continue;
        }
        EXPECT_TRUE(result.error.startsWith(library)) << result.error.toStdString();
        for (const QString& text : c.texts) {
            EXPECT_TRUE(result.error.contains(text)) << result.error.toStdString();
        }
        // Only the two classified failures carry the markers callers look for.
        EXPECT_EQ(result.error.contains(kArchitectureMismatchText), c.status == PreflightStatus::ArchitectureMismatch);
        EXPECT_EQ(result.error.contains(kLibraryNotLoadedText), c.status == PreflightStatus::LibraryNotLoaded);
    }
    EXPECT_FALSE(qEnvironmentVariableIsSet("PP_FIXTURE_GOOD_PANE_RAN")) << "a preflight ran the pane's code";
}

TEST(Preflight, ReadsNeededLibraries)
{
    QString error;
    const auto needed = neededLibraries(PP_DEP_PANE, &error);
    ASSERT_TRUE(needed) << error.toStdString();
    // The entries are bare file names as the library records them, not resolved paths.
    EXPECT_TRUE(needed->contains(PP_FIXTURE_DEP_NAME));
    EXPECT_TRUE(needed->contains("libc.so.6"));
    // An unreadable file gives no list at all, which differs from the empty list of a library that
    // needs nothing.
    EXPECT_FALSE(neededLibraries("/nonexistent/lib.so", &error));
}
