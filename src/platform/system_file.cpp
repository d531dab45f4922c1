#include "platform/system_file.h"

#include "platform/errors.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RegularFile::RegularFile(const QString &path)
    : path_(path)
{
    const QByteArray name = QFile::encodeName(path);
    do
        descriptor_ = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (descriptor_ < 0 && errno == EINTR);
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
        const int count = int(std::min<std::size_t>(buffers.size() - first, IOV_MAX));
        const ssize_t result = ::preadv(descriptor_, &buffers[first], count, offset);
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
