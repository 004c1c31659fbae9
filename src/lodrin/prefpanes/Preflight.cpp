/*
 * Predicts whether this process could load a shared library by reading ELF files, without loading
 * the library or running its code. preflight() compares class, byte order and machine with the
 * process's own, then requires a shared object, then hands the file to a Resolver, which follows
 * the needed libraries depth first and stops at the first problem. That order matters, since
 * readDynamic() reads structures in the process's own layout. The process identity and the system
 * folders are worked out once and kept for the life of the process. Standard exceptions are turned
 * into results at the public entry points.
 */
#include "lodrin/prefpanes/Preflight.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <elf.h>
#include <exception>
#include <fcntl.h>
#include <glob.h>
#include <limits>
#include <link.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace lodrin::prefpanes {

namespace {

// The library being checked is at depth 0. Dependencies down to depth 16 are examined, and a new
// one below that ends the check with an error.
constexpr int kMaxDepth = 16;
// Sizes read from a file are unsigned 64-bit numbers that a hostile file sets at will: each is
// compared, unsigned, with these limits and with the file's own size before anything is allocated.
constexpr std::uint64_t kMaxDynamicSize = 1 << 20;
constexpr std::uint64_t kMaxStringTableSize = 16 << 20;
// The count in the header is a 16-bit number and could reach 65535.
constexpr int kMaxProgramHeaders = 4096;

// A regular file open for reading. Opened without blocking, so that a FIFO or a device named as a
// library cannot hang the check; anything but a regular file is refused with EINVAL.
class Fd {
public:
    explicit Fd(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK))
    {
        struct stat st { };
        if (m_fd >= 0 && (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(m_fd);
            m_fd = -1;
            // Set after close(), which may change errno; the callers build their error text from
            // it.
            errno = EINVAL;
        }
        m_size = m_fd >= 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    }
    ~Fd()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // Whether `size` bytes at `offset` lie inside the file (checked without overflow).
    bool holds(std::uint64_t offset, std::uint64_t size) const { return size <= m_size && offset <= m_size - size; }
    // Fills the whole buffer or fails. In a file of 100 bytes, 8 bytes at offset 96 are refused,
    // because 96 is more than 100 - 8.
    bool read(std::uint64_t offset, void* buffer, std::size_t size) const
    {
        if (!holds(offset, size)) {
            return false;
        }
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(m_fd, out + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Zero means the file became shorter after its size was taken.
            if (n <= 0) {
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int m_fd;
    std::uint64_t m_size = 0;
};

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Reads a 16-bit field in the file's byte order, whatever the process uses: the bytes 3E 00 in a
// little-endian file give 62, EM_X86_64.
std::uint16_t half(const unsigned char* p, int encoding)
{
    return encoding == ELFDATA2MSB ? static_cast<std::uint16_t>((p[0] << 8) | p[1])
                                   : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

QString machineName(int machine)
{
    switch (machine) {
    case EM_386:
        return "i386";
    case EM_X86_64:
        return "x86-64";
    case EM_ARM:
        return "ARM";
    case EM_AARCH64:
        return "AArch64";
    case EM_RISCV:
        return "RISC-V";
    case EM_PPC64:
        return "PowerPC64";
    case EM_S390:
        return "S/390";
    case EM_MIPS:
        return "MIPS";
    default:
        return "machine " + QString::number(machine);
    }
}

// What the dynamic section of a library says about finding its dependencies.
struct DynamicInfo {
    QStringList needed;
    QStringList rpath;
    QStringList runpath;
    // Kept apart from the list, because an empty RUNPATH entry still switches RPATH off.
    bool hasRunpath = false;
};

// Goes from the ELF header to the program headers, the dynamic section and its string table,
// checking each range before using it. The structures have this process's word size and byte
// order, so the library check compares identities before coming here.
std::optional<DynamicInfo> readDynamic(const QString& path, QString* error)
{
    Fd fd(path);
    if (!fd.isOpen()) {
        *error = path + ": " + errnoText(errno);
        return std::nullopt;
    }
    ElfW(Ehdr) header {};
    if (!fd.read(0, &header, sizeof header)) {
        *error = path + ": truncated ELF header";
        return std::nullopt;
    }
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        *error = path + ": not an ELF file";
        return std::nullopt;
    }
    // The headers are read as one block into an array, so the entry size in the file must equal
    // the structure's.
    if (header.e_phentsize != sizeof(ElfW(Phdr)) || header.e_phnum > kMaxProgramHeaders) {
        *error = path + ": malformed ELF program headers";
        return std::nullopt;
    }
    std::vector<ElfW(Phdr)> programs(header.e_phnum);
    if (!programs.empty() && !fd.read(header.e_phoff, programs.data(), programs.size() * sizeof(ElfW(Phdr)))) {
        *error = path + ": truncated ELF program headers";
        return std::nullopt;
    }
    DynamicInfo info;
    // Points into `programs`, which must not be resized from here on.
    const ElfW(Phdr)* dynamic = nullptr;
    for (const auto& p : programs) {
        if (p.p_type == PT_DYNAMIC) {
            dynamic = &p;
        }
    }
    if (!dynamic) {
        return info; // a static object needs nothing
    }
    // Both checks come before the allocation below, whose size the file decides.
    if (dynamic->p_filesz > kMaxDynamicSize) {
        *error = path + ": oversized dynamic section";
        return std::nullopt;
    }
    if (!fd.holds(dynamic->p_offset, dynamic->p_filesz)) {
        *error = path + ": truncated dynamic section";
        return std::nullopt;
    }
    // The division drops a partial entry at the end: with 16-byte entries, 40 bytes give two.
    std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
    if (!entries.empty() && !fd.read(dynamic->p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
        *error = path + ": truncated dynamic section";
        return std::nullopt;
    }
    // Entries may come in any order, with the string table after the names that use it, so the
    // loop only collects offsets and the strings are read afterwards.
    ElfW(Addr) stringTable = 0;
    std::uint64_t stringTableSize = 0;
    std::vector<ElfW(Xword)> needed;
    std::optional<ElfW(Xword)> rpath;
    std::optional<ElfW(Xword)> runpath;
    for (const auto& e : entries) {
        // DT_NULL ends the list; what follows is padding.
        if (e.d_tag == DT_NULL) {
            break;
        }
        switch (e.d_tag) {
        case DT_NEEDED:
            needed.push_back(e.d_un.d_val);
            break;
        case DT_RPATH:
            rpath = e.d_un.d_val;
            break;
        case DT_RUNPATH:
            runpath = e.d_un.d_val;
            break;
        case DT_STRTAB:
            stringTable = e.d_un.d_ptr;
            break;
        case DT_STRSZ:
            stringTableSize = e.d_un.d_val;
            break;
        default:
            break;
        }
    }
    // With no strings to look up, the table is not needed and its state does not matter.
    if (needed.empty() && !rpath && !runpath) {
        return info;
    }
    // The string table is given by its address: find the loaded segment that holds it.
    std::optional<std::uint64_t> tableOffset;
    for (const auto& p : programs) {
        // With a segment at address 0x1000, file offset 0x400 and file size 0x800, a table at
        // 0x1200 lies 0x200 into it, at file offset 0x600. The size in the file counts, not the
        // one in memory, since bytes beyond it are not in the file.
        if (p.p_type == PT_LOAD && stringTable >= p.p_vaddr && stringTable - p.p_vaddr < p.p_filesz
            && p.p_offset <= std::numeric_limits<std::uint64_t>::max() - (stringTable - p.p_vaddr)) {
            tableOffset = p.p_offset + (stringTable - p.p_vaddr);
        }
    }
    if (!tableOffset || stringTableSize == 0 || stringTableSize > kMaxStringTableSize) {
        *error = path + ": malformed dynamic string table";
        return std::nullopt;
    }
    if (!fd.holds(*tableOffset, stringTableSize)) {
        *error = path + ": truncated dynamic string table";
        return std::nullopt;
    }
    QByteArray table(static_cast<qsizetype>(stringTableSize), '\0');
    if (!fd.read(*tableOffset, table.data(), static_cast<std::size_t>(table.size()))) {
        *error = path + ": truncated dynamic string table";
        return std::nullopt;
    }
    // None for an offset past the table or a string without its closing zero byte.
    auto stringAt = [&](ElfW(Xword) offset) -> std::optional<QString> {
        if (offset >= static_cast<ElfW(Xword)>(table.size())) {
            return std::nullopt;
        }
        const qsizetype start = static_cast<qsizetype>(offset);
        const qsizetype end = table.indexOf('\0', start);
        if (end < 0) {
            return std::nullopt;
        }
        return QFile::decodeName(table.mid(start, end - start));
    };
    // An unreadable library name fails the whole file, because the dependency could not be
    // checked; an unreadable search path below only counts as empty.
    for (auto offset : needed) {
        auto name = stringAt(offset);
        if (!name) {
            *error = path + ": malformed needed-library entry";
            return std::nullopt;
        }
        info.needed << *name;
    }
    if (rpath) {
        info.rpath = stringAt(*rpath).value_or(QString()).split(':', Qt::SkipEmptyParts);
    }
    if (runpath) {
        info.hasRunpath = true;
        info.runpath = stringAt(*runpath).value_or(QString()).split(':', Qt::SkipEmptyParts);
    }
    return info;
}

// The origin is the folder of the real file, after following links. For "/opt/p/liba.so" the entry
// "$ORIGIN/deps" becomes "/opt/p/deps"; for "/proc/self/exe" it is the executable's own folder.
QStringList expandOrigin(const QStringList& folders, const QString& objectPath)
{
    const QString origin = QFileInfo(QFileInfo(objectPath).canonicalFilePath()).path();
    QStringList out;
    for (QString folder : folders) {
        folder.replace("${ORIGIN}", origin).replace("$ORIGIN", origin);
        if (!folder.contains('$')) { // $LIB and $PLATFORM are not expanded: such folders are skipped
            out << folder;
        }
    }
    return out;
}

// Appends the folders of one loader configuration file, following its include lines in place so
// that the search order is kept. Unreadable files are passed over.
void readLdConf(const QString& file, QStringList* folders, int depth)
{
    // Ends the recursion when files include each other.
    if (depth > 8) {
        return;
    }
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        return;
    }
    for (const QByteArray& raw : f.readAll().split('\n')) {
        QString line = QString::fromLocal8Bit(raw);
        const int hash = line.indexOf('#');
        if (hash >= 0) {
            line.truncate(hash);
        }
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith("hwcap ")) {
            continue;
        }
        if (line.startsWith("include ") || line.startsWith("include\t")) {
            // Both spellings of the keyword with its separator are 8 characters long.
            QString pattern = line.mid(8).trimmed();
            if (!pattern.startsWith('/')) {
                pattern = QFileInfo(file).path() + "/" + pattern;
            }
            glob_t matches {};
            if (::glob(QFile::encodeName(pattern).constData(), 0, nullptr, &matches) == 0) {
                for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
                    readLdConf(QFile::decodeName(matches.gl_pathv[i]), folders, depth + 1);
                }
            }
            ::globfree(&matches);
            continue;
        }
        for (const QString& folder : line.split(QRegularExpression("[:,\\s]+"), Qt::SkipEmptyParts)) {
            *folders << folder;
        }
    }
}

// The folders of /etc/ld.so.conf, then the default ones; read once.
const QStringList& systemFolders()
{
    static const QStringList folders = [] {
        QStringList list;
        readLdConf("/etc/ld.so.conf", &list, 0);
        list << "/lib64"
             << "/usr/lib64"
             << "/lib"
             << "/usr/lib";
        // Keeps the first of equal folders, so a configured position wins over the default one.
        list.removeDuplicates();
        return list;
    }();
    return folders;
}

// With RTLD_NOLOAD dlopen() gives a handle only for a library already in the process. That handle
// counts as a reference, so it is closed again at once.
bool isLoaded(const QString& name)
{
    void* handle = ::dlopen(QFile::encodeName(name).constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

// Walks the dependencies of one library. m_checked lives as long as the walk, so a library shared
// by several others is examined once and circular dependencies come to an end.
class Resolver {
public:
    explicit Resolver(QString plugin)
        : m_plugin(std::move(plugin))
    {
        QString ignored;
        // The executable's RPATH also serves the libraries it loads, unless it has a RUNPATH. If
        // it cannot be read, the list stays empty and the check goes on.
        if (auto exe = readDynamic("/proc/self/exe", &ignored); exe && !exe->hasRunpath) {
            m_executableRpath = expandOrigin(exe->rpath, "/proc/self/exe");
        }
    }

    // Checks the dependencies of `object` (already checked itself); inherited = RPATHs of its loaders.
    PreflightResult check(const QString& object, const QStringList& inherited, int depth)
    {
        QString error;
        auto info = readDynamic(object, &error);
        if (!info) {
            return { PreflightStatus::NotLoadable, prefix(error) };
        }
        QStringList rpaths;
        // A RUNPATH switches off every RPATH for this object's lookups, the inherited ones
        // included. Otherwise its own folders come first, then its loaders', then the
        // executable's.
        if (!info->hasRunpath) {
            rpaths = expandOrigin(info->rpath, object) + inherited + m_executableRpath;
        }
        const QStringList runpaths = expandOrigin(info->runpath, object);
        for (const QString& name : info->needed) {
            // A bare name already in the process or seen in this walk needs no search; a name with
            // a slash is a path and goes to find().
            if (!name.contains('/') && (m_checked.contains(name) || isLoaded(name))) {
                continue;
            }
            QString mismatch;
            const auto found = find(name, rpaths, runpaths, &mismatch);
            if (!found) {
                QString text = prefix(QString(kLibraryNotLoadedText) + ": " + name + ", needed by " + object);
                if (!mismatch.isEmpty()) {
                    text += " (found only for another architecture: " + mismatch + ")";
                }
                return { PreflightStatus::LibraryNotLoaded, text };
            }
            // The same file can be reached under another name. The name is noted too, so that the
            // next lookup ends at the test above.
            if (m_checked.contains(*found) || isLoaded(*found)) {
                m_checked.insert(name);
                continue;
            }
            // Marked before descending: if a needs b and b needs a, the second visit finds the
            // mark and stops.
            m_checked.insert(name);
            m_checked.insert(*found);
            if (depth >= kMaxDepth) {
                return { PreflightStatus::NotLoadable, prefix("dependencies nested too deeply at " + *found) };
            }
            // RPATH passes down, RUNPATH does not. If the plugin has RPATH A and its library B,
            // that library's own dependencies are searched in B, then A. The executable's folders
            // are left out here because each call adds them itself.
            auto result = check(
                *found, info->hasRunpath ? QStringList() : expandOrigin(info->rpath, object) + inherited, depth + 1);
            if (!result.ok()) {
                return result;
            }
        }
        return {};
    }

private:
    // Errors about the plugin itself already begin with its path, which is not repeated.
    QString prefix(const QString& text) const { return text.startsWith(m_plugin) ? text : m_plugin + ": " + text; }

    // Searches in the order RPATH, LD_LIBRARY_PATH, RUNPATH, system folders, and returns the first
    // file that fits this process. A file that does not fit is passed over, and the first such
    // path is kept in `mismatch` for the message. A name with a slash is tried only as it stands.
    std::optional<QString> find(
        const QString& name, const QStringList& rpaths, const QStringList& runpaths, QString* mismatch) const
    {
        QStringList candidates;
        if (name.contains('/')) {
            candidates << name;
        } else {
            QStringList folders = rpaths;
            folders += qEnvironmentVariable("LD_LIBRARY_PATH").split(QRegularExpression("[:;]"), Qt::SkipEmptyParts);
            folders += runpaths;
            folders += systemFolders();
            for (const QString& folder : folders) {
                candidates << folder + "/" + name;
            }
        }
        for (const QString& candidate : candidates) {
            QFileInfo info(candidate);
            if (!info.exists() || info.isDir()) {
                continue;
            }
            const auto identity = readElfIdentity(candidate);
            if (identity && matchesProcess(*identity)) {
                // Links are not resolved, so m_checked compares these paths as text.
                return info.absoluteFilePath();
            }
            if (mismatch->isEmpty()) {
                *mismatch = candidate;
            }
        }
        return std::nullopt;
    }

    QString m_plugin;
    QStringList m_executableRpath;
    // Holds bare names and absolute paths side by side.
    QSet<QString> m_checked;
};

} // namespace

// Needs only the first 20 bytes: the 16 of the identification, then type and machine at offsets 16
// and 18. These places are the same in 32-bit and 64-bit files, so files of a foreign architecture
// can be described too.
std::optional<ElfIdentity> readElfIdentity(const QString& path, QString* error)
{
    Fd fd(path);
    if (!fd.isOpen()) {
        if (error) {
            *error = path + ": " + errnoText(errno);
        }
        return std::nullopt;
    }
    unsigned char header[EI_NIDENT + 4] = {};
    if (!fd.read(0, header, sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
        if (error) {
            *error = path + ": not an ELF file";
        }
        return std::nullopt;
    }
    ElfIdentity identity;
    identity.elfClass = header[EI_CLASS];
    identity.dataEncoding = header[EI_DATA];
    identity.type = half(header + EI_NIDENT, identity.dataEncoding);
    identity.machine = half(header + EI_NIDENT + 2, identity.dataEncoding);
    return identity;
}

// Read from the running executable, once. If that fails, the values come from what this code was
// compiled for.
ElfIdentity processElfIdentity()
{
    static const ElfIdentity identity = [] {
        if (auto own = readElfIdentity("/proc/self/exe")) {
            return *own;
        }
        ElfIdentity fallback;
        fallback.elfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        fallback.dataEncoding = ELFDATA2MSB;
#else
        fallback.dataEncoding = ELFDATA2LSB;
#endif
#if defined(__x86_64__)
        fallback.machine = EM_X86_64;
#elif defined(__aarch64__)
        fallback.machine = EM_AARCH64;
#elif defined(__i386__)
        fallback.machine = EM_386;
#endif
        fallback.type = ET_DYN;
        return fallback;
    }();
    return identity;
}

// The ELF type is left out, so a match alone does not make a file a shared library; checkLibrary()
// tests that separately.
bool matchesProcess(const ElfIdentity& identity)
{
    const ElfIdentity& own = processElfIdentity();
    return identity.elfClass == own.elfClass && identity.dataEncoding == own.dataEncoding
        && identity.machine == own.machine;
}

// Byte order is mentioned only when big-endian: "64-bit x86-64", but "64-bit big-endian
// PowerPC64".
QString describe(const ElfIdentity& identity)
{
    const QString bits = identity.elfClass == ELFCLASS64 ? "64-bit"
        : identity.elfClass == ELFCLASS32                ? "32-bit"
                                                         : "class " + QString::number(identity.elfClass);
    const QString order = identity.dataEncoding == ELFDATA2MSB ? " big-endian" : "";
    return bits + order + " " + machineName(identity.machine);
}

// Gives the direct dependencies as written in the file, without searching for them. A file with no
// dynamic section gives an empty list, not none.
std::optional<QStringList> neededLibraries(const QString& path, QString* error)
{
    QString text;
    std::optional<DynamicInfo> info;
    try {
        info = readDynamic(path, &text);
    } catch (const std::exception& e) {
        // `info` is still empty here, so an exception takes the same path as a read error.
        text = path + ": cannot be read: " + QString::fromLocal8Bit(e.what());
    }
    if (!info) {
        if (error) {
            *error = text;
        }
        return std::nullopt;
    }
    return info->needed;
}

namespace {

PreflightResult checkLibrary(const QString& path)
{
    QString error;
    const auto identity = readElfIdentity(path, &error);
    if (!identity) {
        return { PreflightStatus::NotLoadable, error };
    }
    // Tested before the type and the dependencies, so a foreign library gets this clearer message
    // and not a parsing error.
    if (!matchesProcess(*identity)) {
        return { PreflightStatus::ArchitectureMismatch,
            path + ": " + kArchitectureMismatchText + ": the library is " + describe(*identity) + ", this process is "
                + describe(processElfIdentity()) };
    }
    if (identity->type != ET_DYN) {
        return { PreflightStatus::NotLoadable,
            path + ": not a shared library (ELF type " + QString::number(identity->type) + ")" };
    }
    Resolver resolver(path);
    // Starts with no inherited folders, since nothing in the walk loads the plugin itself.
    return resolver.check(path, {}, 0);
}

} // namespace

PreflightResult preflight(const QString& path)
{
    // Whatever a file holds, the answer is a result: an exception escaping here would end the process.
    try {
        return checkLibrary(path);
    } catch (const std::exception& e) {
        return { PreflightStatus::NotLoadable, path + ": cannot be checked: " + QString::fromLocal8Bit(e.what()) };
    }
}

} // namespace lodrin::prefpanes
