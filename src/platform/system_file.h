#pragma once
// Files read and written through the system's own calls: nothing waits on a
// file that is not a regular one, no read goes past what the caller asks
// for, and a failure keeps the system's reason ("No space left on device").
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <sys/uio.h>
#include <vector>

class QIODevice;

// A regular file open for reading. Anything else (a FIFO, a device such as
// /dev/zero, a folder) is refused at once: the open does not wait for a
// FIFO's writer, and the kind is taken from the open file, so it cannot be
// swapped between the check and the reads. Throws "Cannot open file "path".
// reason", the reason "Not a regular file" for anything else.
class RegularFile {
public:
    // What a missing file (or a link to none) does: throw, or read as empty.
    enum class IfMissing { fail, empty };
    explicit RegularFile(const QString &path, IfMissing if_missing = IfMissing::fail);
    ~RegularFile();
    RegularFile(const RegularFile &) = delete;
    RegularFile &operator=(const RegularFile &) = delete;

    // The size when the file was opened.
    qint64 size() const { return size_; }
    // The open file, for a library that opens files by name: it opens
    // "/proc/self/fd/N", this same file, never one put in its place.
    int descriptor() const { return descriptor_; }

    // Fills the buffers one after the other from the file's bytes at the
    // offset. Returns false when the file ends first, as it does when it was
    // cut short after it was opened. Throws "Cannot open file "path".
    // reason" when the system cannot read it.
    bool read(qint64 offset, std::vector<iovec> buffers) const;

private:
    QString path_;
    int descriptor_ = -1;
    qint64 size_ = 0;
};

// Writes the file whole through a temporary file beside it, renamed into
// place, so that a failure never leaves it half-written and keeps the file
// that was there. A link is followed and kept: its target is replaced. An
// existing target that is not a regular file (after following links) is
// never replaced; the reason is then "Not a regular file". A replaced file
// keeps its permissions. `write_content` writes to the device it is given,
// unbuffered, and may seek in it; it returns false when the device fails. Returns the reason for a failure.
std::optional<QString> replace_file(const QString &path, const std::function<bool(QIODevice &)> &write_content);

// A replacement whose content is written but not yet synced to the disk nor
// in place: replace_file() in two steps, so that the wait for the disk may
// run on another thread while the caller goes on. Dropped unfinished, it
// leaves the earlier file as it was and nothing beside it.
class PendingReplacement {
public:
    PendingReplacement(PendingReplacement &&) noexcept;
    PendingReplacement &operator=(PendingReplacement &&) noexcept;
    ~PendingReplacement();
    // Syncs the content to the disk and puts the file in place, once.
    // Returns the reason for a failure, the write's own included.
    std::optional<QString> finish();

private:
    friend PendingReplacement write_replacement(const QString &, const std::function<bool(QIODevice &)> &);
    struct State;
    explicit PendingReplacement(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
// The first step: the checks and the content written, as replace_file()
// does them; a failure is kept for finish() to return.
PendingReplacement write_replacement(const QString &path, const std::function<bool(QIODevice &)> &write_content);

// Which file a name leads to, links followed: two names of one file (a
// link, a hard link, another path) give the same identity.
struct FileIdentity {
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileIdentity &) const = default;
};
// None when the name leads to no file.
std::optional<FileIdentity> file_identity(const QString &path);

// A write past the file-size limit (RLIMIT_FSIZE) raises SIGXFSZ, which
// ends the program; ignored, the write fails with "File too large", which
// an export reports, keeping the earlier file. Called once at start.
void ignore_file_size_signal();

// A master holds a file open for each of its frames: the soft limit of open
// files (often 1,024) is raised as far as the hard limit allows, up to
// 65,536. Called once at start.
void raise_open_file_limit();

// Makes the folder and the folders above it that are missing, new ones for
// this user only. Returns why the first one that could not be made failed:
// "Cannot create folder "/home/x/.config". Permission denied".
std::optional<QString> make_folders(const QString &folder);
