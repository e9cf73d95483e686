#include "common/qt/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The process umask without changing it (umask(2) would race other threads); 022 when the
// kernel does not report it.
mode_t current_umask()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        while (!status.atEnd()) {
            QByteArray const line = status.readLine(256);
            if (line.startsWith("Umask:")) {
                bool ok = false;
                uint const mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(mask & 0777);
            }
        }
    }
    return 022;
}

std::string system_text(char const* what, QString const& path)
{
    return std::string(what) + " '" + path.toStdString() + "': " + std::strerror(errno);
}

// Makes the rename durable: the folder entry itself must reach the disk.
bool sync_folder(QString const& folder)
{
    int const fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool const ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace

AtomicFile::AtomicFile(QString const& target)
    : mTarget(target)
{
    QFileInfo const info(target);
    QString const folder = info.absolutePath();
    mpTemp = std::make_unique<QTemporaryFile>(folder + QLatin1Char('/') + QLatin1Char('.') + info.fileName() +
                                              QStringLiteral(".XXXXXX"));
    mpTemp->setAutoRemove(true);
    if (!mpTemp->open())
        throw AtomicFileError(AtomicFileError::Stage::Create,
                              "cannot create a temporary file in '" + folder.toStdString() + "'");

    // QTemporaryFile creates 0600; the result keeps the old file's mode or gets the default.
    struct stat old = {};
    mode_t const mode = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &old) == 0
                            ? (old.st_mode & 07777)
                            : (0666 & ~current_umask());
    if (::fchmod(mpTemp->handle(), mode) != 0)
        throw AtomicFileError(AtomicFileError::Stage::Create,
                              system_text("cannot set the mode of", mpTemp->fileName()));
}

AtomicFile::~AtomicFile() = default;

QFileDevice& AtomicFile::Device()
{
    if (!mpTemp)
        throw AtomicFileError(AtomicFileError::Stage::Close,
                              "the file '" + mTarget.toStdString() + "' is closed");
    return *mpTemp;
}

bool AtomicFile::IsOpen() const
{
    return mpTemp != nullptr;
}

void AtomicFile::Discard()
{
    mpTemp.reset();
}

void AtomicFile::Commit(std::function<bool(QString const&)> const& check)
{
    CommitAs(check, true);
}

void AtomicFile::CommitNew(std::function<bool(QString const&)> const& check)
{
    CommitAs(check, false);
}

void AtomicFile::CommitAs(std::function<bool(QString const&)> const& check, bool replace)
{
    std::unique_ptr<QTemporaryFile> temp = std::move(mpTemp);
    if (!temp)
        throw AtomicFileError(AtomicFileError::Stage::Close,
                              "the file '" + mTarget.toStdString() + "' is closed");
    QFileInfo const info(mTarget);
    QString const folder = info.absolutePath();
    if (!temp->flush() || temp->error() != QFileDevice::NoError || ::fsync(temp->handle()) != 0)
        throw AtomicFileError(AtomicFileError::Stage::Close, system_text("cannot write", temp->fileName()));
    QString const tempPath = temp->fileName();
    temp->close();
    if (temp->error() != QFileDevice::NoError)
        throw AtomicFileError(AtomicFileError::Stage::Close, system_text("cannot close", tempPath));

    if (check && !check(tempPath))
        throw AtomicFileError(AtomicFileError::Stage::Close,
                              "the written file '" + tempPath.toStdString() + "' does not read back");

    QByteArray const from = QFile::encodeName(tempPath);
    QByteArray const to = QFile::encodeName(info.absoluteFilePath());
    if (replace) {
        if (::rename(from.constData(), to.constData()) != 0)
            throw AtomicFileError(AtomicFileError::Stage::Commit, system_text("cannot rename onto", mTarget));
        // The temporary name is gone now; nothing for the destructor to remove.
        temp->setAutoRemove(false);
    } else {
        // A hard link fails atomically when the name is taken, on every file system that has
        // links; the temporary name is then removed by the destructor.
        if (::link(from.constData(), to.constData()) != 0)
            throw AtomicFileError(AtomicFileError::Stage::Commit,
                                  errno == EEXIST ? "the file '" + mTarget.toStdString() + "' already exists"
                                                  : system_text("cannot create", mTarget));
    }
    if (!sync_folder(folder))
        throw AtomicFileError(AtomicFileError::Stage::Commit, system_text("cannot sync the folder", folder));
}

void write_file_atomically(QString const& target, std::function<void(QFileDevice&)> const& writer,
                           std::function<bool(QString const&)> const& check)
{
    AtomicFile file(target);
    writer(file.Device());
    file.Commit(check);
}

void write_file_atomically(QString const& target, QByteArray const& bytes,
                           std::function<bool(QString const&)> const& check)
{
    write_file_atomically(
        target,
        [&bytes](QFileDevice& file) {
            if (file.write(bytes) != bytes.size())
                throw AtomicFileError(AtomicFileError::Stage::Close,
                                      "cannot write '" + file.fileName().toStdString() + "'");
        },
        check);
}

void write_new_file_atomically(QString const& target, std::function<void(QFileDevice&)> const& writer,
                               std::function<bool(QString const&)> const& check)
{
    AtomicFile file(target);
    writer(file.Device());
    file.CommitNew(check);
}
