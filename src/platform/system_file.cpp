#include "platform/system_file.h"

#include "platform/errors.h"
#include "platform/file_name.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The kernel copies one read in a single stretch; a read of tens of MiB into
// fresh memory keeps a processor from every other thread (the GUI thread
// too) for a tenth of a second on some systems. Reads in parts of this size
// cost no more and leave room between them.
constexpr std::size_t largest_read = std::size_t{4} << 20;

// Writes straight to a file descriptor. Qt's buffered file loses the
// system's reason when a write is cut short (a full disk), and says
// "Unknown error"; this device keeps it as its error string.
class DescriptorWriter : public QIODevice {
public:
    explicit DescriptorWriter(int descriptor)
        : descriptor_(descriptor)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }

    // Seeks move in the file itself, so that a writer that goes back to
    // fill in an offset (libtiff's header) can.
    bool seek(qint64 position) override
    {
        if (::lseek(descriptor_, off_t(position), SEEK_SET) < 0) {
            setErrorString(qt_error_string(errno));
            return false;
        }
        return QIODevice::seek(position);
    }
    qint64 size() const override
    {
        struct stat status {};
        return ::fstat(descriptor_, &status) == 0 ? qint64(status.st_size) : 0;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        for (qint64 done = 0; done < size;) {
            const ssize_t written = ::write(descriptor_, data + done, std::size_t(size - done));
            if (written > 0) {
                done += written;
                start_writeback(written);
            } else if (written < 0 && errno == EINTR) {
                continue;
            } else {
                // A write that takes nothing has met a full disk.
                setErrorString(qt_error_string(written < 0 ? errno : ENOSPC));
                return -1;
            }
        }
        return size;
    }

private:
    // The disk starts on what is written every few MiB, so that the sync at
    // the end waits for the last few only, not for the whole file.
    void start_writeback(qint64 written)
    {
        constexpr qint64 writeback_bytes = qint64{8} << 20;
        unstarted_ += written;
        if (unstarted_ < writeback_bytes)
            return;
        unstarted_ = 0;
        ::sync_file_range(descriptor_, 0, 0, SYNC_FILE_RANGE_WRITE);
    }

    int descriptor_;
    qint64 unstarted_ = 0;
};

} // namespace

RegularFile::RegularFile(const QString &path, IfMissing if_missing)
    : path_(path)
{
    const QByteArray name = file_name_bytes(path);
    do
        descriptor_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (descriptor_ < 0 && errno == EINTR);
    if (descriptor_ < 0 && errno == ENOENT && if_missing == IfMissing::empty)
        return;
    if (descriptor_ < 0)
        throw cannot_open_file(path, qt_error_string(errno));
    struct stat status {};
    if (::fstat(descriptor_, &status) != 0) {
        const int error = errno;
        ::close(descriptor_);
        throw cannot_open_file(path, qt_error_string(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor_);
        throw not_a_regular_file(path);
    }
    // Reads of a regular file then wait for the data, as ordinary reads do.
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
    size_ = status.st_size;
}

RegularFile::~RegularFile()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

bool RegularFile::read(qint64 offset, std::vector<iovec> buffers) const
{
    std::size_t first = 0; // the first buffer not yet full
    std::size_t got = 0;   // bytes of the last read not yet counted off
    for (;;) {
        while (first < buffers.size() && buffers[first].iov_len <= got)
            got -= buffers[first++].iov_len;
        if (first == buffers.size())
            return true;
        buffers[first].iov_base = static_cast<char *>(buffers[first].iov_base) + got;
        buffers[first].iov_len -= got;
        // At most largest_read bytes per call: the last buffer is cut short
        // for the call and given back its length after it.
        std::size_t count = 0;
        std::size_t bytes = 0;
        while (first + count < buffers.size() && count < IOV_MAX && bytes < largest_read)
            bytes += buffers[first + count++].iov_len;
        iovec &last = buffers[first + count - 1];
        const std::size_t last_length = last.iov_len;
        if (bytes > largest_read)
            last.iov_len -= bytes - largest_read;
        const ssize_t result = ::preadv(descriptor_, &buffers[first], int(count), offset);
        last.iov_len = last_length;
        if (result < 0 && errno == EINTR) {
            got = 0;
            continue;
        }
        if (result < 0)
            throw cannot_open_file(path_, qt_error_string(errno));
        if (result == 0)
            return false;
        offset += result;
        got = std::size_t(result);
    }
}

namespace {

// Where a write lands: the name itself, or the end of the links it names
// (relative links read from the link's own folder); a dangling link gives the
// file it names.
QByteArray written_name(QByteArray name)
{
    for (int depth = 0; depth < 40; ++depth) {
        char target[PATH_MAX];
        const ssize_t length = ::readlink(name.constData(), target, sizeof target);
        if (length < 0 || std::size_t(length) >= sizeof target)
            return name;
        QByteArray next(target, qsizetype(length));
        if (!next.startsWith('/')) {
            const qsizetype slash = name.lastIndexOf('/');
            next.prepend(slash < 0 ? QByteArray() : name.first(slash + 1));
        }
        name = next;
    }
    return name;
}

// The process's umask, read without setting it (umask() sets it for every
// thread at once); none where the system does not say.
std::optional<mode_t> file_creation_mask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("Umask:")) {
            bool ok = false;
            const uint mask = line.sliced(6).trimmed().toUInt(&ok, 8);
            if (ok)
                return mode_t(mask);
        }
    return std::nullopt;
}

// The file being written, until it is in place: without a name where the
// system has unnamed files (O_TMPFILE), so that a program killed midway
// leaves nothing behind; else under a hidden name beside the target,
// removed on failure.
class PendingFile {
public:
    explicit PendingFile(const QByteArray &target)
        : target_(target)
    {
        const qsizetype slash = target.lastIndexOf('/');
        folder_ = slash < 0 ? QByteArrayLiteral(".") : slash == 0 ? QByteArrayLiteral("/") : target.first(slash);
        base_ = slash < 0 ? target : target.sliced(slash + 1);
#ifdef O_TMPFILE
        if (::access("/proc/self/fd", X_OK) == 0)
            descriptor_ = ::open(folder_.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (descriptor_ < 0) {
            named_ = folder_ + '/' + '.' + base_ + ".XXXXXX";
            descriptor_ = ::mkostemp(named_.data(), O_CLOEXEC);
            if (descriptor_ < 0) {
                named_.clear();
            } else if (const std::optional<mode_t> mask = file_creation_mask()) {
                // mkostemp makes the file for this user only; a new file gets the usual mode.
                ::fchmod(descriptor_, 0666 & ~*mask);
            }
        }
    }
    ~PendingFile()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        if (!named_.isEmpty())
            ::unlink(named_.constData());
    }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    int descriptor() const { return descriptor_; }

    // Puts the file in place of the target. Returns the system's error.
    int commit()
    {
        if (named_.isEmpty()) {
            const QByteArray self = "/proc/self/fd/" + QByteArray::number(descriptor_);
            // A new file goes straight to its name; one that replaces a file
            // gets a hidden name first and is renamed over it.
            if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, target_.constData(), AT_SYMLINK_FOLLOW) == 0)
                return close_descriptor();
            if (errno != EEXIST)
                return errno;
            for (int attempt = 0; attempt < 100 && named_.isEmpty(); ++attempt) {
                QByteArray name = folder_ + '/' + '.' + base_ + '.' + QByteArray::number(::getpid()) + '.'
                    + QByteArray::number(attempt);
                if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
                    named_ = name;
                else if (errno != EEXIST)
                    return errno;
            }
            if (named_.isEmpty())
                return EEXIST;
        }
        if (const int error = close_descriptor())
            return error;
        if (::rename(named_.constData(), target_.constData()) != 0)
            return errno;
        named_.clear();
        return 0;
    }

private:
    int close_descriptor()
    {
        const int result = ::close(descriptor_);
        descriptor_ = -1;
        return result == 0 ? 0 : errno;
    }

    QByteArray target_;
    QByteArray folder_;
    QByteArray base_;
    QByteArray named_;
    int descriptor_ = -1;
};

} // namespace

struct PendingReplacement::State {
    std::optional<PendingFile> file; // none when the checks failed
    std::optional<mode_t> kept_mode; // a replaced file's permissions
    std::optional<QString> failure;
    bool finished = false;
};

PendingReplacement::PendingReplacement(std::unique_ptr<State> state)
    : state_(std::move(state))
{
}
PendingReplacement::PendingReplacement(PendingReplacement &&) noexcept = default;
PendingReplacement &PendingReplacement::operator=(PendingReplacement &&) noexcept = default;
PendingReplacement::~PendingReplacement() = default;

PendingReplacement write_replacement(const QString &path, const std::function<bool(QIODevice &)> &write_content)
{
    // The rename would put a regular file where a device node, a FIFO or a
    // folder was (as root, /dev/null itself, through a link). Links are
    // followed, as the save does; a dangling link or a missing file is made.
    // The name's own bytes, whatever they are: two names that are not UTF-8
    // stay two files.
    const QByteArray name = file_name_bytes(path);
    struct stat status {};
    const bool exists = ::stat(name.constData(), &status) == 0;
    const auto failed = [](QString reason) {
        auto state = std::make_unique<PendingReplacement::State>();
        state->failure = std::move(reason);
        return PendingReplacement(std::move(state));
    };
    if (exists) {
        if (!S_ISREG(status.st_mode))
            return failed(not_a_regular_file_reason());
    } else if (errno != ENOENT) {
        return failed(qt_error_string(errno));
    }
    auto state = std::make_unique<PendingReplacement::State>();
    state->file.emplace(written_name(name));
    if (state->file->descriptor() < 0) {
        state->failure = qt_error_string(errno);
        return PendingReplacement(std::move(state));
    }
    if (exists)
        state->kept_mode = status.st_mode & 07777;
    DescriptorWriter out(state->file->descriptor());
    if (!write_content(out))
        state->failure = out.errorString();
    return PendingReplacement(std::move(state));
}

std::optional<QString> PendingReplacement::finish()
{
    if (state_->finished)
        return state_->failure;
    state_->finished = true;
    if (state_->failure)
        return state_->failure;
    const int descriptor = state_->file->descriptor();
    // Some file systems report a full disk only when the data reaches it.
    if (::fdatasync(descriptor) != 0)
        state_->failure = qt_error_string(errno);
    // A replaced file keeps its permissions (for root a read-only file, 444,
    // stays read-only).
    else if (state_->kept_mode && ::fchmod(descriptor, *state_->kept_mode) != 0)
        state_->failure = qt_error_string(errno);
    else if (const int error = state_->file->commit())
        state_->failure = qt_error_string(error);
    state_->file.reset(); // its descriptor goes at once, not with the object
    return state_->failure;
}

std::optional<QString> replace_file(const QString &path, const std::function<bool(QIODevice &)> &write_content)
{
    return write_replacement(path, write_content).finish();
}

std::optional<FileIdentity> file_identity(const QString &path)
{
    struct stat status {};
    if (::stat(file_name_bytes(path).constData(), &status) != 0)
        return std::nullopt;
    return FileIdentity{static_cast<unsigned long long>(status.st_dev), static_cast<unsigned long long>(status.st_ino)};
}

void ignore_file_size_signal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

void raise_open_file_limit()
{
    constexpr rlim_t wanted = 65536;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(limit.rlim_max, wanted);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::optional<QString> make_folders(const QString &folder)
{
    const QByteArray path = QFile::encodeName(folder);
    // Each prefix ending before a separator, then the whole path.
    for (qsizetype end = path.indexOf('/', 1); ; end = path.indexOf('/', end + 1)) {
        const QByteArray prefix = end < 0 ? path : path.first(end);
        struct stat status {};
        if (!prefix.isEmpty() && ::stat(prefix.constData(), &status) != 0) {
            if (errno != ENOENT || (::mkdir(prefix.constData(), 0700) != 0 && errno != EEXIST))
                return cannot_create_folder_reason(QFile::decodeName(prefix), qt_error_string(errno));
        } else if (!prefix.isEmpty() && !S_ISDIR(status.st_mode)) {
            return cannot_create_folder_reason(QFile::decodeName(prefix), qt_error_string(ENOTDIR));
        }
        if (end < 0)
            return std::nullopt;
    }
}
