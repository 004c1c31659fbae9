#pragma once
// Bundle trees for the install helper: walking a folder without following symbolic links, creating a
// copy entry by entry under one folder, and removing a tree. Every operation works relative to an
// open folder descriptor, never on a path that could change under it.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lodrin::security::installhelper {

struct TreeLimits {
    std::uint64_t maxBytes = std::uint64_t(1) << 30;
    std::uint32_t maxEntries = 100000;
    int maxDepth = 64;
    std::size_t maxPath = 4096;
};

// The outcome of a tree operation: a Status of InstallHelperProtocol.h and what went wrong.
struct TreeResult {
    int status = 0;
    std::string message;
    explicit operator bool() const { return status == 0; }
};

// Receives the entries of a tree, parents before children.
class TreeSink {
public:
    virtual ~TreeSink() = default;
    virtual TreeResult directory(const std::string& relPath, mode_t mode) = 0;
    // `read` fills the buffer from the file's data; the file holds exactly `size` bytes.
    virtual TreeResult file(const std::string& relPath, mode_t mode, std::uint64_t size,
        const std::function<bool(char*, std::size_t)>& read)
        = 0;
    virtual TreeResult symlink(const std::string& relPath, const std::string& target) = 0;
};

// Walks the folder open at `dirFd` (not its own entry) and hands every entry to the sink. Symbolic
// links are reported, never followed; devices, sockets and pipes end the walk with an error.
TreeResult walkTree(int dirFd, TreeSink& sink, const TreeLimits& limits);

// Creates the entries it receives inside the folder open at `rootFd`. A relative path must be plain
// ("a/b", no "." or ".." parts), its parent must be a folder added before, and it must not exist yet.
// Modes are normalised: folders 0755, files 0755 when any execute bit was set, else 0644. Symbolic
// links must be relative and stay inside the tree.
class TreeBuilder final : public TreeSink {
public:
    TreeBuilder(int rootFd, TreeLimits limits);
    ~TreeBuilder() override;
    TreeResult directory(const std::string& relPath, mode_t mode) override;
    TreeResult file(const std::string& relPath, mode_t mode, std::uint64_t size,
        const std::function<bool(char*, std::size_t)>& read) override;
    TreeResult symlink(const std::string& relPath, const std::string& target) override;

    // Once the tree is complete: whether every link made still resolves inside it. Each link was
    // checked on its own when it was made, but a link may lead through another one ("a" -> "b/../..",
    // "b" -> ".."), which only the finished tree shows. A link that resolves to nothing is kept.
    TreeResult checkLinks() const;

private:
    TreeResult checkNewEntry(const std::string& relPath, int* parentFd, std::string* leaf);

    int m_rootFd;
    TreeLimits m_limits;
    std::uint64_t m_bytes = 0;
    std::uint32_t m_entries = 0;
    struct Folders;
    Folders* m_folders;
};

// Whether a relative path is plain: non-empty parts, none "." or "..", no NUL, within the limits.
bool isPlainRelativePath(const std::string& relPath, const TreeLimits& limits);
// Whether a relative link target, placed at `linkRelPath`, stays inside the tree.
bool linkStaysInside(const std::string& linkRelPath, const std::string& target);

// Removes the entry `name` of the folder open at `dirFd` with everything below it, without following
// symbolic links. False with errno when something could not be removed.
bool removeTreeAt(int dirFd, const std::string& name, int depthLeft = 256);

} // namespace lodrin::security::installhelper
