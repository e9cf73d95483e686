#include "common/qt/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>
#include <csignal>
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

std::string system_text(char const* what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

std::string device_text(char const* what, QFileDevice const& device)
{
    std::string const reason = device_error_text(device);
    return std::string(what) + (reason.empty() ? std::string(".") : ": " + reason);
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

// Whether name is a temporary file of an earlier write of fileName whose process has ended:
// ".<fileName>.<pid>.XXXXXX" with a pid that is not this process and runs no more. A pid
// that runs (or was taken again) keeps its file until a later write finds it gone.
bool is_dead_leftover(QString const& name, QString const& fileName)
{
    QString const prefix = QLatin1Char('.') + fileName + QLatin1Char('.');
    if (!name.startsWith(prefix))
        return false;
    QString const rest = name.mid(prefix.size());
    int const dot = rest.indexOf(QLatin1Char('.'));
    if (dot < 1 || dot > 10 || rest.size() - dot - 1 != 6)
        return false;
    for (int i = 0; i < rest.size(); ++i) {
        QChar const c = rest[i];
        bool const digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        bool const letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        if (i < dot ? !digit : (i > dot && !digit && !letter))
            return false;
    }
    bool ok = false;
    qlonglong const pid = rest.left(dot).toLongLong(&ok);
    if (!ok || pid <= 0 || pid > 0x7fffffff || pid == ::getpid())
        return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Removes what killed writes of the target left in its folder (regular files only).
void remove_leftovers(QString const& folder, QString const& fileName)
{
    QStringList const names =
        QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (QString const& name : names) {
        if (!is_dead_leftover(name, fileName))
            continue;
        QByteArray const path = QFile::encodeName(folder + QLatin1Char('/') + name);
        struct stat st = {};
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ::unlink(path.constData());
    }
}

} // namespace

// Writes straight through to the file: the file device's own buffer loses the reason of a
// short write ("Unknown error"), while here every short write is followed by one more for the
// rest, which fails with the system's reason. Writers that flush after every write (and
// learn of a failure at once) lose nothing by it. The first failure sticks: a later seek
// would clear the device's error.
class AtomicTemporaryFile : public QTemporaryFile
{
public:
    using QTemporaryFile::QTemporaryFile;

    bool OpenUnbuffered() { return QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
    // The system's reason of the first failed write; empty while none failed.
    std::string const& Failure() const { return mFailure; }

protected:
    qint64 writeData(char const* data, qint64 length) override
    {
        if (!mFailure.empty())
            return -1;
        qint64 done = 0;
        while (done < length) {
            errno = 0;
            qint64 const n = QTemporaryFile::writeData(data + done, length - done);
            if (n <= 0) {
                int const code = errno;
                mFailure = error() != QFileDevice::NoError ? errorString().toStdString()
                                                           : std::strerror(code != 0 ? code : EIO);
                return -1;
            }
            done += n;
        }
        return done;
    }

private:
    std::string mFailure;
};

std::function<void(QString const& target)> g_atomic_file_before_check;

void remove_atomic_file_leftovers(QString const& target)
{
    QFileInfo const info(target);
    remove_leftovers(info.absolutePath(), info.fileName());
}

std::string device_error_text(QFileDevice const& device)
{
    if (auto const* temp = dynamic_cast<AtomicTemporaryFile const*>(&device);
        temp && !temp->Failure().empty())
        return temp->Failure();
    return device.error() != QFileDevice::NoError ? device.errorString().toStdString() : std::string();
}

AtomicFile::AtomicFile(QString const& target)
    : mTarget(target)
{
    QFileInfo const info(target);
    QString const folder = info.absolutePath();
    remove_leftovers(folder, info.fileName());
    mpTemp = std::make_unique<AtomicTemporaryFile>(folder + QLatin1Char('/') + QLatin1Char('.') +
                                                   info.fileName() + QLatin1Char('.') +
                                                   QString::number(::getpid()) + QStringLiteral(".XXXXXX"));
    mpTemp->setAutoRemove(true);
    if (!mpTemp->OpenUnbuffered()) {
        int const error = errno;
        throw AtomicFileError(AtomicFileError::Stage::Create,
                              mpTemp->error() != QFileDevice::NoError
                                  ? device_text("Can not create the file", *mpTemp)
                                  : system_text("Can not create the file", error));
    }

    // QTemporaryFile creates 0600; the result keeps the old file's mode or gets the default.
    struct stat old = {};
    mode_t const mode = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &old) == 0
                            ? (old.st_mode & 07777)
                            : (0666 & ~current_umask());
    if (::fchmod(mpTemp->handle(), mode) != 0)
        throw AtomicFileError(AtomicFileError::Stage::Create,
                              system_text("Can not set the file's mode", errno));
}

AtomicFile::~AtomicFile() = default;

QFileDevice& AtomicFile::Device()
{
    if (!mpTemp)
        throw AtomicFileError(AtomicFileError::Stage::Close, "The file is closed.");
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
    std::unique_ptr<AtomicTemporaryFile> temp = std::move(mpTemp);
    if (!temp)
        throw AtomicFileError(AtomicFileError::Stage::Close, "The file is closed.");
    QFileInfo const info(mTarget);
    QString const folder = info.absolutePath();
    if (!temp->Failure().empty() || temp->error() != QFileDevice::NoError)
        throw AtomicFileError(AtomicFileError::Stage::Close, device_text("Can not write the file", *temp));
    if (::fsync(temp->handle()) != 0)
        throw AtomicFileError(AtomicFileError::Stage::Close, system_text("Can not write the file", errno));
    QString const tempPath = temp->fileName();
    temp->close();
    if (temp->error() != QFileDevice::NoError)
        throw AtomicFileError(AtomicFileError::Stage::Close, device_text("Can not write the file", *temp));

    if (g_atomic_file_before_check)
        g_atomic_file_before_check(mTarget);
    if (check && !check(tempPath))
        throw AtomicFileError(AtomicFileError::Stage::Close, "The written file does not read back.");

    QByteArray const from = QFile::encodeName(tempPath);
    QByteArray const to = QFile::encodeName(info.absoluteFilePath());
    if (replace) {
        if (::rename(from.constData(), to.constData()) != 0)
            throw AtomicFileError(AtomicFileError::Stage::Commit,
                                  system_text("Can not replace the file", errno));
        // The temporary name is gone now; nothing for the destructor to remove.
        temp->setAutoRemove(false);
    } else {
        // A hard link fails atomically when the name is taken, on every file system that has
        // links; the temporary name is then removed by the destructor.
        if (::link(from.constData(), to.constData()) != 0)
            throw AtomicFileError(AtomicFileError::Stage::Commit,
                                  errno == EEXIST ? std::string("The file already exists.")
                                                  : system_text("Can not create the file", errno));
    }
    if (!sync_folder(folder))
        throw AtomicFileError(AtomicFileError::Stage::Commit, system_text("Can not sync the folder", errno));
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
                                      device_text("Can not write the file", file));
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
