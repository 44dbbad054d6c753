// Writing the node's files at fixed names under /tmp without ever writing
// through what someone else put there. Anyone may create a name in /tmp; a
// symbolic link (or a hard link, a pipe, a device) planted at one of the
// node's names must not make the node, perhaps running as root, overwrite
// the file it leads to. Plain functions on the caller's thread; failures are
// told by the results and errno, and by the texts that explain them.
#pragma once

#include <optional>
#include <string>

namespace vesperin {

// Writes `bytes` as the whole content of a regular file at `path` that only
// this name leads to. Whatever else stands at the name (a symbolic link, a
// regular file with more than one name, any other non-regular file but a
// directory) is removed first, with a line on standard error that names the
// path; what it led to is left untouched. The file is opened without following links, so a
// link made in between makes the call fail rather than write through it.
// Returns false, with errno set and nothing written through a link, when the
// name cannot be cleared, created or written (a directory at the name, a
// full disk, say). A file this call opened as its own and could not write
// whole is removed, so no truncated file is left at the name.
// A file that is new gets mode 0666 less the umask, as a stream would give.
bool writeFreshFile(const std::string& path, const std::string& bytes);

// Why writeFreshFile at `path` failed with `error` (its errno), in words a
// user can act on: the reason (the system's, and the owner of what stands
// at the name when that is another user) and, where one is known, what to
// do. Reads the file system (the name's owner) and changes nothing.
struct FreshFileTrouble {
  std::string reason;  // "Permission denied; the file there belongs to root"
  std::string remedy;  // "remove it as root (sudo rm -f PATH), or ..."; may be empty
};
FreshFileTrouble freshFileTrouble(const std::string& path, int error);

// The trouble as one text: the reason, then ": " and the remedy when there
// is one.
std::string freshFileProblem(const std::string& path, int error);

// What would keep writeFreshFile from writing at `path`, or nothing when
// nothing would: found by looking, without writing, creating or removing
// anything, so the files of a node that is running are left as they are.
std::optional<FreshFileTrouble> freshFileObstacle(const std::string& path);

}  // namespace vesperin
