#pragma once
// Checks whether a shared library could be loaded into this process, without loading it and without
// running any of its code: its ELF header (class, byte order and machine against the running process)
// and that its needed libraries resolve (recursively, the way the dynamic loader searches: DT_RPATH,
// LD_LIBRARY_PATH, DT_RUNPATH with $ORIGIN, the folders of /etc/ld.so.conf, the default folders; a
// library already loaded into the process counts as resolved).
//
// Error texts begin with the library's path and contain one of two markers that callers classify on:
//   "GC capability mismatch"  the library (or one it needs) is built for another architecture;
//   "Library not loaded"      a library it needs cannot be found.
// Other failures (no such file, not an ELF shared library, a truncated file) carry neither marker.
#include <QString>
#include <QStringList>

#include <optional>

namespace lodrin::prefpanes {

inline constexpr char kArchitectureMismatchText[] = "GC capability mismatch";
inline constexpr char kLibraryNotLoadedText[] = "Library not loaded";

// The identity of an ELF file, as its header gives it.
struct ElfIdentity {
    int elfClass = 0; // ELFCLASS32 or ELFCLASS64
    int dataEncoding = 0; // ELFDATA2LSB or ELFDATA2MSB
    int machine = 0; // e_machine (EM_X86_64, ...)
    int type = 0; // e_type (ET_DYN, ...)

    bool operator==(const ElfIdentity&) const = default;
};

// Reads the ELF header of a file; none (and an error) when it is missing, unreadable or no ELF file.
std::optional<ElfIdentity> readElfIdentity(const QString& path, QString* error = nullptr);

// The identity of the running process (its own executable).
ElfIdentity processElfIdentity();

// Whether a file of this identity can be loaded into this process (class, byte order and machine).
bool matchesProcess(const ElfIdentity& identity);

// A readable name of an ELF class and machine, e.g. "64-bit x86-64".
QString describe(const ElfIdentity& identity);

enum class PreflightStatus {
    Ok,
    ArchitectureMismatch, // error contains "GC capability mismatch"
    LibraryNotLoaded, // error contains "Library not loaded"
    NotLoadable, // anything else
};

struct PreflightResult {
    PreflightStatus status = PreflightStatus::Ok;
    QString error; // empty when Ok

    bool ok() const { return status == PreflightStatus::Ok; }
};

// Preflights a shared library for loading into this process.
PreflightResult preflight(const QString& path);

// The needed libraries (DT_NEEDED) of an ELF shared library of this process's class, in order.
std::optional<QStringList> neededLibraries(const QString& path, QString* error = nullptr);

} // namespace lodrin::prefpanes
